#include "godotcfg/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/quote.hpp"

namespace tl::godotcfg {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// An optional sign and decimal digits only, within int64.
bool parseInt(std::string_view s, int64_t& out) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!isDigit(c)) return false;
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view text = s[0] == '+' ? s.substr(1) : s;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Decimal floating-point syntax with an optional exponent, or inf/infinity/nan in any case.
bool parseFloat(std::string_view s, double& out) {
  std::string_view text = s;
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return false;
  }
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string encodeFloat(double v) {
  // Positional notation has no spelling for these; the engine's own words keep them readable by
  // decode instead of turning into a string on the next read.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in fixed notation: at most 1 sign, 309 integer digits, a point and
  // the 767 fraction digits of the smallest subnormal.
  char buf[1100];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = DecodeRune(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string unquote(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i == s.size()) break;  // a lone trailing backslash is dropped
    switch (s[i]) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      default:
        out.push_back(s[i]);
    }
  }
  return out;
}

std::string Encode(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Value::value_t::number_float:
      return encodeFloat(v.get<double>());
    case Value::value_t::string:
      return quote(v.get_ref<const std::string&>());
    default:
      return quote(v.dump(-1, ' ', false, Value::error_handler_t::replace));
  }
}

Value decode(std::string_view raw) {
  if (raw.empty() || raw == "null") return nullptr;
  if (raw == "true") return true;
  if (raw == "false") return false;
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    return unquote(raw.substr(1, raw.size() - 2));
  }
  if (int64_t i = 0; parseInt(raw, i)) return i;
  if (double d = 0; parseFloat(raw, d)) return d;
  return std::string(raw);
}

}  // namespace tl::godotcfg
