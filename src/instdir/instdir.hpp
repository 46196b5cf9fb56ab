// The install folder: where it is (always the folder of the launcher's own executable), and
// whether it suits a game install — its kind of place judged as findings for the page, the
// player's own files lying in it, whether it can be written and how much space it has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tl::instdir {

// The folder of the running executable, symbolic links resolved where possible, absolute.
[[nodiscard]] Result<std::filesystem::path> Resolve();

// "block" stops the install; "warn" is shown and nothing more.
enum class Level { Block, Warn };
std::string_view LevelName(Level level);

// One observation about the folder: a message key of the page's catalogue and its values.
struct Finding {
  instdir::Level Level = Level::Warn;
  std::string Code;
  Json Args;  // an object, or null for none
  bool operator==(const Finding&) const = default;
};

// {"level", "code", "args"}; "args" left out when there are none.
OrderedJson ToJson(const Finding& f);
OrderedJson ToJson(const std::vector<Finding>& findings);

// The folders of the running system against which a folder is judged.
struct Env {
  std::vector<std::string> CloudRoots;    // trimmed, empty ones left out
  std::string Home;                       // the user profile; may be empty
  std::string Temp;                       // the user's temporary folder
  std::vector<std::string> ProgramFiles;  // trimmed, empty ones left out
  std::string Windows;                    // may be empty
};

// Reads the environment: OneDrive, OneDriveConsumer, OneDriveCommercial; the user profile;
// the temporary folder; ProgramFiles, ProgramFiles(x86), ProgramW6432; SystemRoot, else windir.
// Outside Windows most of these are unset and their tests simply drop out.
Env CurrentEnv();

// Judges folder (a Windows-style path; "/" is read as "\") as pure string work. longest is the
// longest relative path the install will create; 0 or less turns the length test off.
std::vector<Finding> Classify(std::string_view folder, int64_t longest, const Env& env);

// True when any finding blocks.
bool Blocked(const std::vector<Finding>& findings);

// Names in folder that are neither ours nor the game's, in ascending byte order, at most limit
// of them (but at least one when there is any).
[[nodiscard]] Result<std::vector<std::string>> ForeignFiles(const std::filesystem::path& folder,
                                                            int64_t limit);

// Wrapped by ProbeWritable's failures to create the tool folder or write the probe file.
inline const Error ErrNotWritable = Error::Sentinel("install folder is not writable");

// Proves folder writable by writing and deleting ".tlpatch/.writetest"; the tool folder stays,
// the probe file never does. A volume without room for the probe's two bytes is an error that
// wraps ErrDiskFull (base/sys_error.hpp), not ErrNotWritable: the folder can be written.
[[nodiscard]] Status ProbeWritable(const std::filesystem::path& folder);

// Proves that files can be made in each folder named by rels (relative, "/"-separated, "" for
// folder itself), or where one is missing, in the nearest folder above it that exists: the
// folders an install is about to write into. Each gets an empty probe file of a unique name,
// deleted at once. A failure wraps ErrNotWritable and names the folder; one for want of room
// (a full directory on a full volume) wraps ErrDiskFull instead, as ProbeWritable's does.
[[nodiscard]] Status ProbeFolders(const std::filesystem::path& folder,
                                  const std::vector<std::string>& rels);

// Bytes of the folder's volume available to the calling user.
[[nodiscard]] Result<int64_t> FreeSpace(const std::filesystem::path& folder);

// Free space a download of that many bytes needs: twice the download plus 200 MiB.
int64_t NeedForDownload(int64_t downloadBytes);

// Lexically cleaned Windows form: separators as "\", redundant ones, "." and ".." removed.
std::string cleanPath(std::string_view path);
// Whether path lies under root or is root, letter case ignored, at whole path elements only.
bool underOrEqual(std::string_view path, std::string_view root);
// On a cleaned path: "C:\", "C:" or a lone separator.
bool isDriveRoot(std::string_view path);

}  // namespace tl::instdir
