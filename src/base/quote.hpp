// The "%q" of log lines and error texts: a text in double quotes with backslash escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tl {

// Printable UTF-8 is kept as it is; \" \\ \a \b \f \n \r \t \v are escaped by name; other control
// or non-printable code points become \u.... (or \U........), and bytes that are not valid UTF-8
// become \x...
std::string Quote(std::string_view s);

// Decodes the UTF-8 sequence at s[i] into out; answers its length, or 0 when the bytes there are
// not valid UTF-8 (overlong forms, surrogates and code points above U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, char32_t& out);

}  // namespace tl
