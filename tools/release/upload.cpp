// Uploading a publish folder to object storage with rclone, in the order that never shows a
// launcher a manifest whose blobs are not there yet.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "base/timestamp.hpp"
#include "chunk/index.hpp"
#include "manifest/keys.hpp"
#include "platform/child.hpp"
#include "platform/env.hpp"
#include "platform/fileio.hpp"
#include "release.hpp"

namespace tl::release {

namespace {

// rclone by the name given, or found in PATH: a child is started by its full path, never through
// a shell or a lookup of the system's.
Result<fs::path> findRclone(const std::string& given) {
  if (!given.empty()) return fs::path(given);
  const char listSep = fs::path::preferred_separator == '\\' ? ';' : ':';
  const std::string path = platform::GetEnv("PATH");
  for (std::string_view rest = path; !rest.empty();) {
    const size_t cut = rest.find(listSep);
    const std::string_view dir = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (dir.empty()) continue;
    for (const char* name : {"rclone", "rclone.exe"}) {
      std::error_code ec;
      const fs::path candidate = fs::path(dir) / name;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return Fail(Error("rclone was not found in PATH (install it, or name it with --rclone)"));
}

// REMOTE:PATH joined with a name below it.
std::string remoteJoin(const std::string& to, std::string_view name) {
  if (to.ends_with(':') || to.ends_with('/')) return to + std::string(name);
  return to + "/" + std::string(name);
}

class Rclone {
 public:
  Rclone(fs::path exe, const UploadOptions& opts, fs::path work)
      : exe_(std::move(exe)), opts_(opts), work_(std::move(work)) {}

  // Runs one rclone command; its own account of a failure, the last lines of its log, is the
  // error's text.
  Status Run(std::vector<std::string> args) {
    const fs::path logFile = work_ / fmt::format("rclone-{}.log", runs_++);
    const std::string what = args.front();
    if (!opts_.rcloneConfig.empty()) {
      args.push_back("--config");
      args.push_back(opts_.rcloneConfig.string());
    }
    args.insert(args.end(), {"--log-file", logFile.string(), "--log-level", "NOTICE"});
    args.insert(args.end(), opts_.rcloneArgs.begin(), opts_.rcloneArgs.end());
    auto pid = platform::SpawnChild({.Exe = exe_, .Args = args, .Dir = work_});
    if (!pid) return Fail(Wrapf(pid.error(), "cannot start rclone: {}", pid.error()));
    auto exit = platform::WaitChild(*pid);
    if (!exit) return Fail(exit.error());
    if (exit->Status && *exit->Status == 0) return {};
    std::string last;
    if (auto log = ReadFile(logFile)) {
      std::string_view text = TrimSpace(*log);
      const size_t nl = text.rfind('\n');
      last = std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
    }
    const std::string how = exit->Status ? fmt::format("exit code {}", *exit->Status)
                                         : fmt::format("signal {}", exit->Signal);
    return Fail(Errorf("rclone {} failed ({}){}{}", what, how, last.empty() ? "" : ": ", last));
  }

 private:
  fs::path exe_;
  const UploadOptions& opts_;
  fs::path work_;
  int runs_ = 0;
};

// The blob names (and their indexes) a manifest needs kept.
void namedBlobs(const manifest::Manifest& m, std::set<std::string>& keep) {
  for (const manifest::File& f : m.Install.Files) keep.insert(f.SHA256.Hex());
  if (!m.Launcher.Version.empty()) keep.insert(m.Launcher.SHA256);
}

// A folder of the work area, removed on every way out.
struct WorkDir {
  fs::path path;
  ~WorkDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

Result<UploadResult> Upload(const UploadOptions& opts,
                            const std::function<void(const std::string&)>& log) {
  const auto say = [&](const std::string& text) {
    if (log) log(text);
  };
  if (opts.to.find(':') == std::string::npos || opts.to.starts_with(':')) {
    return Fail(
        Errorf("--to {} is not REMOTE:PATH (a remote of the rclone config)", Quote(opts.to)));
  }
  // What goes up must be what launchers accept: a signed manifest whose blobs are all here.
  const fs::path manifestFile = opts.dir / kManifestName;
  fs::path sigFile = manifestFile;
  sigFile += ".sig";
  auto document = ReadFile(manifestFile);
  if (!document) return Fail(Wrapf(document.error(), "refusing to upload: {}", document.error()));
  std::error_code ec;
  if (!fs::is_regular_file(sigFile, ec)) {
    return Fail(Errorf("refusing to upload: {} has no signature; sign it first",
                       Quote(manifestFile.string())));
  }
  auto sig = ReadFile(sigFile);
  if (!sig) return Fail(Wrapf(sig.error(), "refusing to upload: {}", sig.error()));
  auto keys = manifest::ParseKeysHex(opts.trustedKeys);
  if (!keys) return Fail(Wrapf(keys.error(), "refusing to upload: {}", keys.error()));
  auto m = manifest::Verify(*document, *sig, *keys);
  if (!m) return Fail(Wrapf(m.error(), "refusing to upload: {}", m.error()));
  std::set<std::string> named;
  namedBlobs(*m, named);
  for (const std::string& sha : named) {
    const fs::path blob = opts.dir / kBlobDir / sha.substr(0, 2) / sha;
    if (!fs::is_regular_file(blob, ec)) {
      return Fail(Errorf("refusing to upload: the blob {} that the manifest names is not in {}",
                         sha, Quote((opts.dir / kBlobDir).string())));
    }
  }
  std::string checkURL = opts.checkURL;
  if (checkURL.empty()) {
    // The usual layout: the manifest beside the blobs folder its blob base names.
    std::string base = m->Install.BlobBase;
    while (base.ends_with('/')) base.pop_back();
    if (!base.ends_with("/blobs")) {
      return Fail(
          Errorf("refusing to upload: cannot tell the manifest's address from the blob "
                 "base {}; give --check-url",
                 Quote(m->Install.BlobBase)));
    }
    checkURL = base.substr(0, base.size() - 5) + std::string(kManifestName);
  }
  auto exe = findRclone(opts.rclone);
  if (!exe) return Fail(exe.error());
  WorkDir work{fs::temp_directory_path(ec) /
               fmt::format("tamberlyn-upload-{}", Sha256Hex(opts.to + *document).substr(0, 16))};
  fs::remove_all(work.path, ec);
  fs::create_directories(work.path, ec);
  if (ec) return Fail(SysError("create", work.path, ec));
  Rclone rclone(*exe, opts, work.path);
  UploadResult result;
  result.checkURL = checkURL;

  // 1. Blobs and their chunk indexes. A name is its content, so one already there is skipped
  //    unread; nothing is deleted.
  say(fmt::format("upload: blobs to {}", remoteJoin(opts.to, kBlobDir)));
  if (auto st = rclone.Run({"copy", (opts.dir / kBlobDir).string(), remoteJoin(opts.to, kBlobDir),
                            "--ignore-existing", "--exclude", ".incoming-*", "--exclude", "*.tmp"});
      !st) {
    return Fail(st.error());
  }
  // 2. The manifest into the release history that pruning reads, then the signature and the
  //    manifest itself: a launcher that sees the new manifest finds everything it names.
  const std::string historyName = fmt::format("releases/{}.json", Sha256Hex(*document));
  for (const auto& [local, remote] :
       {std::pair{manifestFile, remoteJoin(opts.to, historyName)},
        std::pair{sigFile, remoteJoin(opts.to, std::string(kManifestName) + ".sig")},
        std::pair{manifestFile, remoteJoin(opts.to, kManifestName)}}) {
    say(fmt::format("upload: {}", remote));
    if (auto st = rclone.Run({"copyto", local.string(), remote}); !st) return Fail(st.error());
  }
  // 3. The uploaded copy as launchers will fetch it.
  if (!opts.skipCheck) {
    say(fmt::format("upload: checking {}", checkURL));
    CheckOptions co;
    co.reportServer = false;
    auto checked = CheckRelease(checkURL, opts.trustedKeys, log, co);
    if (!checked) {
      return Fail(Wrapf(checked.error(), "the uploaded manifest at {} is refused: {}", checkURL,
                        checked.error()));
    }
    if (!checked->failures.empty()) {
      return Fail(Errorf("the uploaded release at {} fails its check: {} of {} contents failed",
                         checkURL, checked->failures.size(), checked->blobsChecked));
    }
    result.checked = true;
  }
  // 4. Old blobs, only when asked: those no manifest of the last releases names and older than
  //    the given days.
  if (opts.pruneOlderThanDays >= 0) {
    const fs::path history = work.path / "releases";
    if (auto st = rclone.Run({"copy", remoteJoin(opts.to, "releases"), history.string()}); !st) {
      return Fail(st.error());
    }
    std::vector<manifest::Manifest> releases;
    for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec)) {
      auto text = ReadFile(it->path());
      if (!text) continue;
      // A history entry that no longer reads names nothing for sure: pruning stops rather than
      // take its blobs for unnamed.
      auto old = manifest::Parse(*text);
      if (!old) {
        return Fail(Errorf("not pruning: the release history entry {} does not read: {}",
                           it->path().filename().string(), old.error()));
      }
      releases.push_back(std::move(*old));
    }
    std::sort(releases.begin(), releases.end(),
              [](const manifest::Manifest& a, const manifest::Manifest& b) {
                const auto ta = ParseRFC3339(a.ReleasedAt), tb = ParseRFC3339(b.ReleasedAt);
                return ta && tb ? *ta > *tb : a.ReleasedAt > b.ReleasedAt;
              });
    std::set<std::string> keep = named;
    for (size_t i = 0; i < releases.size() && i < static_cast<size_t>(opts.keepReleases); ++i) {
      namedBlobs(releases[i], keep);
    }
    std::string rules;
    for (const std::string& sha : keep) {
      rules += fmt::format("/{}/{}\n/{}/{}{}\n", sha.substr(0, 2), sha, sha.substr(0, 2), sha,
                           chunk::kIndexSuffix);
    }
    const fs::path rulesFile = work.path / "keep.txt";
    if (auto st = WriteFileAtomic(rulesFile, rules); !st) return Fail(st.error());
    say(
        fmt::format("upload: pruning blobs older than {} days that none of the last {} releases "
                    "names",
                    opts.pruneOlderThanDays, opts.keepReleases));
    if (auto st = rclone.Run({"delete", remoteJoin(opts.to, kBlobDir), "--min-age",
                              fmt::format("{}d", opts.pruneOlderThanDays), "--exclude-from",
                              rulesFile.string()});
        !st) {
      return Fail(st.error());
    }
    result.pruned = true;
  }
  return result;
}

}  // namespace tl::release
