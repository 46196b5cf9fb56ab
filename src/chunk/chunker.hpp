// Content-defined chunking at two levels. A cut point is chosen by a rolling gear hash over the
// 64 bytes before it, never by its distance from the start of the file, so an insertion or a
// deletion moves only the cut points near it: the chunks after the edit come out the same as
// before, merely shifted, and a copy of the old file can supply them. Fine chunks of a few KiB
// tile the file; chunks (the coarse level, some 64 KiB) end only where a fine chunk ends and the
// same hash passes a stricter test there, so a chunk is a run of whole fine chunks and one pass
// over a file cuts both. A launcher compares chunks first and looks at the fine chunks only of the
// chunks it lacks, where an edit's first and last few KiB are all it then has to fetch. At each
// level a cut is four times less likely before the average size than after it (normalised
// chunking), which keeps the sizes close to the average without losing that property. A chunk is
// known by its XXH3-128 and a fine chunk by its XXH3-64: strong enough to find one again, while
// the whole file's SHA-256 still decides what is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "base/error.hpp"

namespace tl::chunk {

// Sizes in bytes of one level. Every chunk but a file's last is at least Min; none is more than
// Max.
struct Params {
  uint32_t Min = 16 << 10;
  uint32_t Avg = 64 << 10;
  uint32_t Max = 256 << 10;
  friend bool operator==(const Params&, const Params&) = default;
};

struct Chunking {
  Params Coarse;
  Params Fine{.Min = 1 << 10, .Avg = 2 << 10, .Max = 16 << 10};
  friend bool operator==(const Chunking&, const Chunking&) = default;
};
inline constexpr Chunking kDefaultChunking{};

// Sizes the chunker works with at one level: 256 <= Min < Avg < Max <= 4 MiB, Avg a power of two.
[[nodiscard]] Status ValidParams(const Params& p);
// Both levels valid, and the fine level fits inside the coarse one: a fine chunk of at most 32 KiB,
// an average at least 16 times smaller (so that a coarse cut always passes the fine test as
// well), and room for a coarse chunk to end at a fine cut between its Min and its Max.
[[nodiscard]] Status ValidChunking(const Chunking& c);

struct ChunkId {
  uint64_t Lo = 0;
  uint64_t Hi = 0;
  friend bool operator==(const ChunkId&, const ChunkId&) = default;
};
struct ChunkIdHash {
  size_t operator()(const ChunkId& id) const { return static_cast<size_t>(id.Lo ^ id.Hi); }
};

// The XXH3-128 of bytes: a chunk's id.
ChunkId IdOf(std::span<const char> bytes);
// The XXH3-64 of bytes: a fine chunk's id.
uint64_t FineIdOf(std::span<const char> bytes);

struct Chunk {
  int64_t Offset = 0;
  uint32_t Length = 0;
  ChunkId Id;
  uint32_t FineCount = 0;  // the fine chunks it is made of
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct FineChunk {
  int64_t Offset = 0;
  uint32_t Length = 0;
  uint64_t Id = 0;
  friend bool operator==(const FineChunk&, const FineChunk&) = default;
};

// Cuts a stream fed in pieces of any size into chunks, holding at most a few times the coarse Max
// bytes of it. One per stream; not thread-safe.
class Chunker {
 public:
  // A chunk and its fine chunks, which lie within it in order; the span lives for the call.
  using Sink = std::function<void(const Chunk&, std::span<const FineChunk>)>;

  // c must pass ValidChunking.
  explicit Chunker(const Chunking& c = kDefaultChunking);

  // Hands each chunk that these bytes complete to sink, in order.
  void Feed(std::span<const char> bytes, const Sink& sink);
  // The stream has ended: hands over what is left.
  void Finish(const Sink& sink);
  // Bytes fed so far.
  int64_t Fed() const { return fed_; }

 private:
  void cut(bool atEnd, const Sink& sink);
  size_t nextChunk(std::span<const uint8_t> data, int64_t offset);

  Chunking chunking_;
  std::vector<uint8_t> buf_;
  std::vector<FineChunk> fine_;  // of the chunk being handed over
  size_t used_ = 0;
  int64_t bufOffset_ = 0;  // the stream offset of buf_[0]
  int64_t fed_ = 0;
};

// What ChunkFile answers, unwrapped, when its token is cancelled.
extern const Error ErrCancelled;

// Hands the chunks of a file to sink, read through one buffer of 1 MiB. progress, when given,
// gets the bytes read so far after each read.
[[nodiscard]] Status ChunkFile(const std::filesystem::path& path, const Chunking& c,
                               const Chunker::Sink& sink, std::stop_token stop = {},
                               const std::function<void(int64_t)>& progress = {});

// Every chunk of a file, without the fine ones.
[[nodiscard]] Result<std::vector<Chunk>> ChunksOfFile(const std::filesystem::path& path,
                                                      const Chunking& c = kDefaultChunking);

}  // namespace tl::chunk
