/*
 * Turns the JSON text of the settings schema into a Schema, and turns a Schema back into JSON for
 * the page. ParseSchema first has readSchema copy the whole document into structs, where a value
 * of the wrong JSON kind fails the load. It then filters the fields, logging and dropping those it
 * cannot use. The lookups and Defaults work on the filtered result and lean on its keys being
 * unique across groups. The log slot is shared by the whole process, so SetLogger has to run
 * before the first parse for its skip lines to be seen.
 */
#include "settings/schema.hpp"

#include <set>

#include "base/file_caps.hpp"
#include "base/quote.hpp"
#include "platform/fileio.hpp"
#include "settings/coerce.hpp"

namespace tl::settings {
namespace {

LogSlot gLog;

Error wrongType(std::string_view key, const char* want, const Json& v) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want);
}

// An absent or null entry leaves out as it was, while an empty object yields a present but empty
// map; labelsJson later writes these as null and {}.
Status readLabels(const Json& obj, std::string_view key, Labels& out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) return Fail(wrongType(key, "map[string]string", *v));
  std::map<std::string, std::string> m;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it->is_null()) {
      // Indexing alone creates the entry with empty text, so a null label keeps its language code
      // instead of failing the load.
      m[it.key()];
    } else if (it->is_string()) {
      m[it.key()] = it->get<std::string>();
    } else {
      return Fail(wrongType(key, "string", *it));
    }
  }
  // Assigned only once every entry has been accepted, so a failure halfway leaves out untouched.
  out = std::move(m);
  return {};
}

// Absence stays distinct from zero: "min": 0 gives an optional holding 0, and a missing or null
// "min" gives an empty one.
Status readNumber(const Json& obj, std::string_view key, std::optional<double>& out) {
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number()) return Fail(wrongType(key, "float64", *v));
  out = v->get<double>();
  return {};
}

// An explicit null and a missing key both come back as a null Value, and callers cannot tell them
// apart.
Value readAny(const Json& obj, std::string_view key) {
  const Json* v = FindKey(obj, key);
  return v == nullptr ? Value() : *v;
}

// Calls each(element) for every element of the list under key; a null element is an empty
// record, as an absent list is an empty one.
template <class Each>
Status readList(const Json& obj, std::string_view key, Each each) {
  // Static because each() takes a reference, and a null element needs a real object to refer to.
  // Every key lookup in it finds nothing, so the record keeps its initial values.
  static const Json kEmpty = Json::object();
  const Json* v = FindKey(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(wrongType(key, "array", *v));
  for (const Json& e : *v) {
    if (!e.is_null() && !e.is_object()) return Fail(wrongType(key, "object", e));
    if (auto st = each(e.is_null() ? kEmpty : e); !st) return st;
  }
  return {};
}

// Returns from the innermost function, which inside a readList callback is the lambda. readList
// then stops at that element and hands the error to its own caller, where the outer TL_TRY passes
// it on.
#define TL_TRY(expr)                     \
  if (auto st_ = (expr); !st_) {         \
    return Fail(std::move(st_).error()); \
  }

// Checks only the JSON kinds; whether the key, type and store are usable is decided later in
// ParseSchema. Options and presets are appended, so f must start out empty.
Status readField(const Json& j, Field& f) {
  TL_TRY(ReadString(j, "key", f.Key));
  TL_TRY(ReadString(j, "type", f.Type));
  TL_TRY(ReadString(j, "store", f.Store));
  TL_TRY(ReadString(j, "apply", f.Apply));
  TL_TRY(readLabels(j, "label", f.Label));
  TL_TRY(readLabels(j, "hint", f.Hint));
  f.Default = readAny(j, "default");
  TL_TRY(readNumber(j, "min", f.Min));
  TL_TRY(readNumber(j, "max", f.Max));
  TL_TRY(readNumber(j, "step", f.Step));
  TL_TRY(readList(j, "options", [&](const Json& e) -> Status {
    Option o;
    o.Value = readAny(e, "value");
    TL_TRY(readLabels(e, "label", o.Label));
    f.Options.push_back(std::move(o));
    return {};
  }));
  TL_TRY(readList(j, "presets", [&](const Json& e) -> Status {
    Preset p;
    p.Value = readAny(e, "value");
    p.PairValue = readAny(e, "pair_value");
    TL_TRY(readLabels(e, "label", p.Label));
    f.Presets.push_back(std::move(p));
    return {};
  }));
  TL_TRY(ReadString(j, "widget", f.Widget));
  TL_TRY(ReadString(j, "pair", f.Pair));
  TL_TRY(ReadString(j, "action", f.Action));
  return {};
}

Status readSchema(const Json& j, Schema& s) {
  // A document that is just null counts as an empty schema here, and ParseSchema then rejects it
  // for having no groups.
  if (j.is_null()) return {};
  if (!j.is_object()) return Fail(wrongType("(schema)", "object", j));
  TL_TRY(ReadInt(j, "schema_version", s.SchemaVersion));
  TL_TRY(readList(j, "groups", [&](const Json& e) -> Status {
    Group g;
    TL_TRY(ReadString(e, "id", g.ID));
    TL_TRY(readLabels(e, "label", g.Label));
    TL_TRY(ReadString(e, "available_from", g.AvailableFrom));
    TL_TRY(readList(e, "fields", [&](const Json& fj) -> Status {
      Field f;
      TL_TRY(readField(fj, f));
      g.Fields.push_back(std::move(f));
      return {};
    }));
    s.Groups.push_back(std::move(g));
    return {};
  }));
  Labels stores;
  TL_TRY(readLabels(j, "stores", stores));
  s.Stores = std::move(stores);
  return {};
}

#undef TL_TRY

// The settings store sends any name other than "override.cfg" to settings.cfg, so a name let
// through here by mistake would end up in that file.
bool knownStore(std::string_view store) {
  return store == "settings.cfg" || store == "override.cfg";
}

OrderedJson labelsJson(const Labels& l) {
  if (!l) return nullptr;
  OrderedJson o = OrderedJson::object();
  for (const auto& [lang, text] : *l) o[lang] = text;
  return o;
}

}  // namespace

void SetLogger(LogSink sink) {
  gLog.Set(std::move(sink));
}

// These are the types Coerce has a conversion for; it would pass a value of any other type through
// unconverted.
bool knownType(std::string_view type) {
  return type == "int" || type == "key" || type == "bool" || type == "enum" || type == "float";
}

Result<Schema> LoadSchema(const std::filesystem::path& path) {
  auto bytes = ReadRegularFile(path, kMaxSchemaFileBytes);
  if (!bytes) return Fail(bytes.error());
  return ParseSchema(*bytes);
}

// Fails only when the document cannot be read, declares no groups, or keeps no field after
// filtering. A single unusable field costs a log line and nothing more.
Result<Schema> ParseSchema(std::string_view bytes) {
  Schema s;
  auto json = ParseJson(bytes);
  Status st = json ? readSchema(*json, s) : Fail(json.error());
  if (!st) {
    // Syntax errors and values of the wrong kind share this message; the wrapped error says which
    // it was.
    return Fail(Wrapf(st.error(), "settings_schema.json is not valid JSON: {}", st.error()));
  }
  if (s.Groups.empty()) return Fail(Error("settings_schema.json declares no groups"));

  // One set serves all groups, because values are stored and looked up by key alone. A key in the
  // second group that the first already used is dropped.
  std::set<std::string, std::less<>> seen;
  std::vector<Group> kept;
  for (Group& g : s.Groups) {
    std::vector<Field> fields;
    for (Field& f : g.Fields) {
      if (f.Key.empty()) {
        gLog.Printf("settings: skipping a field with no key in group {}", Quote(g.ID));
      } else if (!knownType(f.Type)) {
        gLog.Printf("settings: skipping {}: this launcher does not render type {}", Quote(f.Key),
                    Quote(f.Type));
      } else if (!knownStore(f.Store)) {
        gLog.Printf("settings: skipping {}: unknown store {}", Quote(f.Key), Quote(f.Store));
      } else if (!seen.insert(f.Key).second) {
        // The key is claimed only after the type and store checks pass. If "a" appears first with
        // an unknown type and then as an "int", the second is kept and not reported as a
        // duplicate.
        gLog.Printf("settings: skipping {}: declared twice", Quote(f.Key));
      } else {
        fields.push_back(std::move(f));
      }
    }
    // A group left without usable fields disappears, so the page gets no empty heading.
    if (fields.empty()) continue;
    g.Fields = std::move(fields);
    kept.push_back(std::move(g));
  }
  s.Groups = std::move(kept);
  if (s.Groups.empty()) {
    return Fail(Error("settings_schema.json has no field this launcher can render"));
  }
  // A newer version is not refused: the fields that passed the checks above are still used, and
  // only this line is logged.
  if (s.SchemaVersion > kKnownSchemaVersion) {
    gLog.Printf(
        "settings: schema_version {} is newer than the {} this launcher knows; unknown fields "
        "were skipped",
        s.SchemaVersion, kKnownSchemaVersion);
  }
  return s;
}

std::vector<Field> Schema::Fields() const {
  // The type is written settings::Field because, inside Schema, plain Field names the member
  // function.
  std::vector<settings::Field> all;
  for (const Group& g : Groups) all.insert(all.end(), g.Fields.begin(), g.Fields.end());
  return all;
}

// Returns a copy found by a linear scan, or nullopt when no group has the key.
std::optional<Field> Schema::Field(std::string_view key) const {
  for (const Group& g : Groups) {
    for (const settings::Field& f : g.Fields) {
      if (f.Key == key) return f;
    }
  }
  return std::nullopt;
}

// Fields without a default get an entry too, holding whatever Coerce makes of null, so each schema
// key is present in the result.
std::map<std::string, Value> Schema::Defaults() const {
  std::map<std::string, Value> out;
  for (const Group& g : Groups) {
    for (const settings::Field& f : g.Fields) out.emplace(f.Key, Coerce(f.Default, f));
  }
  return out;
}

OrderedJson ToJson(const Field& f) {
  OrderedJson o = OrderedJson::object();
  o["key"] = f.Key;
  o["type"] = f.Type;
  o["store"] = f.Store;
  o["apply"] = f.Apply;
  o["label"] = labelsJson(f.Label);
  // An empty hint is left out like an absent one, whereas the label is written even when it is
  // null.
  if (f.Hint && !f.Hint->empty()) o["hint"] = labelsJson(f.Hint);
  o["default"] = OrderedJson(f.Default);
  // Tests for presence, not for a non-zero number, so a minimum of 0 still reaches the page.
  if (f.Min) o["min"] = *f.Min;
  if (f.Max) o["max"] = *f.Max;
  if (f.Step) o["step"] = *f.Step;
  if (!f.Options.empty()) {
    // The list is filled before another key is added to o: an ordered object keeps its members in
    // a vector, and an insertion may move them and leave this reference dangling.
    OrderedJson& list = o["options"] = OrderedJson::array();
    for (const Option& op : f.Options) {
      OrderedJson e = OrderedJson::object();
      e["value"] = OrderedJson(op.Value);
      e["label"] = labelsJson(op.Label);
      list.push_back(std::move(e));
    }
  }
  if (!f.Presets.empty()) {
    OrderedJson& list = o["presets"] = OrderedJson::array();
    for (const Preset& p : f.Presets) {
      OrderedJson e = OrderedJson::object();
      e["value"] = OrderedJson(p.Value);
      if (!p.PairValue.is_null()) e["pair_value"] = OrderedJson(p.PairValue);
      e["label"] = labelsJson(p.Label);
      list.push_back(std::move(e));
    }
  }
  PutNonEmpty(o, "widget", f.Widget);
  PutNonEmpty(o, "pair", f.Pair);
  PutNonEmpty(o, "action", f.Action);
  return o;
}

OrderedJson ToJson(const Group& g) {
  OrderedJson o = OrderedJson::object();
  o["id"] = g.ID;
  o["label"] = labelsJson(g.Label);
  PutNonEmpty(o, "available_from", g.AvailableFrom);
  OrderedJson& fields = o["fields"] = OrderedJson::array();
  for (const Field& f : g.Fields) fields.push_back(ToJson(f));
  return o;
}

OrderedJson ToJson(const Schema& s) {
  OrderedJson o = OrderedJson::object();
  o["schema_version"] = s.SchemaVersion;
  OrderedJson& groups = o["groups"] = OrderedJson::array();
  for (const Group& g : s.Groups) groups.push_back(ToJson(g));
  o["stores"] = labelsJson(s.Stores);
  return o;
}

}  // namespace tl::settings
