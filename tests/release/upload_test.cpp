// The upload against a real rclone remote: rclone's own WebDAV server over a folder on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "manifest/fetch.hpp"
#include "net/http.hpp"
#include "patch/plan.hpp"
#include "patch/state.hpp"
#include "platform/child.hpp"
#include "platform/env.hpp"
#include "release.hpp"
#include "support/noise.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::release {
namespace {

using tl::test::ReadText;
using tl::test::TempDir;
using tl::test::WriteText;

// rclone serving a folder over WebDAV on 127.0.0.1 and a free port; ended with the test.
class WebdavRemote {
 public:
  // rclone picks the free port itself and names it in its log, so no other listener can take
  // it between a probe and the start.
  Status Start(const fs::path& rclone, const fs::path& root, const fs::path& logFile) {
    auto pid = platform::SpawnChild({.Exe = rclone,
                                     .Args = {"serve", "webdav", root.string(), "--addr",
                                              "127.0.0.1:0", "--log-file", logFile.string()},
                                     .Dir = root});
    if (!pid) return Fail(pid.error());
    // Kept before the wait below, so the destructor ends the child even when Start fails because
    // no port shows up.
    pid_ = *pid;
    // At most 200 rounds of 50 ms, about 10 seconds. The log may not exist yet or may still lack
    // the address, and both just mean another round.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (fs::exists(logFile, ec)) {
        const std::string log = ReadText(logFile);
        const size_t at = log.find("http://127.0.0.1:");
        if (at != std::string::npos) {
          port_ = std::atoi(log.c_str() + at + 17);
          if (port_ > 0) return {};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail(Error("rclone serve webdav did not say where it listens"));
  }
  // A pid of 0 means nothing was spawned. Otherwise the child is killed first and then waited for;
  // the other order would block, as the server does not end by itself.
  ~WebdavRemote() {
    if (pid_ == 0) return;
    platform::KillChild(pid_);
    (void)platform::WaitChild(pid_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int64_t pid_ = 0;
};

// Looks in three fixed folders, in this order, and does not read the PATH variable. An empty path
// means not found, which the upload test turns into a skip.
fs::path rcloneInPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (fs::is_regular_file(fs::path(dir) / "rclone")) return fs::path(dir) / "rclone";
  }
  return {};
}

// Each small file has its own text and so its own hash and blob. The 3 MiB file makes the release
// larger than the 1 MiB transfer limit that the upload test sets to break off a run.
void makeGame(const fs::path& game) {
  for (int i = 0; i < 30; ++i) {
    WriteText(game / fmt::format("game/data/f{:02}.txt", i), fmt::format("file {}", i));
  }
  WriteText(game / "game/data/big.pck", test::NoiseBytes(3 << 20, 7));
  WriteText(game / "game/Tamberlyn.exe", "MZ pretend game");
}

// One long scenario in which each step needs the state left by the one before: the cut upload
// leaves blobs for the resumed one, and the installed release is the one that pruning later drops.
// The storage folder is what the server serves, so the test can look at the remote's files
// directly.
TEST(UploadTest, UploadsInASafeOrderResumesAfterAnInterruptionAndInstalls) {
#ifdef _WIN32
  GTEST_SKIP() << "rclone and its WebDAV server run on the Linux machine only; under Wine the "
                  "upload is not tried";
#endif
  const fs::path rclone = rcloneInPath();
  if (rclone.empty()) GTEST_SKIP() << "rclone is not installed (scripts/install-deps.sh adds it)";
  TempDir dir;
  const fs::path storage = dir / "storage";
  fs::create_directories(storage);
  WebdavRemote remote;
  ASSERT_TRUE(remote.Start(rclone, storage, dir / "serve.log"));
  WriteText(dir / "rclone.conf",
            fmt::format("[loop]\ntype = webdav\nurl = {}\nvendor = other\n", remote.url()));

  makeGame(dir / "v1");
  auto pair = Keygen(dir / "keys");
  ASSERT_TRUE(pair);
  BuildOptions b;
  b.gameDir = dir / "v1";
  b.outDir = dir / "publish";
  b.version = "1.0.0";
  // Holds the server's port, so the remote has to be running before the release is built. The path
  // matches the upload target below: loop:tamberlyn is the folder that this address reaches.
  b.blobBase = remote.url() + "tamberlyn/blobs";
  b.releasedAt = "2024-05-01T00:00:00Z";
  ASSERT_TRUE(BuildRelease(b));

  UploadOptions u;
  u.dir = dir / "publish";
  u.to = "loop:tamberlyn";
  u.trustedKeys = pair->publicHex;
  u.rcloneConfig = dir / "rclone.conf";
  u.rclone = rclone.string();

  // Unsigned: refused before anything goes up.
  auto refused = Upload(u, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("refusing to upload: \"{}\" has no signature; sign it first",
                        (dir / "publish/manifest.json").string()));
  EXPECT_FALSE(fs::exists(storage / "tamberlyn"));
  ASSERT_TRUE(SignManifest(pair->privateKey, dir / "publish/manifest.json"));

  // The link drops after 1 MiB: the blobs that went up stay, and no manifest is there to name
  // the ones that did not.
  u.rcloneArgs = {"--max-transfer", "1M", "--cutoff-mode", "hard", "--transfers", "1"};
  auto cut = Upload(u, {});
  ASSERT_FALSE(cut);
  // Just the start of the message is compared, which leaves the exit code open.
  EXPECT_TRUE(cut.error().message().starts_with("rclone copy failed (exit code "))
      << cut.error().message();
  EXPECT_FALSE(fs::exists(storage / "tamberlyn/manifest.json"));
  EXPECT_FALSE(fs::exists(storage / "tamberlyn/manifest.json.sig"));
  // The write times stand as witnesses: a blob sent a second time would be written anew and get a
  // later time than the one noted here.
  std::map<fs::path, fs::file_time_type> early;
  for (const auto& e : fs::recursive_directory_iterator(storage / "tamberlyn/blobs")) {
    if (e.is_regular_file()) early[e.path()] = fs::last_write_time(e.path());
  }
  // With nothing noted, the loop that compares the times after the resumed run would pass without
  // checking a thing.
  ASSERT_FALSE(early.empty()) << "some blobs went up before the cut";

  // Run again: it goes through, skips what was there, and the uploaded copy checks out.
  u.rcloneArgs.clear();
  std::vector<std::string> lines;
  auto done = Upload(u, [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(done->checked);
  // No check address was given, so it is worked out from the blob base: ".../tamberlyn/blobs"
  // gives ".../tamberlyn/manifest.json", beside the blobs folder.
  EXPECT_EQ(done->checkURL, remote.url() + "tamberlyn/manifest.json");
  for (const auto& [path, time] : early) {
    EXPECT_EQ(fs::last_write_time(path), time) << path << " was sent again";
  }
  EXPECT_EQ(ReadText(storage / "tamberlyn/manifest.json"), ReadText(dir / "publish/manifest.json"));

  // A launcher installs from the uploaded copy.
  HttpClient client(manifest::ClientOptions());
  auto m =
      manifest::FetchManifest(client, done->checkURL, dir / "install/.tlpatch", pair->publicHex);
  ASSERT_TRUE(m) << m.error().message();
  patch::State state = patch::LoadState(dir / "install");
  patch::Syncer syncer = test::MakeSyncer(dir / "install", *m);
  auto synced = syncer.Run({}, patch::BuildPlan(*m, dir / "install", state, false), state);
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(ReadText(dir / "install/game/data/big.pck"), ReadText(dir / "v1/game/data/big.pck"));
  EXPECT_EQ(ReadText(dir / "install/game/data/f29.txt"), "file 29");

  // A second release changes one file. Pruning keeps what the last releases name...
  std::string bigSha;
  // The manifest fetched above is still that of 1.0.0, so this is the hash of the file before the
  // change below.
  for (const auto& f : m->Install.Files) {
    if (f.Path == "game/data/big.pck") bigSha = f.SHA256.Hex();
  }
  const fs::path oldBlob = storage / "tamberlyn/blobs" / bigSha.substr(0, 2) / bigSha;
  ASSERT_TRUE(fs::exists(oldBlob));
  std::string big = ReadText(dir / "v1/game/data/big.pck");
  // One flipped bit keeps the size but changes the hash, so 1.1.0 names a new blob for this file
  // and the same blobs as before for the others.
  big[100] ^= 1;
  WriteText(dir / "v1/game/data/big.pck", big);
  b.version = "1.1.0";
  b.releasedAt = "2024-06-01T00:00:00Z";
  ASSERT_TRUE(BuildRelease(b));
  ASSERT_TRUE(SignManifest(pair->privateKey, dir / "publish/manifest.json"));
  // With 0 days the age of a blob does not protect it, so what the kept releases name decides,
  // even for blobs uploaded moments ago.
  u.pruneOlderThanDays = 0;
  auto second = Upload(u, {});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->pruned);
  EXPECT_TRUE(fs::exists(oldBlob)) << "the previous release still names it";
  EXPECT_TRUE(fs::exists(oldBlob.string() + ".chunks"));

  // ...and removes, with one release kept, a blob only the older one named, with its index.
  u.keepReleases = 1;
  // The publish folder is unchanged since the second upload; the number of releases kept is the
  // one thing that differs.
  auto third = Upload(u, {});
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_FALSE(fs::exists(oldBlob));
  EXPECT_FALSE(fs::exists(oldBlob.string() + ".chunks"));
  // Every blob the current release names is still there, whole (read from the storage itself:
  // the WebDAV server's listing cache may not have seen the deletions yet).
  auto current = manifest::Parse(ReadText(dir / "publish/manifest.json"));
  ASSERT_TRUE(current);
  for (const auto& f : current->Install.Files) {
    const std::string sha = f.SHA256.Hex();
    const fs::path blob = storage / "tamberlyn/blobs" / sha.substr(0, 2) / sha;
    ASSERT_TRUE(fs::exists(blob)) << f.Path;
    // A blob is named by the SHA-256 of its content, so hashing the stored file shows that it is
    // complete, not merely present.
    EXPECT_EQ(Sha256File(blob).value(), sha) << f.Path;
  }
}

}  // namespace
}  // namespace tl::release

namespace tl::release {
namespace {

// What upload refuses before rclone is started at all.
TEST(UploadTest, RefusesWhatLaunchersWouldNotAccept) {
  TempDir dir;
  makeGame(dir / "game");
  auto pair = Keygen(dir / "keys");
  auto other = Keygen(dir / "other");
  ASSERT_TRUE(pair && other);
  BuildOptions b;
  b.gameDir = dir / "game";
  b.outDir = dir / "publish";
  b.version = "1.0.0";
  b.blobBase = "https://cdn.example/t/files";
  auto built = BuildRelease(b);
  ASSERT_TRUE(built);
  ASSERT_TRUE(SignManifest(pair->privateKey, built->manifestPath));
  // The blob of the first file listed, stored under the first two hex digits of its hash; one case
  // below moves it away.
  const std::string sha = built->manifest.Install.Files.front().SHA256.Hex();
  const fs::path blob = dir / "publish/blobs" / sha.substr(0, 2) / sha;
  struct Case {
    const char* name;
    std::function<void(UploadOptions&)> set;
    std::string message;
  };
  // The blob base ends in "files" in every case, so the address could not be told in the first
  // three either. Their own messages win, which pins the order: remote, signature and blobs are
  // checked before the address.
  const Case cases[] = {
      {"no remote", [](UploadOptions& u) { u.to = "just/a/path"; },
       "--to \"just/a/path\" is not REMOTE:PATH (a remote of the rclone config)"},
      {"another key", [&](UploadOptions& u) { u.trustedKeys = other->publicHex; },
       "refusing to upload: manifest signature is not from a trusted key"},
      {"a missing blob", [&](UploadOptions&) { fs::rename(blob, dir / "aside"); },
       fmt::format("refusing to upload: the blob {} that the manifest names is not in {}", sha,
                   Quote((dir / "publish" / "blobs").string()))},
      {"no address to check", [](UploadOptions&) {},
       "refusing to upload: cannot tell the manifest's address from the blob base "
       "\"https://cdn.example/t/files\"; give --check-url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the blob that the case before moved away. Otherwise the last case would be refused
    // for the missing blob and not for the address.
    if (fs::exists(dir / "aside")) fs::rename(dir / "aside", blob);
    UploadOptions u;
    u.dir = dir / "publish";
    u.to = "loop:t";
    u.trustedKeys = pair->publicHex;
    // No program lies at this path, so a case that got as far as starting rclone would fail with
    // another message than the one expected.
    u.rclone = (dir / "no-rclone-here").string();
    // Runs after the defaults are set, so that a case changes just its own part of otherwise fresh
    // options.
    c.set(u);
    auto up = Upload(u, {});
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tl::release
