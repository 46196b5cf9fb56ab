/*
 * Checks that the chunker cuts a byte stream into coarse chunks made of whole fine chunks, and
 * that the cuts follow the bytes and not the way they arrive. bothOf feeds data piece by piece and
 * gathers both levels through one sink; expectWellFormed then walks the two lists side by side
 * against the source bytes. On these rest the comparisons of piece sizes, of edited copies and of
 * a file read from disk. The last tests hold the rules for the parameters and cut nothing.
 */
#include "chunk/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "support/noise.hpp"
#include "support/testsupport.hpp"

namespace tl::chunk {
namespace {

using test::NoiseBytes;

// The fine list is flat and has no link to the coarse one: which fine chunks belong to a chunk
// follows only from counting FineCount off in order, so both lists must keep the sink's order.
struct Chunks {
  std::vector<Chunk> coarse;
  std::vector<FineChunk> fine;
};

// piece must be above zero, or the loop would not advance. Empty data skips the loop, so only
// Finish runs and must then emit nothing; otherwise it emits the tail that no cut has closed.
Chunks bothOf(std::string_view data, size_t piece = 1 << 20, const Chunking& c = kDefaultChunking) {
  Chunks out;
  Chunker chunker(c);
  const Chunker::Sink keep = [&](const Chunk& ch, std::span<const FineChunk> fine) {
    out.coarse.push_back(ch);
    out.fine.insert(out.fine.end(), fine.begin(), fine.end());
  };
  for (size_t at = 0; at < data.size(); at += piece) {
    chunker.Feed(data.substr(at, std::min(piece, data.size() - at)), keep);
  }
  chunker.Finish(keep);
  return out;
}

// Every chunk lies where the one before ended, has the id of its bytes and the sizes the
// parameters allow; together they are the whole of data. The same holds for the fine chunks, and
// each chunk is made of whole fine chunks, as many as it says.
void expectWellFormed(const Chunks& chunks, std::string_view data,
                      const Chunking& p = kDefaultChunking) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. Both counters run
  // through the whole stream and are not reset for each chunk.
  int64_t at = 0;
  size_t fine = 0;
  for (size_t i = 0; i < chunks.coarse.size(); ++i) {
    const Chunk& c = chunks.coarse[i];
    ASSERT_EQ(c.Offset, at) << "chunk " << i;
    ASSERT_LE(c.Length, p.Coarse.Max) << "chunk " << i;
    ASSERT_GT(c.Length, 0u) << "chunk " << i;
    if (i + 1 < chunks.coarse.size()) {
      ASSERT_GE(c.Length, p.Coarse.Min) << "chunk " << i;
    }
    ASSERT_EQ(c.Id, IdOf(data.substr(static_cast<size_t>(c.Offset), c.Length))) << "chunk " << i;
    int64_t inner = c.Offset;
    for (uint32_t k = 0; k < c.FineCount; ++k, ++fine) {
      ASSERT_LT(fine, chunks.fine.size());
      const FineChunk& f = chunks.fine[fine];
      ASSERT_EQ(f.Offset, inner) << "fine chunk " << fine;
      ASSERT_GT(f.Length, 0u);
      ASSERT_LE(f.Length, p.Fine.Max);
      // Only the last fine chunk of the whole stream may be short, not the last of each chunk: a
      // coarse cut has to fall on a regular fine cut.
      if (fine + 1 < chunks.fine.size()) {
        ASSERT_GE(f.Length, p.Fine.Min) << "fine chunk " << fine;
      }
      ASSERT_EQ(f.Id, FineIdOf(data.substr(static_cast<size_t>(f.Offset), f.Length)));
      inner += f.Length;
    }
    ASSERT_EQ(inner, c.Offset + c.Length) << "chunk " << i << " is not made of its fine chunks";
    at += c.Length;
  }
  // The loop checks only the fine chunks it reaches; this catches surplus ones that no coarse
  // chunk counts.
  EXPECT_EQ(fine, chunks.fine.size());
  EXPECT_EQ(at, static_cast<int64_t>(data.size()));
}

TEST(ChunkerTest, EmptyAndTinyInputsAreWholeChunks) {
  // No bytes give no chunk, rather than one empty chunk. At Coarse.Min + 1 bytes, a cut forced at
  // the minimum would show as a second chunk of one byte.
  const struct {
    size_t size;
    size_t chunks;
  } cases[] = {
      {0, 0},
      {1, 1},
      {63, 1},
      {64, 1},
      {kDefaultChunking.Fine.Min + 1, 1},
      {kDefaultChunking.Coarse.Min - 1, 1},
      {kDefaultChunking.Coarse.Min, 1},
      {kDefaultChunking.Coarse.Min + 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = NoiseBytes(c.size, 1);
    const auto chunks = bothOf(data);
    ASSERT_EQ(chunks.coarse.size(), c.chunks);
    expectWellFormed(chunks, data);
  }
}

TEST(ChunkerTest, SizesStayWithinTheBoundsAndNearTheAverage) {
  const Chunking small{.Coarse = {.Min = 4096, .Avg = 8192, .Max = 32768},
                       .Fine = {.Min = 256, .Avg = 512, .Max = 2048}};
  const struct {
    const char* name;
    std::string data;
    Chunking p;
  } cases[] = {
      {"noise", NoiseBytes(8 << 20, 2), kDefaultChunking},
      {"noise, small sizes", NoiseBytes(1 << 20, 3), small},
      // A run of one byte value never satisfies the cut test, or satisfies it everywhere.
      {"zeros", std::string(3 << 20, '\0'), kDefaultChunking},
      {"ones", std::string(1 << 20, '\xff'), small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = bothOf(c.data, 1 << 20, c.p);
    expectWellFormed(chunks, c.data, c.p);
    if (std::string_view(c.name).starts_with("noise")) {
      const auto size = static_cast<double>(c.data.size());
      const double avg = size / static_cast<double>(chunks.coarse.size());
      // At the default average of 65536 B, 8 MiB would be 128 chunks. The limits of 49152 and
      // 98304 B let the count lie between 86 and 170.
      EXPECT_GT(avg, 0.75 * c.p.Coarse.Avg);
      EXPECT_LT(avg, 1.5 * c.p.Coarse.Avg);
      const double fineAvg = size / static_cast<double>(chunks.fine.size());
      EXPECT_GT(fineAvg, 0.75 * c.p.Fine.Avg);
      EXPECT_LT(fineAvg, 1.5 * c.p.Fine.Avg);
    }
  }
}

TEST(ChunkerTest, PiecesOfAnySizeGiveTheSameChunks) {
  const std::string data = NoiseBytes(3 << 20, 4);
  const auto whole = bothOf(data, data.size());
  // One byte a call puts a piece end at every possible cut, and 7 or 1 MiB + 3 put them at uneven
  // places, so whatever the chunker keeps between Feed calls must carry over intact.
  for (size_t piece :
       {size_t{1}, size_t{7}, size_t{4096}, size_t{256 << 10}, size_t{(1 << 20) + 3}}) {
    SCOPED_TRACE(piece);
    const auto pieces = bothOf(data, piece);
    EXPECT_EQ(pieces.coarse, whole.coarse);
    EXPECT_EQ(pieces.fine, whole.fine);
  }
}

TEST(ChunkerTest, AnEditChangesOnlyTheChunksAroundIt) {
  const std::string old = NoiseBytes(4 << 20, 5);
  const auto oldBoth = bothOf(old);
  const auto& before = oldBoth.coarse;
  std::unordered_set<ChunkId, ChunkIdHash> oldIds;
  for (const Chunk& c : before) oldIds.insert(c.Id);
  std::unordered_set<uint64_t> oldFine;
  for (const FineChunk& f : oldBoth.fine) oldFine.insert(f.Id);

  struct Edit {
    const char* name;
    size_t offset;
    size_t remove;
    size_t insert;
  };
  // At no more than 256 KiB a chunk, 4 MiB give at least 16 chunks, so before[7] exists. Smaller
  // data or a larger Coarse.Max could break this indexing.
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
    // Two bytes give 0 to 65535 and old.size() >> 16 is 64, so the offset is at most 4194240. The
    // longest deletion drawn below, 36 B, still ends inside the 4194304 B.
    const size_t at =
        (static_cast<uint8_t>(where[2 * i]) << 8 | static_cast<uint8_t>(where[2 * i + 1])) *
        (old.size() >> 16);
    edits.push_back({"insert at a drawn offset", at, 0, 1 + i * 3});
    edits.push_back({"delete at a drawn offset", at, 1 + i * 5, 0});
  }

  size_t allNew = 0;
  for (const Edit& e : edits) {
    SCOPED_TRACE(::testing::Message() << e.name << " @" << e.offset);
    // The seed starts at 7 and moves with the offset, so the inserted noise is never drawn with
    // the seed 5 of old. The clamp keeps substr from throwing if a removal reaches past the end.
    const std::string edited = old.substr(0, e.offset) + NoiseBytes(e.insert, 7 + e.offset) +
                               old.substr(std::min(old.size(), e.offset + e.remove));
    const auto afterBoth = bothOf(edited);
    expectWellFormed(afterBoth, edited);
    const auto& after = afterBoth.coarse;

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
      // A chunk wholly inside the inserted bytes is bound to be new, so it counts towards newBytes
      // but not towards newChunks.
      const bool insideInsert = c.Offset >= static_cast<int64_t>(e.offset) &&
                                c.Offset + c.Length <= static_cast<int64_t>(e.offset + e.insert);
      if (!insideInsert) ++newChunks;
    }
    EXPECT_LE(newChunks, 8u);
    EXPECT_LE(newBytes, static_cast<int64_t>(e.insert) + 8 * kDefaultChunking.Coarse.Max);
    // Among the fine chunks an edit costs a few KiB beside what it inserted.
    int64_t newFine = 0;
    for (const FineChunk& f : afterBoth.fine) {
      if (!oldFine.contains(f.Id)) newFine += f.Length;
    }
    EXPECT_LE(newFine, static_cast<int64_t>(e.insert) + 3 * kDefaultChunking.Fine.Max);
    // The last 1 MiB spans at least four chunks, which leaves room for the cuts to fall back in
    // step; an edit nearer the end may change the last chunk. Only ids are compared, because
    // insertions and deletions shift the offsets.
    if (e.offset + e.remove + (1 << 20) < old.size()) {
      EXPECT_EQ(after.back().Id, before.back().Id) << "the chunks far after an edit are the same";
    }
    allNew += newChunks;
  }
  // With 11 listed edits and 16 drawn ones the total may reach 54. A single edit may cost up to 8
  // new chunks, but the average must stay within 2.
  EXPECT_LE(allNew, 2 * edits.size()) << "edits resynchronise with the next cut point";
}

TEST(ChunkerTest, ChunkFileReadsAFileAsTheStreamIs) {
  test::TempDir dir;
  const std::string data = NoiseBytes((5 << 20) + 12345, 8);
  test::WriteText(dir / "pack", data);
  int64_t lastProgress = 0;
  Chunks chunks;
  auto st = ChunkFile(
      dir / "pack", kDefaultChunking,
      [&](const Chunk& c, std::span<const FineChunk> fine) {
        chunks.coarse.push_back(c);
        chunks.fine.insert(chunks.fine.end(), fine.begin(), fine.end());
      },
      {}, [&](int64_t n) { lastProgress = n; });
  ASSERT_TRUE(st) << st.error().message();
  const auto stream = bothOf(data);
  EXPECT_EQ(chunks.coarse, stream.coarse);
  EXPECT_EQ(chunks.fine, stream.fine);
  EXPECT_EQ(lastProgress, static_cast<int64_t>(data.size()));
  EXPECT_EQ(ChunksOfFile(dir / "pack").value(), stream.coarse);

  auto missing = ChunksOfFile(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("absent"), std::string::npos);

  // The stop is requested before the call and the file exists, so the error must come from the
  // token. A cancelled run may not pass for a short success.
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = ChunkFile(
      dir / "pack", kDefaultChunking, [](const Chunk&, std::span<const FineChunk>) {},
      stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), ErrCancelled));
}

TEST(ChunkerTest, ParamsOutsideTheRulesAreRefused) {
  const struct {
    Params p;
    bool ok;
  } cases[] = {
      {kDefaultChunking.Coarse, true},
      {kDefaultChunking.Fine, true},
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

TEST(ChunkerTest, FineSizesMustFitInsideTheChunkSizes) {
  const Params coarse = kDefaultChunking.Coarse;
  // In the 16-fold case 65536 / 8192 is only 8. In the case without room, a chunk would have to
  // end between 60000 and 80000 B, a span of 20000 B, which a single fine chunk of up to 32768 B
  // can step over.
  const struct {
    const char* name;
    Chunking c;
    bool ok;
  } cases[] = {
      {"the default", kDefaultChunking, true},
      {"a fine level itself invalid", {coarse, {.Min = 100, .Avg = 2048, .Max = 16384}}, false},
      {"a fine max over 32 KiB", {coarse, {.Min = 1024, .Avg = 2048, .Max = 40000}}, false},
      {"a fine avg less than 16 times smaller",
       {coarse, {.Min = 1024, .Avg = 8192, .Max = 16384}},
       false},
      {"no room for a chunk to end at a fine cut",
       {{.Min = 60000, .Avg = 65536, .Max = 80000}, {.Min = 1024, .Avg = 2048, .Max = 32768}},
       false},
      {"a coarse level invalid",
       {{.Min = 16384, .Avg = 65535, .Max = 262144}, kDefaultChunking.Fine},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidChunking(c.c).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace tl::chunk
