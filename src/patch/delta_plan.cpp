// Planning in two passes: first each chunk's own step (copied where a seed has it, fetched where
// none does), neighbours of one kind joined; then short copied gaps between fetches folded into
// the fetches around them.
#include "patch/delta_plan.hpp"

#include <algorithm>

namespace tl::patch {

void seedMap::add(uint32_t seed, std::span<const chunk::Chunk> chunks) {
  map_.reserve(map_.size() + chunks.size());
  for (const chunk::Chunk& c : chunks) map_.try_emplace(c.Id, seedChunk{seed, c.Offset, c.Length});
}

const seedChunk* seedMap::find(const chunk::ChunkId& id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : &it->second;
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

std::vector<deltaStep> chunkSteps(const chunk::Index& target, const seedMap& seeds, int64_t held) {
  std::vector<deltaStep> steps;
  // The held chunks by id: the part file holds them on the disk. Chunks this plan writes are not
  // among them, since a writer may still hold their bytes in memory when a later step would read
  // them back.
  std::unordered_map<chunk::ChunkId, int64_t, chunk::ChunkIdHash> inPart;
  for (const chunk::Chunk& c : target.Chunks) {
    const int64_t end = c.Offset + c.Length;
    if (end <= held) {
      inPart.try_emplace(c.Id, c.Offset);
      continue;
    }
    const int64_t start = std::max(c.Offset, held);
    const int64_t skip = start - c.Offset;
    deltaStep step{.Offset = start, .Length = end - start};
    if (const seedChunk* s = seeds.find(c.Id); s != nullptr && s->Length == c.Length) {
      step.Kind = deltaStep::Kind::Copy;
      step.Seed = s->Seed;
      step.SeedOffset = s->Offset + skip;
    } else if (auto it = inPart.find(c.Id); it != inPart.end()) {
      step.Kind = deltaStep::Kind::Copy;
      step.Seed = kPartSeed;
      step.SeedOffset = it->second + skip;
    }
    append(steps, step);
  }
  return steps;
}

}  // namespace

deltaPlan planDelta(const chunk::Index& target, const seedMap& seeds, int64_t held, int64_t gap) {
  deltaPlan plan;
  size_t lastFetch = SIZE_MAX;  // in plan.Steps
  int64_t copiedSince = 0;      // bytes copied since that fetch
  for (const deltaStep& step : chunkSteps(target, seeds, held)) {
    if (step.Kind == deltaStep::Kind::Copy) {
      plan.Steps.push_back(step);
      copiedSince += step.Length;
      continue;
    }
    if (lastFetch != SIZE_MAX && copiedSince < gap) {
      plan.Steps.resize(lastFetch + 1);
      deltaStep& f = plan.Steps.back();
      f.Length = step.Offset + step.Length - f.Offset;
    } else {
      plan.Steps.push_back(step);
      lastFetch = plan.Steps.size() - 1;
    }
    copiedSince = 0;
  }
  for (const deltaStep& s : plan.Steps) {
    if (s.Kind == deltaStep::Kind::Copy) {
      plan.CopyBytes += s.Length;
    } else {
      plan.FetchBytes += s.Length;
      ++plan.Requests;
    }
  }
  return plan;
}

}  // namespace tl::patch
