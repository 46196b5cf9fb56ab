// The child the Win32 platform tests start: it reports what it was given, holds a name or a lock
// on request, or ends with a chosen exit code.
//   report <file> [args...]   writes its arguments, working folder and TAMBERLYN_SERVER to file
//   exit <hex code>           ends with that code through ExitProcess
//   claim <name>              exit 0 when the name was free, 3 when held, 4 on another error
//   hold <name> <ready file>  claims the name, writes the ready file, then waits to be killed
//   lock <file>               exit 0 when CreateLocked succeeds, 3 when it fails
//   holdfile <file> <ms> <ready file>
//                             opens file as a scanner or the game does (reading, sharing reads
//                             only: no rename, delete or write while it is open), writes the
//                             ready file, and closes it after ms milliseconds (0: when killed)
//   window <title> <ready>    shows a minimised top-level window, writes the ready file, and
//                             runs its message loop until killed
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/instance.hpp"
#include "platform/win32/text.hpp"

namespace {

using tl::platform::win32::Narrow;

// Every entry whose name is TAMBERLYN_SERVER in any letter case, so that a duplicate shows.
std::vector<std::string> serverEntries() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    const std::wstring_view e(p);
    if (e.size() > 17 &&
        ::CompareStringOrdinal(e.data(), 17, L"TAMBERLYN_SERVER=", 17, TRUE) == CSTR_EQUAL) {
      out.push_back(Narrow(e));
    }
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(wargv[i]));
  ::LocalFree(wargv);
  if (args.empty()) return 2;
  const std::string& cmd = args[0];

  if (cmd == "report" && args.size() >= 2) {
    std::ofstream out(std::filesystem::path(tl::platform::win32::Widen(args[1])), std::ios::binary);
    for (size_t i = 2; i < args.size(); ++i) out << "arg:" << args[i] << "\n";
    wchar_t cwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    out << "cwd:" << Narrow(cwd) << "\n";
    for (const auto& e : serverEntries()) out << "env:" << e << "\n";
    return 0;
  }
  if (cmd == "exit" && args.size() == 2) {
    ::ExitProcess(static_cast<UINT>(std::stoul(args[1], nullptr, 16)));
  }
  if (cmd == "claim" && args.size() == 2) {
    auto guard = tl::platform::InstanceGuard::Claim(args[1]);
    if (guard) return 0;
    return Is(guard.error(), tl::platform::ErrNameInUse) ? 3 : 4;
  }
  if (cmd == "hold" && args.size() == 3) {
    auto guard = tl::platform::InstanceGuard::Claim(args[1]);
    if (!guard) return 3;
    std::ofstream(std::filesystem::path(tl::platform::win32::Widen(args[2]))) << "ready";
    ::Sleep(INFINITE);
  }
  if (cmd == "lock" && args.size() == 2) {
    return tl::platform::File::CreateLocked(tl::platform::win32::Widen(args[1])) ? 0 : 3;
  }
  if (cmd == "holdfile" && args.size() == 4) {
    HANDLE h =
        ::CreateFileW(tl::platform::win32::Widen(args[1]).c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    std::ofstream(std::filesystem::path(tl::platform::win32::Widen(args[3]))) << "ready";
    const unsigned long ms = std::stoul(args[2]);
    ::Sleep(ms == 0 ? INFINITE : static_cast<DWORD>(ms));
    ::CloseHandle(h);
    return 0;
  }
  if (cmd == "window" && args.size() == 3) {
    const std::wstring title = tl::platform::win32::Widen(args[1]);
    HWND w = ::CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
    if (w == nullptr) return 4;
    ::ShowWindow(w, SW_MINIMIZE);
    std::ofstream(std::filesystem::path(tl::platform::win32::Widen(args[2]))) << "ready";
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    return 0;
  }
  return 2;
}
