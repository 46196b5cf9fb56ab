// Writing and reading the chunk index; the reader checks sizes before it reads what they count,
// so no field can make it read past the bytes it was given or allocate more than they describe.
#include "chunk/index.hpp"

#include <algorithm>

namespace tl::chunk {

namespace {

constexpr std::string_view kMagic = "TLCX";
// The sum of a chunk entry's fields: 4 for the length, 2 for the count of fine chunks and 16 for
// the id. EncodeIndex and DecodeIndexHead spell out the same layout by hand, so the three change
// together.
constexpr size_t kEntryBytes = 22;
constexpr size_t kTrailerBytes = 16;

// Low byte first, whatever the machine's own byte order. Bits above the given width are dropped
// silently: 65536 in 2 bytes becomes 0, so a caller must know that its value fits.
void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Does no bounds check: a caller must have shown that at + bytes lies within in. The cast to
// uint8_t keeps a byte such as 0xff from being sign-extended over the higher ones.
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
void putParams(std::string& out, const Params& p) {
  put(out, p.Min, 4);
  put(out, p.Avg, 4);
  put(out, p.Max, 4);
}
Params getParams(std::string_view in, size_t at) {
  return {static_cast<uint32_t>(get(in, at, 4)), static_cast<uint32_t>(get(in, at + 4, 4)),
          static_cast<uint32_t>(get(in, at + 8, 4))};
}

Error bad(std::string_view what) {
  return Errorf("chunk index: {}", what);
}

// A file has at most this many chunks of at least min bytes each, but its last.
uint64_t mostChunks(int64_t fileSize, uint32_t min) {
  // The division counts full chunks and the 1 allows for a short last one: 100000 B at a min of
  // 16384 gives 6 + 1 = 7. A negative size counts as 0, and min must not be 0.
  return static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)) / min + 1;
}

// The header's own checks, up to the chunk counts.
Status checkHeader(std::string_view bytes, int64_t fileSize) {
  // Comes first because the size is cast to unsigned further down, where a negative one would turn
  // into a huge number.
  if (fileSize < 0) return Fail(bad(fmt::format("the file's size {} B is negative", fileSize)));
  if (bytes.size() < kIndexHeaderBytes) {
    return Fail(bad(fmt::format("{} B, too short for its header", bytes.size())));
  }
  if (bytes.substr(0, kMagic.size()) != kMagic) return Fail(bad("not a chunk index"));
  if (const auto v = get(bytes, 4, 2); v != kIndexVersion) {
    return Fail(
        bad(fmt::format("format version {}, this launcher reads version {}", v, kIndexVersion)));
  }
  if (get(bytes, 6, 2) != 0) return Fail(bad("reserved fields are set"));
  const Chunking c{getParams(bytes, 8), getParams(bytes, 20)};
  // Must pass before the counts are checked, since mostChunks divides by these Min values. The
  // floors are tested as well because MaxIndexHeadBytes and MaxIndexBytes assume that no index
  // goes below them.
  if (!ValidChunking(c) || c.Coarse.Min < kIndexMinChunkFloor || c.Fine.Min < kIndexMinFineFloor) {
    return Fail(bad(
        fmt::format("chunk sizes {}/{}/{} B with fine ones of {}/{}/{} B are not ones this "
                    "launcher chunks with",
                    c.Coarse.Min, c.Coarse.Avg, c.Coarse.Max, c.Fine.Min, c.Fine.Avg, c.Fine.Max)));
  }
  if (const uint64_t listed = get(bytes, 32, 8); listed != static_cast<uint64_t>(fileSize)) {
    return Fail(bad(fmt::format("it describes a file of {} B, not of {} B", listed, fileSize)));
  }
  const uint64_t count = get(bytes, 40, 8), most = mostChunks(fileSize, c.Coarse.Min);
  if (count > most) {
    return Fail(bad(fmt::format("it lists {} chunks, more than the {} a file of {} B can have",
                                count, most, fileSize)));
  }
  const uint64_t fine = get(bytes, 48, 8), mostFine = mostChunks(fileSize, c.Fine.Min);
  // Each chunk holds at least one fine chunk, hence the lower limit. With a fine Min of 1024, a
  // file of 100000 B can have at most 97 + 1 = 98.
  if (fine > mostFine || fine < count) {
    return Fail(bad(fmt::format("it lists {} fine chunks for {} chunks, outside {}..{}", fine,
                                count, count, mostFine)));
  }
  return {};
}

}  // namespace

// Checks nothing itself: the chunks' FineCount values must add up to Fine.size(), or
// DecodeIndexHead refuses the result. The header's count is taken from Fine, not from
// index.FineCount. The 2-byte fields suffice for sizes that pass ValidChunking: a fine chunk is at
// most 32 KiB, and 4 MiB in pieces of 256 B makes 16384.
std::string EncodeIndex(const Index& index) {
  std::string out;
  out.reserve(static_cast<size_t>(IndexHeadBytes(index.Chunks.size())) +
              index.Fine.size() * kIndexFineEntryBytes);
  out.append(kMagic);
  put(out, kIndexVersion, 2);
  put(out, 0, 2);
  putParams(out, index.Chunking.Coarse);
  putParams(out, index.Chunking.Fine);
  put(out, static_cast<uint64_t>(index.FileSize), 8);
  put(out, index.Chunks.size(), 8);
  put(out, index.Fine.size(), 8);
  for (const Chunk& c : index.Chunks) {
    put(out, c.Length, 4);
    put(out, c.FineCount, 2);
    putId(out, c.Id);
  }
  // The id is computed before putId appends to out, so it covers just the header and the chunk
  // entries. Moving this after the fine entries would break readers that fetch the head alone.
  putId(out, IdOf(out));
  for (const FineChunk& f : index.Fine) {
    put(out, f.Length, 2);
    put(out, f.Id, 8);
  }
  return out;
}

int64_t IndexHeadBytes(uint64_t n) {
  return static_cast<int64_t>(kIndexHeaderBytes + n * kEntryBytes + kTrailerBytes);
}

// Usable before any byte of the index is known, so it reckons with the smallest Min allowed. For 1
// MiB that is 257 chunks, and 56 + 257 * 22 + 16 = 5726 B.
int64_t MaxIndexHeadBytes(int64_t fileSize) {
  return std::min<int64_t>(kIndexMaxBytes,
                           IndexHeadBytes(mostChunks(fileSize, kIndexMinChunkFloor)));
}

int64_t MaxIndexBytes(int64_t fileSize) {
  return std::min<int64_t>(
      kIndexMaxBytes,
      IndexHeadBytes(mostChunks(fileSize, kIndexMinChunkFloor)) +
          static_cast<int64_t>(mostChunks(fileSize, kIndexMinFineFloor) * kIndexFineEntryBytes));
}

Result<int64_t> IndexHeadBytesOf(std::string_view header, int64_t fileSize) {
  if (auto st = checkHeader(header, fileSize); !st) return Fail(st.error());
  const int64_t head = IndexHeadBytes(get(header, 40, 8));
  // checkHeader has already limited the count by a Min no smaller than the floor, so what can
  // still fail here is the cap of kIndexMaxBytes.
  if (head > MaxIndexHeadBytes(fileSize)) {
    return Fail(bad(fmt::format("a head of {} B, more than the {} B that a file of {} B can need",
                                head, MaxIndexHeadBytes(fileSize), fileSize)));
  }
  return head;
}

Result<Index> DecodeIndexHead(std::string_view bytes, int64_t fileSize) {
  auto head = IndexHeadBytesOf(bytes, fileSize);
  if (!head) return Fail(head.error());
  const auto size = static_cast<int64_t>(bytes.size());
  if (size < *head) {
    return Fail(bad(fmt::format("it lists {} chunks, whose head takes {} B, but holds {} B",
                                get(bytes, 40, 8), *head, size)));
  }
  const size_t body = static_cast<size_t>(*head) - kTrailerBytes;
  // Checked before any entry is read, so damage is reported as such and not as an odd chunk size.
  // A match shows only that the bytes are the ones hashed, so the entries are still checked one by
  // one.
  if (IdOf(bytes.substr(0, body)) != getId(bytes, body)) {
    return Fail(bad("its checksum does not match: it is damaged"));
  }
  Index index;
  index.Chunking = {getParams(bytes, 8), getParams(bytes, 20)};
  index.FileSize = fileSize;
  index.FineCount = get(bytes, 48, 8);
  const Params& p = index.Chunking.Coarse;
  const Params& fp = index.Chunking.Fine;
  const uint64_t count = get(bytes, 40, 8);
  // The head's length was compared with bytes above, so count entries are really there and the
  // reservation stays in proportion to the input.
  index.Chunks.reserve(count);
  int64_t offset = 0;
  uint64_t fine = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kIndexHeaderBytes + i * kEntryBytes;
    const auto len = static_cast<uint32_t>(get(bytes, at, 4));
    const auto n = static_cast<uint32_t>(get(bytes, at + 4, 2));
    const bool last = i + 1 == count;
    if (len == 0 || len > p.Max || (!last && len < p.Min)) {
      return Fail(
          bad(fmt::format("chunk {} is {} B, outside {}..{} B", i, len, last ? 1 : p.Min, p.Max)));
    }
    // offset never exceeds fileSize, so the subtraction cannot go negative, and comparing with
    // what is left avoids adding first.
    if (len > fileSize - offset) {
      return Fail(bad(fmt::format("its chunks add up to more than the file's {} B", fileSize)));
    }
    // Every fine chunk but the file's last is at least the fine Min and none more than its Max.
    const uint64_t atLeast = n == 0 ? 0
                             : last ? uint64_t{n - 1} * fp.Min + 1
                                    : uint64_t{n} * fp.Min;
    // With fine sizes of 1024 to 16384, a chunk of 65536 B needs 4 to 64 fine chunks: 3 reach only
    // 49152 and 65 take at least 66560. A last chunk of 3000 B may have 3, as 2 * 1024 + 1 fits,
    // but not 4.
    if (n == 0 || uint64_t{n} * fp.Max < len || atLeast > len) {
      return Fail(bad(fmt::format("chunk {} of {} B cannot be made of {} fine chunks", i, len, n)));
    }
    index.Chunks.push_back({offset, len, getId(bytes, at + 6), n});
    offset += len;
    fine += n;
  }
  if (offset != fileSize) {
    return Fail(
        bad(fmt::format("its chunks add up to {} B, not to the file's {} B", offset, fileSize)));
  }
  // FineEntriesOf places entries by summing the chunks' counts, so its ranges end where the fine
  // part ends only if this holds.
  if (fine != index.FineCount) {
    return Fail(bad(fmt::format("its chunks are made of {} fine chunks, but it lists {}", fine,
                                index.FineCount)));
  }
  return index;
}

// No entry stores its position, so the counts are summed from the first chunk on. With counts of
// 30, 20 and 40, chunk 1 alone gives a base of 138 and the range [438, 638). An empty range of
// chunks gives begin == end.
std::pair<int64_t, int64_t> FineEntriesOf(const Index& head, size_t first, size_t last) {
  uint64_t before = 0, within = 0;
  for (size_t i = 0; i < last && i < head.Chunks.size(); ++i) {
    (i < first ? before : within) += head.Chunks[i].FineCount;
  }
  const int64_t base = IndexHeadBytes(head.Chunks.size());
  const auto entry = static_cast<int64_t>(kIndexFineEntryBytes);
  return {base + static_cast<int64_t>(before) * entry,
          base + static_cast<int64_t>(before + within) * entry};
}

// head must come from a successful DecodeIndexHead, and last must not exceed its number of chunks,
// since the loop indexes them directly.
Result<std::vector<FineChunk>> DecodeFine(const Index& head, size_t first, size_t last,
                                          std::string_view entries) {
  const auto [begin, end] = FineEntriesOf(head, first, last);
  // The loop below reads exactly one entry per counted fine chunk, so this one comparison keeps
  // every read within entries.
  if (static_cast<int64_t>(entries.size()) != end - begin) {
    return Fail(bad(fmt::format("{} B of fine entries where {} B were asked for", entries.size(),
                                end - begin)));
  }
  const Params& fp = head.Chunking.Fine;
  std::vector<FineChunk> out;
  out.reserve(entries.size() / kIndexFineEntryBytes);
  size_t at = 0;
  for (size_t i = first; i < last; ++i) {
    const Chunk& c = head.Chunks[i];
    int64_t offset = c.Offset;
    // k starts again with each chunk while at runs on, because the entries of neighbouring chunks
    // follow each other without a gap.
    for (uint32_t k = 0; k < c.FineCount; ++k, at += kIndexFineEntryBytes) {
      const auto len = static_cast<uint32_t>(get(entries, at, 2));
      // Only the file's very last fine chunk may be shorter than the fine Min; the last one of any
      // other chunk may not.
      const bool lastOfFile = i + 1 == head.Chunks.size() && k + 1 == c.FineCount;
      if (len == 0 || len > fp.Max || (!lastOfFile && len < fp.Min) ||
          len > c.Offset + c.Length - offset) {
        return Fail(bad(
            fmt::format("fine chunk {} of chunk {} is {} B, which does not fit it", k, i, len)));
      }
      out.push_back({offset, len, get(entries, at + 2, 8)});
      offset += len;
    }
    // The loop has ruled out running over the chunk's end, so this catches a shortfall: fine
    // chunks of 60000 B in a chunk of 65536 B would leave 5536 B undescribed.
    if (offset != c.Offset + c.Length) {
      return Fail(bad(fmt::format("the fine chunks of chunk {} add up to {} B, not to its {} B", i,
                                  offset - c.Offset, c.Length)));
    }
  }
  return out;
}

Result<Index> DecodeIndex(std::string_view bytes, int64_t fileSize) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  // Refuses an oversized input before any of it is hashed. A negative fileSize is let through so
  // that checkHeader reports it in its own words.
  if (size > MaxIndexBytes(fileSize) && fileSize >= 0) {
    return Fail(bad(fmt::format("{} B, more than the {} B that a file of {} B can need", size,
                                MaxIndexBytes(fileSize), fileSize)));
  }
  auto index = DecodeIndexHead(bytes, fileSize);
  if (!index) return index;
  const int64_t head = IndexHeadBytes(index->Chunks.size());
  const int64_t want =
      head + static_cast<int64_t>(index->FineCount * uint64_t{kIndexFineEntryBytes});
  // DecodeIndexHead accepts bytes after the head, but a whole index must end exactly with its last
  // fine entry, so both missing and surplus bytes are refused.
  if (size != want) {
    return Fail(
        bad(fmt::format("it lists {} chunks and {} fine chunks, which take {} B, but "
                        "holds {} B",
                        index->Chunks.size(), index->FineCount, want, size)));
  }
  auto fine = DecodeFine(*index, 0, index->Chunks.size(), bytes.substr(static_cast<size_t>(head)));
  if (!fine) return Fail(fine.error());
  index->Fine = std::move(*fine);
  return index;
}

}  // namespace tl::chunk
