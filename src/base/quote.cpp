/*
 * Turns text into a double-quoted, escaped form. Quote walks the bytes once, asks DecodeRune for
 * the code point at each position, and copies its bytes or writes an escape; printable decides for
 * code points without a named escape. QuotePath converts a path to UTF-8 and takes the same route.
 */
#include "base/quote.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace tl {

namespace {

// Control characters, the C1 range, and the separators and format characters that would make a
// quoted text ambiguous when printed are escaped; everything else is shown.
bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0xAD) return false;
  // The spaces U+2000 to U+200A are shown; U+200B to U+200F are escaped.
  if (cp >= 0x2000 && cp <= 0x200F) return cp < 0x200B;  // zero-width and direction marks
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp == 0xFEFF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // The mask ignores the plane, so U+FFFE, U+1FFFF and U+10FFFF all match.
  if ((cp & 0xFFFE) == 0xFFFE) return false;       // non-characters
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      // One undecodable byte is written and stepped over, so decoding resumes at the very next
      // byte. The cast keeps a negative char from widening: 0xFF gives \xff.
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(cp)) {
          out.append(s.substr(i, n));
        } else if (cp < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(cp));
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
        } else {
          // Eight digits for code points beyond four: U+1FFFE gives \U0001fffe.
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(cp));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string QuotePath(const std::filesystem::path& p) {
  return Quote(PathToUtf8(p));
}

}  // namespace tl
