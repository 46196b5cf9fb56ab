/*
 * Places the tool folder's files, and turns the installed state into state.json and back. Saving
 * encodes the whole state in memory before touching the disk; loading decodes it as a stream and
 * then filters the records. Both directions run on the same field tables, so the two cannot drift
 * apart. The stat and hash helpers supply what the records hold: recordOf pairs a fresh size and
 * time with a hash its caller already has.
 */
#include "patch/state.hpp"

#include <memory>
#include <span>

#include "base/crypto.hpp"
#include "base/file_caps.hpp"
#include "base/install_names.hpp"
#include "base/local_path.hpp"
#include "base/quote.hpp"
#include "base/record.hpp"
#include "base/sys_error.hpp"
#include "manifest/manifest.hpp"
#include "patch/in_use.hpp"
#include "patch/sync.hpp"
#include "platform/fileio.hpp"
#include "platform/fs.hpp"
#include "platform/held_file.hpp"
#include "platform/read_file.hpp"
#include "platform/regular_file_reader.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

fs::path Work(const fs::path& installDir) {
  return installDir / kToolFolderName;
}
fs::path StatePath(const fs::path& installDir) {
  return Work(installDir) / "state.json";
}
fs::path TmpPath(const fs::path& installDir) {
  return Work(installDir) / "tmp";
}
fs::path BackupPath(const fs::path& installDir) {
  return Work(installDir) / "backup";
}
// Shares its folder with state.json, so the one FlushDir at the end of swapIn covers both the new
// state and the journal's removal.
fs::path journalPath(const fs::path& installDir) {
  return Work(installDir) / "swap.json";
}

State State::WithoutFiles() const {
  State out;
  out.SchemaVersion = SchemaVersion;
  out.InstalledVersion = InstalledVersion;
  out.Channel = Channel;
  out.ReleasedAt = ReleasedAt;
  out.ManifestURL = ManifestURL;
  out.Shortcuts = Shortcuts;
  out.LauncherVersion = LauncherVersion;
  return out;
}

// A linear scan: looking up 10,000 paths among 10,000 records can take up to 100 million
// comparisons.
const StateFile* State::Lookup(std::string_view path) const {
  for (const auto& f : Files) {
    if (f.Path == path) return &f;
  }
  return nullptr;
}

namespace {

using record::Field;
using record::Int;
using record::Omit;
using record::Text;

constexpr Field kStateFileFields[] = {Text<&StateFile::Path>("path"), Int<&StateFile::Size>("size"),
                                      Int<&StateFile::MTimeUnix>("mtime_unix"),
                                      record::Digest<&StateFile::SHA256>("sha256")};
// A member missing from this table is neither saved nor loaded, and nothing reports it.
constexpr Field kStateFields[] = {
    Int<&State::SchemaVersion>("schema_version"),
    Text<&State::InstalledVersion>("installed_version"),
    Text<&State::Channel>("channel", Omit::WhenEmpty),
    Text<&State::ReleasedAt>("released_at", Omit::WhenEmpty),
    record::List<&State::Files>("files", record::RowsOf<kStateFileFields>, "files",
                                "a file record"),
    Text<&State::ManifestURL>("manifest_url", Omit::WhenEmpty),
    record::Texts<&State::Shortcuts>("shortcuts", "a shortcut", Omit::WhenEmpty),
    Text<&State::LauncherVersion>("launcher_version", Omit::WhenEmpty),
};

}  // namespace

OrderedJson ToJson(const State& s) {
  return record::Encode(kStateFields, &s);
}

Result<std::string> EncodeState(const State& s) {
  // Strict: a text that is not UTF-8 is an encoding error, not a silently altered path.
  return record::EncodeText(kStateFields, &s, "\n");
}

// Not const, as it stamps the schema version on the object itself. A state that fails to encode
// returns before any disk access, leaving the old state.json in place.
Status State::Save(const fs::path& installDir) {
  SchemaVersion = kStateSchemaVersion;
  auto bytes = EncodeState(*this);
  if (!bytes) return Fail(bytes.error());
  // Comes before writeFileAtomic, whose create_directories would accept a linked folder as it
  // stands.
  if (auto st = EnsureRealDirs(installDir, Work(installDir)); !st) return st;
  return writeFileAtomic(StatePath(installDir), *bytes);
}

namespace {

Result<State> decodeState(platform::RegularFileReader& file) {
  State s;
  // A file without a schema version is of none this launcher knows.
  s.SchemaVersion = 0;
  // Decoded as it is read: a state of many thousand files would otherwise hold its whole text
  // beside the records it fills.
  const auto read = [&file](std::span<char> buffer) { return file.Read(buffer); };
  if (auto st = record::DecodeStream(read, kStateFields, &s, "state"); !st) {
    return Fail(st.error());
  }
  return s;
}

}  // namespace

State LoadState(const fs::path& installDir) {
  auto file = platform::RegularFileReader::Open(StatePath(installDir), kMaxStateFileBytes);
  if (!file) return State{};
  auto s = decodeState(*file);
  // A file without schema_version still holds the 0 set by decodeState and is turned away here;
  // the default of 1 would have let it pass.
  if (!s || s->SchemaVersion != kStateSchemaVersion) return State{};
  // Records name the files a later swap deletes: one outside the manifest's path rule would
  // steer that delete anywhere.
  std::erase_if(s->Files, [](const StateFile& f) {
    // Only the offending record goes; the version, channel and other records stay.
    auto st = manifest::ValidPath(f.Path);
    if (!st) patchLog().Printf("plan: dropped the record of {}: {}", Quote(f.Path), st.error());
    return !st;
  });
  // The value sits inside a Result, so without the explicit move the whole record list would be
  // copied.
  return std::move(*s);
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // A bare file name has no parent folder to create. For the rest, a folder that already exists is
  // not an error.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Fail(SysError("mkdir", path.parent_path(), ec));
  }
  // An indexer or scanner reading the old file keeps the new one from replacing it for a moment.
  return RetryWhileHeld(
      path, [&] { return WriteFileAtomic(path, bytes); }, heldLog("sync"));
}

// Digest and byte count come from the same read, so they describe the same content even if the
// file changes afterwards. A failed read returns the error, never a partial digest.
Result<FileDigest> HashFile(const fs::path& path, std::span<char> buffer) {
  Sha256 h;
  auto n =
      platform::ReadFileThrough(path, buffer, [&h](std::string_view bytes) { h.Update(bytes); });
  if (!n) return Fail(n.error());
  return FileDigest{Sha256Digest(h.Digest()), *n};
}

Result<FileDigest> HashFile(const fs::path& path) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kHashBuffer);
  return HashFile(path, std::span<char>(buffer.get(), kHashBuffer));
}

// A failed query and an entry that is not a regular file give the same empty result, so recordOf
// reports both as vanished.
std::optional<FileStat> statFile(const fs::path& path) {
  auto info = platform::StatPath(path);
  if (!info || !info->Regular) return std::nullopt;
  return FileStat{info->Size, info->MTimeUnix};
}

// Does not read the content: the caller must already know that the file matches sha256, as the
// record will vouch for it.
Result<StateFile> recordOf(const fs::path& installDir, std::string_view path,
                           const Sha256Digest& sha256) {
  const auto st = statFile(LocalPath(installDir, path));
  if (!st) return Fail(Errorf("{} vanished after being installed", path));
  return StateFile{std::string(path), st->Size, st->MTimeUnix, sha256};
}

}  // namespace tl::patch
