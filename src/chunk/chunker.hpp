// Content-defined chunking. A cut point is chosen by a rolling gear hash over the 64 bytes before
// it, never by its distance from the start of the file, so an insertion or a deletion moves only
// the cut points near it: the chunks after the edit come out the same as before, merely shifted,
// and a copy of the old file can supply them. Between the minimum and the average size a cut is
// four times less likely than after it (normalised chunking), which keeps the sizes close to the
// average without losing that property. Each chunk is known by its XXH3-128: strong enough to
// find a chunk again, while the whole file's SHA-256 still decides what is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

#include "base/error.hpp"

namespace tl::chunk {

// Sizes in bytes. Every chunk but a file's last is at least Min; none is more than Max.
struct Params {
  uint32_t Min = 16 << 10;
  uint32_t Avg = 64 << 10;
  uint32_t Max = 256 << 10;
  friend bool operator==(const Params&, const Params&) = default;
};
inline constexpr Params kDefaultParams{};

// Parameters the chunker works with: 256 <= Min < Avg < Max <= 4 MiB, Avg a power of two.
[[nodiscard]] Status ValidParams(const Params& p);

struct ChunkId {
  uint64_t Lo = 0;
  uint64_t Hi = 0;
  friend bool operator==(const ChunkId&, const ChunkId&) = default;
};
struct ChunkIdHash {
  size_t operator()(const ChunkId& id) const { return static_cast<size_t>(id.Lo ^ id.Hi); }
};

// The XXH3-128 of bytes.
ChunkId IdOf(std::span<const char> bytes);

struct Chunk {
  int64_t Offset = 0;
  uint32_t Length = 0;
  ChunkId Id;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The length of the first chunk of data: data starts at a cut point and holds at least p.Max
// bytes, or all that is left of the file (then a rest of at most Min is one chunk).
size_t FirstCut(std::span<const uint8_t> data, const Params& p);

// Cuts a stream fed in pieces of any size into chunks, holding at most a few times Max bytes of
// it. One per stream; not thread-safe.
class Chunker {
 public:
  using Sink = std::function<void(const Chunk&)>;

  // p must pass ValidParams.
  explicit Chunker(const Params& p = kDefaultParams);

  // Hands each chunk that these bytes complete to sink, in order.
  void Feed(std::span<const char> bytes, const Sink& sink);
  // The stream has ended: hands over what is left.
  void Finish(const Sink& sink);
  // Bytes fed so far.
  int64_t Fed() const { return fed_; }

 private:
  void cut(bool atEnd, const Sink& sink);

  Params params_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  int64_t bufOffset_ = 0;  // the stream offset of buf_[0]
  int64_t fed_ = 0;
};

// What ChunkFile answers, unwrapped, when its token is cancelled.
extern const Error ErrCancelled;

// The chunks of a file, read through one buffer of 1 MiB. progress, when given, gets the bytes
// read so far after each read.
[[nodiscard]] Result<std::vector<Chunk>> ChunkFile(
    const std::filesystem::path& path, const Params& p = kDefaultParams, std::stop_token stop = {},
    const std::function<void(int64_t)>& progress = {});

}  // namespace tl::chunk
