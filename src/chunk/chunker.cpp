// The gear hash shifts one bit per byte, so its top bits depend on the last 64 bytes only: the
// cut tests look at top bits, and rolling starts 64 bytes before the first allowed fine cut so
// that every test sees a full window. The coarse test looks at more top bits than any fine test,
// so a position that passes it passes the fine one too; it is made only where a fine chunk ends.
#include "chunk/chunker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>

#include "base/sys_error.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tl::chunk {

const Error ErrCancelled = Error::Sentinel("cancelled");

namespace {

constexpr uint32_t kWindow = 64;
constexpr uint32_t kFineMaxCeiling = 32 << 10;

// The table is part of the index format: changing it changes every cut point, so it is derived
// from a fixed seed (splitmix64) rather than kept as 256 literals.
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> t{};
  uint64_t x = 0x54616d6265726c79ULL;
  for (auto& v : t) {
    x += 0x9e3779b97f4a7c15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return t;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// The top n bits set.
constexpr uint64_t topBits(int n) {
  return n <= 0 ? 0 : ~uint64_t{0} << (64 - n);
}

// Two bits more before the average size, two fewer after it.
struct masks {
  uint64_t hard, easy;
  explicit masks(const Params& p)
      : hard(topBits(std::countr_zero(p.Avg) + 2)), easy(topBits(std::countr_zero(p.Avg) - 2)) {}
};

struct fineCut {
  size_t length;
  bool byHash;    // the hash test made it, not the end of the data or the size limit
  uint64_t hash;  // at the last byte, when byHash
};

// The first fine chunk of b: b starts at a fine cut and holds at least p.Max bytes, or all that
// is left of the file.
fineCut firstFineCut(const uint8_t* b, size_t n, const Params& p, const masks& m) {
  if (n <= p.Min) return {n, false, 0};
  const size_t end = std::min<size_t>(n, p.Max);
  const size_t normal = std::min<size_t>(end, p.Avg);
  uint64_t h = 0;
  size_t i = p.Min - kWindow;
  for (; i < p.Min; ++i) h = (h << 1) + kGear[b[i]];
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[b[i]];
    if ((h & m.hard) == 0) return {i + 1, true, h};
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGear[b[i]];
    if ((h & m.easy) == 0) return {i + 1, true, h};
  }
  return {end, false, 0};
}

}  // namespace

Status ValidParams(const Params& p) {
  if (p.Min < 256 || p.Min >= p.Avg || p.Avg >= p.Max || p.Max > (4u << 20) ||
      !std::has_single_bit(p.Avg)) {
    return Fail(
        Errorf("chunk sizes {}/{}/{} B are not 256 <= min < avg < max <= 4 MiB with a "
               "power of two as avg",
               p.Min, p.Avg, p.Max));
  }
  return {};
}

Status ValidChunking(const Chunking& c) {
  if (auto st = ValidParams(c.Coarse); !st) return st;
  if (auto st = ValidParams(c.Fine); !st) return st;
  if (c.Fine.Max > kFineMaxCeiling || c.Fine.Avg * 16 > c.Coarse.Avg ||
      c.Coarse.Max - c.Fine.Max < c.Coarse.Min) {
    return Fail(Errorf(
        "fine chunk sizes {}/{}/{} B do not fit chunk sizes {}/{}/{} B: a fine max of at most "
        "32 KiB, an avg at least 16 times smaller and max - fine max >= min are needed",
        c.Fine.Min, c.Fine.Avg, c.Fine.Max, c.Coarse.Min, c.Coarse.Avg, c.Coarse.Max));
  }
  return {};
}

ChunkId IdOf(std::span<const char> bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.low64, h.high64};
}

uint64_t FineIdOf(std::span<const char> bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

Chunker::Chunker(const Chunking& c) : chunking_(c), buf_(4 * static_cast<size_t>(c.Coarse.Max)) {}

// data starts at a cut point and holds at least the coarse Max bytes, or all that is left.
size_t Chunker::nextChunk(std::span<const uint8_t> data, int64_t offset) {
  const Params& coarse = chunking_.Coarse;
  const Params& fine = chunking_.Fine;
  const masks fm(fine), cm(coarse);
  fine_.clear();
  size_t at = 0;
  for (;;) {
    const fineCut cut = firstFineCut(data.data() + at, data.size() - at, fine, fm);
    const auto* p = reinterpret_cast<const char*>(data.data() + at);
    fine_.push_back({offset + static_cast<int64_t>(at), static_cast<uint32_t>(cut.length),
                     FineIdOf({p, cut.length})});
    at += cut.length;
    if (at == data.size()) return at;
    if (cut.byHash && at >= coarse.Min && (cut.hash & (at < coarse.Avg ? cm.hard : cm.easy)) == 0) {
      return at;
    }
    // The next fine chunk could end beyond the coarse Max.
    if (at > coarse.Max - fine.Max) return at;
  }
}

void Chunker::cut(bool atEnd, const Sink& sink) {
  size_t start = 0;
  while (used_ - start >= chunking_.Coarse.Max || (atEnd && used_ > start)) {
    const std::span<const uint8_t> rest(buf_.data() + start, used_ - start);
    const int64_t offset = bufOffset_ + static_cast<int64_t>(start);
    const size_t len = nextChunk(rest, offset);
    const auto* p = reinterpret_cast<const char*>(rest.data());
    sink({offset, static_cast<uint32_t>(len), IdOf({p, len}), static_cast<uint32_t>(fine_.size())},
         fine_);
    start += len;
  }
  // What is left is shorter than Max: moving it costs less than one more pass over it.
  std::memmove(buf_.data(), buf_.data() + start, used_ - start);
  used_ -= start;
  bufOffset_ += static_cast<int64_t>(start);
}

void Chunker::Feed(std::span<const char> bytes, const Sink& sink) {
  fed_ += static_cast<int64_t>(bytes.size());
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), buf_.size() - used_);
    std::memcpy(buf_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes = bytes.subspan(n);
    if (used_ == buf_.size()) cut(false, sink);
  }
}

void Chunker::Finish(const Sink& sink) {
  cut(true, sink);
}

Status ChunkFile(const std::filesystem::path& path, const Chunking& c, const Chunker::Sink& sink,
                 std::stop_token stop, const std::function<void(int64_t)>& progress) {
  if (auto st = ValidChunking(c); !st) return st;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(SysErrorOf("open", path, errno));
  Chunker chunker(c);
  std::vector<char> buf(1 << 20);
  while (in) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n <= 0) break;
    chunker.Feed({buf.data(), static_cast<size_t>(n)}, sink);
    if (progress) progress(chunker.Fed());
  }
  if (in.bad()) return Fail(Errorf("read {}: I/O error", path.string()));
  chunker.Finish(sink);
  return {};
}

Result<std::vector<Chunk>> ChunksOfFile(const std::filesystem::path& path, const Chunking& c) {
  std::vector<Chunk> out;
  auto st =
      ChunkFile(path, c, [&](const Chunk& ch, std::span<const FineChunk>) { out.push_back(ch); });
  if (!st) return Fail(st.error());
  return out;
}

}  // namespace tl::chunk
