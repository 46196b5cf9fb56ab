// Single values of the engine's ConfigFile text format: how a value becomes the raw text after
// "=" and how raw text is read back. Values are JSON values so that the integer/float distinction
// of the page and of the files survives the round trip.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tl::godotcfg {

using Value = Json;

// null, booleans, integers, floats and strings in the engine's syntax; a list or map is written
// as its JSON text, quoted.
std::string Encode(const Value& v);

// The inverse of Encode for what Encode writes; anything unrecognised (engine constructors such
// as Vector2i(1280, 720)) comes back as the raw text itself, as a string.
Value decode(std::string_view raw);

// Plain positional notation with the fewest digits that read back to the same double, never an
// exponent, ".0" appended to whole numbers. A float is widened to double by the caller.
std::string encodeFloat(double v);

// A double-quoted string with tab, line feed, quote and backslash escaped; bytes that are not
// valid UTF-8 become U+FFFD.
std::string quote(std::string_view s);
std::string unquote(std::string_view s);

}  // namespace tl::godotcfg
