/*
 * Coerce picks a branch by the field's type name and sends the value through the readers above it.
 * Numeric fields go through toFloat, which hands strings to scanNumber, and int fields then pass
 * through toInt64. Enum fields compare with sameValue and return an option's own value through
 * normaliseEnum. Nothing here keeps state. The store calls fitsField before Coerce on values read
 * from a file, and its Write compares two coerced values to decide whether a key changed, so equal
 * settings must come out equal.
 */
#include "settings/coerce.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/strings.hpp"

namespace tl::settings {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool startsWithFold(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    // Setting bit 0x20 lowers an ASCII letter, so word must be given in lower case. Only the
    // prefix counts: "Infinity" matches "inf".
    if ((s[i] | 0x20) != word[i]) return false;
  }
  return true;
}

// The leading number of s as a %g scan reads it: sign, digits, fraction, exponent, or the words
// inf and nan; whatever follows is ignored.
double scanNumber(std::string_view s) {
  s = TrimSpace(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    // The sign is taken off here and put back at the end because from_chars does not accept a
    // leading plus.
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (startsWithFold(s, "inf")) return neg ? -HUGE_VAL : HUGE_VAL;
  if (startsWithFold(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0;
  size_t intDigits = 0;  // significant digits before the point
  while (i < s.size() && isDigit(s[i])) {
    // Leading zeros do not count: "007" has one significant digit.
    if (intDigits > 0 || s[i] != '0') ++intDigits;
    ++i;
  }
  size_t digits = i;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    digits += i - start;
  }
  // Digits on either side of the point are enough, so ".5" and "5." are numbers while "." and
  // "abc" give 0.
  if (digits == 0) return 0;
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    bool expNeg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) expNeg = s[j++] == '-';
    // An exponent without digits is left out of the number: "12e+" reads as 12.
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) {
        // Growth stops at six digits, so a long exponent cannot overflow; later digits are still
        // consumed.
        if (exp < 100000) exp = exp * 10 + (s[j] - '0');
        ++j;
      }
      if (expNeg) exp = -exp;
      i = j;
    }
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + i, v, std::chars_format::general);
  // For "1e400" the sum is 1 + 400, giving infinity; for "1e-400" it is 1 - 400, giving 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the magnitude tells which.
    v = static_cast<int64_t>(intDigits) + exp > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    return 0;
  }
  return neg ? -v : v;
}

// Saturating, with NaN as 0: a float outside the range of int64 has no defined conversion.
int64_t toInt64(double x) {
  if (std::isnan(x)) return 0;
  // The bounds differ because 2^63 is one past the largest int64, while -2^63 is itself a valid
  // int64.
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace

double toFloat(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::string:
      return scanNumber(v.get_ref<const std::string&>());
    default:
      return 0;
  }
}

bool toBool(const Value& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // The match is exact, so "True" and "2" are false although the number 2 is true.
    return s == "true" || s == "1";
  }
  return toFloat(v) != 0;  // NaN counts as not 0
}

std::string toString(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "";
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Value::value_t::number_float: {
      char buf[64];
      // The shortest text that reads back as the same double: 0.5 becomes "0.5" and 1.0 becomes
      // "1".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>());
      return std::string(buf, ec == std::errc() ? end : buf);
    }
    default:
      return v.dump(-1, ' ', false, Value::error_handler_t::replace);
  }
}

bool sameValue(const Value& a, const Value& b) {
  if (a.is_string() || b.is_string()) {
    return a.is_string() && b.is_string() &&
           a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  }
  // Booleans compare as 1 and 0, so true equals 1. NaN equals nothing, itself included.
  if (!a.is_null() && !b.is_null()) return std::fabs(toFloat(a) - toFloat(b)) < 1e-9;
  return a.is_null() && b.is_null();
}

Value normaliseEnum(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return v.get<int64_t>();
    case Value::value_t::number_unsigned:
      // Saturates instead of wrapping to a negative number.
      return toInt64(v.get<double>());
    case Value::value_t::number_float:
      return toInt64(std::trunc(v.get<double>()));
    case Value::value_t::boolean:
    case Value::value_t::string:
      return v;
    case Value::value_t::null:
      return "";
    default:
      return toString(v);
  }
}

bool fitsField(const Value& v, const Field& f) {
  if (f.Type != "int" && f.Type != "float") return true;
  return std::isfinite(toFloat(v));
}

Value Coerce(const Value& v, const Field& f) {
  if (f.Type == "int") {
    int64_t n = toInt64(std::round(toFloat(v)));  // halves away from zero
    if (f.Min && *f.Min > static_cast<double>(n)) n = toInt64(std::trunc(*f.Min));
    // Checked last, so Max wins if the two limits conflict.
    if (f.Max && static_cast<double>(n) > *f.Max) n = toInt64(std::trunc(*f.Max));
    return n;
  }
  if (f.Type == "float") {
    double x = toFloat(v);
    if (f.Min && *f.Min > x) x = *f.Min;
    if (f.Max && x > *f.Max) x = *f.Max;
    return x;
  }
  if (f.Type == "bool") return toBool(v);
  if (f.Type == "key") {
    std::string t(TrimSpace(toString(v)));
    // Null and blank text both end up empty here and take the default, which is not trimmed.
    if (!t.empty()) return t;
    if (f.Default.is_null()) return "";
    if (f.Default.is_string()) return f.Default;
    return toString(f.Default);
  }
  if (f.Type == "enum") {
    for (const Option& o : f.Options) {
      // The first match wins, and the option's kind replaces the input's: 1.0 against option 1
      // yields the integer 1.
      if (sameValue(o.Value, v)) return normaliseEnum(o.Value);
    }
    for (const Option& o : f.Options) {
      if (sameValue(o.Value, f.Default)) return normaliseEnum(o.Value);
    }
    if (!f.Options.empty()) return normaliseEnum(f.Options.front().Value);
    return v;
  }
  return v;
}

}  // namespace tl::settings
