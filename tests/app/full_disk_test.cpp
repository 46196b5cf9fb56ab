// A full disk, a lost or unwritable state.json and a folder that refuses files, met by the whole
// controller against a real release on loopback: an up-to-date game stays playable, a download
// that runs out of room says so and resumes, and nothing already fetched is fetched again.
#include "support/full_disk.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "app_fixture.hpp"
#include "base/sys_error.hpp"
#include "instdir/instdir.hpp"
#include "lockfile/lockfile.hpp"
#include "patch/state.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tl::app::test {
namespace {

using ::tl::test::FullDisk;
using ::tl::test::TmpfsMount;

const Files kGame = {{"game/Tamberlyn.exe", std::string(300000, 'x')},
                     {"game/data/a.pck", std::string(200000, 'a')},
                     {"game/data/old.txt", "goes away"},
                     {"version.json", R"({"proto_ver": 1})"}};
const Files kNext = {{"game/Tamberlyn.exe", std::string(300001, 'y')},
                     {"game/data/a.pck", std::string(200000, 'a')},
                     {"game/data/levels/new.bin", std::string(150000, 'n')},
                     {"version.json", R"({"proto_ver": 1})"}};

int64_t sizeOf(const Files& files, const Files& kept = {}) {
  int64_t n = 0;
  for (const auto& [path, content] : files) {
    auto k = kept.find(path);
    if (k == kept.end() || k->second != content) n += static_cast<int64_t>(content.size());
  }
  return n;
}

class FullDiskTest : public AppFixture {
 protected:
  // An empty install folder and a new launcher over it, with release 1.0.0 published.
  void startAfresh() {
    app.reset();
    log.reset();
    fs::remove_all(inst);
    fs::create_directories(inst);
    publish("1.0.0", kGame);
    start();
  }
};

// What a check finds with no byte of room below the install folder (its log spared, so that
// the test can read it): only a download stops, and it stops for space.
TEST_F(FullDiskTest, ACheckOnAFullDiskStopsOnlyADownload) {
  struct Case {
    const char* name;
    Files next;  // published after the install; empty: none
    const char* phase;
  };
  const Case cases[] = {
      {"up to date", {}, "ready"},
      {"an update to fetch", kNext, "no_space"},
      {"only a file to delete", {kGame.begin(), std::prev(kGame.end())}, "update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    run(&App::StartSync);
    ASSERT_EQ(phase(), "ready") << logText();
    if (!c.next.empty()) publish("1.1.0", c.next);
    const int64_t asked = blobBytesAsked;

    FullDisk disk(inst, 0, {inst / "logs"});
    start();
    const Snapshot s = snap();
    EXPECT_EQ(s.Phase, c.phase) << logText();
    EXPECT_NE(logText().find("location: install folder's disk is full: "), std::string::npos);
    EXPECT_FALSE(fs::exists(inst / ".tlpatch/.writetest"));
    EXPECT_EQ(blobBytesAsked, asked);
    if (s.Phase == "no_space") {
      ASSERT_TRUE(s.Error);
      EXPECT_EQ(s.Error->Code, "err.no_space");
      EXPECT_EQ(s.Error->Args.at("free"), 0);
      EXPECT_EQ(s.NeedBytes, instdir::NeedForDownload(sizeOf(kNext, kGame)));
    } else {
      EXPECT_FALSE(s.Error.has_value());
    }
  }
}

// The disk fills up while the update downloads: the player reads that space ran out and how
// much the rest needs, not that the download failed; once there is room, a new check and one
// sync finish it, asking the server only for what no part file holds, also when the room ran out
// inside a small file fetched whole and written at once.
TEST_F(FullDiskTest, ADiskThatFillsUpMidDownloadSaysSoAndResumes) {
  const Files onlySmall = {{"game/Tamberlyn.exe", std::string(300000, 'x')},
                           {"game/data/a.pck", std::string(200000, 'a')},
                           {"game/data/levels/new.bin", std::string(150000, 'n')},
                           {"version.json", R"({"proto_ver": 1})"}};
  struct Case {
    const char* name;
    const Files& next;
    int64_t room;
  };
  const Case cases[] = {
      {"a large and a small file", kNext, 200000},
      {"inside a small file", onlySmall, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    run(&App::StartSync);
    publish("1.1.0", c.next);
    run(&App::CheckForUpdates);
    ASSERT_EQ(phase(), "update");
    const int64_t asked = blobBytesAsked;
    const int64_t download = sizeOf(c.next, kGame);
    {
      FullDisk disk(inst / ".tlpatch/tmp", c.room);
      run(&App::StartSync);
    }
    const Snapshot s = snap();
    ASSERT_EQ(s.Phase, "no_space") << logText();
    ASSERT_TRUE(s.Error);
    EXPECT_EQ(s.Error->Code, "err.no_space");
    EXPECT_TRUE(s.Error->Detail.empty());
    EXPECT_FALSE(s.Progress.has_value());
    const int64_t need = s.Error->Args.at("need").get<int64_t>();
    EXPECT_EQ(s.NeedBytes, need);
    EXPECT_LT(need, instdir::NeedForDownload(download)) << "what is held needs no room again";
    EXPECT_GE(need, instdir::NeedForDownload(download - c.room));
    EXPECT_NE(logText().find(fmt::format("space: need {} B, have ", need)), std::string::npos);
    EXPECT_EQ(logText().find("Download failed"), std::string::npos);

    run(&App::CheckForUpdates);
    ASSERT_EQ(phase(), "update") << logText();
    EXPECT_EQ(snap().NeedBytes, need);
    const int64_t firstRun = blobBytesAsked - asked;
    run(&App::StartSync);
    ASSERT_EQ(phase(), "ready") << logText();
    for (const auto& [path, content] : c.next) {
      EXPECT_EQ(::tl::test::ReadText(inst / path), content);
    }
    const int64_t secondRun = blobBytesAsked - asked - firstRun;
    EXPECT_LE(secondRun, download - c.room + 65536) << "fetched again what was held";
  }
}

// A game folder nobody can make a file in is found by the check, before a byte is fetched.
TEST_F(FullDiskTest, AGameFolderThatRefusesFilesIsFoundBeforeTheDownload) {
  publish("1.0.0", kGame);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready");
  publish("1.1.0", kNext);
  std::unique_ptr<TmpfsMount> readOnly;
#ifdef _WIN32
  GTEST_SKIP() << "a folder's read-only attribute does not stop files being made in it";
#else
  if (::geteuid() == 0) {
    // Permissions do not bind the superuser; a read-only mount binds everyone.
    std::string why;
    fs::create_directories(inst / "game/data/levels");
    readOnly = TmpfsMount::At(inst / "game/data/levels", 64 * 1024, why, true);
    if (!readOnly) GTEST_SKIP() << why << "; and permissions do not bind the superuser";
  } else {
    fs::permissions(inst / "game/data", fs::perms::owner_read | fs::perms::owner_exec);
  }
#endif
  const int64_t asked = blobBytesAsked;
  run(&App::CheckForUpdates);
  const Snapshot s = snap();
  if (!readOnly) fs::permissions(inst / "game/data", fs::perms::owner_all);
  ASSERT_EQ(s.Phase, "not_writable") << logText();
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "err.not_writable");
  EXPECT_THAT(s.Error->Detail, testing::StartsWith("install folder is not writable: "));
  EXPECT_THAT(s.Error->Detail, testing::HasSubstr("data"));
  EXPECT_EQ(blobBytesAsked, asked);
}

// state.json lost, or not writable when an install completes: the files are verified once,
// recorded, and neither costs a download.
TEST_F(FullDiskTest, TheInstallIsAlwaysKnown) {
  struct Case {
    const char* name;
    std::function<void(AppFixture&)> loseState;
  };
  const Case cases[] = {
      {"the tool folder lost",
       [](AppFixture& f) {
         f.run(&App::StartSync);
         fs::remove_all(f.inst / ".tlpatch");
       }},
      {"no room for state.json when the install completes",
       [](AppFixture& f) {
         FullDisk disk(
             [](const fs::path& p) { return p.filename().string().starts_with("state.json"); }, 0);
         f.run(&App::StartSync);
         EXPECT_EQ(f.phase(), "ready") << f.logText();
         EXPECT_FALSE(fs::exists(f.inst / ".tlpatch/swap.json")) << "nothing to roll back with";
         EXPECT_FALSE(fs::exists(f.inst / ".tlpatch/state.json"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfresh();
    c.loseState(*this);
    const int64_t asked = blobBytesAsked;
    const std::string recorded = "plan: the install matches \"1.0.0\"; recorded in state.json";

    start();
    EXPECT_EQ(phase(), "ready") << logText();
    EXPECT_EQ(snap().InstalledVersion, "1.0.0");
    EXPECT_EQ(patch::LoadState(inst).InstalledVersion, "1.0.0");
    const size_t first = logText().find(recorded);
    EXPECT_NE(first, std::string::npos) << logText();

    // The next start trusts the records again: nothing to hash, nothing to record.
    start();
    EXPECT_EQ(phase(), "ready");
    EXPECT_EQ(logText().find(recorded, first + 1), std::string::npos);
    EXPECT_EQ(blobBytesAsked, asked);
  }
}

// The real thing: an up-to-date install on a tmpfs full to its last byte starts, takes its
// lock and is ready to play.
TEST_F(FullDiskTest, AnUpToDateInstallOnAFullTmpfsIsReady) {
  std::string why;
  auto mount = TmpfsMount::At(inst, 4 << 20, why);
  if (!mount) GTEST_SKIP() << why << "; the injected full disk above covers the rule";
  publish("1.0.0", kGame);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  app.reset();
  log.reset();
  mount->fill(inst / "fill.bin");

  auto lock = lockfile::Acquire(inst, "0.1.0");
  ASSERT_TRUE(lock) << lock.error().message();
  start();
  EXPECT_EQ(phase(), "ready");
  EXPECT_FALSE(fs::exists(inst / ".tlpatch/.writetest"));
  app.reset();
  log.reset();
}

}  // namespace
}  // namespace tl::app::test
