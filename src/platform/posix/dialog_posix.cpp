// Notices and questions before any window exists: standard error, and a Yes/No read from a
// terminal when there is one.
#include <unistd.h>

#include <iostream>
#include <string>

#include "base/strings.hpp"
#include "platform/console.hpp"
#include "platform/dialog.hpp"

namespace tl::platform {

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
  if (::isatty(STDIN_FILENO) != 1) {
    WriteStderr(notice);
    return DialogAnswer::No;
  }
  notice.append("[y/N] ");
  WriteStderr(notice);
  std::string line;
  if (!std::getline(std::cin, line)) return DialogAnswer::No;
  line = ToLowerAscii(TrimSpace(line));
  return line == "y" || line == "yes" ? DialogAnswer::Yes : DialogAnswer::No;
}

}  // namespace tl::platform
