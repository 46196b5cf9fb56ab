// Writing and reading the chunk index; the reader checks sizes before it reads what they count,
// so no field can make it read past the bytes it was given or allocate more than they describe.
#include "chunk/index.hpp"

#include <algorithm>

namespace tl::chunk {

namespace {

constexpr std::string_view kMagic = "TLCX";
constexpr size_t kHeaderBytes = 40;
constexpr size_t kEntryBytes = 20;
constexpr size_t kTrailerBytes = 16;

void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint64_t get(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return v;
}

void putId(std::string& out, const ChunkId& id) {
  put(out, id.Lo, 8);
  put(out, id.Hi, 8);
}
ChunkId getId(std::string_view in, size_t at) {
  return {get(in, at, 8), get(in, at + 8, 8)};
}

Error bad(std::string_view what) {
  return Errorf("chunk index: {}", what);
}

}  // namespace

std::string EncodeIndex(const Index& index) {
  std::string out;
  out.reserve(kHeaderBytes + index.Chunks.size() * kEntryBytes + kTrailerBytes);
  out.append(kMagic);
  put(out, kIndexVersion, 2);
  put(out, 0, 2);
  put(out, index.Chunking.Min, 4);
  put(out, index.Chunking.Avg, 4);
  put(out, index.Chunking.Max, 4);
  put(out, 0, 4);
  put(out, static_cast<uint64_t>(index.FileSize), 8);
  put(out, index.Chunks.size(), 8);
  for (const Chunk& c : index.Chunks) {
    put(out, c.Length, 4);
    putId(out, c.Id);
  }
  putId(out, IdOf(out));
  return out;
}

int64_t MaxIndexBytes(int64_t fileSize) {
  const int64_t chunks = std::max<int64_t>(fileSize, 0) / kIndexMinChunkFloor + 1;
  return std::min<int64_t>(kIndexMaxBytes,
                           kHeaderBytes + chunks * int64_t{kEntryBytes} + kTrailerBytes);
}

Result<Index> DecodeIndex(std::string_view bytes, int64_t fileSize) {
  if (fileSize < 0) return Fail(bad(fmt::format("the file's size {} B is negative", fileSize)));
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size > MaxIndexBytes(fileSize)) {
    return Fail(bad(fmt::format("{} B, more than the {} B that a file of {} B can need", size,
                                MaxIndexBytes(fileSize), fileSize)));
  }
  if (bytes.size() < kHeaderBytes + kTrailerBytes) {
    return Fail(bad(fmt::format("{} B, too short for its header", size)));
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) return Fail(bad("not a chunk index"));
  if (const auto v = get(bytes, 4, 2); v != kIndexVersion) {
    return Fail(
        bad(fmt::format("format version {}, this launcher reads version {}", v, kIndexVersion)));
  }
  if (get(bytes, 6, 2) != 0 || get(bytes, 20, 4) != 0) {
    return Fail(bad("reserved fields are set"));
  }
  Index index;
  index.Chunking = {static_cast<uint32_t>(get(bytes, 8, 4)),
                    static_cast<uint32_t>(get(bytes, 12, 4)),
                    static_cast<uint32_t>(get(bytes, 16, 4))};
  const Params& p = index.Chunking;
  if (!ValidParams(p) || p.Min < kIndexMinChunkFloor) {
    return Fail(bad(fmt::format("chunk sizes {}/{}/{} B are not ones this launcher chunks with",
                                p.Min, p.Avg, p.Max)));
  }
  if (const uint64_t listed = get(bytes, 24, 8); listed != static_cast<uint64_t>(fileSize)) {
    return Fail(bad(fmt::format("it describes a file of {} B, not of {} B", listed, fileSize)));
  }
  index.FileSize = fileSize;
  // Every chunk but the last is at least Min, so a file has at most this many.
  const uint64_t count = get(bytes, 32, 8);
  const uint64_t most = static_cast<uint64_t>(fileSize) / p.Min + 1;
  if (count > most) {
    return Fail(bad(fmt::format("it lists {} chunks, more than the {} a file of {} B can have",
                                count, most, fileSize)));
  }
  if (bytes.size() != kHeaderBytes + count * kEntryBytes + kTrailerBytes) {
    return Fail(bad(fmt::format("it lists {} chunks, which take {} B, but holds {} B", count,
                                kHeaderBytes + count * kEntryBytes + kTrailerBytes, size)));
  }
  const size_t body = bytes.size() - kTrailerBytes;
  if (IdOf(bytes.substr(0, body)) != getId(bytes, body)) {
    return Fail(bad("its checksum does not match: it is damaged"));
  }
  index.Chunks.reserve(count);
  int64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kHeaderBytes + i * kEntryBytes;
    const auto len = static_cast<uint32_t>(get(bytes, at, 4));
    const bool last = i + 1 == count;
    if (len == 0 || len > p.Max || (!last && len < p.Min)) {
      return Fail(
          bad(fmt::format("chunk {} is {} B, outside {}..{} B", i, len, last ? 1 : p.Min, p.Max)));
    }
    if (len > fileSize - offset) {
      return Fail(bad(fmt::format("its chunks add up to more than the file's {} B", fileSize)));
    }
    index.Chunks.push_back({offset, len, getId(bytes, at + 4)});
    offset += len;
  }
  if (offset != fileSize) {
    return Fail(
        bad(fmt::format("its chunks add up to {} B, not to the file's {} B", offset, fileSize)));
  }
  return index;
}

}  // namespace tl::chunk
