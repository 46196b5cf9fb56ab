// The JSON writer and the parsed-document reader that walk a record's rows. The manifest streams
// into the same rows with a decoder of its own; the smaller tool files are parsed whole first.
#include "base/record.hpp"

#include <fmt/format.h>

#include <string>

namespace tl::record {

namespace {

// The type check comes before the clear, so a value of the wrong type leaves the old list intact,
// while a bad element fails with the earlier ones already appended. The new elements replace the
// old ones rather than joining them.
Status decodeList(const Field& f, const Json& list, void* record) {
  if (!list.is_array()) return Fail(Errorf("{} is not an array", f.path));
  f.clear(record);
  f.reserve(record, list.size());
  for (const Json& item : list) {
    // The address is used only until the next append, which may move the elements. A null item
    // keeps its freshly made element, so [null, {}] gives two elements.
    void* element = f.append(record);
    if (item.is_null()) continue;
    // Decode does not check for an object itself, so its callers must.
    if (!item.is_object()) return Fail(Errorf("{} is not an object", f.element));
    if (auto st = Decode(item, f.rows(), element); !st) return st;
  }
  return {};
}

// Unlike in a list of records, a null element is an error here.
Status decodeTexts(const Field& f, const Json& list, void* record) {
  if (!list.is_array()) return Fail(Errorf("{} is not an array", f.path));
  auto& out = *f.texts(record);
  out.clear();
  for (const Json& v : list) {
    if (!v.is_string()) return Fail(Errorf("{} is not a text", f.element));
    out.push_back(v.get<std::string>());
  }
  return {};
}

Status decodeMap(const Field& f, const Json& object, void* record) {
  if (!object.is_object()) return Fail(Errorf("{} is not an object", f.path));
  auto& out = *f.map(record);
  out.clear();
  for (const auto& [k, v] : object.items()) {
    if (v.is_null()) {
      // Naming the key is enough to insert it with an empty text, so {"a": null} yields one entry.
      out[k];
    } else if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else {
      return Fail(Errorf("{}.{} is not a text", f.path, k));
    }
  }
  return {};
}

}  // namespace

// The accessors take a mutable pointer, hence the cast; nothing is written. A nested record counts
// as empty only when it is an absent optional: one held directly has an address even if all its
// fields are empty.
bool IsEmpty(const Field& f, const void* record) {
  void* r = const_cast<void*>(record);
  switch (f.kind) {
    case Kind::Text:
      return f.text(r)->empty();
    case Kind::Int:
      return *f.integer(r) == 0;
    case Kind::Bool:
      return !*f.flag(r);
    case Kind::Digest:
      return f.digest(r)->Empty();
    case Kind::Record:
      return f.peek(record) == nullptr;
    case Kind::List:
      return f.count(record) == 0;
    case Kind::Texts:
      return f.texts(r)->empty();
    case Kind::Map:
      return f.map(r)->empty();
  }
  return false;
}

OrderedJson Encode(std::span<const Field> rows, const void* record) {
  // The rows reach members through a mutable pointer; the writer only reads through it.
  void* r = const_cast<void*>(record);
  OrderedJson j = OrderedJson::object();
  for (const Field& f : rows) {
    const std::string key(f.key);
    if (f.omit == Omit::WhenEmpty && IsEmpty(f, record)) continue;
    switch (f.kind) {
      case Kind::Text:
        // OrderedJson keeps insertion order, so the order of the rows decides the order of the
        // output.
        j[key] = *f.text(r);
        break;
      case Kind::Int:
        j[key] = *f.integer(r);
        break;
      case Kind::Bool:
        j[key] = *f.flag(r);
        break;
      case Kind::Digest:
        // A missing digest is written as "", which Decode turns back into no digest.
        j[key] = f.digest(r)->Hex();
        break;
      case Kind::Map: {
        OrderedJson m = OrderedJson::object();
        for (const auto& [k, v] : *f.map(r)) m[k] = v;
        j[key] = std::move(m);
        break;
      }
      case Kind::Texts:
        j[key] = *f.texts(r);
        break;
      case Kind::Record:
        // An absent optional record leaves its key out whatever the row's omit says.
        if (const void* child = f.peek(record)) j[key] = Encode(f.rows(), child);
        break;
      case Kind::List: {
        const size_t n = f.count(record);
        // Only this kind honours NullWhenEmpty; an empty list under Omit::Never is written as [].
        if (n == 0 && f.omit == Omit::NullWhenEmpty) {
          j[key] = nullptr;
          break;
        }
        OrderedJson list = OrderedJson::array();
        for (size_t i = 0; i < n; ++i) list.push_back(Encode(f.rows(), f.item(record, i)));
        j[key] = std::move(list);
        break;
      }
    }
  }
  return j;
}

// Rows are filled in table order and the first failure returns, so earlier rows keep their new
// values.
Status Decode(const Json& object, std::span<const Field> rows, void* record) {
  for (const Field& f : rows) {
    switch (f.kind) {
      case Kind::Text:
        if (auto st = ReadString(object, f.key, *f.text(record)); !st) return st;
        continue;
      case Kind::Int:
        if (auto st = ReadInt(object, f.key, *f.integer(record)); !st) return st;
        continue;
      case Kind::Bool:
        if (auto st = ReadBool(object, f.key, *f.flag(record)); !st) return st;
        continue;
      case Kind::Digest: {
        const Json* v = FindKey(object, f.key);
        // Without this test an absent key would leave text empty, and FromHex would then wipe a
        // digest the record already holds. A text of, say, 63 digits does reach FromHex and
        // becomes no digest without an error.
        if (!v || v->is_null()) continue;
        std::string text;
        if (auto st = ReadString(object, f.key, text); !st) return st;
        *f.digest(record) = Sha256Digest::FromHex(text).value_or(Sha256Digest{});
        continue;
      }
      default:
        break;
    }
    const Json* v = FindKey(object, f.key);
    if (!v || v->is_null()) continue;
    Status st;
    switch (f.kind) {
      case Kind::List:
        st = decodeList(f, *v, record);
        break;
      case Kind::Texts:
        st = decodeTexts(f, *v, record);
        break;
      case Kind::Map:
        st = decodeMap(f, *v, record);
        break;
      case Kind::Record:
        if (!v->is_object()) return Fail(Errorf("{} is not an object", f.path));
        // Opening starts the nested record afresh, so keys missing from the object end up at their
        // defaults instead of keeping old values as they do at the top level.
        st = Decode(*v, f.rows(), f.open(record));
        break;
      default:
        break;
    }
    if (!st) return st;
  }
  return {};
}

}  // namespace tl::record
