// Standard HTTP reason phrases, so that messages read "404 Not Found" whatever the server sent
// (HTTP/2 carries no reason text at all).
#pragma once

#include <string>
#include <string_view>

namespace tl {

// The standard reason phrase of a status code, empty when it has none.
std::string_view ReasonPhrase(int code);

// "404 Not Found"; the bare number when the code has no standard phrase.
std::string StatusText(int code);

}  // namespace tl
