// Files another program holds while the swap, its rollback, the clean-up and the pruning of
// backups work on them, and read-only game files, all on real files. The holding comes from the
// platform's seam (support/held_files.hpp), the waiting follows the launcher's own schedule
// without sleeping through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "base/crypto.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "platform/fsops.hpp"
#include "support/held_files.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
constexpr int kForGood = test::HeldFiles::kForGood;

const std::vector<std::pair<std::string, std::string>> kV1 = {
    {"a", "a1"}, {"data/b.bin", "b1"}, {"gone.txt", "bye"}};
const std::vector<std::pair<std::string, std::string>> kV2 = {
    {"a", "a2"}, {"data/b.bin", "b2"}, {"new.txt", "n"}};

class HeldTest : public ::testing::Test {
 protected:
  std::optional<test::TempDir> tmp;
  fs::path dir;  // the install folder
  test::FakeDist dist;
  // The download workers log too, from their own threads.
  mutable std::mutex logMu;
  std::vector<std::string> logged;

  HeldTest() {
    fresh();
    SetLogger([this](std::string_view line) {
      std::lock_guard lock(logMu);
      logged.emplace_back(line);
    });
  }
  // A new, empty install folder, for each case of a table.
  void fresh() {
    tmp.reset();
    tmp.emplace();
    dir = tmp->path();
    std::lock_guard lock(logMu);
    logged.clear();
  }
  ~HeldTest() override {
    SetLogger([](std::string_view) {});
  }

  // Plans against the state on disk and runs; onInstalling runs as the swap begins.
  Status sync(const manifest::Manifest& m, const std::function<void()>& onInstalling = {}) {
    Syncer s = test::MakeSyncer(dir, m, [&](Progress p) {
      if (p.Phase == Phase::Installing && onInstalling) onInstalling();
    });
    s.Concurrency = 1;
    State state = LoadState(dir);
    return s.Run({}, BuildPlan(m, dir, state, false), state);
  }
  bool loggedLine(std::string_view part) const {
    std::lock_guard lock(logMu);
    for (const auto& l : logged) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

struct SwapCase {
  const char* name;
  std::string held;  // the file name held once the swap begins
  int attempts;
  const char* wantErr;    // the start of the error; "" for success
  const char* wantInUse;  // the file the error names as in use
  int wantRolledBack;     // files the rollback put back
};

TEST_F(HeldTest, TheSwapWaitsOutAHeldFileAndRollsBackAtOnceWhenItStaysHeld) {
  const std::string b2Part = Sha256Hex("b2") + ".part";
  const SwapCase cases[] = {
      {"a game file held for a moment as it is moved aside", "b.bin", 3, "", "", 0},
      {"the part file held for a moment as it is moved into place", b2Part, 3, "", "", 0},
      {"state.json held for a moment as it is replaced", "state.json", 2, "", "", 0},
      {"an obsolete file held for good stays behind", "gone.txt", kForGood, "", "", 0},
      // Every file is in place: the install stands unrecorded, for the next plan to verify.
      {"state.json held for good", "state.json", kForGood, "", "", 0},
      {"a game file held for good as it is moved aside", "b.bin", kForGood,
       "cannot back up data/b.bin: ", "data/b.bin", 1},
      {"the part file held for good", b2Part, kForGood, "cannot install data/b.bin: rename ",
       "data/b.bin", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_TRUE(sync(test::MakeRelease(dist, "1.0", kV1)));

    test::HeldFiles held;
    auto st = sync(test::MakeRelease(dist, "2.0", kV2), [&] { held.hold(c.held, c.attempts); });

    EXPECT_TRUE(loggedLine(c.held + " is in use by another program; trying again in 50 ms"));
    EXPECT_FALSE(fs::exists(journalPath(dir)));
    if (*c.wantErr == '\0') {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(test::ReadText(dir / "a"), "a2");
      EXPECT_EQ(test::ReadText(dir / "data/b.bin"), "b2");
      const bool unrecorded = c.held == "state.json" && c.attempts == kForGood;
      EXPECT_EQ(LoadState(dir).InstalledVersion, unrecorded ? "1.0" : "2.0");
      EXPECT_EQ(loggedLine("cannot write state.json"), unrecorded);
      EXPECT_EQ(fs::exists(dir / "gone.txt"), c.held == "gone.txt");
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith(c.wantErr));
    EXPECT_TRUE(Is(st.error(), platform::ErrInUse));
    const auto* inUse = As<FileInUseError>(st.error());
    ASSERT_NE(inUse, nullptr);
    EXPECT_EQ(inUse->Path, c.wantInUse);
    EXPECT_TRUE(loggedLine("was still in use after 15000 ms; giving up"));
    // Rolled back now, not at the next start: the release before is whole again.
    EXPECT_EQ(test::ReadText(dir / "a"), "a1");
    EXPECT_EQ(test::ReadText(dir / "data/b.bin"), "b1");
    EXPECT_EQ(test::ReadText(dir / "gone.txt"), "bye");
    EXPECT_TRUE(loggedLine(
        fmt::format("recovery: rolled {} file(s) back after the failed update", c.wantRolledBack)));
    EXPECT_EQ(LoadState(dir).InstalledVersion, "1.0");
  }
}

TEST_F(HeldTest, RecoveryWaitsForAHeldFileAndKeepsTheJournalWhenItStaysHeld) {
  for (const int attempts : {2, kForGood}) {
    SCOPED_TRACE(attempts);
    fresh();
    test::WriteText(BackupPath(dir) / "1.0/data/b.bin", "b1");
    test::WriteText(dir / "data/b.bin", "b2");
    test::WriteText(journalPath(dir), R"({"from_version": "1.0", "to_version": "2.0",
      "entries": [{"path": "data/b.bin", "backup_rel": "1.0/data/b.bin"}]})");
    test::HeldFiles held;
    held.hold("b.bin", attempts);

    const auto rec = RecoverInterruptedSwap(dir);

    if (attempts != kForGood) {
      ASSERT_TRUE(rec.Outcome) << rec.Outcome.error().message();
      EXPECT_EQ(rec.Restored, 1);
      EXPECT_EQ(test::ReadText(dir / "data/b.bin"), "b1");
      EXPECT_FALSE(fs::exists(journalPath(dir)));
      EXPECT_TRUE(loggedLine("recovery: "));
    } else {
      ASSERT_FALSE(rec.Outcome);
      EXPECT_THAT(rec.Outcome.error().message(), StartsWith("cannot restore data/b.bin: "));
      ASSERT_NE(As<FileInUseError>(rec.Outcome.error()), nullptr);
      EXPECT_EQ(As<FileInUseError>(rec.Outcome.error())->Path, "data/b.bin");
      EXPECT_TRUE(fs::exists(journalPath(dir)));
    }
  }
}

void makeReadOnly(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TEST_F(HeldTest, ReadOnlyGameFilesAreReplacedDeletedAndPrunedFromTheBackup) {
  ASSERT_TRUE(sync(test::MakeRelease(dist, "1.0", kV1)));
  for (const char* p : {"a", "data/b.bin", "gone.txt"}) makeReadOnly(dir / p);
  makeReadOnly(dir / "data");

  ASSERT_TRUE(sync(test::MakeRelease(dist, "2.0", kV2)));
  EXPECT_EQ(test::ReadText(dir / "data/b.bin"), "b2");
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  EXPECT_FALSE(loggedLine("could not delete"));
  const fs::path old = BackupPath(dir) / "1.0";
  EXPECT_EQ(test::ReadText(old / "data/b.bin"), "b1");

  // Backups as read-only as the files they were, in a read-only folder.
  makeReadOnly(old / "data/b.bin");
  makeReadOnly(old / "data");
  PruneBackups(dir, "2.0");
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(HeldTest, CleanupAndPruningWaitOutAHeldFile) {
  manifest::Manifest m;
  m.Version = "2.0";
  test::WriteText(TmpPath(dir) / (std::string(64, 'c') + ".part"), "stale");
  test::WriteText(BackupPath(dir) / "1.0/data/b.bin", "b1");
  test::HeldFiles held;
  held.hold(std::string(64, 'c') + ".part", 2);
  held.hold("b.bin", 2);
  Syncer s = test::MakeSyncer(dir, m);
  SyncerTestPeer(s).cleanup(Plan{});
  PruneBackups(dir, "2.0");
  EXPECT_FALSE(fs::exists(TmpPath(dir)));
  EXPECT_FALSE(fs::exists(BackupPath(dir) / "1.0"));
  EXPECT_EQ(held.pauses().size(), 4u);
  EXPECT_TRUE(loggedLine("sync: "));
  EXPECT_TRUE(loggedLine("backup: "));
}

}  // namespace
}  // namespace tl::patch
