// ASCII text helpers shared by every parser and comparison of names, keys and tokens: the files
// and protocols the launcher reads define letter case and white space in ASCII terms only.
#pragma once

#include <string>
#include <string_view>

namespace tl {

// True when a and b are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);
// True when s begins with prefix, ignoring ASCII letter case.
bool StartsWithFold(std::string_view s, std::string_view prefix);
// s without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

}  // namespace tl
