// The studio's side of a release: key pairs, building a publish folder (content-addressed blobs
// and the manifest) from a game folder, signing, checking a published release as a launcher
// would, and serving a folder on loopback. Validation is the launcher's own manifest code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "manifest/manifest.hpp"

namespace tl::release {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultKeyName = "release";
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kBlobDir = "blobs";

// --- keys -----------------------------------------------------------------------------------

struct KeyPair {
  fs::path privateKey;  // <name>.key: 64 hex digits of the Ed25519 seed, owner-only
  fs::path publicKey;   // <name>.pub: 64 hex digits of the public key
  std::string publicHex;
};

// Creates outDir if needed and a new key pair in it; never replaces an existing key file.
[[nodiscard]] Result<KeyPair> Keygen(const fs::path& outDir,
                                     std::string_view name = kDefaultKeyName);

// The 32-byte seed in a private key file. Refused: a .pub file, a file other users may read
// (unless allowed, as for the development keys, whose private halves are public anyway), and
// a key whose .pub beside it is another key's.
[[nodiscard]] Result<std::string> ReadPrivateKey(const fs::path& file,
                                                 bool allowReadableByOthers = false);

// Refuses a manifest of more bytes than launchers accept; adds a warning from 80 % of that.
[[nodiscard]] Status ManifestSizeFits(int64_t bytes, std::vector<std::string>& warnings);

// --- build ----------------------------------------------------------------------------------

struct BuildOptions {
  fs::path gameDir;
  fs::path outDir;
  std::string version;
  std::string blobBase;
  std::string channel;
  std::string releasedAt;  // empty: now, in UTC
  int64_t protoVer = 0;    // 0: the "proto_ver" of version.json in gameDir
  int64_t minProtoVer = 0;
  std::string server;  // host:port, empty for none
  bool guestAllowed = false;
  std::map<std::string, fs::path> notes;  // language -> UTF-8 text file
  std::string nextManifestURL;
  // An announcement is written when its id is set.
  std::string announcementID;
  std::string announcementSeverity;
  std::map<std::string, fs::path> announcementText;
  bool announcementBlocking = false;
  // A launcher is offered when its file is given; its URL defaults to its blob address.
  fs::path launcherFile;
  std::string launcherVersion;
  std::string launcherURL;
  std::string buildCommit;
  std::string templateSHA256;
  std::string godot;
  // Computes the result and its summary without writing anything.
  bool dryRun = false;
};

// What a build changed in its publish folder, for the studio and its pipeline. A blob or chunk
// index is new when it was missing or held other bytes, and unchanged (left untouched on the
// disk) when it already held the right ones.
struct BuildSummary {
  bool dryRun = false;
  int64_t newBlobs = 0;
  int64_t newBlobBytes = 0;
  int64_t unchangedBlobs = 0;
  int64_t unchangedBlobBytes = 0;
  int64_t indexes = 0;  // chunk indexes of the release's contents
  int64_t indexBytes = 0;
  int64_t newIndexes = 0;
  int64_t newIndexBytes = 0;
  // Against the manifest already in the publish folder, when there was one that reads.
  bool hadPrevious = false;
  std::vector<std::string> added, changed, removed;  // manifest paths, sorted
  int64_t manifestBytes = 0;
};

struct BuildResult {
  manifest::Manifest manifest;
  fs::path manifestPath;
  int64_t blobs = 0;  // distinct contents, the launcher's included
  BuildSummary summary;
  std::vector<std::string> warnings;
};

// The summary as one JSON object (keys in snake case) for a publishing pipeline.
std::string SummaryJson(const BuildResult& result);
// The summary as lines for a person.
std::string SummaryText(const BuildResult& result);

// (files hashed so far, files in all)
using BuildProgress = std::function<void(size_t, size_t)>;

// Hashes every file of the game folder, stores each distinct content once under
// outDir/blobs/<2 hex>/<sha256>, with its chunk index beside it as <sha256>.chunks when it is
// large enough to have one (chunk/index.hpp), and writes outDir/manifest.json. A blob or index
// that already holds the right bytes is not written again. A game folder whose
// paths the launcher would refuse fails before anything is written, naming the path and the rule.
[[nodiscard]] Result<BuildResult> BuildRelease(const BuildOptions& opts,
                                               const BuildProgress& progress = {});

// --- sign -----------------------------------------------------------------------------------

struct SignOptions {
  bool allowReadableKey = false;  // see ReadPrivateKey
};

struct SignResult {
  fs::path sigPath;
  std::vector<std::string> warnings;
};

// Writes manifestPath + ".sig": the 64 raw signature bytes over the tag and the file's bytes,
// proven against the key's public half first. Refuses a manifest that the launcher would not
// accept.
[[nodiscard]] Result<SignResult> SignManifest(const fs::path& keyFile, const fs::path& manifestPath,
                                              const SignOptions& opts = {});

// --- check ----------------------------------------------------------------------------------

struct CheckResult {
  manifest::Manifest manifest;
  int64_t blobsChecked = 0;
  int64_t bytesChecked = 0;
  int64_t indexesChecked = 0;
  // Each failure's text as the launcher would log it, in the manifest's order.
  std::vector<std::string> failures;
  // How the host answers (Range, Content-Length, compression, caching), one line each, and what
  // of it costs players: warnings, not failures, since launchers still get their files.
  std::vector<std::string> server;
  std::vector<std::string> serverWarnings;
};

struct CheckProgress {
  int64_t DoneBytes = 0;
  int64_t TotalBytes = 0;
  int64_t DoneContents = 0;
  int64_t TotalContents = 0;
  double SecondsLeft = -1;  // -1 until something has arrived
};

struct CheckOptions {
  // Contents fetched at once, each by its own worker (1 to 16).
  int parallel = 4;
  // Called from the workers, one at a time, at most every 200 ms and once at the end.
  std::function<void(const CheckProgress&)> progress;
  bool reportServer = true;
};

// Fetches, verifies against trustedKeys (comma-separated hex), validates, then fetches every
// blob (and the launcher) and confirms size and SHA-256, and that the chunk index beside every
// blob large enough to have one lists the blob's chunks. An error means the manifest itself was
// refused; blob failures are listed in the result. log receives one line per checked content.
[[nodiscard]] Result<CheckResult> CheckRelease(const std::string& manifestURL,
                                               const std::string& trustedKeys,
                                               const std::function<void(const std::string&)>& log,
                                               const CheckOptions& opts = {});

// --- upload ---------------------------------------------------------------------------------

struct UploadOptions {
  fs::path dir;             // the publish folder, built and signed
  std::string to;           // REMOTE:PATH of the studio's rclone config
  std::string trustedKeys;  // the manifest must verify against these before it goes up
  std::string checkURL;     // the uploaded manifest's address; empty: beside the blob base
  bool skipCheck = false;
  int64_t pruneOlderThanDays = -1;      // -1: never prune
  int64_t keepReleases = 3;             // releases of the history whose blobs pruning keeps
  std::string rclone;                   // its path; empty: found in PATH
  fs::path rcloneConfig;                // empty: rclone's own default
  std::vector<std::string> rcloneArgs;  // added to every rclone command
};

struct UploadResult {
  std::string checkURL;
  bool checked = false;
  bool pruned = false;
};

// Uploads with rclone in the order that is safe for launchers fetching meanwhile: blobs and their
// indexes (those already there skipped, nothing deleted), the manifest into releases/<its
// sha256>.json, the signature, the manifest; then checks the uploaded copy as a launcher reads
// it. With pruneOlderThanDays >= 0 it then deletes blobs older than that which neither this
// manifest nor the keepReleases latest of releases/ name. An interrupted upload is simply run
// again. log receives progress lines.
[[nodiscard]] Result<UploadResult> Upload(const UploadOptions& opts,
                                          const std::function<void(const std::string&)>& log);

// --- serve ----------------------------------------------------------------------------------

// A static file server for one folder on 127.0.0.1 with single-range support (206 with
// Content-Range). Stops in its destructor. The owner thread starts it, waits for it and destroys
// it; Stop may be called from any thread. Requests are served on the server's own threads.
class FileServer {
 public:
  FileServer();
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and serves root in the background.
  [[nodiscard]] Status Start(const fs::path& root, int port = 0);
  // Blocks the owner thread until Stop is called.
  void Wait();
  void Stop();
  int port() const;
  std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- command line ---------------------------------------------------------------------------

// The tool's entry: args without the program name. Returns the exit code.
int Run(const std::vector<std::string>& args);

}  // namespace tl::release
