// The chunk index: the side object published beside a large blob, listing its content-defined
// chunks in order so that a launcher holding an older copy of the file fetches only the chunks it
// lacks. Binary, little-endian, in two parts: the head, which a launcher reads whole, and the fine
// chunks, of which it asks by range only for those of the chunks it lacks.
//
//   offset  size  field
//        0     4  magic "TLCX"
//        4     2  format version, 2
//        6     2  flags, 0
//        8    12  chunk sizes: min, avg, max (uint32 each)
//       20    12  fine chunk sizes: min, avg, max (uint32 each)
//       32     8  the blob's size (uint64)
//       40     8  the number of chunks, n (uint64)
//       48     8  the number of fine chunks, m (uint64)
//       56  22*n  per chunk in file order: length (uint32), number of its fine chunks (uint16),
//                 XXH3-128 (low 64 bits, high 64 bits)
//   56+22n    16  XXH3-128 of every byte before it: the end of the head
//   72+22n  10*m  per fine chunk in file order: length (uint16), XXH3-64
//
// About 22 bytes per chunk of some 64 KiB and 10 per fine chunk of some 2 KiB: a head of 0.03 %
// of the blob and 0.4 % in all. The fine part has no checksum of its own, since it is read in
// pieces: a chunk put together from fine chunks is checked against its XXH3-128 before it is
// kept. The reader takes whatever a server sends as hostile: it is bounded by the size the
// manifest lists, must describe a file of exactly that size, and every way it can be malformed is
// refused with a text of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "chunk/chunker.hpp"

namespace tl::chunk {

// Blobs of at least this size have an index; below it a whole file is one request anyway.
inline constexpr int64_t kIndexFromBytes = 1 << 20;
// The index of a blob lies at the blob's address followed by this.
inline constexpr std::string_view kIndexSuffix = ".chunks";
inline constexpr uint16_t kIndexVersion = 2;
// The smallest minimum sizes an index may declare, which bound its head to 0.5 % of its file and
// the whole of it to 2 %, and the most bytes any index may have, which bounds the memory a reader
// spends.
inline constexpr uint32_t kIndexMinChunkFloor = 4 << 10;
inline constexpr uint32_t kIndexMinFineFloor = 512;
inline constexpr int64_t kIndexMaxBytes = 64 << 20;
// The header's bytes: enough to learn how long the head is.
inline constexpr size_t kIndexHeaderBytes = 56;
inline constexpr size_t kIndexFineEntryBytes = 10;

struct Index {
  chunk::Chunking Chunking;
  int64_t FileSize = 0;
  std::vector<Chunk> Chunks;  // in file order, each Offset the sum of the lengths before it
  // Every fine chunk in file order; empty when only the head was read.
  std::vector<FineChunk> Fine;
  uint64_t FineCount = 0;  // as the header lists them
};

// The index of a file from its chunks and fine chunks.
std::string EncodeIndex(const Index& index);

// The bytes of the head of an index that lists n chunks.
int64_t IndexHeadBytes(uint64_t n);
// The most bytes the head of an index of a file of fileSize can have, and the whole index.
int64_t MaxIndexHeadBytes(int64_t fileSize);
int64_t MaxIndexBytes(int64_t fileSize);
// The bytes of the head an index of fileSize declares in its first kIndexHeaderBytes bytes, which
// bytes must hold, checked against that bound.
[[nodiscard]] Result<int64_t> IndexHeadBytesOf(std::string_view header, int64_t fileSize);

// Reads the head of an index that must describe a file of fileSize bytes; bytes may go on beyond
// the head into the fine part, which is not read.
[[nodiscard]] Result<Index> DecodeIndexHead(std::string_view bytes, int64_t fileSize);

// Where the fine entries of the chunks first .. last-1 of an index lie in it: [begin, end).
std::pair<int64_t, int64_t> FineEntriesOf(const Index& head, size_t first, size_t last);
// The fine chunks of the chunks first .. last-1 from their entries, as FineEntriesOf placed them;
// refused unless they tile those chunks within the fine sizes.
[[nodiscard]] Result<std::vector<FineChunk>> DecodeFine(const Index& head, size_t first,
                                                        size_t last, std::string_view entries);

// Reads a whole index, head and fine part, that must describe a file of fileSize bytes.
[[nodiscard]] Result<Index> DecodeIndex(std::string_view bytes, int64_t fileSize);

}  // namespace tl::chunk
