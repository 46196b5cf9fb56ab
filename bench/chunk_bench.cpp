// The chunker's speed on one core (a seed is chunked beside the transfers, a release's blobs as
// they are copied), the chunk index's reading at the size of a 2 GiB pack, and the delta plan of
// such a pack against a seed of the same pack.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "chunk/index.hpp"
#include "patch/delta_plan.hpp"

namespace {

std::string noise(size_t n) {
  std::string out(n, '\0');
  uint64_t x = 0x2545f4914f6cdd1dULL;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

const std::string& pack() {
  static const std::string data = noise(64 << 20);
  return data;
}

// Chunk ids included: what a seed or a blob costs per byte.
void BM_ChunkStream(benchmark::State& state) {
  const std::string& data = pack();
  size_t chunks = 0, fineChunks = 0;
  for (auto _ : state) {
    tl::chunk::Chunker c;
    const tl::chunk::Chunker::Sink count = [&](const tl::chunk::Chunk&,
                                               std::span<const tl::chunk::FineChunk> fine) {
      ++chunks;
      fineChunks += fine.size();
    };
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
      c.Feed(std::string_view(data).substr(at, 1 << 20), count);
    }
    c.Finish(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  const auto bytes = static_cast<double>(state.iterations() * data.size());
  state.counters["avg_chunk_B"] = bytes / static_cast<double>(chunks);
  state.counters["avg_fine_chunk_B"] = bytes / static_cast<double>(fineChunks);
}
BENCHMARK(BM_ChunkStream)->Unit(benchmark::kMillisecond);

// The chunk ids alone.
void BM_ChunkIds(benchmark::State& state) {
  const std::string& data = pack();
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += 64 << 10) {
      benchmark::DoNotOptimize(tl::chunk::IdOf(std::string_view(data).substr(at, 64 << 10)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ChunkIds)->Unit(benchmark::kMillisecond);

// An index of a 2 GiB pack: its chunks as 32 copies of the 64 MiB sample's.
tl::chunk::Index largeIndex() {
  tl::chunk::Index index{tl::chunk::kDefaultChunking, 0, {}, {}, 0};
  tl::chunk::Chunker c;
  uint64_t copy = 0;
  const tl::chunk::Chunker::Sink keep = [&](const tl::chunk::Chunk& ch,
                                            std::span<const tl::chunk::FineChunk> fine) {
    for (const tl::chunk::FineChunk& f : fine) {
      index.Fine.push_back({index.FileSize + f.Offset - ch.Offset, f.Length, f.Id ^ copy});
    }
    index.Chunks.push_back({index.FileSize, ch.Length, {ch.Id.Lo ^ copy, ch.Id.Hi}, ch.FineCount});
    index.FileSize += ch.Length;
  };
  for (copy = 0; copy < 32; ++copy) {
    c = tl::chunk::Chunker();
    c.Feed(pack(), keep);
    c.Finish(keep);
  }
  index.FineCount = index.Fine.size();
  return index;
}

// The head, as a launcher reads it.
void BM_DecodeIndex2GiB(benchmark::State& state) {
  const tl::chunk::Index index = largeIndex();
  const std::string bytes = tl::chunk::EncodeIndex(index);
  for (auto _ : state) benchmark::DoNotOptimize(tl::chunk::DecodeIndexHead(bytes, index.FileSize));
  state.counters["index_B"] = static_cast<double>(bytes.size());
  state.counters["head_B"] = static_cast<double>(tl::chunk::IndexHeadBytes(index.Chunks.size()));
  state.counters["chunks"] = static_cast<double>(index.Chunks.size());
  state.counters["fine_chunks"] = static_cast<double>(index.Fine.size());
}
BENCHMARK(BM_DecodeIndex2GiB)->Unit(benchmark::kMillisecond);

// Seed map and plan of a 2 GiB pack whose every 100th chunk changed.
void BM_PlanDelta2GiB(benchmark::State& state) {
  const tl::chunk::Index target = largeIndex();
  std::vector<tl::chunk::Chunk> seed = target.Chunks;
  for (size_t i = 0; i < seed.size(); i += 100) seed[i].Id.Hi ^= 1;
  int64_t ranges = 0;
  for (auto _ : state) {
    tl::patch::seedMap seeds;
    seeds.add(0, seed);
    ranges = tl::patch::planDelta(target, seeds, 0).Ranges;
  }
  state.counters["ranges"] = static_cast<double>(ranges);
}
BENCHMARK(BM_PlanDelta2GiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
