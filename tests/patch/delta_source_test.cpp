// A changed pack fetched as a delta against the installed older version, through the whole
// download engine and the fault-injecting server: whatever goes wrong on the way, the part file
// ends byte for byte as the new pack, and no more than the pack and its index is fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.hpp"
#include "chunk/index.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "platform/child.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/noise.hpp"
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using test::Fault;

std::string indexOf(std::string_view data) {
  chunk::Index index{chunk::kDefaultChunking, static_cast<int64_t>(data.size()), {}, {}, 0};
  chunk::Chunker c;
  const chunk::Chunker::Sink keep = [&](const chunk::Chunk& ch,
                                        std::span<const chunk::FineChunk> fine) {
    index.Chunks.push_back(ch);
    index.Fine.insert(index.Fine.end(), fine.begin(), fine.end());
  };
  c.Feed(data, keep);
  c.Finish(keep);
  return chunk::EncodeIndex(index);
}

// The ranges a request asked for, first and last byte: "bytes=a-b,c-d", "bytes=a-" or, with no
// Range, the whole file.
std::vector<std::pair<int64_t, int64_t>> rangesOf(const std::string& range, int64_t size) {
  if (range.empty()) return {{0, size - 1}};
  std::vector<std::pair<int64_t, int64_t>> out;
  const char* p = range.data() + 6;
  const char* end = range.data() + range.size();
  while (p < end) {
    int64_t a = 0, b = size - 1;
    p = std::from_chars(p, end, a).ptr;
    if (p != end && *p == '-') ++p;
    if (p != end && *p != ',') p = std::from_chars(p, end, b).ptr;
    out.emplace_back(a, b);
    if (p != end && *p == ',') ++p;
  }
  return out;
}

int64_t askedFor(const std::string& range, int64_t size) {
  int64_t n = 0;
  for (const auto& [a, b] : rangesOf(range, size)) n += b - a + 1;
  return n;
}

class DeltaTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::FakeDist dist;
  // A 3 MiB pack; the new one has 1,000 bytes inserted at 1 MiB and 4 KiB replaced at 2 MiB.
  const std::string oldPack = test::NoiseBytes(3 << 20, 1);
  const std::string newPack = oldPack.substr(0, 1 << 20) + test::NoiseBytes(1000, 2) +
                              oldPack.substr(1 << 20, 1 << 20) + test::NoiseBytes(4096, 3) +
                              oldPack.substr((2 << 20) + 4096);
  manifest::Manifest m = test::MakeRelease(dist, "1.1", {{"data/game.pck", newPack}});
  const std::string sha = m.Install.Files[0].SHA256.Hex();

  void SetUp() override {
    test::ClearPatchLog();
    test::WriteText(dir / "data/game.pck", oldPack);
    fs::create_directories(TmpPath(dir.path()));
  }
  Status download(std::stop_token stop = {}, Reporter report = nullptr) {
    Syncer s = test::MakeSyncer(dir.path(), m, std::move(report));
    return SyncerTestPeer(s).download(stop, BuildPlan(m, dir.path(), State{}, false));
  }
  std::string part() { return test::ReadText(partPath(dir.path(), sha)); }
  int64_t blobBytesAsked() {
    int64_t n = 0;
    for (const auto& r : dist.requestsFor(sha)) n += askedFor(r.range, std::ssize(newPack));
    return n;
  }
};

TEST_F(DeltaTest, OnlyTheChangedChunksAreFetched) {
  const std::string index = indexOf(newPack);
  dist.addIndex(sha, index);
  ASSERT_TRUE(download());
  EXPECT_EQ(part(), newPack);
  // The index's head, then the fine chunks of the chunks the edits changed, then both edits' bytes
  // in one request.
  const auto indexReqs = dist.requestsFor(sha + ".chunks");
  ASSERT_EQ(indexReqs.size(), 2u);
  EXPECT_TRUE(indexReqs[0].range.starts_with("bytes=0-")) << indexReqs[0].range;
  EXPECT_LT(askedFor(indexReqs[1].range, std::ssize(index)), 2000);
  const auto reqs = dist.requestsFor(sha);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_GE(rangesOf(reqs[0].range, std::ssize(newPack)).size(), 2u) << reqs[0].range;
  // The bytes inserted and replaced and a few KiB around each.
  EXPECT_LT(blobBytesAsked(), 32 << 10);
  EXPECT_EQ(test::PatchLogWith({"data/game.pck", "found in local copies"}).size(), 1u);
}

// Progress keeps counting the bytes the part file holds, copied or fetched; beside it the record
// tells what still comes over the network, from the moment the file's plan is known.
TEST_F(DeltaTest, ProgressTellsWhatStillComesOverTheNetwork) {
  dist.addIndex(sha, indexOf(newPack));
  std::vector<Progress> seen;
  std::mutex mu;
  ASSERT_TRUE(download({}, [&](Progress p) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(p));
  }));
  ASSERT_FALSE(seen.empty());
  const int64_t size = std::ssize(newPack);
  EXPECT_EQ(seen.back().DoneBytes, size);
  EXPECT_EQ(seen.back().TotalBytes, size);
  ASSERT_TRUE(seen.back().Network.has_value());
  EXPECT_EQ(seen.back().Network->FetchBytes, 0);
  const int64_t reused = seen.back().Network->ReusedBytes;
  EXPECT_GT(reused, size - (4 * 256 << 10));
  EXPECT_LE(reused + blobBytesAsked(), size);
  int64_t lastLeft = size;
  for (const Progress& p : seen) {
    if (!p.Network) continue;
    EXPECT_EQ(p.Network->ReusedBytes, reused) << "planned once, before the first copy";
    EXPECT_LE(p.Network->FetchBytes, lastLeft);
    EXPECT_LE(p.DoneBytes + p.Network->FetchBytes, size);
    lastLeft = p.Network->FetchBytes;
  }
}

TEST_F(DeltaTest, AnyFaultOnTheWayEndsWithTheWholeFileAndNoMore) {
  const std::string good = indexOf(newPack);
  std::string damaged = good;
  damaged[60] ^= 1;
  const std::string tooLong(static_cast<size_t>(chunk::MaxIndexBytes(3 << 20)) + 50, 'x');
  const struct {
    const char* name;
    std::optional<std::string> index;  // none: no index on the server
    std::vector<Fault> indexFaults;
    std::vector<Fault> blobFaults;
    bool wholeAtLast;  // the last request asks for the rest of the file, not a range of it
    std::string log;   // in the one line that says what happened
  } cases[] = {
      {"no index",
       std::nullopt,
       {},
       {},
       true,
       "its chunk index: server answered 404 Not Found; fetching it whole"},
      {"a damaged index", damaged, {}, {}, true, "its checksum does not match"},
      {"an index cut short in its head",
       good.substr(0, 100),
       {},
       {},
       true,
       "its chunk index: the server answered the range 100-"},
      {"an index cut short in its fine part",
       good.substr(0, good.size() - 7),
       {},
       {},
       false,
       "fetching the chunks it lacks whole"},
      {"an index of another size", indexOf(oldPack), {}, {}, true, "it describes a file of"},
      {"an index that is not one", std::string(5000, 'x'), {}, {}, true, "not a chunk index"},
      {"an index too long for the file, sent whole",
       tooLong,
       {Fault::IgnoreRange},
       {},
       true,
       "that a file of 3146728 B can need"},
      {"an index sent whole", good, {Fault::IgnoreRange}, {}, false, "found in local copies"},
      {"the index's fine part unavailable",
       good,
       {Fault::None, Fault::ServerError},
       {},
       false,
       "500 Internal Server Error; fetching the chunks it lacks whole"},
      {"a server that ignores ranges",
       good,
       {},
       {Fault::IgnoreRange, Fault::IgnoreRange},
       true,
       "the server ignores ranges; fetching the rest of it whole"},
      {"a wrong Content-Range",
       good,
       {},
       {Fault::WrongRange, Fault::WrongRange},
       true,
       "with \"bytes 0-3146727/3146728\"; fetching the rest of it whole"},
      {"a server that answers the first range alone",
       good,
       {},
       {Fault::FirstRangeOnly},
       false,
       "found in local copies"},
      {"parts framed wrongly",
       good,
       {},
       {Fault::BadParts},
       false,
       "asking for one range a request from here on"},
      {"a range cut midway", good, {}, {Fault::CutMidway}, false, "the transfer ended at"},
      {"a range that fails once",
       good,
       {},
       {Fault::ServerError},
       false,
       "500 Internal Server Error"},
      {"wrong bytes in a range",
       good,
       {},
       {Fault::WrongBytes},
       true,
       "put together from local copies does not match its index; fetching the rest of it whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dist.clearRequests();
    fs::remove_all(TmpPath(dir.path()));
    fs::create_directories(TmpPath(dir.path()));
    if (c.index) {
      dist.addIndex(sha, *c.index);
    } else {
      dist.removeIndex(sha);
    }
    dist.script(sha, c.blobFaults);
    dist.script(sha + ".chunks", c.indexFaults);
    test::ClearPatchLog();
    std::optional<Progress> last;
    std::mutex mu;
    ASSERT_TRUE(download({}, [&](Progress p) {
      std::lock_guard lock(mu);
      last = std::move(p);
    }));
    EXPECT_EQ(part(), newPack);
    EXPECT_EQ(test::PatchLogWith({c.log}).size(), 1u) << c.log;
    // A plan given up leaves nothing announced that did not come.
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->DoneBytes, std::ssize(newPack));
    if (last->Network) {
      EXPECT_EQ(last->Network->FetchBytes, 0);
    }
    const auto reqs = dist.requestsFor(sha);
    ASSERT_FALSE(reqs.empty());
    if (c.wholeAtLast) {
      EXPECT_TRUE(reqs.back().range.empty() || reqs.back().range.ends_with("-"))
          << reqs.back().range;
    }
    // Nothing costs more than the file: wrong bytes are found before they are kept. A server that
    // answers ranges otherwise is left at the head of its answer, so the ranges it was asked for
    // cost nothing received.
    const bool refusedAtHead = !c.blobFaults.empty() && (c.blobFaults[0] == Fault::IgnoreRange ||
                                                         c.blobFaults[0] == Fault::WrongRange);
    EXPECT_LE(blobBytesAsked(), std::ssize(newPack) + (refusedAtHead ? 64 << 10 : 0));
  }
}

TEST_F(DeltaTest, ACancelledDeltaResumesFromWhatItHeld) {
  dist.addIndex(sha, indexOf(newPack));
  dist.script(sha, {Fault::Stall});
  std::stop_source stop;
  // Cancelled once the copies before the stalled range and half of the range are written.
  const fs::path partFile = partPath(dir.path(), sha);
  std::thread canceller([&] {
    test::WaitFor([&] {
      std::error_code ec;
      return !dist.requestsFor(sha).empty() && fs::file_size(partFile, ec) > (1 << 20) && !ec;
    });
    stop.request_stop();
  });
  auto st = download(stop.get_token());
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCancelled));
  const int64_t held = static_cast<int64_t>(fs::file_size(partPath(dir.path(), sha)));
  EXPECT_GT(held, 0);
  EXPECT_EQ(newPack.substr(0, static_cast<size_t>(held)), part());

  dist.clearRequests();
  ASSERT_TRUE(download());
  EXPECT_EQ(part(), newPack);
  for (const auto& r : dist.requestsFor(sha)) {
    for (const auto& [first, last] : rangesOf(r.range, std::ssize(newPack))) {
      EXPECT_GE(first, held) << "held bytes are not fetched again";
    }
  }
}

// The child of the kill test: the same download, in a process of its own, into the folder and
// from the server its parent names. Does nothing when run on its own.
TEST(DeltaChild, DownloadsWhatItsParentNames) {
  const std::string dir = platform::GetEnv("TL_DELTA_CHILD_DIR");
  if (dir.empty()) GTEST_SKIP() << "only run by the kill test";
  manifest::Manifest m;
  m.SchemaVersion = 1;
  m.Version = "1.1";
  m.Install.BlobBase = platform::GetEnv("TL_DELTA_CHILD_BASE");
  const int64_t size = std::stoll(platform::GetEnv("TL_DELTA_CHILD_SIZE"));
  m.Install.Files.push_back(
      {"data/game.pck", size,
       Sha256Digest::FromHex(platform::GetEnv("TL_DELTA_CHILD_SHA")).value_or(Sha256Digest{})});
  m.Install.TotalSize = size;
  Syncer s = test::MakeSyncer(fs::path(dir), m);
  static_cast<void>(SyncerTestPeer(s).download({}, BuildPlan(m, fs::path(dir), State{}, false)));
}

// Killed (SIGKILL) while a range stalls, after chunks were copied and part of a range came: the
// next run keeps every byte the dead one wrote and fetches none of them again.
TEST_F(DeltaTest, AKilledDeltaResumesFromWhatItHeld) {
  dist.addIndex(sha, indexOf(newPack));
  dist.script(sha, {Fault::Stall});
  auto self = platform::ExecutablePath();
  ASSERT_TRUE(self);
  auto pid = platform::SpawnChild(
      {.Exe = *self,
       .Args = {"--gtest_filter=DeltaChild.DownloadsWhatItsParentNames"},
       .Dir = dir.path(),
       .ExtraEnv = {"TL_DELTA_CHILD_DIR=" + PathToUtf8(dir.path()),
                    "TL_DELTA_CHILD_BASE=" + m.Install.BlobBase, "TL_DELTA_CHILD_SHA=" + sha,
                    "TL_DELTA_CHILD_SIZE=" + std::to_string(newPack.size())}});
  ASSERT_TRUE(pid);
  const fs::path partFile = partPath(dir.path(), sha);
  // The stalled range's first half is written once the request is seen and the part file holds
  // more than the copied first MiB.
  const bool stalled = test::WaitFor(
      [&] {
        std::error_code ec;
        return !dist.requestsFor(sha).empty() && fs::file_size(partFile, ec) > (1 << 20) && !ec;
      },
      std::chrono::seconds(30));
  platform::KillChild(*pid);
  auto ended = platform::WaitChild(*pid);
  ASSERT_TRUE(stalled) << "the child never reached the stalled range";
  ASSERT_TRUE(ended);
#ifndef _WIN32
  // Windows ends it with TerminateProcess, which leaves an exit status rather than a signal.
  EXPECT_FALSE(ended->Status.has_value()) << "killed, not ended";
#endif
  const int64_t held = static_cast<int64_t>(fs::file_size(partFile));
  EXPECT_EQ(newPack.substr(0, static_cast<size_t>(held)), part());

  dist.script(sha, {});
  dist.clearRequests();
  ASSERT_TRUE(download());
  EXPECT_EQ(part(), newPack);
  for (const auto& r : dist.requestsFor(sha)) {
    for (const auto& [first, last] : rangesOf(r.range, std::ssize(newPack))) {
      EXPECT_GE(first, held) << "held bytes are not fetched again";
    }
  }
  EXPECT_LE(blobBytesAsked(), std::ssize(newPack) - held);
}

TEST_F(DeltaTest, ARepairUsesTheDamagedFileAsItsSeed) {
  // The installed file is the new pack with 4 KiB damaged in its middle.
  std::string damaged = newPack;
  for (size_t i = 0; i < 4096; ++i) damaged[1500000 + i] ^= 0x5a;
  test::WriteText(dir / "data/game.pck", damaged);
  dist.addIndex(sha, indexOf(newPack));
  ASSERT_TRUE(download());
  EXPECT_EQ(part(), newPack);
  // The damaged 4 KiB and the fine chunks it touched.
  EXPECT_LE(blobBytesAsked(), 32 << 10);
}

}  // namespace
}  // namespace tl::patch
