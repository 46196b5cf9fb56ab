/*
 * Runs a child process over two anonymous pipes with the Win32 API. The constructor joins the
 * arguments into one quoted command line, gives the child its pipe ends as standard handles and
 * keeps the opposite ends. ReadLine polls the output pipe and buffers what arrives until a line is
 * complete. Kill and Wait work through the process handle, which therefore stays open until the
 * destructor. If setup fails that handle stays null and Wait returns -1.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <thread>

#include "child.hpp"

namespace tl::test {
namespace {

std::wstring Widen(const std::string& s) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text returns early. The
  // first call below measures, the second converts.
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them. Before a quote they are doubled and one
    // more escapes the quote: a\"b, with one backslash, is written with 2 * 1 + 1 = 3.
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace

struct Child::Pipes {
  HANDLE process = nullptr;
  HANDLE in = nullptr;
  HANDLE out = nullptr;
};

Child::Child(const std::vector<std::string>& argv) : pipes_(std::make_unique<Pipes>()) {
  // TRUE makes both ends of each pipe inheritable. The test's ends lose the flag below, or the
  // child would hold the write end of its own input and never see it end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &pipes_->in, &inherit, 0)) return;
  if (!CreatePipe(&pipes_->out, &childOut, &inherit, 0)) {
    CloseHandle(childIn);
    return;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(pipes_->in, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(pipes_->out, HANDLE_FLAG_INHERIT, 0);
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn;
  si.hStdOutput = childOut;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. Handle
  // inheritance must be on for the standard handles to reach the child.
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    pipes_->process = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  // The test's copies of the child's ends are closed even after a failed start; while childOut
  // stayed open here, the output pipe would never report its end.
  CloseHandle(childIn);
  CloseHandle(childOut);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) Kill();
  Wait();
  CloseStdin();
  if (pipes_->out != nullptr) CloseHandle(pipes_->out);
  // Closed last, because Kill and Wait above still need the handle.
  if (pipes_->process != nullptr) CloseHandle(pipes_->process);
}

std::string Child::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      // Output in text mode ends lines with a carriage return and a line feed; dropping the former
      // gives tests the same text as on POSIX.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (pipes_->out == nullptr || std::chrono::steady_clock::now() >= deadline) return {};
    // Anonymous pipes cannot be waited on with a timeout; look, then nap.
    DWORD available = 0;
    // Fails once the child's end is closed and the pipe is drained, which is the end of output.
    if (!PeekNamedPipe(pipes_->out, nullptr, 0, nullptr, &available, nullptr)) return {};
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    char buf[256];
    DWORD n = 0;
    // Bytes are known to be waiting, so this read returns what is there without blocking past the
    // deadline.
    if (!ReadFile(pipes_->out, buf, sizeof buf, &n, nullptr) || n == 0) return {};
    buffered_.append(buf, n);
  }
}

void Child::CloseStdin() {
  if (pipes_->in != nullptr) {
    CloseHandle(pipes_->in);
    pipes_->in = nullptr;
  }
}

void Child::Kill() {
  // The second argument becomes the exit code, so Wait reports 137 for a child ended here.
  if (pipes_->process != nullptr && !reaped_) TerminateProcess(pipes_->process, 137);
}

int Child::Wait() {
  if (pipes_->process == nullptr) return -1;
  if (!reaped_) {
    WaitForSingleObject(pipes_->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pipes_->process, &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  return status_;
}

}  // namespace tl::test
