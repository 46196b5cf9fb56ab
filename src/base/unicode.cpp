/*
 * Case folding is handed to utf8proc, while the ASCII test and the UTF-16 count are plain passes
 * over the bytes.
 */
#include "base/unicode.hpp"

#include <utf8proc.h>

#include <cstdlib>

namespace tl {

Result<std::string> CaseFold(std::string_view utf8) {
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                   static_cast<utf8proc_ssize_t>(utf8.size()), &folded, UTF8PROC_CASEFOLD);
  // A negative count is utf8proc's error code, and no buffer is left to free then.
  if (n < 0) return Fail(Errorf("cannot fold letter case: {}", utf8proc_errmsg(n)));
  // Built from the returned length, since folding can change the byte count; the copy must precede
  // the free.
  std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(n));
  std::free(folded);
  return out;
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII starts a character
    if (c >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace tl
