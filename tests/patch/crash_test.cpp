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

#include <csignal>

#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string> >;

// Runs the whole engine as the sync command would, in this process.
void Sync(const manifest::Manifest& m, const fs::path& dir) {
  State state = LoadState(dir);
  Syncer s = New(dir, std::make_shared<const manifest::Manifest>(m), nullptr);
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

TEST(CrashTest, EveryKillPointOfTheSwapRollsBackAndResyncs) {
  test::FakeDist dist;
  // Changed files keep their sizes, so that only content tells old from new: a record that
  // vouched for a rolled-back file would go unnoticed.
  const Files v1 = {{"game/a.pck", "aaaa-v1"},   {"game/b.pck", "bbbb-v1"},
                    {"game/c.pck", "cccc-v1"},   {"keep.txt", "unchanged"},
                    {"old/one.txt", "obsolete"}, {"old/two.txt", "obsolete too"}};
  const Files v2 = {{"game/a.pck", "aaaa-v2"}, {"game/b.pck", "bbbb-v2"}, {"game/c.pck", "cccc-v2"},
                    {"keep.txt", "unchanged"}, {"new/x.dat", "twin"},     {"new/y.dat", "twin"},
                    {"new/deep/empty", ""}};
  const std::vector<std::string> gone = {"old/one.txt", "old/two.txt"};
  const auto m1 = test::MakeRelease(dist, "1.0", v1);
  const auto m2 = test::MakeRelease(dist, "2.0", v2);

  int killPoints = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed after file operation " + std::to_string(k));
    test::TempDir dir;
    Sync(m1, dir.path());

    // Downloads happen in this process; only the swap runs in the child.
    State state = LoadState(dir.path());
    const Plan plan = BuildPlan(m2, dir.path(), state, false);
    Syncer s = New(dir.path(), std::make_shared<const manifest::Manifest>(m2), nullptr);
    fs::create_directories(TmpPath(dir.path()));
    ASSERT_TRUE(s.download({}, plan));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int ops = 0;
      s.afterFileOpForTesting = [&] {
        if (++ops == k) std::raise(SIGKILL);
      };
      _exit(s.swap(plan, state) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ExpectInstalled(m2, v2, gone, dir.path());
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ++killPoints;

    auto rec = RecoverInterruptedSwap(dir.path());
    ASSERT_TRUE(rec.Outcome) << rec.Outcome.error().message();
    Sync(m2, dir.path());
    ExpectInstalled(m2, v2, gone, dir.path());
    if (HasFailure()) break;
  }
  std::printf("kill points tried: %d\n", killPoints);
  RecordProperty("kill_points", killPoints);
  EXPECT_GE(killPoints, 15);
}

}  // namespace
}  // namespace tl::patch

#endif  // _WIN32
