// The release manifest: the one signed document describing a release (its files by path, size
// and SHA-256, where their contents lie, an optional launcher, the game server, notes and an
// announcement), the rules a manifest must pass before anything acts on it, and lookups on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace tl::manifest {

// The only schema_version this launcher understands.
inline constexpr int64_t kSchemaVersion = 1;

// What the files of a release may add up to (1 PiB): far beyond any game, and far enough below
// the 64-bit limit that sums and doubled sums of sizes never overflow.
inline constexpr int64_t kMaxTotalSize = int64_t{1} << 50;
// The longest name one path segment may have on the file systems we install to.
inline constexpr size_t kMaxSegmentUnits = 255;

// A map by language code ("th", "en", ...).
using TextMap = std::map<std::string, std::string>;

struct Server {
  std::string Host;  // empty: no server
  int64_t Port = 0;
};

struct Launcher {
  std::string Version;  // empty: no launcher update offered
  std::string SHA256;
  int64_t Size = 0;
  std::string URL;
};

struct File {
  std::string Path;  // relative, forward slashes
  int64_t Size = 0;
  Sha256Digest SHA256;  // none when the document gave no hash, which validation refuses
};

struct Install {
  int64_t TotalSize = 0;
  std::string BlobBase;
  std::vector<File> Files;  // in document order
};

struct Build {
  std::string Commit;
  std::string TemplateSHA256;
  std::string Godot;
};

struct Announcement {
  std::string ID;
  std::string Severity;
  TextMap Text;
  bool Blocking = false;
};

// Member types are named by qualified name: a member called like its type would otherwise change
// the meaning of that name inside the class.
struct Manifest {
  int64_t SchemaVersion = 0;
  std::string Channel;
  std::string Version;
  std::string ReleasedAt;
  int64_t ProtoVer = 0;
  int64_t MinProtoVer = 0;
  manifest::Server Server;
  manifest::Launcher Launcher;
  manifest::Install Install;
  manifest::Build Build;
  TextMap Notes;
  std::optional<manifest::Announcement> Announcement;
  std::string NextManifestURL;
  bool GuestAllowed = false;

  // The first rule the manifest breaks, or success.
  [[nodiscard]] Status Validate() const;
  // Download address of a file's content: the blob base without trailing slashes, then
  // "/<first two hex digits>/<sha256>".
  std::string BlobURL(const File& file) const;
  // The note for lang, else the Thai note, else any note, else empty.
  std::string Note(std::string_view lang) const;
};

// Decodes one JSON object (unknown keys rejected at any depth except inside "notes" and "text";
// keys matched ignoring letter case, an exact match preferred; only the first JSON value read)
// and validates it.
[[nodiscard]] Result<Manifest> Parse(std::string_view document);

// The text is a SHA-256 as the manifest writes it: 64 lower-case hex digits.
[[nodiscard]] Status ValidHash(std::string_view text);
// The text is an acceptable relative file path: one that Windows can create (no reserved names,
// characters or over-long segments) and that takes no name of the launcher's own at the top.
[[nodiscard]] Status ValidPath(std::string_view text);
// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 (and COM/LPT with a superscript 1-3),
// ignoring case and anything from the first dot on.
bool isReservedDeviceName(std::string_view segment);

// The JSON form written by the release tool and copied into the page's snapshot. Keys in the
// record's order; "next_manifest_url" left out when empty, "announcement" when there is none.
OrderedJson ToJson(const Manifest& m);
OrderedJson ToJson(const Announcement& a);
OrderedJson ToJson(const File& f);

}  // namespace tl::manifest
