// A rebuild into a publish folder that already holds a release: what is already right is left as
// it is on the disk, and the summary says what changed.
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "chunk/index.hpp"
#include "release.hpp"
#include "support/noise.hpp"
#include "support/testsupport.hpp"

namespace tl::release {
namespace {

using tl::test::ReadText;
using tl::test::TempDir;
using tl::test::WriteText;

// A file of the publish folder as upload tools that compare times or identities see it.
struct Seen {
  fs::file_time_type mtime;
  uint64_t inode = 0;  // 0 where the system gives none through stat
  std::string bytes;
  bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> look(const fs::path& root) {
  std::map<std::string, Seen> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    Seen s{fs::last_write_time(e.path()), 0, ReadText(e.path())};
#ifndef _WIN32
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) s.inode = static_cast<uint64_t>(st.st_ino);
#endif
    out[e.path().lexically_relative(root).generic_string()] = s;
  }
  return out;
}

class RebuildTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path game = dir / "game";
  fs::path publish = dir / "publish";

  void SetUp() override {
    for (int i = 0; i < 40; ++i)
      WriteText(game / fmt::format("data/f{:02}.txt", i), fmt::format("file {}", i));
    WriteText(game / "data/big.pck", test::NoiseBytes(2 << 20, 1));
    WriteText(game / "data/other.pck", test::NoiseBytes(3 << 20, 2));
    WriteText(game / "Tamberlyn.exe", "MZ pretend game");
  }

  BuildOptions options() {
    BuildOptions b;
    b.gameDir = game;
    b.outDir = publish;
    b.version = "2.0.0";
    b.blobBase = "https://cdn.example/blobs";
    b.releasedAt = "2024-05-01T13:07:09Z";
    return b;
  }

  // Every blob and index set back an hour, so that a rewrite shows in its time as well.
  void ageBlobs() {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(publish / "blobs")) {
      if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    }
  }
};

// A blob's name below publish/blobs.
std::string blobName(const Sha256Digest& digest) {
  const std::string sha = digest.Hex();
  return sha.substr(0, 2) + "/" + sha;
}

TEST_F(RebuildTest, ARebuildLeavesEveryBlobThatIsRightUntouched) {
  auto first = BuildRelease(options());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->summary.newBlobs, 43);
  EXPECT_EQ(first->summary.unchangedBlobs, 0);
  EXPECT_EQ(first->summary.newIndexes, 2);
  EXPECT_FALSE(first->summary.hadPrevious);
  ageBlobs();
  const auto before = look(publish / "blobs");
  ASSERT_EQ(before.size(), 45u);  // 43 blobs and 2 chunk indexes

  // One small file and one large one change, one goes, one comes.
  WriteText(game / "data/f07.txt", "file 7, patched");
  std::string big = ReadText(game / "data/big.pck");
  big[1 << 20] ^= 1;
  WriteText(game / "data/big.pck", big);
  fs::remove(game / "data/f30.txt");
  WriteText(game / "data/new.txt", "a new file");
  auto second = BuildRelease(options());
  ASSERT_TRUE(second) << second.error().message();
  const BuildSummary& s = second->summary;
  EXPECT_EQ(s.newBlobs, 3);
  EXPECT_EQ(s.newBlobBytes, static_cast<int64_t>(big.size() + 15 + 10));
  EXPECT_EQ(s.unchangedBlobs, 40);
  EXPECT_EQ(s.indexes, 2);
  EXPECT_EQ(s.newIndexes, 1);
  EXPECT_TRUE(s.hadPrevious);
  EXPECT_EQ(s.added, std::vector<std::string>{"data/new.txt"});
  EXPECT_EQ(s.changed, (std::vector<std::string>{"data/big.pck", "data/f07.txt"}));
  EXPECT_EQ(s.removed, std::vector<std::string>{"data/f30.txt"});

  // Every file that was there is there as it was: same bytes, same time, same inode. Old blobs
  // stay, since launchers of the previous release may still be fetching them.
  const auto after = look(publish / "blobs");
  for (const auto& [name, seen] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.contains(name));
    EXPECT_TRUE(after.at(name) == seen);
  }
  EXPECT_EQ(after.size(), before.size() + 4);  // three blobs and one index

  // A damaged blob and a missing index are put right; the rest is still untouched.
  const auto bigFile =
      std::find_if(second->manifest.Install.Files.begin(), second->manifest.Install.Files.end(),
                   [](const manifest::File& f) { return f.Path == "data/big.pck"; });
  const auto small = second->manifest.Install.Files.front();
  std::string damaged = ReadText(publish / "blobs" / blobName(small.SHA256));
  damaged[0] ^= 1;
  WriteText(publish / "blobs" / blobName(small.SHA256), damaged);
  fs::remove(publish / "blobs" / (blobName(bigFile->SHA256) + ".chunks"));
  ageBlobs();
  const auto aged = look(publish / "blobs");
  auto third = BuildRelease(options());
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->summary.newBlobs, 1);
  EXPECT_EQ(third->summary.newIndexes, 1);
  EXPECT_TRUE(third->summary.added.empty() && third->summary.changed.empty() &&
              third->summary.removed.empty());
  const auto mended = look(publish / "blobs");
  for (const auto& [name, seen] : aged) {
    SCOPED_TRACE(name);
    if (name == blobName(small.SHA256)) {
      EXPECT_NE(mended.at(name).bytes, seen.bytes);
    } else {
      EXPECT_TRUE(mended.at(name) == seen);
    }
  }
  EXPECT_EQ(mended.at(blobName(small.SHA256)).bytes, "MZ pretend game");
  EXPECT_TRUE(mended.contains(blobName(bigFile->SHA256) + ".chunks"));
}

TEST_F(RebuildTest, ADryRunWritesNothingAndSaysWhatABuildWould) {
  ASSERT_TRUE(BuildRelease(options()));
  WriteText(publish / "manifest.json.sig", "a signature of the first build");
  WriteText(game / "data/f01.txt", "changed");
  const auto before = look(publish);
  BuildOptions b = options();
  b.dryRun = true;
  auto dry = BuildRelease(b);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(dry->summary.newBlobs, 1);
  EXPECT_EQ(dry->summary.unchangedBlobs, 42);
  EXPECT_EQ(dry->summary.changed, std::vector<std::string>{"data/f01.txt"});
  EXPECT_TRUE(look(publish) == before) << "a dry run changes nothing in the publish folder";

  // Into a folder that does not exist yet: still nothing.
  b.outDir = dir / "fresh";
  dry = BuildRelease(b);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(dry->summary.newBlobs, 43);
  EXPECT_EQ(dry->summary.newIndexes, 2);
  EXPECT_FALSE(fs::exists(dir / "fresh"));

  // The summary a pipeline reads.
  const Json doc = Json::parse(SummaryJson(*dry));
  EXPECT_EQ(doc["dry_run"], true);
  EXPECT_EQ(doc["blobs"]["new"], 43);
  EXPECT_EQ(doc["blobs"]["unchanged"], 0);
  EXPECT_EQ(doc["chunk_indexes"]["new"], 2);
  EXPECT_EQ(doc["previous_manifest"], false);
  EXPECT_EQ(doc["manifest_bytes"], dry->summary.manifestBytes);
  EXPECT_EQ(doc["manifest_limit"], 4194304);
  const std::string text = SummaryText(*dry);
  EXPECT_NE(text.find("would write"), std::string::npos) << text;
  EXPECT_NE(text.find("blobs: 43 new ("), std::string::npos) << text;
}

// A manifest in the publish folder that does not read is no reason to stop: it is replaced, and
// the summary, which cannot compare with it, says so.
TEST_F(RebuildTest, AnUnreadablePreviousManifestIsWarnedAbout) {
  WriteText(publish / "manifest.json", "{ not a manifest");
  auto built = BuildRelease(options());
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_FALSE(built->summary.hadPrevious);
  const std::string want =
      fmt::format("the manifest already in {} cannot be read (manifest is not valid JSON: ",
                  Quote(publish.string()));
  const auto warning = std::find_if(built->warnings.begin(), built->warnings.end(),
                                    [&](const std::string& w) { return w.starts_with(want); });
  ASSERT_NE(warning, built->warnings.end()) << fmt::format("{}", fmt::join(built->warnings, "; "));
  EXPECT_TRUE(warning->ends_with("); every file counts as added")) << *warning;
  EXPECT_EQ(built->summary.added.size(), 43u);
}

}  // namespace
}  // namespace tl::release
