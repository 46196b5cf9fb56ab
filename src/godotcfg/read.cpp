// Reading a configuration file: the one bounded read of its bytes, and the parse that turns them
// into sections and raw values. A value that the engine spreads over several lines (an array of
// input events, a dictionary, a string with line breaks) is kept whole, line ends included, so
// that a rewrite gives the engine back exactly what it wrote.
#include "base/file_caps.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "godotcfg/file.hpp"
#include "platform/fileio.hpp"

namespace tl::godotcfg {
namespace {

// Tracks the brackets, braces, parentheses and quoted strings of a value line by line, as the
// engine's own value parser does: a value goes on past a line end while any of them is open.
class Nesting {
 public:
  // Takes one line of the value without its line feed; true when the value continues.
  bool feed(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (inString_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          inString_ = false;
        }
        continue;
      }
      switch (c) {
        case '"':
          inString_ = true;
          break;
        case '(':
        case '[':
        case '{':
          ++depth_;
          break;
        case ')':
        case ']':
        case '}':
          if (depth_ > 0) --depth_;
          break;
        case ';':  // a comment runs to the line end; brackets in it do not count
          i = line.size();
          break;
        default:
          break;
      }
    }
    // A backslash at the end of a line inside a string escapes the line feed itself.
    escaped_ = false;
    return inString_ || depth_ > 0;
  }

 private:
  size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

size_t lineEnd(std::string_view text, size_t from) {
  const size_t nl = text.find('\n', from);
  return nl == std::string_view::npos ? text.size() : nl;
}

Error tooLong() {
  return Errorf("line longer than {} bytes", kMaxLine);
}

}  // namespace

Result<std::optional<std::string>> ReadBytes(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) return Fail(SysError("stat", path, ec));
  // The bounded read refuses a pipe or device (which would block the reader or never end) and a
  // file past the cap; a link is followed to what it names.
  auto bytes = ReadRegularFile(path, kMaxConfigFileBytes);
  if (!bytes) return Fail(bytes.error());
  return std::move(*bytes);
}

Result<File> Parse(std::string_view text) {
  File f = New();
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lineStart = pos;
    const size_t end = lineEnd(text, pos);
    // A line together with its line feed must fit in kMaxLine.
    if (end - lineStart >= kMaxLine) return Fail(tooLong());
    const std::string_view line = TrimSpace(text.substr(lineStart, end - lineStart));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // The engine takes a header without a name ("[]", "[ ]") for no header at all: the keys
      // after it stay in the section above. Read as the section before any header, they would
      // move there on the next rewrite and the game would no longer find them.
      const std::string_view name = TrimSpace(line.substr(1, line.size() - 2));
      if (name.empty()) continue;
      section = name;
      f.ensure(section);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;

    const size_t valueStart = static_cast<size_t>(line.data() - text.data()) + eq + 1;
    size_t valueEnd = end;
    Nesting nesting;
    bool goesOn = nesting.feed(text.substr(valueStart, end - valueStart));
    while (goesOn && valueEnd < text.size()) {
      const size_t from = valueEnd + 1;
      valueEnd = lineEnd(text, from);
      // The limit holds for the whole value, so that what is read can be written back.
      if (valueEnd - lineStart >= kMaxLine) return Fail(tooLong());
      goesOn = nesting.feed(text.substr(from, valueEnd - from));
    }
    if (goesOn) {
      // The file ends inside the value (a write cut short): the engine reads no such value. Kept,
      // it would swallow every line written after it, values the launcher sets included; the
      // lines it took in are read as lines of their own.
      pos = end + 1;
      continue;
    }
    pos = valueEnd + 1;
    f.setRaw(section, TrimSpace(line.substr(0, eq)),
             std::string(TrimSpace(text.substr(valueStart, valueEnd - valueStart))));
  }
  return f;
}

Result<File> Load(const std::filesystem::path& path) {
  auto bytes = ReadBytes(path);
  if (!bytes) return Fail(bytes.error());
  if (!*bytes) return New();
  auto f = Parse(**bytes);
  if (!f) return Fail(Wrapf(f.error(), "read {}: {}", path.string(), f.error()));
  return f;
}

}  // namespace tl::godotcfg
