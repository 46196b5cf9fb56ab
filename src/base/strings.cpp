/*
 * Folds letter case and trims by ASCII rules alone, so bytes from 0x80 up compare and copy
 * unchanged, whatever the locale.
 */
#include "base/strings.hpp"

namespace tl {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  // Empty or all white space: substr would throw on npos.
  if (first == std::string_view::npos) return {};
  // Both indices are inclusive: " ab " gives 1 and 2, so length 2. The view still points into the
  // caller's text.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace tl
