#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "base/strings.hpp"
#include "platform/console.hpp"
#include "platform/dialog.hpp"

namespace tl::platform {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Output that cannot be written is dropped silently; a short write goes round again with the
    // rest.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

void WriteStdout(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}
void WriteStderr(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

DialogAnswer ShowDialog(std::string_view caption, std::string_view text, DialogButtons buttons,
                        DialogIcon icon) {
  std::string notice;
  notice.append(icon == DialogIcon::Error ? "[error] " : "[info] ");
  notice.append(caption);
  notice.append("\n");
  notice.append(text);
  notice.append("\n");
  if (buttons == DialogButtons::Ok) {
    WriteStderr(notice);
    return DialogAnswer::Ok;
  }
  // Without a terminal nobody can answer, so the question is shown without its prompt and stdin is
  // never read.
  if (::isatty(STDIN_FILENO) != 1) {
    WriteStderr(notice);
    return DialogAnswer::No;
  }
  notice.append("[y/N] ");
  WriteStderr(notice);
  std::string line;
  if (!std::getline(std::cin, line)) return DialogAnswer::No;
  line = ToLowerAscii(trim(line));
  // " YES " is accepted after trimming and lowering; an empty line is No, as the capital N in the
  // prompt promises.
  return line == "y" || line == "yes" ? DialogAnswer::Yes : DialogAnswer::No;
}

}  // namespace tl::platform
