// The manifest's JSON form, keys in the record's order, as the release tool writes it and the
// snapshot carries the announcement. Written from the same rows the decoder reads by.
#include "base/json.hpp"
#include "base/record.hpp"
#include "manifest/fields.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

OrderedJson ToJson(const Announcement& a) {
  return record::Encode(fields::AnnouncementFields(), &a);
}

OrderedJson ToJson(const File& f) {
  return record::Encode(fields::FileFields(), &f);
}

OrderedJson ToJson(const Manifest& m) {
  return record::Encode(fields::ManifestFields(), &m);
}

}  // namespace tl::manifest
