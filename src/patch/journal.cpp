#include "patch/journal.hpp"

#include "base/json.hpp"
#include "manifest/manifest.hpp"
#include "patch/swap.hpp"

namespace tl::patch {

Result<std::string> encodeJournal(const journal& j) {
  OrderedJson entries = nullptr;
  for (const auto& e : j.Entries) {
    OrderedJson item{{"path", e.Path}, {"backup_rel", e.BackupRel}};
    PutNonEmpty(item, "sha256", e.SHA256);
    entries.push_back(std::move(item));
  }
  OrderedJson doc;
  doc["from_version"] = j.FromVersion;
  doc["to_version"] = j.ToVersion;
  doc["entries"] = std::move(entries);
  try {
    return doc.dump(2);
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
}

Result<journal> decodeJournal(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error("the journal is not a JSON object"));
  journal j;
  for (const Status& st : {ReadString(*doc, "from_version", j.FromVersion),
                           ReadString(*doc, "to_version", j.ToVersion)}) {
    if (!st) return Fail(st.error());
  }
  if (const Json* entries = FindKey(*doc, "entries"); entries && !entries->is_null()) {
    if (!entries->is_array()) return Fail(Error("entries is not an array"));
    for (const Json& item : *entries) {
      journalItem e;
      if (!item.is_null()) {
        if (!item.is_object()) return Fail(Error("a journal entry is not an object"));
        for (const Status& st :
             {ReadString(item, "path", e.Path), ReadString(item, "backup_rel", e.BackupRel),
              ReadString(item, "sha256", e.SHA256)}) {
          if (!st) return Fail(st.error());
        }
      }
      j.Entries.push_back(std::move(e));
    }
  }
  return j;
}

Status checkEntry(const journalItem& e, std::string_view fromVersion) {
  if (auto st = manifest::ValidPath(e.Path); !st) return st;
  if (!e.BackupRel.empty() && e.BackupRel != sanitiseVersion(fromVersion) + "/" + e.Path) {
    return Fail(Error("its backup is not the path in the backup folder of its version"));
  }
  if (!e.SHA256.empty()) return manifest::ValidHash(e.SHA256);
  return {};
}

}  // namespace tl::patch
