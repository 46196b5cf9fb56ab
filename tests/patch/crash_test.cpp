// Crash safety, measured: the swap runs in a child process that is killed (SIGKILL) right after
// its first, second, third ... file operation, until one run completes. After every kill the
// next start's recovery, a plan and a sync must leave the install byte-identical to the release
// and state.json describing exactly what is on disk.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(CrashTest, EveryKillPointOfTheSwapRollsBackAndResyncs) {
  GTEST_SKIP() << "the swap runs in a forked child, and Windows has no fork; the swap's "
                  "recovery runs in patch_test there";
}

#else

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string> >;

// Runs the whole engine as the sync command would, in this process.
void Sync(const manifest::Manifest& m, const fs::path& dir) {
  State state = LoadState(dir);
  Syncer s = test::MakeSyncer(dir, m);
  auto st = s.Run({}, BuildPlan(m, dir, state, false), state);
  ASSERT_TRUE(st) << st.error().message();
}

void ExpectInstalled(const manifest::Manifest& m, const Files& files,
                     const std::vector<std::string>& gone, const fs::path& dir) {
  for (const auto& [path, content] : files) EXPECT_EQ(test::ReadText(dir / path), content) << path;
  for (const auto& path : gone) EXPECT_FALSE(fs::exists(dir / path)) << path;
  const State state = LoadState(dir);
  EXPECT_EQ(state.InstalledVersion, m.Version);
  ASSERT_EQ(state.Files.size(), m.Install.Files.size());
  for (const auto& rec : state.Files) {
    const auto st = statFile(dir / rec.Path);
    ASSERT_TRUE(st) << rec.Path;
    EXPECT_EQ(rec.Size, st->Size) << rec.Path;
    EXPECT_EQ(rec.MTimeUnix, st->MTimeUnix) << rec.Path;
    EXPECT_EQ(rec.SHA256, HashFile(dir / rec.Path)->SHA256) << rec.Path;
  }
  EXPECT_FALSE(fs::exists(journalPath(dir)));
  EXPECT_TRUE(BuildPlan(m, dir, state, true).UpToDate());
}

// What the install must hold right after recovery: every file of the old release that the new
// one did not delete, byte for byte (a deleted file is not backed up).
void ExpectRolledBack(const Files& v1, const std::vector<std::string>& gone, const fs::path& dir) {
  for (const auto& [path, content] : v1) {
    if (std::find(gone.begin(), gone.end(), path) != gone.end()) continue;
    ASSERT_TRUE(fs::is_regular_file(dir / path)) << path;
    EXPECT_EQ(test::ReadText(dir / path), content) << path;
  }
}

struct CrashCase {
  const char* name;
  Files v1, v2;
  std::vector<std::string> gone;  // v1 paths the update deletes
  // Runs once the first release is installed, before the update's downloads.
  std::function<void(const manifest::Manifest& m1, const fs::path& dir)> prepare;
  int minKillPoints;
};

// Changed files keep their sizes, so that only content tells old from new: a record that vouched
// for a rolled-back file would go unnoticed.
const Files kV1 = {{"game/a.pck", "aaaa-v1"},   {"game/b.pck", "bbbb-v1"},
                   {"game/c.pck", "cccc-v1"},   {"keep.txt", "unchanged"},
                   {"old/one.txt", "obsolete"}, {"old/two.txt", "obsolete too"}};
const Files kV2 = {{"game/a.pck", "aaaa-v2"}, {"game/b.pck", "bbbb-v2"}, {"game/c.pck", "cccc-v2"},
                   {"keep.txt", "unchanged"}, {"new/x.dat", "twin"},     {"new/y.dat", "twin"},
                   {"new/deep/empty", ""}};

const CrashCase kCases[] = {
    {"plain update", kV1, kV2, {"old/one.txt", "old/two.txt"}, nullptr, 15},
    // A repair leaves the damaged copy in the installed version's backup folder, where the
    // update backs the same file up: recovery must never put that copy back.
    {"update after a repair",
     kV1,
     kV2,
     {"old/one.txt", "old/two.txt"},
     [](const manifest::Manifest& m1, const fs::path& dir) {
       test::WriteText(dir / "game/a.pck", "aaaa-XX");
       State state = LoadState(dir);
       Syncer s = test::MakeSyncer(dir, m1);
       ASSERT_TRUE(s.Run({}, BuildPlan(m1, dir, state, true), state));
       ASSERT_EQ(test::ReadText(BackupPath(dir) / "1.0/game/a.pck"), "aaaa-XX");
     },
     15},
    // game/data and game/lib/deep change kind: file to folder, folder to file.
    {"paths that change kind",
     {{"game/data", "data file"},
      {"game/lib/deep/x.bin", "x-v1"},
      {"game/lib/deep/y.bin", "y-v1"},
      {"game/z.pck", "zzzz-v1"}},
     {{"game/data/one.bin", "one"},
      {"game/data/sub/two.bin", "two!"},
      {"game/lib/deep", "now a file"},
      {"game/z.pck", "zzzz-v2"}},
     {},
     nullptr,
     10},
};

class CrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, EveryKillPointOfTheSwapRollsBackAndResyncs) {
  const CrashCase& c = GetParam();
  test::FakeDist dist;
  const auto m1 = test::MakeRelease(dist, "1.0", c.v1);
  const auto m2 = test::MakeRelease(dist, "2.0", c.v2);

  int killPoints = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed after file operation " + std::to_string(k));
    test::TempDir dir;
    Sync(m1, dir.path());
    if (c.prepare) c.prepare(m1, dir.path());
    if (HasFatalFailure()) return;

    // Downloads happen in this process; only the swap runs in the child.
    State state = LoadState(dir.path());
    const Plan plan = BuildPlan(m2, dir.path(), state, false);
    Syncer s = test::MakeSyncer(dir.path(), m2);
    fs::create_directories(TmpPath(dir.path()));
    ASSERT_TRUE(SyncerTestPeer(s).download({}, plan));
    const size_t requestsBefore = dist.requests().size();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int ops = 0;
      SyncerTestPeer(s).afterFileOp([&] {
        if (++ops == k) std::raise(SIGKILL);
      });
      _exit(SyncerTestPeer(s).swap(plan, state) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ExpectInstalled(m2, c.v2, c.gone, dir.path());
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killPoints;

    // Killed after the journal went, the swap had in fact completed: nothing to roll back.
    const bool interrupted = fs::exists(journalPath(dir.path()));
    auto rec = RecoverInterruptedSwap(dir.path());
    ASSERT_TRUE(rec.Outcome) << rec.Outcome.error().message();
    if (interrupted) ExpectRolledBack(c.v1, c.gone, dir.path());
    Sync(m2, dir.path());
    ExpectInstalled(m2, c.v2, c.gone, dir.path());
    // What the interrupted swap had installed came back as part files: nothing is fetched twice.
    EXPECT_EQ(dist.requests().size(), requestsBefore);
    if (HasFailure()) break;
  }
  std::printf("%s: kill points tried: %d\n", c.name, killPoints);
  RecordProperty("kill_points", killPoints);
  EXPECT_GE(killPoints, c.minKillPoints);
}

INSTANTIATE_TEST_SUITE_P(ReleasePairs, CrashTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace tl::patch

#endif  // _WIN32
