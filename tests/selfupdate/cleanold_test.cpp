/*
 * Plants files beside a pretend executable, runs CleanOld on that executable's path, and compares
 * the returned count with what is left on disk. Files in use are simulated through the platform
 * layer's remove hook, which is asked before a deletion and can block it. The hook is global, so a
 * test that installs one must also take it out again before the next test runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "platform/fsops.hpp"
#include "selfupdate/selfupdate.hpp"
#include "support/testsupport.hpp"

namespace tl::selfupdate {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::TempDir;
using test::WriteText;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Makes named files "in use" for a number of deletion attempts and records every attempt.
class InUse {
 public:
  // The attempt is recorded before it is judged, so the count includes the current one. With
  // busy(name, 3) attempts 1 to 3 are blocked and the fourth goes through; names not registered
  // are recorded but not blocked.
  InUse() {
    platform::SetRemoveBlockerForTesting([this](const fs::path& p) {
      const std::string name = p.filename().string();
      attempts_[name].push_back(Clock::now());
      auto it = busyFor_.find(name);
      return it != busyFor_.end() && static_cast<int>(attempts_[name].size()) <= it->second;
    });
  }
  // The hook holds a pointer to this object and must not outlive it.
  ~InUse() { platform::SetRemoveBlockerForTesting(nullptr); }
  void busy(const std::string& name, int attempts) { busyFor_[name] = attempts; }
  const std::vector<Clock::time_point>& attempts(const std::string& name) {
    return attempts_[name];
  }

 private:
  std::map<std::string, int> busyFor_;
  std::map<std::string, std::vector<Clock::time_point>> attempts_;
};

TEST(CleanOldTest, DeletesOnlyLeftoversOfThisExecutableWhateverTheirLetterCase) {
  TempDir dir;
  const std::set<std::string> leftovers = {"TamberlynPatcher.exe.old", "tamberlynpatcher.EXE.1.OLD",
                                           "TamberlynPatcher.exe.23.old"};
  // Near misses: the executable itself, another ending, text after .old, the name without .exe, a
  // different program, and a prefix before the name. A leftover is the full executable name
  // followed by .old or by a number and .old.
  const std::set<std::string> kept = {"TamberlynPatcher.exe",
                                      "TamberlynPatcher.exe.bak",
                                      "TamberlynPatcher.exe.old.txt",
                                      "TamberlynPatcher.old",
                                      "Other.exe.old",
                                      "x.TamberlynPatcher.exe.old"};
  for (const auto& n : leftovers) WriteText(dir / n, "old");
  for (const auto& n : kept) WriteText(dir / n, "keep");

  EXPECT_EQ(CleanOld(dir / "TamberlynPatcher.exe"), 3);
  EXPECT_EQ(namesIn(dir.path()), kept);
}

TEST(CleanOldTest, ARenamedExecutableLooksForItsOwnNameOnly) {
  TempDir dir;
  for (const char* n : {"MyLauncher.exe", "MyLauncher.exe.old", "TamberlynPatcher.exe.old"}) {
    WriteText(dir / n, "x");
  }
  EXPECT_EQ(CleanOld(dir / "MyLauncher.exe"), 1);
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"MyLauncher.exe", "TamberlynPatcher.exe.old"}));
}

// An executable whose own name ends in ".old" must not delete itself.
TEST(CleanOldTest, TheRunningExecutableIsNeverALeftover) {
  TempDir dir;
  WriteText(dir / "Launcher.old", "me");
  // The full name plus .old, so it is a leftover of Launcher.old, while Launcher.old would merely
  // look like one of a program called Launcher.
  WriteText(dir / "Launcher.old.old", "leftover");
  EXPECT_EQ(CleanOld(dir / "Launcher.old"), 1);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"Launcher.old"});
}

TEST(CleanOldTest, AFolderThatCannotBeListedCountsAsNone) {
  TempDir dir;
  EXPECT_EQ(CleanOld(dir / "missing" / "TamberlynPatcher.exe"), 0);
}

// The replaced launcher is still closing: its file is retried every 300 ms until it is free.
TEST(CleanOldTest, AFileStillInUseIsRetriedUntilItCanBeDeleted) {
  TempDir dir;
  WriteText(dir / "TamberlynPatcher.exe.old", "old");
  InUse inUse;
  inUse.busy("TamberlynPatcher.exe.old", 3);

  EXPECT_EQ(CleanOld(dir / "TamberlynPatcher.exe"), 1);
  EXPECT_FALSE(fs::exists(dir / "TamberlynPatcher.exe.old"));
  const auto& at = inUse.attempts("TamberlynPatcher.exe.old");
  // Three blocked attempts and the one that succeeds.
  ASSERT_EQ(at.size(), 4u);
  for (size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(300));
    // The upper bound leaves room for a slow machine while still catching a pause that grows or
    // doubles up.
    EXPECT_LT(at[i] - at[i - 1], std::chrono::milliseconds(1000));
  }
}

TEST(CleanOldTest, AFileInUseForTenAttemptsIsGivenUpAndTheRestGoOn) {
  TempDir dir;
  WriteText(dir / "TamberlynPatcher.exe.old", "held");
  WriteText(dir / "TamberlynPatcher.exe.1.old", "free");
  InUse inUse;
  // Far more than the ten attempts CleanOld makes, so the file stays blocked throughout.
  inUse.busy("TamberlynPatcher.exe.old", 1000);

  const auto start = Clock::now();
  // The result counts deletions, so the file given up on is left out and the free one makes 1.
  EXPECT_EQ(CleanOld(dir / "TamberlynPatcher.exe"), 1);
  // Ten attempts, each followed by the pause, the tenth included.
  EXPECT_GE(Clock::now() - start, 10 * kCleanPause);
  EXPECT_EQ(inUse.attempts("TamberlynPatcher.exe.old").size(), 10u);
  EXPECT_TRUE(fs::exists(dir / "TamberlynPatcher.exe.old"));
  EXPECT_FALSE(fs::exists(dir / "TamberlynPatcher.exe.1.old"));
}

// A leftover that disappears by itself before its deletion is neither counted nor retried.
TEST(CleanOldTest, AFileThatVanishedIsNotCountedNorRetried) {
  TempDir dir;
  WriteText(dir / "TamberlynPatcher.exe.old", "old");
  int attempts = 0;
  // The hook deletes the file itself and then reports it as not blocked, so the real deletion that
  // follows finds nothing there.
  platform::SetRemoveBlockerForTesting([&](const fs::path& p) {
    ++attempts;
    fs::remove(p);
    return false;
  });
  EXPECT_EQ(CleanOld(dir / "TamberlynPatcher.exe"), 0);
  // The hook refers to the local counter and has to go before the test returns.
  platform::SetRemoveBlockerForTesting(nullptr);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace tl::selfupdate
