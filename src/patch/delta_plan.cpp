// Planning walks the target's chunks once: a chunk is copied where a seed or the held part of the
// part file has it, else its fine chunks are copied where a seed has them and fetched where none
// does, else it is fetched; neighbouring steps of one kind are joined.
#include "patch/delta_plan.hpp"

#include <algorithm>
#include <optional>

namespace tl::patch {

seedMap::seedMap(const chunk::Index& target) {
  target_.reserve(target.Chunks.size());
  for (const chunk::Chunk& c : target.Chunks) target_.insert(c.Id);
}

void seedMap::keepFine(uint32_t seed, std::span<const chunk::FineChunk> fine) {
  for (const chunk::FineChunk& f : fine) {
    if (fine_.size() == kMaxSeedFine) return;
    fine_.push_back({f.Id, {seed, f.Offset, f.Length}});
  }
}

void seedMap::add(uint32_t seed, const chunk::Chunk& c, std::span<const chunk::FineChunk> fine) {
  map_.try_emplace(c.Id, seedChunk{seed, c.Offset, c.Length});
  if (seed != prevSeed_) {
    prevSeed_ = seed;
    prevFine_.clear();
    prevLacked_ = false;
    prevKept_ = true;
  }
  // An edit's first bytes may lie in the chunk before the one that changed and its last in the
  // one after, so the neighbours of a lacked chunk keep their fine chunks too.
  const bool lacked = !target_.contains(c.Id);
  if (lacked && !prevKept_) keepFine(seed, prevFine_);
  if (lacked || prevLacked_) {
    keepFine(seed, fine);
    prevKept_ = true;
  } else {
    prevFine_.assign(fine.begin(), fine.end());
    prevKept_ = false;
  }
  prevLacked_ = lacked;
}

void seedMap::add(uint32_t seed, std::span<const chunk::Chunk> chunks) {
  map_.reserve(map_.size() + chunks.size());
  for (const chunk::Chunk& c : chunks) map_.try_emplace(c.Id, seedChunk{seed, c.Offset, c.Length});
}

void seedMap::seal() {
  // Stable, so that of equal fine chunks the one added first is found.
  std::stable_sort(fine_.begin(), fine_.end(),
                   [](const fineEntry& a, const fineEntry& b) { return a.Id < b.Id; });
  prevFine_ = {};
}

const seedChunk* seedMap::find(const chunk::ChunkId& id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : &it->second;
}

const seedChunk* seedMap::findFine(uint64_t id, uint32_t length) const {
  auto it = std::lower_bound(fine_.begin(), fine_.end(), id,
                             [](const fineEntry& e, uint64_t v) { return e.Id < v; });
  for (; it != fine_.end() && it->Id == id; ++it) {
    if (it->At.Length == length) return &it->At;
  }
  return nullptr;
}

namespace {

// Appends step, joining it to the last one when it continues it: fetched ranges always do, copied
// ones when they read on in the same seed.
void append(std::vector<deltaStep>& steps, const deltaStep& step) {
  if (!steps.empty()) {
    deltaStep& last = steps.back();
    const bool continues =
        last.Kind == step.Kind &&
        (step.Kind == deltaStep::Kind::Fetch ||
         (last.Seed == step.Seed && last.SeedOffset + last.Length == step.SeedOffset));
    if (continues) {
      last.Length += step.Length;
      return;
    }
  }
  steps.push_back(step);
}

// Walks the chunks from the held length on, telling each where its bytes come from: a seed, the
// part file, or nowhere (none). The held chunks by id are the part file's: chunks this plan
// writes are not among them, since a writer may still hold their bytes in memory when a later
// step would read them back.
class chunkWalk {
 public:
  chunkWalk(const chunk::Index& target, const seedMap& seeds, int64_t held)
      : target_(target), seeds_(seeds), held_(held) {}

  template <typename Visit>
  void run(const Visit& visit) {
    for (size_t i = 0; i < target_.Chunks.size(); ++i) {
      const chunk::Chunk& c = target_.Chunks[i];
      const int64_t end = c.Offset + c.Length;
      if (end <= held_) {
        inPart_.try_emplace(c.Id, c.Offset);
        continue;
      }
      std::optional<seedChunk> from;
      if (const seedChunk* s = seeds_.find(c.Id); s != nullptr && s->Length == c.Length) {
        from = *s;
      } else if (auto it = inPart_.find(c.Id); it != inPart_.end()) {
        from = seedChunk{kPartSeed, it->second, c.Length};
      }
      visit(i, c, from);
    }
  }

 private:
  const chunk::Index& target_;
  const seedMap& seeds_;
  const int64_t held_;
  std::unordered_map<chunk::ChunkId, int64_t, chunk::ChunkIdHash> inPart_;
};

}  // namespace

std::vector<size_t> lackedChunks(const chunk::Index& target, const seedMap& seeds, int64_t held) {
  std::vector<size_t> out;
  chunkWalk(target, seeds, held)
      .run([&](size_t i, const chunk::Chunk& c, const std::optional<seedChunk>& from) {
        if (!from && c.Offset >= held) out.push_back(i);
      });
  return out;
}

deltaPlan planDelta(const chunk::Index& target, const seedMap& seeds, int64_t held,
                    std::span<const chunk::FineChunk> fine) {
  deltaPlan plan;
  size_t nextFine = 0;
  chunkWalk(target, seeds, held)
      .run([&](size_t, const chunk::Chunk& c, const std::optional<seedChunk>& from) {
        const int64_t start = std::max(c.Offset, held);
        const int64_t skip = start - c.Offset;
        if (from) {
          append(plan.Steps, {deltaStep::Kind::Copy, start, c.Offset + c.Length - start, from->Seed,
                              from->Offset + skip});
          return;
        }
        while (nextFine < fine.size() && fine[nextFine].Offset < c.Offset) ++nextFine;
        const bool hasFine = skip == 0 && c.FineCount > 0 &&
                             nextFine + c.FineCount <= fine.size() &&
                             fine[nextFine].Offset == c.Offset;
        if (!hasFine) {
          append(plan.Steps, {deltaStep::Kind::Fetch, start, c.Offset + c.Length - start});
          return;
        }
        bool copied = false;
        for (const chunk::FineChunk& f : fine.subspan(nextFine, c.FineCount)) {
          if (const seedChunk* s = seeds.findFine(f.Id, f.Length)) {
            append(plan.Steps, {deltaStep::Kind::Copy, f.Offset, f.Length, s->Seed, s->Offset});
            copied = true;
          } else {
            append(plan.Steps, {deltaStep::Kind::Fetch, f.Offset, f.Length});
          }
        }
        nextFine += c.FineCount;
        if (copied) plan.Checked.push_back(c);
      });
  for (const deltaStep& s : plan.Steps) {
    if (s.Kind == deltaStep::Kind::Copy) {
      plan.CopyBytes += s.Length;
    } else {
      plan.FetchBytes += s.Length;
      ++plan.Ranges;
    }
  }
  return plan;
}

}  // namespace tl::patch
