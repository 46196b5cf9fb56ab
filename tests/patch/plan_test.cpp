// BuildPlan's comparison of a manifest with the install folder and the installed state.
#include "patch/plan.hpp"

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/local_path.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;

class PlanTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  manifest::Manifest m;
  State state;

  // Lists a file in the manifest; present on disk with the given content unless it is null.
  void file(const std::string& path, const std::string& content, const char* onDisk) {
    m.Install.Files.push_back({path, static_cast<int64_t>(content.size()), Sha256Sum(content)});
    // As the launcher turns manifest paths into local ones (UTF-8 on every system, never the
    // Windows code page).
    if (onDisk) test::WriteText(LocalPath(dir.path(), path), onDisk);
  }
  // Records the file as installed, as the swap would have.
  void record(const std::string& path, const std::string& content) {
    auto st = statFile(dir / path);
    ASSERT_TRUE(st);
    state.Files.push_back({path, st->Size, st->MTimeUnix, Sha256Sum(content)});
  }
  static std::vector<std::string> paths(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& it : items)
      out.push_back(it.File.Path + ":" + std::string(ReasonText(it.Reason)));
    return out;
  }
  std::vector<std::string> paths(const std::vector<Kept>& kept) const {
    std::vector<std::string> out;
    for (const auto& it : kept)
      out.push_back(m.Install.Files.at(it.Index).Path + ":" + std::string(ReasonText(it.Reason)));
    return out;
  }
};

// "gamm!" has the five bytes of "gamma" and must be read to be found wrong, while "delta!" has six
// and is settled by size. The total is 5 + 4 + 5 + 5 = 19 bytes; without the kept "a", 14 remain
// to download.
TEST_F(PlanTest, FreshStateHashesEveryPresentFile) {
  file("a", "alpha", "alpha");
  file("b", "beta", nullptr);
  file("c", "gamma", "gamm!");
  file("d", "delta", "delta!");
  const Plan p = BuildPlan(m, dir.path(), state, false);
  EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{"a:untracked"}));
  EXPECT_EQ(paths(p.Download), (std::vector<std::string>{"b:missing", "c:hash", "d:size"}));
  EXPECT_TRUE(p.Delete.empty());
  EXPECT_EQ(p.Hashed, 2);  // a and c; d differs in size and is not read
  EXPECT_EQ(p.TotalBytes, 19);
  EXPECT_EQ(p.DownloadBytes, 14);
  EXPECT_FALSE(p.UpToDate());
}

// A folder found absent answers for the files listed below it; one that is there, or a name
// that only begins like it, does not.
TEST_F(PlanTest, FilesBelowAnAbsentFolderAreMissingAndOnlyThose) {
  file("a/x", "1", nullptr);
  file("a/y", "2", nullptr);
  file("ab/z", "3", "3");
  file("b/1", "4", nullptr);
  file("b/2", "5", "5");
  file("b/3", "6", "6");
  test::WriteText(dir / "f", "a file where a folder is listed");
  file("f/g", "7", nullptr);
  file("f/h", "8", nullptr);
  const Plan p = BuildPlan(m, dir.path(), state, false);
  EXPECT_EQ(paths(p.Keep),
            (std::vector<std::string>{"ab/z:untracked", "b/2:untracked", "b/3:untracked"}));
  EXPECT_EQ(paths(p.Download),
            (std::vector<std::string>{"a/x:missing", "a/y:missing", "b/1:missing", "f/g:missing",
                                      "f/h:missing"}));
  EXPECT_EQ(p.Hashed, 3);
}

// A record that agrees with the file's size and time and with the manifest's hash spares reading
// the file.
TEST_F(PlanTest, MatchingRecordIsTrustedUnlessHashingIsForced) {
  file("a", "alpha", "alpha");
  record("a", "alpha");
  Plan p = BuildPlan(m, dir.path(), state, false);
  EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{"a:up_to_date"}));
  EXPECT_EQ(p.Hashed, 0);
  EXPECT_TRUE(p.UpToDate());

  // Corrupt in place, same size and time: trusted without forced hashing, caught with it.
  const auto when = fs::last_write_time(dir / "a");
  test::WriteText(dir / "a", "alphA");
  // Writing changed the time; putting it back leaves the content as the only difference.
  fs::last_write_time(dir / "a", when);
  EXPECT_TRUE(BuildPlan(m, dir.path(), state, false).UpToDate());
  p = BuildPlan(m, dir.path(), state, true);
  EXPECT_EQ(paths(p.Download), (std::vector<std::string>{"a:hash"}));
  EXPECT_EQ(p.Hashed, 1);

  test::WriteText(dir / "a", "alpha");
  fs::last_write_time(dir / "a", when);
  p = BuildPlan(m, dir.path(), state, true);
  EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{"a:up_to_date"}));
  // The reason stays up_to_date, not untracked, since the record still matches; the file was read
  // all the same.
  EXPECT_EQ(p.Hashed, 1);
}

TEST_F(PlanTest, RecordThatDoesNotMatchCausesHashing) {
  file("touched", "same", "same");
  file("rehashed", "new content", "new content");
  file("folder", "x", nullptr);
  record("touched", "same");
  record("rehashed", "new content");
  state.Files[0].MTimeUnix -= 10;                               // touched after installation
  state.Files[1].SHA256 = Sha256Digest(Sha256Digest::Bytes{});  // the release changed it
  fs::create_directories(dir / "folder");
  const Plan p = BuildPlan(m, dir.path(), state, false);
  EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{"touched:up_to_date", "rehashed:up_to_date"}));
  EXPECT_EQ(paths(p.Download), (std::vector<std::string>{"folder:missing"}));
  EXPECT_EQ(p.Hashed, 2);
}

// A record whose text in state.json is no hash vouches for nothing: its file is hashed, not
// trusted by size and time, and the load goes on.
TEST_F(PlanTest, RecordWithoutAHashInStateJsonCausesHashing) {
  file("kept", "same", "same");
  file("other", "more", "more");
  record("kept", "same");
  record("other", "more");
  ASSERT_TRUE(state.Save(dir.path()));
  std::string text = test::ReadText(StatePath(dir.path()));
  const std::string hex = Sha256Hex("same");
  text.replace(text.find(hex), hex.size(), "not a hash");
  test::WriteText(StatePath(dir.path()), text);
  state = LoadState(dir.path());
  ASSERT_EQ(state.Files.size(), 2u);
  const Plan p = BuildPlan(m, dir.path(), state, false);
  EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{"kept:up_to_date", "other:up_to_date"}));
  EXPECT_TRUE(p.Download.empty());
  EXPECT_EQ(p.Hashed, 1);
}

TEST_F(PlanTest, DeletesObsoleteRecordsButNotLetterCaseRenames) {
  file("data/a.pck", "a", "a");
  state.Files = {{"old/z", 1, 1, Sha256Sum("z")},
                 {"Data/A.pck", 1, 1, Sha256Sum("a")},
                 {"B", 1, 1, Sha256Sum("b")},
                 {"a", 1, 1, Sha256Sum("a")}};
  const Plan p = BuildPlan(m, dir.path(), state, false);
  // The renamed file's record is not its record (letter case matters for Lookup) ...
  EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{"data/a.pck:untracked"}));
  // ... and not an obsolete file either: it names the same file where letter case is ignored.
  EXPECT_EQ(p.Delete, (std::vector<std::string>{"B", "a", "old/z"}));
}

// Letter case beyond ASCII folds as the manifest's own check folds it: a record that names a
// listed file in other letter case is that file on Windows, and deleting it would delete what
// the plan keeps.
TEST_F(PlanTest, RecordsFoldedBeyondAsciiAreNotDeleted) {
  struct Case {
    const char* name;
    const char* listed;
    const char* recorded;
    bool deleted;
  };
  const Case cases[] = {
      {"capital umlaut", "game/\xC3\xA4.pck", "game/\xC3\x84.pck", false},
      {"capital umlaut in a folder", "game/\xC3\xA4/x.pck", "GAME/\xC3\x84/X.pck", false},
      {"Cyrillic", "game/\xD0\xB4.pck", "game/\xD0\x94.pck", false},
      {"Kelvin sign for k", "game/k.pck", "game/\xE2\x84\xAA.pck", false},
      {"sharp s folds to ss",
       "game/stra\xC3\x9F"
       "e",
       "game/STRASSE", false},
      {"Greek final sigma", "game/\xCF\x83", "game/\xCF\x82", false},
      {"another letter", "game/\xC3\xA4.pck", "game/\xC3\xB6.pck", true},
      {"decomposed is another name", "game/\xC3\xA4.pck", "game/a\xCC\x88.pck", true},
      {"not UTF-8", "game/\xC3\xA4.pck", "game/\xC4.pck", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m = {};
    state = {};
    file(c.listed, "kept", "kept");
    state.Files = {{c.recorded, 4, 1, Sha256Sum("kept")}};
    const Plan p = BuildPlan(m, dir.path(), state, false);
    EXPECT_EQ(paths(p.Keep), (std::vector<std::string>{std::string(c.listed) + ":untracked"}));
    EXPECT_EQ(p.Delete,
              c.deleted ? std::vector<std::string>{c.recorded} : std::vector<std::string>{});
  }
}

// The two 10-byte files come before the 30-byte one, and between equal sizes the manifest's order
// decides.
TEST_F(PlanTest, DownloadsSmallestFirstInManifestOrder) {
  file("first", std::string(30, '1'), nullptr);
  file("second", std::string(10, '2'), nullptr);
  file("third", std::string(10, '3'), nullptr);
  const Plan p = BuildPlan(m, dir.path(), state, false);
  EXPECT_EQ(paths(p.Download),
            (std::vector<std::string>{"second:missing", "third:missing", "first:missing"}));
}

// With the matching record in front nothing is hashed; once swapped, the record that is 5 seconds
// off comes first and forces a read, though a matching one follows.
TEST_F(PlanTest, FirstRecordOfAPathWins) {
  file("a", "alpha", "alpha");
  record("a", "alpha");
  state.Files.push_back(state.Files[0]);
  state.Files[1].MTimeUnix += 5;
  EXPECT_EQ(BuildPlan(m, dir.path(), state, false).Hashed, 0);
  std::swap(state.Files[0], state.Files[1]);
  EXPECT_EQ(BuildPlan(m, dir.path(), state, false).Hashed, 1);
}

TEST_F(PlanTest, ParallelHashingKeepsTheSequentialLists) {
  for (int i = 0; i < 64; ++i) {
    // Sizes grow with i, so smallest-first order equals manifest order and the expected lists can
    // be built in one loop.
    const std::string content(1000 + i, static_cast<char>('a' + i % 26));
    const std::string path = "f" + std::to_string(i);
    // For every third file the first character is dropped and an "x" appended, which keeps the
    // length and changes the content. The letter is itself "x" only at i = 23 and 49, neither
    // divisible by 3, so each damaged file really differs. The temporary string lives until file()
    // returns.
    file(path, content, i % 3 == 0 ? (content + "x").c_str() + 1 : content.c_str());
    if (i % 2 == 0) record(path, content);
  }
  const Plan p = BuildPlan(m, dir.path(), state, true);
  EXPECT_EQ(p.Hashed, 64);
  std::vector<std::string> keep, download;
  for (int i = 0; i < 64; ++i) {
    const std::string path = "f" + std::to_string(i);
    // A damaged file is reported by its hash whether or not it has a record; the record only
    // decides the reason of a kept one.
    if (i % 3 == 0) {
      download.push_back(path + ":hash");
    } else {
      keep.push_back(path + (i % 2 == 0 ? ":up_to_date" : ":untracked"));
    }
  }
  EXPECT_EQ(paths(p.Keep), keep);
  EXPECT_EQ(paths(p.Download), download);
}

TEST(LongestPathTest, NeverBelowThePartFilePath) {
  manifest::Manifest m;
  m.Install.Files = {{std::string(40, 'a'), 1, {}}};
  EXPECT_EQ(LongestPath(m), 82);
  m.Install.Files.push_back({std::string(120, 'b'), 1, {}});
  EXPECT_EQ(LongestPath(m), 120);
}

}  // namespace
}  // namespace tl::patch
