// Building a publish folder from a game folder: content-addressed blobs and the manifest.
#include <curl/curl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

#include "base/crypto.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "base/timestamp.hpp"
#include "chunk/index.hpp"
#include "platform/fileio.hpp"
#include "platform/read_file.hpp"
#include "release.hpp"

namespace tl::release {

namespace {

struct Source {
  std::string path;  // manifest path, forward slashes
  fs::path file;
  int64_t size = 0;
};

// A folder on the way down from the game folder, by where it really lies, to notice a link that
// leads back up (which would otherwise be listed without end).
struct Visited {
  fs::path real;
  std::string rel;  // manifest path, "" for the game folder itself
};

Status walkFolder(const fs::path& dir, const std::string& rel, std::vector<Visited>& chain,
                  std::vector<Source>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return Fail(SysError("read", dir, ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return Fail(SysError("read", dir, ec));
    const std::u8string name = it->path().filename().u8string();
    const std::string path = (rel.empty() ? "" : rel + "/") + std::string(name.begin(), name.end());
    // Links are followed, to files and to folders alike: what the studio sees in the folder is
    // what ships.
    const fs::file_status st = it->status(ec);
    if (ec) return Fail(SysError("stat", it->path(), ec));
    if (fs::is_directory(st)) {
      fs::path real = fs::canonical(it->path(), ec);
      if (ec) return Fail(SysError("resolve", it->path(), ec));
      for (const Visited& up : chain) {
        if (up.real != real) continue;
        if (up.rel.empty()) {
          return Fail(Errorf("folder {} in the game folder links back to the game folder itself",
                             Quote(path)));
        }
        return Fail(Errorf("folder {} in the game folder links back to {}, which holds it",
                           Quote(path), Quote(up.rel)));
      }
      chain.push_back({std::move(real), path});
      auto st2 = walkFolder(it->path(), path, chain, out);
      chain.pop_back();
      if (!st2) return st2;
      continue;
    }
    if (!fs::is_regular_file(st)) {
      return Fail(Errorf("game file {} is not a regular file", Quote(path)));
    }
    const auto size = fs::file_size(it->path(), ec);
    if (ec) return Fail(SysError("stat", it->path(), ec));
    out.push_back({path, it->path(), static_cast<int64_t>(size)});
  }
  return {};
}

// Every regular file under root, sorted by manifest path so that a release is reproducible.
Result<std::vector<Source>> listGameFiles(const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  if (ec) return Fail(SysError("resolve", root, ec));
  std::vector<Visited> chain{{std::move(real), ""}};
  std::vector<Source> out;
  if (auto st = walkFolder(root, "", chain, out); !st) return Fail(st.error());
  std::sort(out.begin(), out.end(),
            [](const Source& a, const Source& b) { return a.path < b.path; });
  return out;
}

bool isInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

std::string tempSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

// What one pass over a source file learns: its hash, size and, when asked, its chunks.
struct Digest {
  Sha256Digest sum;
  std::string sha256;  // sum's hex digits, which name the blob
  int64_t size = 0;
  std::vector<chunk::Chunk> chunks;
  std::vector<chunk::FineChunk> fine;
};

Result<Digest> digestFile(const fs::path& file, bool withChunks) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(SysErrorOf("open", file, errno));
  Sha256 hash;
  Digest d;
  chunk::Chunker chunker;
  const chunk::Chunker::Sink keep = [&](const chunk::Chunk& c,
                                        std::span<const chunk::FineChunk> fine) {
    d.chunks.push_back(c);
    d.fine.insert(d.fine.end(), fine.begin(), fine.end());
  };
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n <= 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (withChunks) chunker.Feed({buf.data(), static_cast<size_t>(n)}, keep);
    d.size += n;
  }
  if (in.bad()) return Fail(Errorf("cannot read {}", Quote(file.string())));
  if (withChunks) chunker.Finish(keep);
  d.sum = Sha256Digest(hash.Digest());
  d.sha256 = d.sum.Hex();
  return d;
}

// Copies file to the blob at target through a temporary name beside it, proving on the way that
// it still has the content it was named by.
Status copyBlob(const fs::path& file, const fs::path& target, const std::string& sha256) {
  std::error_code ec;
  const fs::path dir = target.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return Fail(SysError("create", dir, ec));
  const fs::path tmp = dir / fmt::format(".incoming-{}", tempSuffix());
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(SysErrorOf("open", file, errno));
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(SysErrorOf("create", tmp, errno));
  Sha256 hash;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n <= 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
    out.write(buf.data(), n);
  }
  const bool readFailed = in.bad();
  out.close();
  std::error_code ignored;
  if (readFailed || !out) {
    fs::remove(tmp, ignored);
    return Fail(Errorf("cannot copy {} into the blob store", Quote(file.string())));
  }
  if (hash.HexDigest() != sha256) {
    fs::remove(tmp, ignored);
    return Fail(
        Errorf("{} changed while the release was being built; build again", Quote(file.string())));
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ignored);
    return Fail(SysError("store", target, ec));
  }
  return {};
}

// Whether the blob at target already holds the content named sha256 of size bytes.
Result<bool> blobHolds(const fs::path& target, const std::string& sha256, int64_t size) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (!fs::is_regular_file(st)) return false;
  const auto have = fs::file_size(target, ec);
  if (ec || static_cast<int64_t>(have) != size) return false;
  auto hash = Sha256File(target);
  if (!hash) return Fail(hash.error());
  return *hash == sha256;
}

// What storing one content did: a blob (and its index) that already held the right bytes is
// left as it is, so that its time and identity stay and upload tools that compare them skip it.
struct Stored {
  bool blobNew = false;
  bool hasIndex = false;
  bool indexNew = false;
  int64_t indexBytes = 0;
};

Result<Stored> storeContent(const fs::path& file, const Digest& d, const fs::path& blobRoot,
                            bool withIndex, bool dryRun) {
  Stored s;
  const fs::path target = blobRoot / d.sha256.substr(0, 2) / d.sha256;
  auto holds = blobHolds(target, d.sha256, d.size);
  if (!holds) return Fail(holds.error());
  s.blobNew = !*holds;
  if (s.blobNew && !dryRun) {
    if (auto st = copyBlob(file, target, d.sha256); !st) return Fail(st.error());
  }
  if (!withIndex || d.size < chunk::kIndexFromBytes) return s;
  s.hasIndex = true;
  const std::string bytes = chunk::EncodeIndex(
      {chunk::kDefaultChunking, d.size, d.chunks, d.fine, static_cast<uint64_t>(d.fine.size())});
  s.indexBytes = static_cast<int64_t>(bytes.size());
  fs::path indexFile = target;
  indexFile += std::string(chunk::kIndexSuffix);
  std::error_code ec;
  bool same = false;
  if (fs::is_regular_file(fs::symlink_status(indexFile, ec))) {
    auto held = ReadFile(indexFile);
    same = held && *held == bytes;
  }
  s.indexNew = !same;
  if (s.indexNew && !dryRun) {
    if (auto st = WriteFileAtomic(indexFile, bytes); !st) return Fail(st.error());
  }
  return s;
}

Result<manifest::TextMap> readTexts(const std::map<std::string, fs::path>& files) {
  manifest::TextMap out;
  for (const auto& [lang, file] : files) {
    auto text = ReadFile(file);
    if (!text) return Fail(text.error());
    out[lang] = std::move(*text);
  }
  return out;
}

Status parseServer(const std::string& text, manifest::Server& server) {
  if (text.empty()) return {};
  const size_t colon = text.rfind(':');
  int64_t port = 0;
  const char* end = text.data() + text.size();
  if (colon == std::string::npos || colon == 0 ||
      std::from_chars(text.data() + colon + 1, end, port).ptr != end || port < 1 || port > 65535) {
    return Fail(Errorf("server {} is not host:port", Quote(text)));
  }
  server.Host = text.substr(0, colon);
  server.Port = port;
  return {};
}

// The launcher only asks that the blob base start with http:// or https://; what it then
// requests must be an address a host can answer, or every player's download fails.
Status checkBlobBase(const std::string& base, std::vector<std::string>& warnings) {
  const auto refuse = [&](std::string_view why) {
    return Fail(Errorf("blob base {} {}", Quote(base), why));
  };
  if (!base.starts_with("https://") && !base.starts_with("http://")) {
    return refuse("is not an http(s) address");
  }
  // libcurl reads "https:///x" as the host "x"; an empty authority is a mistake, not a host.
  const std::string_view rest = std::string_view(base).substr(base.find("://") + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
    return refuse("has no host");
  }
  CURLU* url = curl_url();
  if (url == nullptr) return Fail(Error("out of memory"));
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free{url};
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    return refuse("is not a well-formed address (no spaces or control characters)");
  }
  const auto has = [&](CURLUPart part) {
    char* value = nullptr;
    const bool present =
        curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr && *value != '\0';
    curl_free(value);
    return present;
  };
  if (!has(CURLUPART_HOST)) return refuse("has no host");
  if (has(CURLUPART_QUERY) || has(CURLUPART_FRAGMENT)) {
    return refuse("has a query or fragment; blob names are appended to its path");
  }
  if (has(CURLUPART_USER) || has(CURLUPART_PASSWORD)) {
    return refuse("carries a user name or password, which every launcher would see");
  }
  if (base.starts_with("http://")) {
    warnings.push_back(fmt::format(
        "blob base {} is plain http: anyone on the path can see what players fetch", Quote(base)));
  }
  return {};
}

// The game's own version.json at the top of the release folder: the version it names must be
// the release's, and its protocol version is the release's unless one is given that agrees.
Status readVersionFile(const fs::path& dir, const std::string& version, int64_t& protoVer,
                       std::vector<std::string>& warnings) {
  const fs::path file = dir / "version.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) {
    warnings.push_back(
        fmt::format("{} has no version.json: launchers cannot tell the installed "
                    "game's protocol version",
                    Quote(dir.string())));
    return {};
  }
  auto text = platform::ReadRegularFile(file, 1 << 20);
  if (!text) return Fail(text.error());
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const Json doc = Json::parse(body, nullptr, false);
  if (!doc.is_object()) return Fail(Errorf("{} is not a JSON object", Quote(file.string())));
  if (const Json* it = FindKey(doc, "version")) {
    if (!it->is_string() || it->get<std::string>() != version) {
      return Fail(Errorf("{} names version {}, not the release's {}", Quote(file.string()),
                         it->is_string() ? Quote(it->get<std::string>()) : it->dump(),
                         Quote(version)));
    }
  }
  const Json* proto = FindKey(doc, "proto_ver");
  if (proto == nullptr || !proto->is_number_integer()) {
    return Fail(Errorf("{} has no integer \"proto_ver\"", Quote(file.string())));
  }
  const int64_t fromFile = proto->get<int64_t>();
  if (protoVer != 0 && protoVer != fromFile) {
    return Fail(Errorf("--proto-ver {} disagrees with \"proto_ver\" {} of {}", protoVer, fromFile,
                       Quote(file.string())));
  }
  protoVer = fromFile;
  return {};
}

std::string nowUTC() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
}

// Everything of the manifest except the hashes, which are only known after copying.
Result<manifest::Manifest> describe(const BuildOptions& opts, std::vector<std::string>& warnings) {
  if (auto st = checkBlobBase(opts.blobBase, warnings); !st) return Fail(st.error());
  int64_t protoVer = opts.protoVer;
  if (auto st = readVersionFile(opts.gameDir, opts.version, protoVer, warnings); !st) {
    return Fail(st.error());
  }
  manifest::Manifest m;
  m.SchemaVersion = manifest::kSchemaVersion;
  m.Channel = opts.channel;
  m.Version = opts.version;
  // Installed launchers refuse a release older than theirs, so the time must be one they can read.
  if (!opts.releasedAt.empty() && !ParseRFC3339(opts.releasedAt)) {
    return Fail(Errorf("released-at {} is not an RFC 3339 time such as 2024-05-01T13:07:09Z",
                       Quote(opts.releasedAt)));
  }
  m.ReleasedAt = opts.releasedAt.empty() ? nowUTC() : opts.releasedAt;
  m.ProtoVer = protoVer;
  m.MinProtoVer = opts.minProtoVer;
  if (auto st = parseServer(opts.server, m.Server); !st) return Fail(st.error());
  m.Install.BlobBase = opts.blobBase;
  m.Build = {opts.buildCommit, opts.templateSHA256, opts.godot};
  auto notes = readTexts(opts.notes);
  if (!notes) return Fail(notes.error());
  m.Notes = std::move(*notes);
  if (!opts.announcementID.empty()) {
    auto text = readTexts(opts.announcementText);
    if (!text) return Fail(text.error());
    m.Announcement = manifest::Announcement{opts.announcementID, opts.announcementSeverity,
                                            std::move(*text), opts.announcementBlocking};
  }
  m.NextManifestURL = opts.nextManifestURL;
  m.GuestAllowed = opts.guestAllowed;
  return m;
}

}  // namespace

Result<BuildResult> BuildRelease(const BuildOptions& opts, const BuildProgress& progress) {
  std::error_code ec;
  if (!fs::is_directory(opts.gameDir, ec)) {
    return Fail(Errorf("game folder {} is not a folder", Quote(opts.gameDir.string())));
  }
  // Blobs written inside the game folder would become part of the next release.
  if (isInside(opts.outDir, opts.gameDir)) {
    return Fail(Errorf("the publish folder {} lies inside the game folder {}",
                       Quote(opts.outDir.string()), Quote(opts.gameDir.string())));
  }
  if (!opts.launcherFile.empty() && opts.launcherVersion.empty()) {
    return Fail(Error("a launcher file needs a launcher version"));
  }
  std::vector<std::string> warnings;
  auto described = describe(opts, warnings);
  if (!described) return Fail(described.error());
  manifest::Manifest m = std::move(*described);
  auto sources = listGameFiles(opts.gameDir);
  if (!sources) return Fail(sources.error());

  // The launcher's own rules, run before anything is written: paths, duplicates by letter case,
  // version and addresses. The hashes are stand-ins until the contents are copied.
  const Sha256Digest standIn(Sha256Digest::Bytes{});
  for (const Source& s : *sources) {
    m.Install.Files.push_back({s.path, s.size, standIn});
    // Held at the top rather than overflowing: the size rule refuses such a folder anyway.
    m.Install.TotalSize =
        s.size > INT64_MAX - m.Install.TotalSize ? INT64_MAX : m.Install.TotalSize + s.size;
  }
  if (!opts.launcherFile.empty()) {
    m.Launcher = {opts.launcherVersion, standIn.Hex(), 0,
                  opts.launcherURL.empty() ? opts.blobBase : opts.launcherURL};
  }
  if (auto st = m.Validate(); !st) {
    return Fail(Wrapf(st.error(), "the launcher would refuse this release: {}", st.error()));
  }

  const fs::path manifestPath = opts.outDir / kManifestName;
  BuildSummary summary;
  summary.dryRun = opts.dryRun;
  std::map<std::string, Sha256Digest> previous;  // path -> sha256 of the manifest already there
  if (fs::is_regular_file(manifestPath, ec)) {
    auto text = ReadFile(manifestPath);
    auto old = text ? manifest::Parse(*text) : Result<manifest::Manifest>(Fail(text.error()));
    if (old) {
      summary.hadPrevious = true;
      for (const manifest::File& f : old->Install.Files) previous[f.Path] = f.SHA256;
    } else {
      warnings.push_back(
          fmt::format("the manifest already in {} cannot be read ({}); every file counts as added",
                      Quote(opts.outDir.string()), old.error().message()));
    }
  }

  const fs::path blobRoot = opts.outDir / kBlobDir;
  std::map<std::string, bool> distinct;
  const auto count = [&](const Stored& s, int64_t size) {
    (s.blobNew ? summary.newBlobs : summary.unchangedBlobs) += 1;
    (s.blobNew ? summary.newBlobBytes : summary.unchangedBlobBytes) += size;
    if (!s.hasIndex) return;
    summary.indexes += 1;
    summary.indexBytes += s.indexBytes;
    if (s.indexNew) {
      summary.newIndexes += 1;
      summary.newIndexBytes += s.indexBytes;
    }
  };
  // Hashes file and stores its content unless an earlier file of this build had the same.
  const auto storeOnce = [&](const fs::path& file,
                             bool indexed) -> decltype(digestFile(file, indexed)) {
    auto digest = digestFile(file, indexed);
    if (!digest || distinct.contains(digest->sha256)) return digest;
    auto stored = storeContent(file, *digest, blobRoot, indexed, opts.dryRun);
    if (!stored) return Fail(stored.error());
    count(*stored, digest->size);
    distinct[digest->sha256] = true;
    return digest;
  };
  m.Install.TotalSize = 0;
  for (size_t i = 0; i < sources->size(); ++i) {
    const Source& src = (*sources)[i];
    auto digest = storeOnce(src.file, true);
    if (!digest) return Fail(digest.error());
    manifest::File& f = m.Install.Files[i];
    f.SHA256 = digest->sum;
    f.Size = digest->size;  // what was read, should the file have changed since it was listed
    m.Install.TotalSize += f.Size;
    if (auto it = previous.find(f.Path); it == previous.end()) {
      summary.added.push_back(f.Path);
    } else {
      if (it->second != f.SHA256) summary.changed.push_back(f.Path);
      previous.erase(it);
    }
    if (progress) progress(i + 1, sources->size());
  }
  for (const auto& [path, sha] : previous) summary.removed.push_back(path);
  if (!opts.launcherFile.empty()) {
    // The self-update fetches the launcher whole: it has no index.
    auto digest = storeOnce(opts.launcherFile, false);
    if (!digest) return Fail(digest.error());
    m.Launcher.SHA256 = digest->sha256;
    m.Launcher.Size = digest->size;
    if (opts.launcherURL.empty()) m.Launcher.URL = m.BlobURL({"", digest->size, digest->sum});
  }

  const std::string document = DumpIndented(manifest::ToJson(m));
  // The written bytes must read back as the launcher reads them.
  auto reread = manifest::Parse(document);
  if (!reread) {
    return Fail(
        Wrapf(reread.error(), "the launcher would refuse this release: {}", reread.error()));
  }
  summary.manifestBytes = static_cast<int64_t>(document.size());
  if (auto st = ManifestSizeFits(summary.manifestBytes, warnings); !st) {
    return Fail(Wrapf(st.error(), "the launcher would refuse this release: {}", st.error()));
  }
  if (!opts.dryRun) {
    // The signature of an earlier build would sit beside a manifest it does not prove; it goes
    // before the new manifest is in place, so the two never disagree on the disk.
    fs::path sigPath = manifestPath;
    sigPath += ".sig";
    fs::remove(sigPath, ec);
    if (ec) return Fail(SysError("remove", sigPath, ec));
    if (auto st = WriteFileAtomic(manifestPath, document); !st) return Fail(st.error());
  }
  BuildResult result{std::move(*reread), manifestPath, static_cast<int64_t>(distinct.size())};
  result.summary = std::move(summary);
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace tl::release
