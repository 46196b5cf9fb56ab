// The settings schema the game ships and the values the page and the game's files hand in:
// whatever the schema says, every field's value comes out of Coerce in its type's one kind
// and within its bounds, coercing again changes nothing, and what the store writes to a
// configuration file reads back as the same value.
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "fuzz_check.hpp"
#include "godotcfg/file.hpp"
#include "settings/coerce.hpp"
#include "settings/schema.hpp"

using tl::fuzz::Broken;
using tl::fuzz::Require;
namespace settings = tl::settings;
using settings::Value;

namespace {

// Values from every corner the page or a hand-edited file can reach, besides the schema's own.
const std::vector<Value>& probes() {
  static const std::vector<Value> v = [] {
    const double inf = std::numeric_limits<double>::infinity();
    return std::vector<Value>{nullptr,
                              true,
                              false,
                              0,
                              -1,
                              2.5,
                              -2.5,
                              1e300,
                              -1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              inf,
                              -inf,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<uint64_t>::max(),
                              9007199254740993.0,
                              " 42abc",
                              "1e999999",
                              "-1e-999999",
                              "nan",
                              "-inf",
                              "",
                              "  ",
                              " F5 ",
                              "1",
                              "true",
                              Value::array({1}),
                              Value::object()};
  }();
  return v;
}

int64_t saturate(double x) {
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

std::string shown(const Value& v) {
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

void checkKind(const settings::Field& f, const Value& in, const Value& out) {
  const std::string& t = f.Type;
  bool ok = true;
  if (t == "int") {
    ok = out.is_number_integer() && !out.is_number_unsigned();
    if (ok && f.Min && f.Max && *f.Min <= *f.Max) {
      const int64_t n = out.get<int64_t>();
      ok = saturate(std::trunc(*f.Min)) <= n && n <= saturate(std::trunc(*f.Max));
    }
  } else if (t == "float") {
    ok = out.is_number_float();
    if (ok && f.Min && f.Max && *f.Min <= *f.Max && !std::isnan(out.get<double>())) {
      ok = *f.Min <= out.get<double>() && out.get<double>() <= *f.Max;
    }
  } else if (t == "bool") {
    ok = out.is_boolean();
  } else if (t == "key") {
    ok = out.is_string();
  } else if (t == "enum" && !f.Options.empty()) {
    ok = false;
    for (const auto& o : f.Options) ok = ok || settings::normaliseEnum(o.Value) == out;
  }
  if (!ok) Broken(f.Key + " (" + t + "): " + shown(in) + " coerces to " + shown(out));
}

// A "key" field falls back to its default untrimmed, which a second pass trims: the two are the
// same key.
bool same(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) {
    return tl::TrimSpace(a.get_ref<const std::string&>()) ==
           tl::TrimSpace(b.get_ref<const std::string&>());
  }
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  return a == b;
}

// The settings store's write and read of one value, in memory.
void checkStored(const settings::Field& f, const Value& v) {
  if (f.Type == "enum") return;  // an option with a fraction is stored without it, by design
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return;  // refused by Set
  auto [section, key] = tl::godotcfg::SplitKey(f.Key);
  const bool oneLine = section.find('\n') == std::string::npos &&
                       tl::TrimSpace(section) == section && !key.empty() &&
                       tl::TrimSpace(key) == key && key.find_first_of("=\n") == std::string::npos &&
                       key[0] != ';' && key[0] != '#';
  if (!oneLine) return;
  tl::godotcfg::File file;
  if (!file.Set(section, key, v)) return;
  auto back = tl::godotcfg::Parse(file.Bytes());
  Require(back.has_value(), "a stored value makes the file unreadable");
  auto raw = back->Get(section, key);
  Require(raw.has_value(), "a stored value is missing: " + f.Key);
  const Value read = settings::Coerce(*raw, f);
  if (!same(read, v)) Broken(f.Key + ": stored " + shown(v) + ", read back " + shown(read));
}

void checkField(const settings::Field& f) {
  std::vector<Value> inputs = probes();
  inputs.push_back(f.Default);
  for (const auto& o : f.Options) inputs.push_back(o.Value);
  for (const auto& p : f.Presets) inputs.push_back(p.Value);
  for (const auto& bound : {f.Min, f.Max, f.Step}) {
    if (bound) inputs.push_back(*bound);
  }
  for (const Value& in : inputs) {
    const Value out = settings::Coerce(in, f);
    checkKind(f, in, out);
    if (f.Type != "enum" && !same(settings::Coerce(out, f), out)) {
      Broken(f.Key + ": coercing " + shown(out) + " again changes it");
    }
    checkStored(f, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto schema = settings::ParseSchema(tl::fuzz::AsText(data, size));
  if (!schema) return 0;
  Require(!schema->Groups.empty(), "an accepted schema without groups");
  try {
    (void)settings::ToJson(*schema).dump();
    for (const auto& [key, value] : schema->Defaults()) (void)value.dump();
  } catch (const std::exception& e) {
    Broken(std::string("the schema the page receives does not serialise: ") + e.what());
  }
  for (const auto& f : schema->Fields()) {
    Require(settings::knownType(f.Type), "an accepted field of an unknown type");
    checkField(f);
  }
  return 0;
}
