// Unicode text work the file-system rules need: case folding, and counting UTF-16 code units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tl {

// utf8 with every character replaced by its full Unicode case folding ("Straße" → "strasse",
// "Ä" → "ä", the Kelvin sign → "k"), so that two names a case-insensitive file system takes for
// one compare equal. No normalisation: composed and decomposed forms stay apart, as they do on
// the file systems we install to. An error when utf8 is not valid UTF-8.
[[nodiscard]] Result<std::string> CaseFold(std::string_view utf8);

// True when every byte is below 0x80.
bool IsAscii(std::string_view s);

// How many UTF-16 code units valid UTF-8 text takes: one per character, two for a character
// beyond the Basic Multilingual Plane (a four-byte sequence).
size_t Utf16Length(std::string_view utf8);

}  // namespace tl
