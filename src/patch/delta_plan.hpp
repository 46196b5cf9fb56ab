// The plan of a part file built from local copies ("seeds") of older versions of a file: which
// ranges of the new file are copied from a seed and which are fetched from the blob. Chunks are
// compared first; of a chunk that no seed holds, the fine chunks are compared, so that an edit
// costs the few KiB around it rather than the whole chunk. Such a chunk is put together from
// fine chunks found in different places, and is checked against its id before it is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chunk/index.hpp"

namespace tl::patch {

// Where a chunk or a fine chunk lies in one of the seeds.
struct seedChunk {
  uint32_t Seed = 0;
  int64_t Offset = 0;
  uint32_t Length = 0;
};

// The chunks of every seed by id, and the fine chunks of those around the ones the target lacks:
// a few dozen bytes per chunk, some 12,000 chunks per GiB of seed, and at most kMaxSeedFine fine
// chunks. Built by one thread, then read.
class seedMap {
 public:
  // Enough fine chunks for 640 MiB of seed bytes that the target does not hold as chunks; past
  // that a seed's fine chunks are not kept, which costs bytes fetched, never a wrong file.
  static constexpr size_t kMaxSeedFine = 1 << 18;

  seedMap() = default;
  // target: the chunks of the file being built; the fine chunks of a seed are kept only in and
  // beside the chunks of it that target does not list.
  explicit seedMap(const chunk::Index& target);

  // The next chunk of seed, in the seed's order, and its fine chunks. A chunk already known (from
  // this seed or an earlier one) keeps its first place, so the seeds added first are read most.
  void add(uint32_t seed, const chunk::Chunk& c, std::span<const chunk::FineChunk> fine);
  // Chunks alone.
  void add(uint32_t seed, std::span<const chunk::Chunk> chunks);
  // Once every seed is added: the fine chunks are made ready to be found.
  void seal();

  const seedChunk* find(const chunk::ChunkId& id) const;
  const seedChunk* findFine(uint64_t id, uint32_t length) const;
  size_t size() const { return map_.size(); }
  size_t fineSize() const { return fine_.size(); }

 private:
  struct fineEntry {
    uint64_t Id;
    seedChunk At;
  };
  void keepFine(uint32_t seed, std::span<const chunk::FineChunk> fine);

  std::unordered_map<chunk::ChunkId, seedChunk, chunk::ChunkIdHash> map_;
  std::unordered_set<chunk::ChunkId, chunk::ChunkIdHash> target_;
  std::vector<fineEntry> fine_;
  // The seed's chunk before the one being added, whose fine chunks wait for the next one.
  uint32_t prevSeed_ = UINT32_MAX;
  std::vector<chunk::FineChunk> prevFine_;
  bool prevLacked_ = false;
  bool prevKept_ = true;
};

// The seed that is the part file itself: a chunk of the held bytes that comes again later in the
// new file is copied from where the part file holds it.
inline constexpr uint32_t kPartSeed = UINT32_MAX;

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
  // The chunks put together from fine chunks, in file order: each is checked before it is kept.
  std::vector<chunk::Chunk> Checked;
  int64_t CopyBytes = 0;
  int64_t FetchBytes = 0;
  int64_t Ranges = 0;  // fetch steps
};

// The chunks wholly after the first held bytes that no seed holds, by index, in order: those
// whose fine chunks are worth reading.
std::vector<size_t> lackedChunks(const chunk::Index& target, const seedMap& seeds, int64_t held);

// The steps that complete a part file holding the first held bytes of the file target describes.
// fine: the fine chunks of some of the chunks lackedChunks named, in file order; a lacked chunk
// without them is fetched whole.
deltaPlan planDelta(const chunk::Index& target, const seedMap& seeds, int64_t held,
                    std::span<const chunk::FineChunk> fine = {});

}  // namespace tl::patch
