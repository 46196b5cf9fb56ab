// The settings store: reads every schema field's value from the game's two configuration files,
// writes edited values back, and refuses to write over files the game changed since they were
// read. It keeps nothing in memory and takes no lock; any thread may call it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "settings/schema.hpp"

namespace tl::settings {

// The game folder and the files the store derives from it.
struct Paths {
  std::filesystem::path Dir;

  std::filesystem::path Settings() const { return Dir / "settings.cfg"; }
  std::filesystem::path Override() const { return Dir / "override.cfg"; }
  std::filesystem::path Schema() const { return Dir / "settings_schema.json"; }
  // override.cfg for the store "override.cfg", settings.cfg for any other.
  std::filesystem::path pathFor(std::string_view store) const;
};

// A configuration file's full path to "<size>:<sha256 hex>", or "" when the file is missing.
using Fingerprint = std::map<std::string, std::string>;

struct Values {
  std::map<std::string, Value> Map;  // one entry per schema field
  Fingerprint Print;
};

OrderedJson ToJson(const Values& v);

inline const Error ErrFilesChanged =
    Error::Sentinel("the settings files changed on disk since they were read");

// Each file is read once; its values and its fingerprint come from the same bytes. A value the
// field cannot hold (a number that is not finite) counts as missing: the default stands.
[[nodiscard]] Result<Values> Read(const std::filesystem::path& gameDir, const Schema& schema);

// With a fingerprint (even an empty one), answers ErrFilesChanged and writes nothing when a file
// it names differs from what this call reads. A value the files cannot hold (a float that is not
// finite, a line too long to read back) is refused before anything is written. Only files whose
// fields have values are rewritten, and in them only the keys of those fields; a key the file
// already holds only when the value differs from what Read makes of it.
[[nodiscard]] Status Write(const std::filesystem::path& gameDir, const Schema& schema,
                           const std::map<std::string, Value>& values,
                           const std::optional<Fingerprint>& print);

// Points the engine's own log at logPath through override.cfg; writes nothing when it already
// does.
[[nodiscard]] Status SetEngineLogPath(const std::filesystem::path& gameDir,
                                      const std::filesystem::path& logPath);

[[nodiscard]] Result<Fingerprint> fingerprint(const std::filesystem::path& gameDir);

}  // namespace tl::settings
