// The tool folder's layout, the installed-state record kept in state.json, and the file
// primitives every part of the engine shares: the atomic write, hashing and one-query stat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tl::patch {

// The tool folder inside the install folder, and the entries it holds.
std::filesystem::path Work(const std::filesystem::path& installDir);
std::filesystem::path StatePath(const std::filesystem::path& installDir);
std::filesystem::path TmpPath(const std::filesystem::path& installDir);
std::filesystem::path BackupPath(const std::filesystem::path& installDir);
std::filesystem::path journalPath(const std::filesystem::path& installDir);

// What one installed file looked like when it was installed.
struct StateFile {
  std::string Path;  // manifest path, forward slashes
  int64_t Size = 0;
  int64_t MTimeUnix = 0;
  // The manifest's hash; none when state.json's text was not a hash, which vouches for nothing.
  Sha256Digest SHA256;

  bool operator==(const StateFile&) const = default;
};

inline constexpr int64_t kStateSchemaVersion = 1;

struct State {
  int64_t SchemaVersion = kStateSchemaVersion;
  std::string InstalledVersion;  // empty: nothing installed
  // The installed release's channel and released_at, as its manifest had them; a later manifest
  // is measured against them (RefuseReplay). Left out of the file when empty, and empty in files
  // written before they were kept.
  std::string Channel;
  std::string ReleasedAt;
  std::vector<StateFile> Files;
  std::string ManifestURL;             // left out of the file when empty
  std::vector<std::string> Shortcuts;  // carried through, never acted on
  std::string LauncherVersion;         // carried through, never acted on
  // A field added here is also copied by WithoutFiles.

  // Writes state.json atomically; the schema version is set to 1 first.
  [[nodiscard]] Status Save(const std::filesystem::path& installDir);
  // The first record whose path equals path byte for byte; nullptr when there is none. The
  // pointer is valid until Files changes.
  const StateFile* Lookup(std::string_view path) const;
  // Every field but the records: the start of a new state that lists files of its own, without
  // a passing copy of a large install's records.
  State WithoutFiles() const;
};

// state.json as it stands; a fresh empty state when it is missing, unreadable, malformed or of
// another schema version. Never fails.
State LoadState(const std::filesystem::path& installDir);

OrderedJson ToJson(const State& s);
// The encoded form Save writes: two-space indentation and a final newline.
[[nodiscard]] Result<std::string> EncodeState(const State& s);

// The engine's one atomic writer (sibling ".tmp", flush to stable storage, rename), with the
// target's parent folders created first.
[[nodiscard]] Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

struct FileDigest {
  Sha256Digest SHA256;
  int64_t Bytes = 0;  // bytes read
};

// SHA-256 of a file, streamed through a fixed buffer.
[[nodiscard]] Result<FileDigest> HashFile(const std::filesystem::path& path);
// The same through the caller's buffer, which one thread reuses for all the files it hashes,
// never cleared: a fresh zero-filled buffer per file cost more than hashing a small file.
inline constexpr size_t kHashBuffer = 256 << 10;
[[nodiscard]] Result<FileDigest> HashFile(const std::filesystem::path& path,
                                          std::span<char> buffer);

struct FileStat {
  int64_t Size = 0;
  int64_t MTimeUnix = 0;
};

// Size and modification time of a regular file (links followed), from a single metadata query.
// None when the path cannot be examined or is not a regular file (a folder, a device, a pipe:
// nothing the engine could hash or replace).
std::optional<FileStat> statFile(const std::filesystem::path& path);

// The state record of an installed file as it now stands on disk, vouching for the given hash;
// "<path> vanished after being installed" when no regular file is there.
[[nodiscard]] Result<StateFile> recordOf(const std::filesystem::path& installDir,
                                         std::string_view path, const Sha256Digest& sha256);

}  // namespace tl::patch
