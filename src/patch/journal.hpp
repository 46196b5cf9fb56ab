// The swap journal swap.json: present on disk exactly while a swap is under way or was cut short.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tl::patch {

// One path the swap changes. Besides one entry per downloaded file, the journal holds one entry
// (without a hash) for each file that stood where the new release needs a folder and was moved
// aside to clear the way, placed before the first entry that needs the folder.
struct journalItem {
  std::string Path;       // manifest path
  std::string BackupRel;  // "<version folder>/<manifest path>"; empty: nothing was backed up
  std::string SHA256;     // content installed at Path; empty for a path only cleared
};

struct journal {
  std::string FromVersion;  // "none" when nothing was installed
  std::string ToVersion;
  std::vector<journalItem> Entries;  // written as null when empty
};

// Two-space indentation, no final newline.
[[nodiscard]] Result<std::string> encodeJournal(const journal& j);
[[nodiscard]] Result<journal> decodeJournal(std::string_view text);

// Whether an entry may be acted on: its path passes the manifest's path rule, its backup (when
// named) is exactly "<version folder of from>/<path>", and its hash (when given) is a SHA-256.
// A journal is a file anyone who can write the install folder can craft; this keeps recovery
// inside the install folder's own tree.
[[nodiscard]] Status checkEntry(const journalItem& e, std::string_view fromVersion);

}  // namespace tl::patch
