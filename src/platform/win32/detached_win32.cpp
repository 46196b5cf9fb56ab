#include <objbase.h>
#include <shellapi.h>

#include "base/utf8.hpp"
#include "platform/detached.hpp"
#include "platform/win32/cmdline.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::Widen;

Status StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workdir) {
  std::wstring cmdline = win32::CommandLine(program.native(), args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No application name: the system looks the program up as a typed command would be (our own
  // folder, the system folders, PATH; ".exe" added), never through a shell. The console the
  // program gets, if it is a console program, is hidden; a windowed program shows as usual.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  const std::wstring dir = workdir.empty() ? std::wstring() : workdir.native();
  if (!::CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return Fail(
        Errorf("exec: \"{}\": {}", PathToUtf8(program), win32::SystemMessage(::GetLastError())));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

Status OpenWithSystem(const std::string& target) {
  // Some handlers are COM objects that want a single-threaded apartment on the calling thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring wide = Widen(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the calling thread may end right after; FLAG_NO_UI: a failure is ours to report.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool ok = ::ShellExecuteExW(&info);
  const DWORD err = ok ? 0 : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!ok) return Fail(Errorf("open \"{}\": {}", target, win32::SystemMessage(err)));
  return {};
}

}  // namespace tl::platform
