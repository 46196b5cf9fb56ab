// The chunk index: the side object published beside a large blob, listing its content-defined
// chunks in order so that a launcher holding an older copy of the file fetches only the chunks it
// lacks. Binary, little-endian:
//
//   offset  size  field
//        0     4  magic "TLCX"
//        4     2  format version, 1
//        6     2  flags, 0
//        8    12  chunking parameters: min, avg, max (uint32 each)
//       20     4  reserved, 0
//       24     8  the blob's size (uint64)
//       32     8  the number of chunks (uint64)
//       40  20*n  per chunk in file order: length (uint32), XXH3-128 (low 64 bits, high 64 bits)
//   40+20n    16  XXH3-128 of every byte before it
//
// About 20 bytes per 64 KiB chunk: 0.03 % of the blob. The reader takes whatever a server sends
// as hostile: it is bounded by the size the manifest lists, must describe a file of exactly that
// size, and every way it can be malformed is refused with a text of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "chunk/chunker.hpp"

namespace tl::chunk {

// Blobs of at least this size have an index; below it a whole file is one request anyway.
inline constexpr int64_t kIndexFromBytes = 1 << 20;
// The index of a blob lies at the blob's address followed by this.
inline constexpr std::string_view kIndexSuffix = ".chunks";
inline constexpr uint16_t kIndexVersion = 1;
// The smallest minimum chunk size an index may declare, which bounds an index to 0.5 % of its
// file, and the most bytes any index may have, which bounds the memory a reader spends.
inline constexpr uint32_t kIndexMinChunkFloor = 4 << 10;
inline constexpr int64_t kIndexMaxBytes = 64 << 20;

struct Index {
  Params Chunking;
  int64_t FileSize = 0;
  std::vector<Chunk> Chunks;  // in file order, each Offset the sum of the lengths before it
};

// The index of a file from its chunks.
std::string EncodeIndex(const Index& index);

// The most bytes an index of a file of fileSize can hold; a larger one is refused unread.
int64_t MaxIndexBytes(int64_t fileSize);

// Reads an index that must describe a file of fileSize bytes.
[[nodiscard]] Result<Index> DecodeIndex(std::string_view bytes, int64_t fileSize);

}  // namespace tl::chunk
