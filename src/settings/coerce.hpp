// Bringing a setting's value into the one kind its field type demands, whether it came from the
// page (JSON kinds) or from a configuration file (the kinds godotcfg::decode yields).
#pragma once

#include <string>

#include "settings/schema.hpp"

namespace tl::settings {

// "int" -> int64, "float" -> double, "bool" -> bool, "key" -> string, "enum" -> the matching
// option's normalised value; any other type passes the value through.
Value Coerce(const Value& v, const Field& f);

// False for a value no number of an "int" or "float" field can stand for: one whose number is
// not finite (nan, inf). JSON has no spelling for it, so the page would get null and send back
// whatever null coerces to; such a value is read as if the file did not hold it.
bool fitsField(const Value& v, const Field& f);

// A string is read like a %g scan: its leading number after trimming, 0 when there is none.
double toFloat(const Value& v);
bool toBool(const Value& v);
std::string toString(const Value& v);
bool sameValue(const Value& a, const Value& b);
Value normaliseEnum(const Value& v);

}  // namespace tl::settings
