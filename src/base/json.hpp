// JSON conventions of the launcher's files and page contract: input keys match without regard to
// letter case (an exact match wins), absent or null leaves a field empty; output keeps the order
// in which keys are written and leaves out empty values where a record says so.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tl {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The member of obj named key, compared without regard to ASCII letter case; an exact match is
// preferred over a case-folded one. nullptr when obj is not an object or has no such key.
const Json* FindKey(const Json& obj, std::string_view key);

// Lenient field readers: absent or null leaves `out` unchanged and succeeds; a value of the wrong
// type is an error naming the key.
Status ReadString(const Json& obj, std::string_view key, std::string& out);
Status ReadInt(const Json& obj, std::string_view key, int64_t& out);
Status ReadBool(const Json& obj, std::string_view key, bool& out);

// How deeply arrays and objects may nest in a document we read. Ours nest a handful of levels; the
// bound keeps a hostile document from exhausting the stack of whatever walks the parsed value.
inline constexpr int kMaxJsonDepth = 64;

// Parses text as one JSON document (nothing but white space after it), turning the library's
// exception into an Error carrying its message. Nesting deeper than kMaxJsonDepth is an error.
// Every JSON document the launcher reads goes through here (the manifest has its own decoder).
Result<Json> ParseJson(std::string_view text);

// Writers that leave a key out when its value is empty (""/0/false/empty container).
void PutNonEmpty(OrderedJson& obj, const char* key, const std::string& value);
void PutNonZero(OrderedJson& obj, const char* key, int64_t value);
void PutTrue(OrderedJson& obj, const char* key, bool value);
inline void PutNonEmpty(OrderedJson& obj, const char* key, OrderedJson value) {
  if (!value.is_null() && !value.empty()) obj[key] = std::move(value);
}

// Two-space indented text as the tool files use, with a final newline.
std::string DumpIndented(const OrderedJson& value);

}  // namespace tl
