// The "%q" of log lines and error texts: a text in double quotes with backslash escapes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace tl {

// Printable UTF-8 is kept as it is; \" \\ \a \b \f \n \r \t \v are escaped by name; other control
// or non-printable code points become \u.... (or \U........), and bytes that are not valid UTF-8
// become \x...
std::string Quote(std::string_view s);

// A path quoted as above, as text by PathToUtf8 (stray bytes of a POSIX name show as \x..).
std::string QuotePath(const std::filesystem::path& p);

}  // namespace tl
