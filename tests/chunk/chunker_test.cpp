#include "chunk/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "support/noise.hpp"
#include "support/testsupport.hpp"

namespace tl::chunk {
namespace {

using test::NoiseBytes;

std::vector<Chunk> chunksOf(std::string_view data, size_t piece = 1 << 20,
                            const Params& p = kDefaultParams) {
  std::vector<Chunk> out;
  Chunker c(p);
  const Chunker::Sink keep = [&](const Chunk& ch) { out.push_back(ch); };
  for (size_t at = 0; at < data.size(); at += piece) {
    c.Feed(data.substr(at, std::min(piece, data.size() - at)), keep);
  }
  c.Finish(keep);
  return out;
}

// Every chunk lies where the one before ended, has the id of its bytes and the sizes the
// parameters allow; together they are the whole of data.
void expectWellFormed(const std::vector<Chunk>& chunks, std::string_view data,
                      const Params& p = kDefaultParams) {
  int64_t at = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    ASSERT_EQ(c.Offset, at) << "chunk " << i;
    ASSERT_LE(c.Length, p.Max) << "chunk " << i;
    ASSERT_GT(c.Length, 0u) << "chunk " << i;
    if (i + 1 < chunks.size()) {
      ASSERT_GE(c.Length, p.Min) << "chunk " << i;
    }
    ASSERT_EQ(c.Id, IdOf(data.substr(static_cast<size_t>(c.Offset), c.Length))) << "chunk " << i;
    at += c.Length;
  }
  EXPECT_EQ(at, static_cast<int64_t>(data.size()));
}

TEST(ChunkerTest, EmptyAndTinyInputsAreWholeChunks) {
  const struct {
    size_t size;
    size_t chunks;
  } cases[] = {
      {0, 0},
      {1, 1},
      {63, 1},
      {64, 1},
      {kDefaultParams.Min - 1, 1},
      {kDefaultParams.Min, 1},
      {kDefaultParams.Min + 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = NoiseBytes(c.size, 1);
    const auto chunks = chunksOf(data);
    ASSERT_EQ(chunks.size(), c.chunks);
    expectWellFormed(chunks, data);
  }
}

TEST(ChunkerTest, SizesStayWithinTheBoundsAndNearTheAverage) {
  const Params small{.Min = 256, .Avg = 1024, .Max = 4096};
  const struct {
    const char* name;
    std::string data;
    Params p;
  } cases[] = {
      {"noise", NoiseBytes(8 << 20, 2), kDefaultParams},
      {"noise, small sizes", NoiseBytes(1 << 20, 3), small},
      // A run of one byte value never satisfies the cut test, or satisfies it everywhere.
      {"zeros", std::string(3 << 20, '\0'), kDefaultParams},
      {"ones", std::string(1 << 20, '\xff'), small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = chunksOf(c.data, 1 << 20, c.p);
    expectWellFormed(chunks, c.data, c.p);
    if (std::string_view(c.name).starts_with("noise")) {
      const double avg = static_cast<double>(c.data.size()) / static_cast<double>(chunks.size());
      EXPECT_GT(avg, 0.75 * c.p.Avg);
      EXPECT_LT(avg, 1.5 * c.p.Avg);
    }
  }
}

TEST(ChunkerTest, PiecesOfAnySizeGiveTheSameChunks) {
  const std::string data = NoiseBytes(3 << 20, 4);
  const auto whole = chunksOf(data, data.size());
  for (size_t piece :
       {size_t{1}, size_t{7}, size_t{4096}, size_t{256 << 10}, size_t{(1 << 20) + 3}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(chunksOf(data, piece), whole);
  }
}

TEST(ChunkerTest, AnEditChangesOnlyTheChunksAroundIt) {
  const std::string old = NoiseBytes(4 << 20, 5);
  const auto before = chunksOf(old);
  std::unordered_set<ChunkId, ChunkIdHash> oldIds;
  for (const Chunk& c : before) oldIds.insert(c.Id);

  struct Edit {
    const char* name;
    size_t offset;
    size_t remove;
    size_t insert;
  };
  std::vector<Edit> edits = {
      {"insert at the start", 0, 0, 100},
      {"delete at the start", 0, 100, 0},
      {"insert one byte after the first", 1, 0, 1},
      {"insert at a cut point", static_cast<size_t>(before[3].Offset), 0, 5000},
      {"delete across a cut point", static_cast<size_t>(before[5].Offset) - 10, 20, 0},
      {"replace inside a chunk", static_cast<size_t>(before[7].Offset) + 100, 4096, 4096},
      {"insert a large block", 2 << 20, 0, 300 << 10},
      {"delete a large block", 1 << 20, 500 << 10, 0},
      {"insert before the end", old.size() - 10, 0, 50},
      {"append", old.size(), 0, 1000},
      {"cut the end", old.size() - 70000, 70000, 0},
  };
  // And at offsets no one chose.
  const std::string where = NoiseBytes(16, 6);
  for (size_t i = 0; i < 8; ++i) {
    const size_t at =
        (static_cast<uint8_t>(where[2 * i]) << 8 | static_cast<uint8_t>(where[2 * i + 1])) *
        (old.size() >> 16);
    edits.push_back({"insert at a drawn offset", at, 0, 1 + i * 3});
    edits.push_back({"delete at a drawn offset", at, 1 + i * 5, 0});
  }

  size_t allNew = 0;
  for (const Edit& e : edits) {
    SCOPED_TRACE(::testing::Message() << e.name << " @" << e.offset);
    const std::string edited = old.substr(0, e.offset) + NoiseBytes(e.insert, 7 + e.offset) +
                               old.substr(std::min(old.size(), e.offset + e.remove));
    const auto after = chunksOf(edited);
    expectWellFormed(after, edited);

    // A cut point depends only on the bytes before it: every chunk that ends before the edit
    // stays exactly where it was (but the last, which the end of the file cut).
    size_t same = 0;
    while (same + 1 < before.size() &&
           before[same].Offset + before[same].Length <= static_cast<int64_t>(e.offset)) {
      ASSERT_LT(same, after.size());
      EXPECT_EQ(after[same], before[same]);
      ++same;
    }
    // After it the old cut points come back, mostly with the next one: the chunks that are new
    // are the edited one, rarely a few more, and those of the inserted bytes.
    int64_t newBytes = 0;
    size_t newChunks = 0;
    for (const Chunk& c : after) {
      if (oldIds.contains(c.Id)) continue;
      newBytes += c.Length;
      const bool insideInsert = c.Offset >= static_cast<int64_t>(e.offset) &&
                                c.Offset + c.Length <= static_cast<int64_t>(e.offset + e.insert);
      if (!insideInsert) ++newChunks;
    }
    EXPECT_LE(newChunks, 8u);
    EXPECT_LE(newBytes, static_cast<int64_t>(e.insert) + 8 * kDefaultParams.Max);
    if (e.offset + e.remove + (1 << 20) < old.size()) {
      EXPECT_EQ(after.back().Id, before.back().Id) << "the chunks far after an edit are the same";
    }
    allNew += newChunks;
  }
  EXPECT_LE(allNew, 2 * edits.size()) << "edits resynchronise with the next cut point";
}

TEST(ChunkerTest, ChunkFileReadsAFileAsTheStreamIs) {
  test::TempDir dir;
  const std::string data = NoiseBytes((5 << 20) + 12345, 8);
  test::WriteText(dir / "pack", data);
  int64_t lastProgress = 0;
  auto chunks = ChunkFile(dir / "pack", kDefaultParams, {}, [&](int64_t n) { lastProgress = n; });
  ASSERT_TRUE(chunks) << chunks.error().message();
  EXPECT_EQ(*chunks, chunksOf(data));
  EXPECT_EQ(lastProgress, static_cast<int64_t>(data.size()));

  auto missing = ChunkFile(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("absent"), std::string::npos);

  std::stop_source stop;
  stop.request_stop();
  auto cancelled = ChunkFile(dir / "pack", kDefaultParams, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCancelled));
}

TEST(ChunkerTest, ParamsOutsideTheRulesAreRefused) {
  const struct {
    Params p;
    bool ok;
  } cases[] = {
      {kDefaultParams, true},
      {{.Min = 256, .Avg = 512, .Max = 513}, true},
      {{.Min = 255, .Avg = 512, .Max = 1024}, false},       // inside the hash's window
      {{.Min = 16384, .Avg = 16384, .Max = 65536}, false},  // min not below avg
      {{.Min = 16384, .Avg = 65536, .Max = 65536}, false},  // avg not below max
      {{.Min = 16384, .Avg = 65535, .Max = 262144}, false},
      {{.Min = 16384, .Avg = 65536, .Max = (4 << 20) + 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.Min << "/" << c.p.Avg << "/" << c.p.Max);
    EXPECT_EQ(ValidParams(c.p).has_value(), c.ok);
  }
  EXPECT_EQ(ValidParams({.Min = 1, .Avg = 2, .Max = 3}).error().message(),
            "chunk sizes 1/2/3 B are not 256 <= min < avg < max <= 4 MiB with a power of two as "
            "avg");
}

}  // namespace
}  // namespace tl::chunk
