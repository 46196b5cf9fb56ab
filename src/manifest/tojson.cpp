// The manifest's JSON form, keys in the record's order, as the release tool writes it and the
// snapshot carries the announcement. Written from the same rows the decoder reads by.
#include "base/json.hpp"
#include "manifest/fields.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

namespace {

using fields::Field;
using fields::FieldsOf;
using fields::Kind;
using fields::Omit;
using fields::Rec;

OrderedJson textMap(const TextMap& m) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

OrderedJson write(Rec rec, const void* record) {
  // The rows reach members through a mutable pointer; the writer only reads through it.
  void* r = const_cast<void*>(record);
  OrderedJson j = OrderedJson::object();
  for (const Field& f : FieldsOf(rec)) {
    const std::string key(f.key);
    switch (f.kind) {
      case Kind::Text:
        if (f.omit == Omit::WhenEmpty && f.text(r)->empty()) break;
        j[key] = *f.text(r);
        break;
      case Kind::Int:
        j[key] = *f.integer(r);
        break;
      case Kind::Bool:
        j[key] = *f.flag(r);
        break;
      case Kind::Map:
        j[key] = textMap(*f.map(r));
        break;
      case Kind::Record:
        if (const void* child = f.peek(record)) j[key] = write(f.child, child);
        break;
      case Kind::Files: {
        OrderedJson files = OrderedJson::array();
        for (const File& file : *f.files(r)) files.push_back(write(Rec::File, &file));
        j[key] = std::move(files);
        break;
      }
    }
  }
  return j;
}

}  // namespace

OrderedJson ToJson(const Announcement& a) {
  return write(Rec::Announcement, &a);
}

OrderedJson ToJson(const File& f) {
  return write(Rec::File, &f);
}

OrderedJson ToJson(const Manifest& m) {
  return write(Rec::Root, &m);
}

}  // namespace tl::manifest
