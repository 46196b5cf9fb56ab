// The engine's configuration files, which the game rewrites as it likes: whatever the launcher
// reads, what it writes reads back the same (load, save, load is stable), and a value it sets
// reads back equal without disturbing any other key.
//
// Input: the file's text, optionally followed by a NUL and one value to set, written as
// "<kind>\t<section>\t<key>\t<value>" with kind n(ull), b(ool), i(nt), f(loat) or s(tring).
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"
#include "godotcfg/file.hpp"

using tl::fuzz::Broken;
using tl::fuzz::Require;
namespace cfg = tl::godotcfg;

namespace {

struct SetOrder {
  std::string section, key;
  cfg::Value value;
  cfg::Value expect;  // what reading it back must give
};

std::optional<SetOrder> parseOrder(std::string_view order) {
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const size_t tab = order.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    parts[i] = order.substr(0, tab);
    order.remove_prefix(tab + 1);
  }
  parts[3] = order;
  SetOrder s{std::string(parts[1]), std::string(parts[2]), nullptr, nullptr};
  const std::string_view text = parts[3];
  switch (parts[0].empty() ? 'n' : parts[0][0]) {
    case 'b':
      s.value = text == "true";
      break;
    case 'i': {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc()) return std::nullopt;
      s.value = n;
      break;
    }
    case 'f': {
      double d = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
      if (ec != std::errc()) return std::nullopt;
      s.value = d;
      break;
    }
    case 's':
      s.value = std::string(text);
      s.expect = tl::SanitizeUtf8(text);
      return s;
    default:
      break;
  }
  s.expect = s.value;
  return s;
}

// Names a key line can carry: a section header holds any one-line name, a key anything before
// the first "=" that does not read as a comment. The settings schema's keys are of this kind.
bool writable(const SetOrder& s) {
  auto oneLine = [](std::string_view t) {
    return t.find('\n') == std::string_view::npos && tl::TrimSpace(t) == t;
  };
  return oneLine(s.section) && oneLine(s.key) && !s.key.empty() &&
         s.key.find('=') == std::string::npos && s.key[0] != ';' && s.key[0] != '#';
}

bool same(const cfg::Value& a, const cfg::Value& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a == b;
}

// Every key of a, with its raw value, is in b.
void requireKept(const cfg::File& a, const cfg::File& b, const SetOrder* except) {
  for (const auto& section : a.Sections()) {
    for (const auto& key : a.Keys(section)) {
      if (except && section == except->section && key == except->key) continue;
      if (b.Raw(section, key) != a.Raw(section, key)) {
        Broken("[" + section + "] " + key + " does not read back the same");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = tl::fuzz::AsText(data, size);
  std::optional<SetOrder> order;
  if (const size_t nul = input.rfind('\0'); nul != std::string_view::npos) {
    order = parseOrder(input.substr(nul + 1));
    input = input.substr(0, nul);
  }

  auto f = cfg::Parse(input);
  if (!f) return 0;
  const std::string saved = f->Bytes();
  auto again = cfg::Parse(saved);
  Require(again.has_value(), "what was saved does not load");
  Require(again->Bytes() == saved, "load, save, load is not stable");
  requireKept(*f, *again, nullptr);

  if (!order || !writable(*order)) return 0;
  cfg::File edited = *f;
  if (!edited.Set(order->section, order->key, order->value)) return 0;
  auto reread = cfg::Parse(edited.Bytes());
  Require(reread.has_value(), "a file with a value set does not load");
  auto got = reread->Get(order->section, order->key);
  Require(got.has_value(), "a value set is missing: " + order->key);
  if (!same(*got, order->expect)) {
    const auto shown = [](const cfg::Value& v) {
      return v.dump(-1, ' ', false, cfg::Value::error_handler_t::replace);
    };
    Broken("a value set reads back as " + shown(*got) + ", not " + shown(order->expect));
  }
  requireKept(*f, *reread, &*order);
  return 0;
}
