// The release manifest as a hostile mirror could serve it once a key signed it: Parse must refuse
// it or give a manifest whose every file lands inside the install folder, whose files cannot
// overwrite one another on a case-blind file system, and whose JSON form (for the release tool
// and the page's snapshot) is written and reads back as the same manifest.
#include <algorithm>
#include <exception>
#include <set>
#include <string>

#include "app/snapshot.hpp"
#include "base/install_names.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "fuzz_check.hpp"
#include "inside.hpp"
#include "manifest/manifest.hpp"

namespace fs = std::filesystem;
using tl::fuzz::Broken;
using tl::fuzz::Require;

namespace {

const fs::path kRoot = fs::path("/srv/Tamberlyn");

void checkInside(const tl::manifest::File& f) {
  if (!tl::fuzz::StaysInside(kRoot, f.Path)) {
    Broken("an accepted path leaves the install folder: " + f.Path);
  }
  // The tool folder and the logs belong to the launcher.
  const std::string top = f.Path.substr(0, f.Path.find('/'));
  if (tl::EqualFold(top, tl::kToolFolderName) || tl::EqualFold(top, tl::kLogFolderName)) {
    Broken("an accepted path takes a folder of the launcher's: " + f.Path);
  }
}

std::string dump(const tl::OrderedJson& j, const char* what) {
  try {
    return j.dump();
  } catch (const std::exception& e) {
    Broken(std::string(what) + " does not serialise: " + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = tl::manifest::Parse(tl::fuzz::AsText(data, size));
  if (!m) {
    Require(!m.error().message().empty(), "a refusal without a reason");
    return 0;
  }
  Require(m->Validate().has_value(), "Parse accepted what Validate refuses");

  std::set<std::string> folded;
  int64_t sum = 0;
  for (const auto& f : m->Install.Files) {
    checkInside(f);
    Require(tl::manifest::ValidHash(f.SHA256.Hex()).has_value(),
            "an accepted file hash is not valid");
    Require(f.Size >= 0, "an accepted file has a negative size");
    sum += f.Size;
    if (!folded.insert(tl::ToLowerAscii(f.Path)).second) {
      Broken("two accepted paths differ only in letter case: " + f.Path);
    }
    const std::string url = m->BlobURL(f);
    const std::string hex = f.SHA256.Hex();
    if (!url.ends_with("/" + hex.substr(0, 2) + "/" + hex)) {
      Broken("a blob address does not end in the file's hash: " + url);
    }
  }
  Require(sum == m->Install.TotalSize, "the sizes do not add up to total_size");
  // No listed file may stand where another file needs a folder.
  for (const auto& p : folded) {
    const std::string folder = p + "/";
    auto below = folded.lower_bound(folder);
    if (below != folded.end() && below->starts_with(folder)) {
      Broken("an accepted file is also a folder of another: " + p);
    }
  }

  const std::string text = dump(tl::manifest::ToJson(*m), "an accepted manifest");
  auto again = tl::manifest::Parse(text);
  Require(again.has_value(), "the JSON form of an accepted manifest is refused");
  Require(dump(tl::manifest::ToJson(*again), "a re-read manifest") == text,
          "the JSON form does not read back as the same manifest");

  tl::app::Snapshot s;
  s.AvailableVersion = m->Version;
  s.Notes = m->Notes;
  s.Announcement = m->Announcement;
  s.GuestAllowed = m->GuestAllowed;
  dump(tl::app::ToJson(s), "the snapshot of an accepted manifest");
  for (const char* lang : {"th", "en", "xx"}) (void)m->Note(lang);
  return 0;
}
