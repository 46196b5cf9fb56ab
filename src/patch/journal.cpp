/*
 * Converts the swap journal to text and back through the same field tables, so both directions
 * agree on the keys. Decoding does not run checkEntry, so decoded entries still need that check
 * before they are acted on.
 */
#include "patch/journal.hpp"

#include "base/record.hpp"
#include "manifest/manifest.hpp"
#include "patch/swap.hpp"

namespace tl::patch {

namespace {

using record::Field;
using record::Omit;
using record::Text;

constexpr Field kEntryFields[] = {Text<&journalItem::Path>("path"),
                                  Text<&journalItem::BackupRel>("backup_rel"),
                                  Text<&journalItem::SHA256>("sha256", Omit::WhenEmpty)};
constexpr Field kJournalFields[] = {
    Text<&journal::FromVersion>("from_version"),
    Text<&journal::ToVersion>("to_version"),
    record::List<&journal::Entries>("entries", record::RowsOf<kEntryFields>, "entries",
                                    "a journal entry", Omit::NullWhenEmpty),
};

}  // namespace

Result<std::string> encodeJournal(const journal& j) {
  return record::EncodeText(kJournalFields, &j);
}

Result<journal> decodeJournal(std::string_view text) {
  journal j;
  if (auto st = record::DecodeText(text, kJournalFields, &j, "the journal"); !st) {
    return Fail(st.error());
  }
  return j;
}

Status checkEntry(const journalItem& e, std::string_view fromVersion) {
  if (auto st = manifest::ValidPath(e.Path); !st) return st;
  // The path has passed its own rule by now, so the backup is compared against it: for bin/a.dll
  // and version folder 1.0, only 1.0/bin/a.dll is accepted.
  if (!e.BackupRel.empty() && e.BackupRel != sanitiseVersion(fromVersion) + "/" + e.Path) {
    return Fail(Error("its backup is not the path in the backup folder of its version"));
  }
  // An empty hash passes, since an entry that only cleared its path has none.
  if (!e.SHA256.empty()) return manifest::ValidHash(e.SHA256);
  return {};
}

}  // namespace tl::patch
