// Whole runs (downloads, swap, clean-up) against the fake server, and the journal's recovery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "base/json.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "platform/durable.hpp"
#include "platform/flush_batch.hpp"
#include "support/full_disk.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// What the platform layer reported, in order, while run ran.
struct fsEvent {
  platform::FsEvent kind;
  fs::path from, to;
};
// The platform has a single trace hook, so recording brackets run: the hook goes in before it and
// comes out after it, and events from earlier set-up, such as a first install, do not appear in
// the list.
std::vector<fsEvent> recordFsEvents(const std::function<void()>& run) {
  std::mutex mu;
  std::vector<fsEvent> events;
  platform::SetFsTraceForTesting(
      [&](platform::FsEvent k, const fs::path& from, const fs::path& to) {
        // Syncs may report from more than one thread, and push_back on a shared vector needs the
        // lock then.
        std::lock_guard lock(mu);
        events.push_back({k, from, to});
      });
  run();
  // The hook holds references to mu and events, so it has to be gone before this function returns
  // and they are destroyed.
  platform::SetFsTraceForTesting(nullptr);
  return events;
}
// The first event of kind k on p (a rename's target, every other event's path) in [from, to), or
// events.size().
size_t findFsEvent(const std::vector<fsEvent>& events, platform::FsEvent k, const fs::path& p,
                   size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const auto& e = events[i];
    if (e.kind == k && (k == platform::FsEvent::Rename ? e.to : e.from) == p) return i;
  }
  // A miss gives events.size() and not to, so that an ordering check fails on it. With 10 events
  // and the range [0, 4), a miss is 10, and EXPECT_LT(10, 4) fails as it should.
  return events.size();
}

// Each test gets its own install folder and its own fake server. The usual pattern is a release
// from MakeRelease, a sync, then checks on the files, on the state read back from disk and on the
// recorded progress. records grows over all syncs of a test, so one that counts them clears it
// first.
class RunTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeDist dist;
  std::vector<Progress> records;  // Concurrency 1 below, or read after the run only

  // The progress callback captures this, so a Syncer made here must not outlive the fixture. It
  // appends without a lock, which is why sync runs with one worker.
  Syncer make(const manifest::Manifest& m) {
    return test::MakeSyncer(dir.path(), m, [this](Progress p) { records.push_back(std::move(p)); });
  }
  // Plans against the state on disk, runs, and returns the state the run left.
  State sync(const manifest::Manifest& m, Syncer* custom = nullptr) {
    // The state comes from disk and not from the previous call, so a second sync sees just what
    // the first one saved.
    State state = LoadState(dir.path());
    // A custom Syncer is copied. Hooks the test put on it run in the copy too, while the
    // Concurrency set below leaves the caller's object as it was.
    Syncer s = custom ? *custom : make(m);
    s.Concurrency = 1;
    auto st = s.Run({}, BuildPlan(m, dir.path(), state, false), state);
    // An ASSERT macro returns without a value and does not compile in a function that returns a
    // State, so a failed run is reported here and the test goes on.
    EXPECT_TRUE(st) << st.error().message();
    return state;
  }
  // Leaves out the download reports, so that a test can compare the order of the later stages
  // without knowing how many reports a download makes.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : records) {
      if (p.Phase != Phase::Downloading) out.emplace_back(PhaseText(p.Phase));
    }
    return out;
  }
};

TEST_F(RunTest, FirstInstallThenUpdate) {
  auto v1 = test::MakeRelease(dist, "1.0",
                              {{"data/a.pck", "old a"}, {"keep.txt", "same"}, {"gone.txt", "bye"}});
  State s1 = sync(v1);
  EXPECT_EQ(s1.InstalledVersion, "1.0");
  EXPECT_EQ(s1.Files.size(), 3u);
  EXPECT_FALSE(fs::exists(BackupPath(dir.path())));  // nothing was replaced
  EXPECT_FALSE(fs::exists(journalPath(dir.path())));
  EXPECT_FALSE(fs::exists(TmpPath(dir.path())));
  EXPECT_EQ(LoadState(dir.path()).Files, s1.Files);
  EXPECT_THAT(phases(), ElementsAre("installing", "cleaning", "done"));
  // "old a", "same" and "bye" are 5 + 4 + 3 = 12 bytes.
  EXPECT_EQ(records.back().DoneBytes, 12);
  EXPECT_EQ(records.back().TotalBytes, 12);

  auto v2 = test::MakeRelease(dist, "1.1",
                              {{"data/a.pck", "new a!"}, {"keep.txt", "same"}, {"new/b", "b"}});
  Syncer s = make(v2);
  std::string journalText;
  // The journal is deleted by the end of a good run, so its text must be caught while the swap is
  // under way. The empty check keeps the text seen at the first file operation.
  SyncerTestPeer(s).afterFileOp([&] {
    if (journalText.empty()) journalText = test::ReadText(journalPath(dir.path()));
  });
  const State s2 = sync(v2, &s);
  const auto j = OrderedJson::parse(journalText);
  // OrderedJson keeps the keys in file order and dump drops the whitespace between them, so this
  // pins the order of the keys but not the layout.
  EXPECT_TRUE(j.dump().starts_with(R"({"from_version":"1.0","to_version":"1.1","entries":)"));
  // The new file comes before the replaced one, unlike in the manifest, where they are Files[2]
  // and Files[0]. An empty backup_rel marks a file with no old copy to put back. The unchanged
  // keep.txt and the deleted gone.txt have no entry.
  EXPECT_EQ(j["entries"].dump(),
            fmt::format(R"([{{"path":"new/b","backup_rel":"","sha256":"{}"}},)"
                        R"({{"path":"data/a.pck","backup_rel":"1.0/data/a.pck","sha256":"{}"}}])",
                        v2.Install.Files[2].SHA256, v2.Install.Files[0].SHA256));
  EXPECT_NE(journalText.back(), '\n');

  EXPECT_EQ(test::ReadText(dir / "data/a.pck"), "new a!");
  EXPECT_EQ(test::ReadText(dir / "new/b"), "b");
  // The old file goes to a folder named after the version being replaced, under its own relative
  // path.
  EXPECT_EQ(test::ReadText(BackupPath(dir.path()) / "1.0/data/a.pck"), "old a");
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  EXPECT_EQ(s2.InstalledVersion, "1.1");
  std::vector<std::string> recorded;
  for (const auto& f : s2.Files) recorded.push_back(f.Path);
  // What was installed comes first, in the journal's order, then what was kept. gone.txt is off
  // the list since its deletion.
  EXPECT_THAT(recorded, ElementsAre("new/b", "data/a.pck", "keep.txt"));
  EXPECT_TRUE(BuildPlan(v2, dir.path(), LoadState(dir.path()), false).UpToDate());
  // Zero hashed files shows that the saved records alone vouch for the install, so an ordinary
  // start does not read the game's files through.
  EXPECT_EQ(BuildPlan(v2, dir.path(), LoadState(dir.path()), false).Hashed, 0);
}

TEST_F(RunTest, FilesAreFlushedBeforeTheirRenameAndFoldersBeforeTheState) {
  auto v1 = test::MakeRelease(dist, "1.0", {{"data/a.pck", "old a"}, {"keep.txt", "same"}});
  // The first install stays outside the recording: its flushes of the same paths would otherwise
  // count for the update.
  sync(v1);
  auto v2 = test::MakeRelease(
      dist, "1.1", {{"data/a.pck", "new a!"}, {"keep.txt", "same"}, {"new/deep/b", "b"}});
  const auto events = recordFsEvents([&] { sync(v2); });
  auto find = [&](platform::FsEvent k, const fs::path& p, size_t from, size_t to) {
    return findFsEvent(events, k, p, from, to);
  };
  // A file's bytes are durable by its own flush or by its batch's.
  const auto flushed = [&](const fs::path& p, size_t before) {
    // A miss is events.size(), so the smaller of the two is whichever flush did happen before the
    // given index, or events.size() when neither did.
    return std::min(find(platform::FsEvent::FlushFile, p, 0, before),
                    find(platform::FsEvent::FlushedInBatch, p, 0, before));
  };
  const size_t journal = find(platform::FsEvent::Rename, journalPath(dir.path()), 0, events.size());
  const size_t state = find(platform::FsEvent::Rename, StatePath(dir.path()), 0, events.size());
  ASSERT_LT(journal, state);
  // The downloads' part files are made durable together, before the swap begins: by one flush of
  // their file system where the system has one, else each by itself.
  for (const auto& f : v2.Install.Files) {
    // keep.txt is the same in both releases, so nothing is downloaded for it and it has no part
    // file to look for.
    if (f.Path == "keep.txt") continue;
    const fs::path part = partPath(dir.path(), f.SHA256);
#ifdef _WIN32
    const auto how = platform::FsEvent::FlushFile;
#else
    const auto how = platform::FsEvent::FlushedInBatch;
#endif
    EXPECT_LT(find(how, part, 0, events.size()), journal) << f.Path;
  }
  // The swap gives three files a new name: the replaced file, the new one in folders that did not
  // exist, and the old copy moved to the backup.
  const std::vector<fs::path> published = {dir / "data/a.pck", dir / "new/deep/b",
                                           BackupPath(dir.path()) / "1.0/data/a.pck"};
  for (const auto& target : published) {
    SCOPED_TRACE(target.string());
    const size_t rename = find(platform::FsEvent::Rename, target, 0, events.size());
    ASSERT_LT(rename, events.size());
    // Recovery knows of a move through the journal alone, so a file moved before the journal has
    // its final name could not be put back after a crash.
    EXPECT_GT(rename, journal);
    // The bytes before the name; the name before the state that vouches for it.
    EXPECT_LT(flushed(events[rename].from, rename), rename);
    // Walks up from the file's folder to just below the install folder. For new/deep/b that is
    // new/deep and then new, since a folder made by the run is itself a name its parent must keep.
    // The loop ends because each target lies below dir.
    for (fs::path d = target.parent_path(); d != dir.path(); d = d.parent_path()) {
      // The search starts at the rename, so a flush of the folder made earlier does not count: it
      // could not have covered the new name.
      EXPECT_LT(find(platform::FsEvent::FlushDir, d, rename, state), state) << d;
    }
  }
  // Every rename of the run, the tool files' included, publishes flushed bytes.
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != platform::FsEvent::Rename) continue;
    // The search stops at the rename's own index, so a flush that comes after the rename is a miss
    // and fails here.
    EXPECT_LT(flushed(events[i].from, i), i) << events[i].to;
  }
}

// A flush of the file system that fails leaves every part file to a flush of its own, and the
// state that names the installed files is written only after all of those.
TEST_F(RunTest, AFailedFileSystemFlushStillMakesEveryPartDurableBeforeTheState) {
#ifndef __linux__
  GTEST_SKIP() << "only Linux flushes the part files through their file system";
#endif
  auto v1 = test::MakeRelease(dist, "1.0", {{"data/a.pck", "alpha"}, {"b.txt", "bravo"}});
  // Makes each flush of the whole file system report failure, while flushes of single files go on
  // working.
  platform::SetFileSystemFlushFaultForTesting([] { return true; });
  State s;
  const auto events = recordFsEvents([&] { s = sync(v1); });
  // The fault is global to the process, and left in place it would reach the tests that follow.
  platform::SetFileSystemFlushFaultForTesting(nullptr);

  const size_t state =
      findFsEvent(events, platform::FsEvent::Rename, StatePath(dir.path()), 0, events.size());
  ASSERT_LT(state, events.size());
  for (const auto& f : v1.Install.Files) {
    const fs::path part = partPath(dir.path(), f.SHA256);
    EXPECT_LT(findFsEvent(events, platform::FsEvent::FlushFile, part, 0, events.size()), state)
        << f.Path;
    // A part reported as flushed in the batch would mean that the failed flush had been taken for
    // a good one.
    EXPECT_EQ(findFsEvent(events, platform::FsEvent::FlushedInBatch, part, 0, events.size()),
              events.size())
        << f.Path;
  }
  EXPECT_EQ(s.Files.size(), 2u);
  EXPECT_EQ(LoadState(dir.path()).Files, s.Files);
}

TEST_F(RunTest, NothingToDoReportsDoneOnly) {
  auto v1 = test::MakeRelease(dist, "1.0", {{"a", "alpha"}});
  sync(v1);
  const std::string before = test::ReadText(StatePath(dir.path()));
  // Drops the first install's reports, so that the count below is the second run's alone.
  records.clear();
  sync(v1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Progress{.Phase = Phase::Done, .DoneBytes = 5, .TotalBytes = 5}));
  // Equal text shows that an idle run leaves the saved state as it was.
  EXPECT_EQ(test::ReadText(StatePath(dir.path())), before);
  EXPECT_FALSE(fs::exists(TmpPath(dir.path())));
}

TEST_F(RunTest, DeletesOnlyAndARefusedDeletion) {
  auto v1 = test::MakeRelease(dist, "1.0", {{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}});
  sync(v1);
  // "c" cannot be deleted: a folder with something in it stands there now.
  fs::remove(dir / "c");
  test::WriteText(dir / "c/inside", "x");
  std::vector<std::string> logged;
  // The logger is shared by the whole process and this one writes to a local vector, so it is
  // replaced again right after the run.
  SetLogger([&](std::string_view line) { logged.emplace_back(line); });

  // The same version with two files fewer: nothing to download or install, just two deletions.
  auto v2 = test::MakeRelease(dist, "1.0", {{"a", "alpha"}});
  Syncer s = make(v2);
  std::string journalText;
  SyncerTestPeer(s).afterFileOp([&] {
    if (journalText.empty()) journalText = test::ReadText(journalPath(dir.path()));
  });
  const State st = sync(v2, &s);
  SetLogger([](std::string_view) {});
  // A run that just deletes still writes a journal, but entries reads as null and not as a list,
  // so code that reads journals has to accept that.
  EXPECT_EQ((*ParseJson(journalText))["entries"], nullptr);
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_TRUE(fs::exists(dir / "c/inside"));
  // The refused deletion costs one log line and not the run. "b" goes without a word, and "c"
  // leaves the state although something still stands at its path.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::StartsWith("could not delete an obsolete file: remove "));
  ASSERT_EQ(st.Files.size(), 1u);
  EXPECT_EQ(st.Files[0].Path, "a");
  EXPECT_EQ(st.InstalledVersion, "1.0");
}

TEST_F(RunTest, SameContentAtTwoPathsAndEmptyFiles) {
  auto v1 = test::MakeRelease(
      dist, "1.0",
      {{"x/one", "twin"}, {"y/two", "twin"}, {"empty", ""}, {"also-empty", ""}, {"z", "zed"}});
  const State st = sync(v1);
  EXPECT_EQ(test::ReadText(dir / "x/one"), "twin");
  EXPECT_EQ(test::ReadText(dir / "y/two"), "twin");
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
  EXPECT_EQ(fs::file_size(dir / "also-empty"), 0u);
  EXPECT_EQ(st.Files.size(), 5u);
  // Part files are named by their hash, so two paths with the same content share one download.
  EXPECT_EQ(dist.requestsFor(v1.Install.Files[0].SHA256).size(), 1u);
  // An empty file has no bytes to ask the server for; it is created without a request.
  EXPECT_TRUE(dist.requestsFor(v1.Install.Files[2].SHA256).empty());
  // 4 + 4 + 0 + 0 + 3 = 11, though just 7 bytes were fetched: "twin" counts once for each of its
  // paths.
  EXPECT_EQ(records.back().DoneBytes, 11);  // every path's bytes count as held
  EXPECT_TRUE(BuildPlan(v1, dir.path(), LoadState(dir.path()), false).UpToDate());
}

TEST_F(RunTest, FailedSwapKeepsItsJournalAndRecoveryRollsBack) {
  auto v1 = test::MakeRelease(dist, "1.0", {{"a", "a1"}, {"b", "b1"}});
  sync(v1);
  auto v2 = test::MakeRelease(dist, "2.0", {{"a", "a2"}, {"b", "b2!"}});
  Syncer s = make(v2);
  State state = LoadState(dir.path());
  const Plan plan = BuildPlan(v2, dir.path(), state, false);
  // The test calls the steps of a run one by one, and so makes the download folder itself.
  fs::create_directories(TmpPath(dir.path()));
  ASSERT_TRUE(SyncerTestPeer(s).download({}, plan));
  fs::remove(
      SyncerTestPeer(s).partPath(v2.Install.Files[1].SHA256));  // "b" will have nothing to install

  auto err = SyncerTestPeer(s).swap(plan, state);
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().message(), ::testing::StartsWith("cannot install b: rename "));
  EXPECT_TRUE(fs::exists(journalPath(dir.path())));
  // swap stops at the first failure and does not undo "a". The way back is left to recovery, which
  // needs the journal that is still there.
  EXPECT_EQ(test::ReadText(dir / "a"), "a2");

  auto rec = RecoverInterruptedSwap(dir.path());
  ASSERT_TRUE(rec.Outcome);
  // Two and not one: the old "b" had already been moved aside when its replacement could not be
  // installed.
  EXPECT_EQ(rec.Restored, 2);
  EXPECT_EQ(test::ReadText(dir / "a"), "a1");
  EXPECT_EQ(test::ReadText(dir / "b"), "b1");
  EXPECT_FALSE(fs::exists(journalPath(dir.path())));
  // With the journal gone a second recovery has nothing to do, so repeating it does no harm to the
  // restored files.
  EXPECT_EQ(RecoverInterruptedSwap(dir.path()).Restored, 0);
}

TEST_F(RunTest, JournalThatCannotBeWrittenMovesNothing) {
  auto v1 = test::MakeRelease(dist, "1.0", {{"a", "a1"}});
  sync(v1);
  // Writing below the journal's path makes a folder of it, and one with something in it, so no
  // file can take that name.
  test::WriteText(journalPath(dir.path()) / "blocker", "");
  auto v2 = test::MakeRelease(dist, "2.0", {{"a", "a2"}});
  Syncer s = make(v2);
  State state = LoadState(dir.path());
  // Calls Run directly, because sync expects success.
  auto st = s.Run({}, BuildPlan(v2, dir.path(), state, false), state);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("cannot write the swap journal: "));
  EXPECT_EQ(test::ReadText(dir / "a"), "a1");
  // The downloads come before the journal, and their part files outlast the failure.
  EXPECT_TRUE(fs::exists(SyncerTestPeer(s).partPath(v2.Install.Files[0].SHA256)));
}

// Every file in place and a state.json that cannot be written (no room for it, or a folder
// where it goes): the install stands, no journal is left for the next start to roll it back
// with, and the next plan, hashing what the old state does not vouch for, finds nothing to
// fetch, records the release and is quick again the time after.
class StateWriteTest : public RunTest {
 protected:
  // block sets up the obstacle after the first install and the plan, and may return a guard that
  // keeps it up. A null guard means that the obstacle lies on disk and stays there after the run.
  void installWhile(const std::function<std::unique_ptr<test::FullDisk>()>& block) {
    auto v1 = test::MakeRelease(dist, "1.0", {{"a", "a1"}, {"gone", "g"}});
    sync(v1);
    auto v2 = test::MakeRelease(dist, "2.0", {{"a", "a2"}, {"new", "n2"}});
    State state = LoadState(dir.path());
    const Plan plan = BuildPlan(v2, dir.path(), state, false);
    Syncer s = make(v2);
    // The lambda bounds the guard's life: it is destroyed once Run has returned, so that the Save
    // further down finds room again.
    auto st = [&] {
      auto blocked = block();
      return s.Run({}, plan, state);
    }();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(state.InstalledVersion, "2.0");
    // A journal left behind would make the next start roll back a complete install, so it has to
    // go even when the state could not be written.
    EXPECT_FALSE(fs::exists(journalPath(dir.path())));
    EXPECT_EQ(test::ReadText(dir / "a"), "a2");
    EXPECT_EQ(RecoverInterruptedSwap(dir.path()).Restored, 0);

    // Takes away the old state.json or the folder in its place, whichever the case left. The next
    // plan then starts without records and has to hash the files.
    fs::remove_all(StatePath(dir.path()));
    const State old = LoadState(dir.path());
    Plan next = BuildPlan(v2, dir.path(), old, false);
    EXPECT_TRUE(next.Download.empty());
    auto verified = VerifiedState(v2, dir.path(), old, next);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->InstalledVersion, "2.0");
    ASSERT_TRUE(verified->Save(dir.path()));
    // The saved state now holds the records of the hashed files, so this plan hashes none.
    const Plan quick = BuildPlan(v2, dir.path(), LoadState(dir.path()), false);
    EXPECT_TRUE(quick.UpToDate());
    EXPECT_EQ(quick.Hashed, 0);
  }
};

TEST_F(StateWriteTest, NoRoomForStateJsonCostsNoDownload) {
  installWhile([] {
    // A disk with 0 bytes left, but just for names that begin with state.json. The prefix also
    // catches a temporary file of that name written beside it.
    return std::make_unique<test::FullDisk>(
        [](const fs::path& p) { return p.filename().string().starts_with("state.json"); }, 0);
  });
}

TEST_F(StateWriteTest, AStateJsonThatCannotBeReplacedCostsNoDownload) {
  installWhile([this]() -> std::unique_ptr<test::FullDisk> {
    // The file has to go before a folder can take its name. The blocker keeps the folder from
    // being empty, so a rename cannot replace it.
    fs::remove(StatePath(dir.path()));
    fs::create_directories(StatePath(dir.path()) / "blocker");
    return nullptr;
  });
}

// When the plan names the release as installed, whether a state must be written for it.
TEST_F(RunTest, VerifiedStateOnlyWhenThePlanLearntSomething) {
  auto v1 = test::MakeRelease(dist, "1.0", {{"a", "a1"}, {"b", "b1"}});
  const State installed = sync(v1);
  const Plan trusted = BuildPlan(v1, dir.path(), installed, false);
  // The old records vouched for each file, so a new state would say nothing that the saved one
  // does not.
  EXPECT_FALSE(VerifiedState(v1, dir.path(), installed, trusted)) << "nothing was hashed";

  // Planned against an empty state, both files are hashed, and the result is as good as the
  // records the install wrote.
  const Plan hashed = BuildPlan(v1, dir.path(), State{}, false);
  auto fresh = VerifiedState(v1, dir.path(), State{}, hashed);
  ASSERT_TRUE(fresh) << "the state was lost";
  EXPECT_EQ(fresh->Files, installed.Files);

  // A delete not done yet, or a file still to fetch, leaves work for a sync.
  State withGone = installed;
  withGone.Files.push_back({"gone", 1, 1, Sha256Digest(Sha256Digest::Bytes{})});
  test::WriteText(dir / "gone", "g");
  // The file is still there, so the plan holds a deletion, and a state written now would forget
  // the file before it is gone.
  EXPECT_FALSE(VerifiedState(v1, dir.path(), withGone, BuildPlan(v1, dir.path(), withGone, false)));
  fs::remove(dir / "gone");
  // With the file gone just its record is out of date. That alone is worth a new state, though no
  // file had to be hashed.
  EXPECT_TRUE(VerifiedState(v1, dir.path(), withGone, BuildPlan(v1, dir.path(), withGone, false)));
  fs::remove(dir / "b");
  EXPECT_FALSE(VerifiedState(v1, dir.path(), State{}, BuildPlan(v1, dir.path(), State{}, false)));
}

TEST(RecoveryTest, RestoresWhatWasMovedAsideAndForgetsTheRecords) {
  test::TempDir dir;
  // Killed after two of five renames: "a" and "b" were moved aside, "c" and "d" not yet, "e" is
  // new to the release and was already installed.
  const fs::path backup = BackupPath(dir.path()) / "1.0";
  test::WriteText(backup / "a", "old a");
  test::WriteText(backup / "sub/b", "old b");
  test::WriteText(dir / "c", "old c");
  test::WriteText(dir / "d", "old d");
  test::WriteText(dir / "e", "new e");
  test::WriteText(dir / "a", "new a");
  State state;
  state.InstalledVersion = "1.0";
  const Sha256Digest zero(Sha256Digest::Bytes{});
  // Three of these records are for paths the journal names. "z" is not in it and shows that
  // recovery leaves other records alone.
  state.Files = {{"a", 5, 1, zero}, {"sub/b", 5, 1, zero}, {"c", 5, 1, zero}, {"z", 1, 1, zero}};
  ASSERT_TRUE(state.Save(dir.path()));
  test::WriteText(journalPath(dir.path()), R"({"from_version": "1.0", "to_version": "2.0",
    "entries": [{"path": "a", "backup_rel": "1.0/a"}, {"path": "sub/b", "backup_rel": "1.0/sub/b"},
                {"path": "c", "backup_rel": "1.0/c"}, {"path": "d", "backup_rel": "1.0/d"},
                {"path": "e", "backup_rel": ""}]})");

  auto rec = RecoverInterruptedSwap(dir.path());
  ASSERT_TRUE(rec.Outcome) << rec.Outcome.error().message();
  // "a" and "sub/b" have a file in the backup. "c" and "d" name a backup that was not made yet, so
  // their files stay as they are, and "e" has none to go back to.
  EXPECT_EQ(rec.Restored, 2);
  EXPECT_EQ(test::ReadText(dir / "a"), "old a");
  EXPECT_EQ(test::ReadText(dir / "sub/b"), "old b");
  EXPECT_EQ(test::ReadText(dir / "c"), "old c");
  // Recovery puts old files back but does not remove a new one, so "e" stays.
  EXPECT_EQ(test::ReadText(dir / "e"), "new e");
  EXPECT_FALSE(fs::exists(journalPath(dir.path())));
  const State after = LoadState(dir.path());
  EXPECT_EQ(after.InstalledVersion, "1.0");
  // The records of "a", "sub/b" and "c" are dropped, whether or not the file was moved, so that
  // the next plan hashes what lies there and does not rely on a record from before the crash.
  ASSERT_EQ(after.Files.size(), 1u);
  EXPECT_EQ(after.Files[0].Path, "z");
}

TEST(RecoveryTest, UnreadableJournalIsDeleted) {
  test::TempDir dir;
  EXPECT_EQ(RecoverInterruptedSwap(dir.path()).Restored, 0);
  // No journal at all is the ordinary start and counts as success.
  EXPECT_TRUE(RecoverInterruptedSwap(dir.path()).Outcome);
  test::WriteText(journalPath(dir.path()), "{not json");
  test::WriteText(BackupPath(dir.path()) / "1.0/a", "old");
  auto rec = RecoverInterruptedSwap(dir.path());
  ASSERT_FALSE(rec.Outcome);
  EXPECT_THAT(rec.Outcome.error().message(),
              ::testing::StartsWith("swap journal is unreadable, falling back to a full verify: "));
  EXPECT_EQ(rec.Restored, 0);
  // The bad journal is deleted although an error is returned, or each later start would stumble
  // over it again.
  EXPECT_FALSE(fs::exists(journalPath(dir.path())));
  // A backup alone is no reason to restore: without a readable journal nothing says that the file
  // belongs back in place.
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(HousekeepingTest, CleanupAndPruneBackups) {
  test::TempDir dir;
  manifest::Manifest m;
  m.Version = "1.1";
  Syncer s = test::MakeSyncer(dir.path(), m);
  Plan plan;
  plan.Download = {
      {{"x", 1, Sha256Digest::FromHex(std::string(64, 'a')).value()}, Reason::Missing}};
  test::WriteText(SyncerTestPeer(s).partPath(std::string(64, 'a')), "x");
  test::WriteText(SyncerTestPeer(s).partPath(std::string(64, 'b')), "other release");
  test::WriteText(TmpPath(dir.path()) / "launcher.new", "staged");
  // Keeps the part files the plan still has to download and clears the rest of the folder, other
  // releases' parts and the staged file alike.
  SyncerTestPeer(s).cleanup(plan);
  EXPECT_TRUE(fs::exists(SyncerTestPeer(s).partPath(std::string(64, 'a'))));
  EXPECT_FALSE(fs::exists(SyncerTestPeer(s).partPath(std::string(64, 'b'))));
  EXPECT_FALSE(fs::exists(TmpPath(dir.path()) / "launcher.new"));
  fs::remove(SyncerTestPeer(s).partPath(std::string(64, 'a')));
  SyncerTestPeer(s).cleanup(plan);
  // With no part left to keep, the folder itself goes too.
  EXPECT_FALSE(fs::exists(TmpPath(dir.path())));

  test::WriteText(BackupPath(dir.path()) / "1.0/data/a", "old");
  test::WriteText(BackupPath(dir.path()) / "1.1/data/a", "older repair");
  // The version passed in is the one whose backup is kept.
  PruneBackups(dir.path(), "1.1");
  EXPECT_FALSE(fs::exists(BackupPath(dir.path()) / "1.0"));
  EXPECT_TRUE(fs::exists(BackupPath(dir.path()) / "1.1/data/a"));
  // A folder without backups is no error; the call just has to return.
  PruneBackups(dir.path() / "nowhere", "1.1");
}

TEST(SanitiseVersionTest, Examples) {
  // Letters, digits, ".", "+", "_" and "-" stay, and another character becomes one "_". A pair of
  // dots becomes "_" from left to right, so "..." gives "_." and "...." gives "__". An empty name
  // becomes "none", and 100 characters are cut to 64. No result here holds a slash or two dots in
  // a row, so each is a single folder name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4.2", "1.4.2"},
      {"2.0 beta/1", "2.0_beta_1"},
      {"a..b", "a_b"},
      {"...", "_."},
      {"....", "__"},
      {"", "none"},
      {"none", "none"},
      {"v1+build_7-rc", "v1+build_7-rc"},
      {"\xe0\xb8\x81.1", "_.1"},  // one Thai letter, one "_"
      {"a\xff\xfe"
       "b",
       "a__b"},                 // two stray bytes, two "_"
      {"\xed\xa0\x80", "___"},  // an encoded surrogate is not UTF-8
      {std::string(100, 'x'), std::string(64, 'x')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitiseVersion(in), want) << in;
}

}  // namespace
}  // namespace tl::patch
