// The swap journal swap.json, which recovery acts on at the next start: an entry that passes the
// check names a file inside the install folder (outside the tool folder) and a backup inside the
// backup folder, and a journal written back reads as the same journal.
#include "base/install_names.hpp"
#include "base/strings.hpp"
#include "fuzz_check.hpp"
#include "inside.hpp"
#include "patch/journal.hpp"
#include "patch/state.hpp"

using tl::fuzz::Broken;
using tl::fuzz::Require;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path inst = "/srv/Tamberlyn";
  static const fs::path backup = tl::patch::BackupPath(inst);

  auto j = tl::patch::decodeJournal(tl::fuzz::AsText(data, size));
  if (!j) return 0;
  for (const auto& e : j->Entries) {
    if (!tl::patch::checkEntry(e, j->FromVersion)) continue;
    if (!tl::fuzz::StaysInside(inst, e.Path)) {
      Broken("a checked journal entry leaves the install folder: " + e.Path);
    }
    const std::string top = e.Path.substr(0, e.Path.find('/'));
    if (tl::EqualFold(top, tl::kToolFolderName)) {
      Broken("a checked journal entry names the tool folder: " + e.Path);
    }
    if (!e.BackupRel.empty() && !tl::fuzz::StaysInside(backup, e.BackupRel)) {
      Broken("a checked journal backup leaves the backup folder: " + e.BackupRel);
    }
  }

  auto text = tl::patch::encodeJournal(*j);
  Require(text.has_value(), "a decoded journal does not encode");
  auto again = tl::patch::decodeJournal(*text);
  Require(again.has_value(), "an encoded journal does not decode");
  auto text2 = tl::patch::encodeJournal(*again);
  Require(text2.has_value() && *text2 == *text, "the journal does not read back the same");
  return 0;
}
