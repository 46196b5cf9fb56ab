// The gear hash shifts one bit per byte, so its top bits depend on the last 64 bytes only: the
// cut test looks at top bits, and rolling starts 64 bytes before the first allowed cut so that
// every test sees a full window.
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

ChunkId IdOf(std::span<const char> bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.low64, h.high64};
}

size_t FirstCut(std::span<const uint8_t> data, const Params& p) {
  const size_t n = data.size();
  if (n <= p.Min) return n;
  const int bits = std::countr_zero(p.Avg);
  // Two bits more before the average size, two fewer after it.
  const uint64_t hard = topBits(bits + 2), easy = topBits(bits - 2);
  const size_t end = std::min<size_t>(n, p.Max);
  const size_t normal = std::min<size_t>(end, p.Avg);
  const uint8_t* b = data.data();
  uint64_t h = 0;
  size_t i = p.Min - kWindow;
  for (; i < p.Min; ++i) h = (h << 1) + kGear[b[i]];
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[b[i]];
    if ((h & hard) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGear[b[i]];
    if ((h & easy) == 0) return i + 1;
  }
  return end;
}

Chunker::Chunker(const Params& p) : params_(p), buf_(4 * static_cast<size_t>(p.Max)) {}

void Chunker::cut(bool atEnd, const Sink& sink) {
  size_t start = 0;
  while (used_ - start >= params_.Max || (atEnd && used_ > start)) {
    const std::span<const uint8_t> rest(buf_.data() + start, used_ - start);
    const size_t len = FirstCut(rest, params_);
    const auto* p = reinterpret_cast<const char*>(rest.data());
    sink({bufOffset_ + static_cast<int64_t>(start), static_cast<uint32_t>(len), IdOf({p, len})});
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

Result<std::vector<Chunk>> ChunkFile(const std::filesystem::path& path, const Params& p,
                                     std::stop_token stop,
                                     const std::function<void(int64_t)>& progress) {
  if (auto st = ValidParams(p); !st) return Fail(st.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(SysErrorOf("open", path, errno));
  std::vector<Chunk> out;
  const Chunker::Sink keep = [&](const Chunk& c) { out.push_back(c); };
  Chunker chunker(p);
  std::vector<char> buf(1 << 20);
  while (in) {
    if (stop.stop_requested()) return Fail(ErrCancelled);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n <= 0) break;
    chunker.Feed({buf.data(), static_cast<size_t>(n)}, keep);
    if (progress) progress(chunker.Fed());
  }
  if (in.bad()) return Fail(Errorf("read {}: I/O error", path.string()));
  chunker.Finish(keep);
  return out;
}

}  // namespace tl::chunk
