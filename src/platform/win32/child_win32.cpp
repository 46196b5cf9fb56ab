// The game runs with a hidden console of its own (so no console window flashes up and closing
// ours does not end it), its standard streams on NUL, and no handle of ours but those: the
// inheritable-handle list names NUL alone, whatever other threads make inheritable meanwhile.
// Process ids are only names; the process handle, kept from the start until the one wait,
// guarantees that the exit code read is that of our child and not of a reused id.
#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>

#include "platform/child.hpp"
#include "platform/win32/cmdline.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::Handle;
using win32::Widen;
using win32::Win32Error;

namespace {

std::mutex childrenMu;
std::map<int64_t, HANDLE> children;  // guarded by childrenMu; handles owned until WaitChild

// The name of "NAME=value"; the hidden per-drive entries ("=C:=C:\x") keep their leading "=".
std::wstring_view envName(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool nameLess(std::wstring_view a, std::wstring_view b) {
  const auto x = envName(a);
  const auto y = envName(b);
  return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
}

// The launcher's environment with each extra entry replacing an inherited one of the same name
// (names compare without regard to case here), sorted by name as the system expects, in the
// double-NUL-terminated form CreateProcessW takes.
std::wstring environmentBlock(const std::vector<std::string>& extraEnv) {
  std::vector<std::wstring> extras;
  for (const auto& e : extraEnv) extras.push_back(Widen(e));
  std::vector<std::wstring> entries;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = inherited; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const bool replaced = std::any_of(extras.begin(), extras.end(), [&](const auto& x) {
        return sameName(envName(x), envName(entry));
      });
      if (!replaced) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  entries.insert(entries.end(), extras.begin(), extras.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return nameLess(a, b); });
  std::wstring block;
  for (const auto& e : entries) {
    block.append(e);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// InitializeProcThreadAttributeList's storage, deleted on every way out.
struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list != nullptr) ::DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

Result<int64_t> SpawnChild(const ChildSpec& request) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::absolute(request.Exe, ec);
  if (ec) return Fail(Win32Error("fork/exec", request.Exe, ERROR_INVALID_NAME));
  std::wstring cmdline = win32::CommandLine(exe.native(), request.Args);
  std::wstring env = environmentBlock(request.ExtraEnv);

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul) return Fail(Win32Error("open", "NUL", ::GetLastError()));

  AttributeList attrs;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return Fail(Win32Error("fork/exec", exe, ::GetLastError()));
  }
  attrs.list = list;
  HANDLE inherit[] = {nul.get()};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr)) {
    return Fail(Win32Error("fork/exec", exe, ::GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = nul.get();
  si.StartupInfo.hStdError = nul.get();
  si.lpAttributeList = list;
  const std::wstring dir = request.Dir.empty() ? std::wstring() : request.Dir.native();
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
    return Fail(Win32Error("fork/exec", exe, ::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  const auto pid = static_cast<int64_t>(pi.dwProcessId);
  std::lock_guard lock(childrenMu);
  children[pid] = pi.hProcess;
  return pid;
}

Result<ChildExit> WaitChild(int64_t pid) {
  Handle process;
  {
    std::lock_guard lock(childrenMu);
    if (auto it = children.find(pid); it != children.end()) {
      process.reset(it->second);
      children.erase(it);
    }
  }
  if (!process) {
    process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                static_cast<DWORD>(pid)));
    if (!process) return Fail(Errorf("wait: {}", win32::SystemMessage(::GetLastError())));
  }
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Fail(Errorf("wait: {}", win32::SystemMessage(::GetLastError())));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return Fail(Errorf("wait: {}", win32::SystemMessage(::GetLastError())));
  }
  // The full 32 bits: a crash's NTSTATUS (0xC0000005) must not read as a small negative number.
  ChildExit out;
  out.Status = static_cast<uint32_t>(code);
  return out;
}

void KillChild(int64_t pid) {
  // While WaitChild holds the child's handle its id cannot pass to another process.
  win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (process) ::TerminateProcess(process.get(), 1);
}

}  // namespace tl::platform
