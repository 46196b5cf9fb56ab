/*
 * Checks the byte format of a chunk index: what is encoded decodes to the same index, the head can
 * be read without the fine entries, and damaged or inconsistent bytes are refused with an exact
 * message. indexOf builds real indexes from noise for the round trip and the size limits. The
 * refusal test builds a small index by hand, patches single fields with putLE and renews the
 * checksum where the change itself is to be judged. The last test holds the upper bounds that a
 * file's size puts on its index.
 */
#include "chunk/index.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/noise.hpp"

namespace tl::chunk {
namespace {

// FineCount is set only after Finish, since the tail may still add fine chunks. It is kept apart
// from Fine because an index decoded from its head alone knows the count while Fine stays empty.
Index indexOf(std::string_view data) {
  Index index{kDefaultChunking, static_cast<int64_t>(data.size()), {}, {}, 0};
  Chunker c;
  const Chunker::Sink keep = [&](const Chunk& ch, std::span<const FineChunk> fine) {
    index.Chunks.push_back(ch);
    index.Fine.insert(index.Fine.end(), fine.begin(), fine.end());
  };
  c.Feed(data, keep);
  c.Finish(keep);
  index.FineCount = index.Fine.size();
  return index;
}

// Overwrites in place, lowest byte first, and does not grow the string, so at + bytes must lie
// within it. The value 3 in 2 bytes becomes 03 00.
void putLE(std::string& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

TEST(ChunkIndexTest, AnIndexReadsBackAsWritten) {
  // The sizes stand for no chunk at all, one chunk shorter than even the fine minimum, and at
  // least 12 chunks, as 3 MiB hold 12 of the maximum 256 KiB.
  for (size_t size : {size_t{0}, size_t{1000}, size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    const std::string data = test::NoiseBytes(size, 11);
    const Index index = indexOf(data);
    const std::string bytes = EncodeIndex(index);
    const int64_t head = IndexHeadBytes(index.Chunks.size());
    // The 72 fixed bytes are a 56-byte header and a 16-byte checksum, which stands after the
    // 22-byte chunk entries. An index of an empty file is just these 72 bytes.
    EXPECT_EQ(head, 72 + 22 * std::ssize(index.Chunks));
    EXPECT_EQ(std::ssize(bytes), head + 10 * std::ssize(index.Fine));
    auto back = DecodeIndex(bytes, static_cast<int64_t>(size));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Chunking, kDefaultChunking);
    EXPECT_EQ(back->FileSize, static_cast<int64_t>(size));
    EXPECT_EQ(back->Chunks, index.Chunks);
    EXPECT_EQ(back->Fine, index.Fine);

    // The head alone, or with some of the fine part after it, reads as the head.
    EXPECT_EQ(IndexHeadBytesOf(bytes.substr(0, kIndexHeaderBytes), std::ssize(data)).value(), head);
    // The cut at head + 7 ends inside the first 10-byte fine entry, which the head's decoder must
    // not mind. For the empty file the cut lies past the end, and substr clamps it.
    for (size_t cut : {static_cast<size_t>(head), static_cast<size_t>(head) + 7, bytes.size()}) {
      auto h = DecodeIndexHead(bytes.substr(0, cut), static_cast<int64_t>(size));
      ASSERT_TRUE(h) << h.error().message();
      EXPECT_EQ(h->Chunks, index.Chunks);
      EXPECT_TRUE(h->Fine.empty());
      EXPECT_EQ(h->FineCount, index.Fine.size());
      // Any run of chunks finds its fine chunks where FineEntriesOf places them.
      const size_t n = h->Chunks.size();
      // With one chunk the runs are 0..1, 0..1 and 0..0, and with none all three are empty, so
      // empty ranges are decoded too.
      for (const auto& [first, last] : {std::pair<size_t, size_t>{0, n}, {n / 2, n}, {0, n / 3}}) {
        const auto [begin, end] = FineEntriesOf(*h, first, last);
        auto fine = DecodeFine(*h, first, last,
                               std::string_view(bytes).substr(static_cast<size_t>(begin),
                                                              static_cast<size_t>(end - begin)));
        ASSERT_TRUE(fine) << fine.error().message();
        // Fine entries carry no chunk number, so the place of a run is the sum of the fine counts
        // of the chunks ahead of it.
        size_t before = 0;
        for (size_t i = 0; i < first; ++i) before += h->Chunks[i].FineCount;
        EXPECT_EQ(*fine, std::vector<FineChunk>(index.Fine.begin() + static_cast<int64_t>(before),
                                                index.Fine.begin() + static_cast<int64_t>(before) +
                                                    static_cast<int64_t>(fine->size())));
      }
    }
  }
}

TEST(ChunkIndexTest, AnIndexCostsAFractionOfAPerCentOfItsBlob) {
  const std::string data = test::NoiseBytes(16 << 20, 12);
  const Index index = indexOf(data);
  const std::string bytes = EncodeIndex(index);
  const auto size = static_cast<double>(data.size());
  // At the average of 64 KiB, 16 MiB give 256 chunks and a head of 72 + 22 * 256 = 5704 B, under
  // the limit of 8388 B. The limit on the whole, 83886 B, is tight: 8192 fine chunks of exactly
  // 2048 B would take 81920 B beside that head and exceed it.
  EXPECT_LT(static_cast<double>(IndexHeadBytes(index.Chunks.size())), 0.0005 * size);
  EXPECT_LT(static_cast<double>(bytes.size()), 0.005 * size);
  EXPECT_LE(IndexHeadBytes(index.Chunks.size()), MaxIndexHeadBytes(std::ssize(data)));
  EXPECT_LE(std::ssize(bytes), MaxIndexBytes(std::ssize(data)));
}

TEST(ChunkIndexTest, EveryMalformedIndexIsRefusedWithItsReason) {
  // Three chunks of a 60,000-byte file: 20,000 B of two fine chunks, 30,000 B of two and 10,000 B
  // of one.
  const int64_t size = 60000;
  Index good{kDefaultChunking, size, {}, {}, 5};
  int64_t at = 0;
  for (const auto& fines :
       std::vector<std::vector<uint32_t>>{{10000, 10000}, {15000, 15000}, {10000}}) {
    // The ids are made up from the offsets. The decoder sees only the index and not the file, so
    // it has to accept them. The offset is taken here, before the inner loop moves at forward, and
    // the length grows with each fine chunk.
    Chunk c{at,
            0,
            {static_cast<uint64_t>(at) * 3 + 1, static_cast<uint64_t>(at) * 5 + 2},
            static_cast<uint32_t>(fines.size())};
    for (uint32_t len : fines) {
      good.Fine.push_back({at, len, static_cast<uint64_t>(at) * 7 + 3});
      c.Length += len;
      at += len;
    }
    good.Chunks.push_back(c);
  }
  const std::string valid = EncodeIndex(good);
  ASSERT_TRUE(DecodeIndex(valid, size));
  // Three entries of 22 B after the 56-byte header put the checksum at 122, and its 16 B put the
  // fine entries at 138. Five of those at 10 B end at 188. In a chunk entry the length takes 4 B,
  // the fine count 2 B and the id the rest; a fine entry starts with a 2-byte length.
  const size_t entry0 = 56, entry1 = 78, entry2 = 100, trailer = 122, fine0 = 138, fine1 = 148;
  ASSERT_EQ(valid.size(), 188u);
  // After a change to the head, its checksum is made right again, so that what is tested is the
  // change.
  const auto reseal = [](std::string& b) {
    const ChunkId id = IdOf(std::string_view(b).substr(0, trailer));
    putLE(b, trailer, id.Lo, 8);
    putLE(b, trailer + 8, id.Hi, 8);
  };
  // The returned function copies its values, because the arguments are gone by the time a case
  // runs. Fine entries lie behind the checksum and are not covered by it, so a change there needs
  // no resealing.
  const auto set = [&](size_t where, uint64_t v, int bytes) {
    return [=](std::string& b) {
      putLE(b, where, v, bytes);
      if (where < trailer) reseal(b);
    };
  };
  const std::string sizes =
      "chunk index: chunk sizes {} B with fine ones of {} B are not ones this launcher chunks with";
  // The pattern is a string known only at run time, which fmt accepts only through fmt::runtime.
  const auto sizesOf = [&](std::string coarse, std::string fine) {
    return fmt::format(fmt::runtime(sizes), coarse, fine);
  };

  // Each message also fixes the order of the checks, as only the first failure is reported. A fine
  // count of 3 for chunk 1 passes its own check, since 3 * 1024 <= 30000 <= 3 * 16384, and fails
  // only in the sum 2 + 3 + 1 = 6 against the 5 listed. Cases that patch the head without
  // resealing must stop at the checksum.
  const struct {
    const char* name;
    std::function<void(std::string&)> change;
    // The size the caller expects, passed apart from the bytes, so a case can leave the index
    // intact and still ask for another file's size or a negative one.
    int64_t fileSize;
    std::string error;
  } cases[] = {
      {"longer than a file of its size can need",
       [](std::string& b) { b.resize(static_cast<size_t>(MaxIndexBytes(60000)) + 1); }, size,
       "chunk index: 1583 B, more than the 1582 B that a file of 60000 B can need"},
      {"empty", [](std::string& b) { b.clear(); }, size,
       "chunk index: 0 B, too short for its header"},
      {"cut inside the header", [](std::string& b) { b.resize(55); }, size,
       "chunk index: 55 B, too short for its header"},
      {"another magic", [](std::string& b) { b[0] = 'X'; }, size, "chunk index: not a chunk index"},
      {"a later version", set(4, 3, 2), size,
       "chunk index: format version 3, this launcher reads version 2"},
      {"the version before", set(4, 1, 2), size,
       "chunk index: format version 1, this launcher reads version 2"},
      {"flags set", set(6, 1, 2), size, "chunk index: reserved fields are set"},
      {"avg not a power of two", set(12, 65535, 4), size,
       sizesOf("16384/65535/262144", "1024/2048/16384")},
      {"min below the floor", set(8, 1024, 4), size,
       sizesOf("1024/65536/262144", "1024/2048/16384")},
      {"max beyond what the chunker takes", set(16, 8 << 20, 4), size,
       sizesOf("16384/65536/8388608", "1024/2048/16384")},
      {"a fine min below the floor", set(20, 256, 4), size,
       sizesOf("16384/65536/262144", "256/2048/16384")},
      {"fine sizes that do not fit the chunk sizes", set(24, 8192, 4), size,
       sizesOf("16384/65536/262144", "1024/8192/16384")},
      {"another file's size", [](std::string&) {}, size + 1,
       "chunk index: it describes a file of 60000 B, not of 60001 B"},
      {"a size from another field", set(32, 59999, 8), size,
       "chunk index: it describes a file of 59999 B, not of 60000 B"},
      {"more chunks than the file can have", set(40, 5, 8), size,
       "chunk index: it lists 5 chunks, more than the 4 a file of 60000 B can have"},
      {"a count too large for any length", set(40, ~uint64_t{0}, 8), size,
       "chunk index: it lists 18446744073709551615 chunks, more than the 4 a file of 60000 B "
       "can have"},
      {"fewer fine chunks than chunks", set(48, 2, 8), size,
       "chunk index: it lists 2 fine chunks for 3 chunks, outside 3..59"},
      {"more fine chunks than the file can have", set(48, 60, 8), size,
       "chunk index: it lists 60 fine chunks for 3 chunks, outside 3..59"},
      {"fewer chunks than it holds", [](std::string& b) { putLE(b, 40, 2, 8); }, size,
       "chunk index: its checksum does not match: it is damaged"},
      {"its head cut short", [](std::string& b) { b.resize(130); }, size,
       "chunk index: it lists 3 chunks, whose head takes 138 B, but holds 130 B"},
      {"a byte cut off", [](std::string& b) { b.pop_back(); }, size,
       "chunk index: it lists 3 chunks and 5 fine chunks, which take 188 B, but holds 187 B"},
      {"a byte added", [](std::string& b) { b.push_back('\0'); }, size,
       "chunk index: it lists 3 chunks and 5 fine chunks, which take 188 B, but holds 189 B"},
      {"a changed chunk id", [=](std::string& b) { b[entry0 + 6] ^= 1; }, size,
       "chunk index: its checksum does not match: it is damaged"},
      {"a changed checksum", [=](std::string& b) { b[trailer] ^= 1; }, size,
       "chunk index: its checksum does not match: it is damaged"},
      {"an empty chunk", set(entry2, 0, 4), size,
       "chunk index: chunk 2 is 0 B, outside 1..262144 B"},
      {"a chunk under the minimum before the last", set(entry0, 1000, 4), size,
       "chunk index: chunk 0 is 1000 B, outside 16384..262144 B"},
      {"a chunk over the maximum", set(entry0, 262145, 4), size,
       "chunk index: chunk 0 is 262145 B, outside 16384..262144 B"},
      {"chunks beyond the file's end", set(entry2, 10001, 4), size,
       "chunk index: its chunks add up to more than the file's 60000 B"},
      {"chunks short of the file's end", set(entry2, 9999, 4), size,
       "chunk index: its chunks add up to 59999 B, not to the file's 60000 B"},
      {"a chunk of no fine chunks", set(entry1 + 4, 0, 2), size,
       "chunk index: chunk 1 of 30000 B cannot be made of 0 fine chunks"},
      {"a chunk of too few fine chunks for the fine max", set(entry1 + 4, 1, 2), size,
       "chunk index: chunk 1 of 30000 B cannot be made of 1 fine chunks"},
      {"a chunk of too many fine chunks for the fine min", set(entry1 + 4, 40, 2), size,
       "chunk index: chunk 1 of 30000 B cannot be made of 40 fine chunks"},
      {"fine counts that do not add up to the fine chunks listed", set(entry1 + 4, 3, 2), size,
       "chunk index: its chunks are made of 6 fine chunks, but it lists 5"},
      {"an empty fine chunk", set(fine0, 0, 2), size,
       "chunk index: fine chunk 0 of chunk 0 is 0 B, which does not fit it"},
      {"a fine chunk over the fine max", set(fine0, 20000, 2), size,
       "chunk index: fine chunk 0 of chunk 0 is 20000 B, which does not fit it"},
      {"a fine chunk under the fine min", set(fine0, 500, 2), size,
       "chunk index: fine chunk 0 of chunk 0 is 500 B, which does not fit it"},
      {"a fine chunk beyond its chunk", set(fine1, 10001, 2), size,
       "chunk index: fine chunk 1 of chunk 0 is 10001 B, which does not fit it"},
      {"fine chunks short of their chunk", set(fine1, 9000, 2), size,
       "chunk index: the fine chunks of chunk 0 add up to 19000 B, not to its 20000 B"},
      {"a negative size", [](std::string&) {}, -1, "chunk index: the file's size -1 B is negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one change from hiding behind another.
    std::string bytes = valid;
    c.change(bytes);
    auto got = DecodeIndex(bytes, c.fileSize);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }

  // Fine entries read by range must be as many bytes as asked for.
  auto head = DecodeIndexHead(valid, size);
  ASSERT_TRUE(head);
  // Chunk 0 owns the first two entries, 138 to 158, and chunks 1 and 2 own the other three, up to
  // 188. The end is exclusive.
  EXPECT_EQ(FineEntriesOf(*head, 1, 3), (std::pair<int64_t, int64_t>{158, 188}));
  EXPECT_EQ(DecodeFine(*head, 1, 3, std::string_view(valid).substr(158, 29)).error().message(),
            "chunk index: 29 B of fine entries where 30 B were asked for");
}

TEST(ChunkIndexTest, TheBoundGrowsWithTheFileUpToAFixedCap) {
  // Even an empty file is allowed one chunk entry and one fine entry, since the bound rounds the
  // count down and adds one.
  EXPECT_EQ(MaxIndexHeadBytes(0), 56 + 22 + 16);
  EXPECT_EQ(MaxIndexBytes(0), 56 + 22 + 16 + 10);
  // One chunk per 4096 B and one more make 11 for 40960 B. That divisor is below the default
  // minimum of 16384, so the bound is looser than the count check made after the header is read.
  EXPECT_EQ(MaxIndexHeadBytes(4096 * 10), 56 + 22 * 11 + 16);
  EXPECT_LT(static_cast<double>(MaxIndexHeadBytes(int64_t{1} << 30)), 0.006 * (1 << 30));
  EXPECT_LT(static_cast<double>(MaxIndexBytes(int64_t{1} << 30)), 0.03 * (1 << 30));
  // At this size the head alone would pass the cap, so both bounds end at the same value.
  EXPECT_EQ(MaxIndexBytes(int64_t{1} << 50), kIndexMaxBytes);
  EXPECT_EQ(MaxIndexHeadBytes(int64_t{1} << 50), kIndexMaxBytes);
}

}  // namespace
}  // namespace tl::chunk
