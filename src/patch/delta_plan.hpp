// The plan of a part file built from local copies ("seeds") of older versions of a file: which
// ranges of the new file are copied from a seed and which are fetched from the blob with range
// requests. Runs of fetched chunks that lie close together are fetched as one range, gap
// included: a request costs more than the few chunks it would have spared.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunk/index.hpp"

namespace tl::patch {

// Where a chunk lies in one of the seeds.
struct seedChunk {
  uint32_t Seed = 0;
  int64_t Offset = 0;
  uint32_t Length = 0;
};

// The chunks of every seed by id: a few dozen bytes per chunk, some 25,000 chunks per GiB of
// seed. Built by one thread, then read.
class seedMap {
 public:
  // Where seed holds each of chunks; a chunk already known (from this seed or an earlier one)
  // keeps its first place, so the seeds added first are read most.
  void add(uint32_t seed, std::span<const chunk::Chunk> chunks);
  const seedChunk* find(const chunk::ChunkId& id) const;
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<chunk::ChunkId, seedChunk, chunk::ChunkIdHash> map_;
};

// The seed that is the part file itself: a chunk of the held bytes that comes again later in the
// new file is copied from where the part file holds it.
inline constexpr uint32_t kPartSeed = UINT32_MAX;

// Copied bytes between two fetched runs that are fewer than this are fetched with them.
inline constexpr int64_t kCoalesceGapBytes = 128 << 10;

struct deltaStep {
  enum class Kind { Copy, Fetch };
  Kind Kind = Kind::Fetch;
  int64_t Offset = 0;  // in the new file
  int64_t Length = 0;
  uint32_t Seed = 0;       // Copy: the seed read, or kPartSeed
  int64_t SeedOffset = 0;  // Copy: where in it
  friend bool operator==(const deltaStep&, const deltaStep&) = default;
};

struct deltaPlan {
  // In file order, each starting where the one before ended, from the held length to the end.
  std::vector<deltaStep> Steps;
  int64_t CopyBytes = 0;
  int64_t FetchBytes = 0;
  int64_t Requests = 0;  // fetch steps: one range request each
};

// The steps that complete a part file holding the first held bytes of the file target describes.
deltaPlan planDelta(const chunk::Index& target, const seedMap& seeds, int64_t held,
                    int64_t gap = kCoalesceGapBytes);

}  // namespace tl::patch
