#include "chunk/index.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/noise.hpp"

namespace tl::chunk {
namespace {

Index indexOf(std::string_view data) {
  Index index{kDefaultParams, static_cast<int64_t>(data.size()), {}};
  Chunker c;
  const Chunker::Sink keep = [&](const Chunk& ch) { index.Chunks.push_back(ch); };
  c.Feed(data, keep);
  c.Finish(keep);
  return index;
}

void putLE(std::string& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// After a change, the checksum is made right again, so that what is tested is the change.
void reseal(std::string& b) {
  const ChunkId id = IdOf(std::string_view(b).substr(0, b.size() - 16));
  putLE(b, b.size() - 16, id.Lo, 8);
  putLE(b, b.size() - 8, id.Hi, 8);
}

TEST(ChunkIndexTest, AnIndexReadsBackAsWritten) {
  for (size_t size : {size_t{0}, size_t{1000}, size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    const std::string data = test::NoiseBytes(size, 11);
    const Index index = indexOf(data);
    const std::string bytes = EncodeIndex(index);
    EXPECT_EQ(bytes.size(), 56 + 20 * index.Chunks.size());
    auto back = DecodeIndex(bytes, static_cast<int64_t>(size));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->Chunking, kDefaultParams);
    EXPECT_EQ(back->FileSize, static_cast<int64_t>(size));
    EXPECT_EQ(back->Chunks, index.Chunks);
  }
}

TEST(ChunkIndexTest, AnIndexCostsAFractionOfAPerCentOfItsBlob) {
  const std::string data = test::NoiseBytes(16 << 20, 12);
  const std::string bytes = EncodeIndex(indexOf(data));
  EXPECT_LT(static_cast<double>(bytes.size()), 0.001 * static_cast<double>(data.size()));
  EXPECT_LE(static_cast<int64_t>(bytes.size()), MaxIndexBytes(static_cast<int64_t>(data.size())));
}

TEST(ChunkIndexTest, EveryMalformedIndexIsRefusedWithItsReason) {
  // Three chunks: 20,000, 30,000 and 10,000 bytes of a 60,000-byte file.
  const int64_t size = 60000;
  Index good{kDefaultParams, size, {}};
  for (uint32_t len : {20000u, 30000u, 10000u}) {
    const int64_t at =
        good.Chunks.empty() ? 0 : good.Chunks.back().Offset + good.Chunks.back().Length;
    good.Chunks.push_back(
        {at, len, {static_cast<uint64_t>(at) * 3 + 1, static_cast<uint64_t>(at) * 5 + 2}});
  }
  const std::string valid = EncodeIndex(good);
  ASSERT_TRUE(DecodeIndex(valid, size));
  const size_t entry0 = 40, entry2 = 80, trailer = valid.size() - 16;

  const struct {
    const char* name;
    std::function<void(std::string&)> change;
    int64_t fileSize;
    std::string error;
  } cases[] = {
      {"longer than a file of its size can need",
       [](std::string& b) { b.resize(static_cast<size_t>(MaxIndexBytes(60000)) + 1); }, size,
       "chunk index: 357 B, more than the 356 B that a file of 60000 B can need"},
      {"empty", [](std::string& b) { b.clear(); }, size,
       "chunk index: 0 B, too short for its header"},
      {"cut inside the header", [](std::string& b) { b.resize(55); }, size,
       "chunk index: 55 B, too short for its header"},
      {"another magic", [](std::string& b) { b[0] = 'X'; }, size, "chunk index: not a chunk index"},
      {"a later version", [](std::string& b) { putLE(b, 4, 2, 2); }, size,
       "chunk index: format version 2, this launcher reads version 1"},
      {"flags set", [](std::string& b) { putLE(b, 6, 1, 2); }, size,
       "chunk index: reserved fields are set"},
      {"reserved word set", [](std::string& b) { putLE(b, 20, 7, 4); }, size,
       "chunk index: reserved fields are set"},
      {"avg not a power of two", [](std::string& b) { putLE(b, 12, 65535, 4); }, size,
       "chunk index: chunk sizes 16384/65535/262144 B are not ones this launcher chunks with"},
      {"min below the floor", [](std::string& b) { putLE(b, 8, 1024, 4); }, size,
       "chunk index: chunk sizes 1024/65536/262144 B are not ones this launcher chunks with"},
      {"max beyond what the chunker takes", [](std::string& b) { putLE(b, 16, 8 << 20, 4); }, size,
       "chunk index: chunk sizes 16384/65536/8388608 B are not ones this launcher chunks with"},
      {"another file's size", [](std::string&) {}, size + 1,
       "chunk index: it describes a file of 60000 B, not of 60001 B"},
      {"a size from another field", [](std::string& b) { putLE(b, 24, 59999, 8); }, size,
       "chunk index: it describes a file of 59999 B, not of 60000 B"},
      {"more chunks than the file can have", [](std::string& b) { putLE(b, 32, 5, 8); }, size,
       "chunk index: it lists 5 chunks, more than the 4 a file of 60000 B can have"},
      {"a count too large for any length", [](std::string& b) { putLE(b, 32, ~uint64_t{0}, 8); },
       size,
       "chunk index: it lists 18446744073709551615 chunks, more than the 4 a file of 60000 B "
       "can have"},
      {"fewer chunks than it holds", [](std::string& b) { putLE(b, 32, 2, 8); }, size,
       "chunk index: it lists 2 chunks, which take 96 B, but holds 116 B"},
      {"a byte cut off", [](std::string& b) { b.pop_back(); }, size,
       "chunk index: it lists 3 chunks, which take 116 B, but holds 115 B"},
      {"a byte added", [](std::string& b) { b.push_back('\0'); }, size,
       "chunk index: it lists 3 chunks, which take 116 B, but holds 117 B"},
      {"a changed chunk id", [=](std::string& b) { b[entry0 + 4] ^= 1; }, size,
       "chunk index: its checksum does not match: it is damaged"},
      {"a changed checksum", [=](std::string& b) { b[trailer] ^= 1; }, size,
       "chunk index: its checksum does not match: it is damaged"},
      {"an empty chunk",
       [=](std::string& b) {
         putLE(b, entry2, 0, 4);
         reseal(b);
       },
       size, "chunk index: chunk 2 is 0 B, outside 1..262144 B"},
      {"a chunk under the minimum before the last",
       [=](std::string& b) {
         putLE(b, entry0, 1000, 4);
         reseal(b);
       },
       size, "chunk index: chunk 0 is 1000 B, outside 16384..262144 B"},
      {"a chunk over the maximum",
       [=](std::string& b) {
         putLE(b, entry0, 262145, 4);
         reseal(b);
       },
       size, "chunk index: chunk 0 is 262145 B, outside 16384..262144 B"},
      {"chunks beyond the file's end",
       [=](std::string& b) {
         putLE(b, entry2, 10001, 4);
         reseal(b);
       },
       size, "chunk index: its chunks add up to more than the file's 60000 B"},
      {"chunks short of the file's end",
       [=](std::string& b) {
         putLE(b, entry2, 9999, 4);
         reseal(b);
       },
       size, "chunk index: its chunks add up to 59999 B, not to the file's 60000 B"},
      {"a negative size", [](std::string&) {}, -1, "chunk index: the file's size -1 B is negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = valid;
    c.change(bytes);
    auto got = DecodeIndex(bytes, c.fileSize);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(ChunkIndexTest, TheBoundGrowsWithTheFileUpToAFixedCap) {
  EXPECT_EQ(MaxIndexBytes(0), 56 + 20);
  EXPECT_EQ(MaxIndexBytes(4096 * 10), 56 + 20 * 11);
  EXPECT_LT(static_cast<double>(MaxIndexBytes(int64_t{1} << 30)), 0.005 * (1 << 30));
  EXPECT_EQ(MaxIndexBytes(int64_t{1} << 50), kIndexMaxBytes);
}

}  // namespace
}  // namespace tl::chunk
