// The swap journal swap.json: present on disk exactly while a swap is under way or was cut short.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tl::patch {

struct journalItem {
  std::string Path;       // manifest path
  std::string BackupRel;  // "<version folder>/<manifest path>"; empty: nothing was backed up
};

struct journal {
  std::string FromVersion;  // "none" when nothing was installed
  std::string ToVersion;
  std::vector<journalItem> Entries;  // written as null when empty
};

// Two-space indentation, no final newline.
[[nodiscard]] Result<std::string> encodeJournal(const journal& j);
[[nodiscard]] Result<journal> decodeJournal(std::string_view text);

}  // namespace tl::patch
