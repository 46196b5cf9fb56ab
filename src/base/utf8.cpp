/*
 * Decodes, checks and repairs UTF-8, and carries paths to and from it. Validation and repair both
 * step through the text with DecodeRune, whose zero length marks a bad byte. The path functions
 * choose by the system's path character: narrow paths keep their bytes, wide ones are converted
 * from UTF-16 or repaired before conversion.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <type_traits>

namespace tl {
namespace {

// Does not check cp: callers must pass no surrogate and nothing above 0x10FFFF. For example,
// 0x20AC becomes E2 82 AC.
void appendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 (Windows paths) to UTF-8 by hand: the standard conversion throws on a lone surrogate,
// which a Windows file name may hold.
template <class Char>
std::string fromUtf16(std::basic_string_view<Char> s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<char32_t>(static_cast<uint16_t>(s[i]));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      const auto lo = static_cast<char32_t>(static_cast<uint16_t>(s[i + 1]));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        appendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a low half on its own or a high half without a low one after it. Only this unit
    // is replaced; the next is judged by itself.
    if (u >= 0xD800 && u <= 0xDFFF) {
      out.append(kReplacementChar);
    } else {
      appendRune(out, u);
    }
  }
  return out;
}

}  // namespace

// The caller must keep i below s.size(). On a 0 answer out is left untouched.
size_t DecodeRune(std::string_view s, size_t i, char32_t& out) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte, or F8 and above, cannot start a sequence.
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
  // reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = DecodeRune(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      out.append(kReplacementChar);
      // Moves one byte, not the length the lead byte promised, so valid text right after a broken
      // sequence survives. A cut-off E2 82 at the end yields two replacement characters.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t CharBoundaryAfter(std::string_view s, size_t i) {
  // Stopping after three keeps a long run of stray continuation bytes from being skipped whole.
  // The answer may be s.size().
  for (size_t k = 0; k < 3 && i < s.size(); ++k, ++i) {
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

namespace {

// A template, so that only the branch of this system's path characters is compiled.
template <class Char>
std::string nativeToUtf8(std::basic_string_view<Char> native) {
  if constexpr (std::is_same_v<Char, char>) {
    return std::string(native);
  } else {
    return fromUtf16(native);
  }
}

}  // namespace

std::string PathToUtf8(const std::filesystem::path& p) {
  return nativeToUtf8(std::basic_string_view<std::filesystem::path::value_type>(p.native()));
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  // Outside a template the branch not taken is still checked by the compiler, so both must be
  // valid on every system.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(std::string(text));
  } else {
    // Repaired first, because the path's conversion from UTF-8 can fail on malformed bytes.
    const std::string valid = SanitizeUtf8(text);
    return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
  }
}

}  // namespace tl
