#include <fstream>
#include <string_view>

#include "base/utf8.hpp"
#include "gamerun/session.hpp"

namespace tl::gamerun {

std::vector<std::string> TailLog(const std::filesystem::path& path, int n) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.seekg(0, std::ios::end)) return lines;
  const std::streamoff size = in.tellg();
  if (size < 0) return lines;
  const std::streamoff take = std::min<std::streamoff>(size, kTailBytes);
  std::string buf(static_cast<size_t>(take), '\0');
  // A file that shrinks meanwhile comes back short, and is not worth a guess.
  if (!in.seekg(size - take) || !in.read(buf.data(), take) || in.gcount() != take) return lines;

  // A window that starts inside a character drops that character's tail; a line longer than the
  // window still shows its end.
  const size_t from = take < size ? CharBoundaryAfter(buf, 0) : 0;
  std::string text;
  text.reserve(buf.size());
  for (size_t i = from; i < buf.size(); ++i) {
    if (buf[i] == '\r' && i + 1 < buf.size() && buf[i + 1] == '\n') continue;
    text.push_back(buf[i]);
  }
  std::string_view rest = text;
  for (;;) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // The lines reach the page, which takes only UTF-8; a crashing game writes whatever it has.
    if (line.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos) {
      lines.push_back(SanitizeUtf8(line));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const size_t keep = n > 0 ? static_cast<size_t>(n) : 0;
  if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - static_cast<long>(keep));
  return lines;
}

}  // namespace tl::gamerun
