// In-process benchmarks of the patch engine's hot paths: planning a healthy install against a
// bare stat loop over the same paths, and file hashing. Run with
// --benchmark_enable_random_interleaving to take the pairs side by side.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "base/crypto.hpp"
#include "patch/patch.hpp"

namespace fs = std::filesystem;
using namespace tl;

namespace {

// An unset variable gives the fallback; one that is set goes through atoi, so text that doesn't
// start with a number counts as 0.
int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// A healthy install of many small files with its state, made once per process.
struct Install {
  fs::path dir;
  manifest::Manifest m;
  patch::State state;
  std::vector<std::string> paths;  // full paths, for the bare loop

  Install() {
    dir = fs::temp_directory_path() / fmt::format("tl-bench-{}", std::random_device{}());
    const int count = envInt("TL_BENCH_PLAN_FILES", 100000);
    for (int i = 0; i < count; ++i) {
      const std::string rel = fmt::format("d{}/f{}.bin", i / 1000, i);
      const fs::path p = dir / rel;
      // Folders hold 1000 files each, so only the first file of a folder has to create it: i =
      // 1000 makes d1, which then takes f1000 to f1999.
      if (i % 1000 == 0) fs::create_directories(p.parent_path());
      // The temporary stream closes at the end of this statement, so the stat below sees the final
      // size and time. The content is i in decimal, which is why hashing to_string(i) matches
      // without reading the file back.
      std::ofstream(p) << i;
      const auto st = patch::statFile(p);
      const Sha256Digest hash = Sha256Sum(std::to_string(i));
      m.Install.Files.push_back({rel, st->Size, hash});
      state.Files.push_back({rel, st->Size, st->MTimeUnix, hash});
      paths.push_back(p.string());
    }
  }
  ~Install() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Install& install() {
  // Built on the first call, which both callers make ahead of their timed loop, so creating the
  // files isn't measured.
  static Install inst;
  return inst;
}

void BM_PlanTrusted(benchmark::State& st) {
  auto& in = install();
  for (auto _ : st) {
    const auto plan = patch::BuildPlan(in.m, in.dir, in.state, false);
    // Sizes, times and hashes were recorded from the files themselves, so a plan on trust should
    // hash nothing; otherwise the timing would not compare with the bare stat loop.
    if (plan.Hashed != 0 || !plan.UpToDate()) st.SkipWithError("the install is not healthy");
    benchmark::DoNotOptimize(plan);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(in.paths.size()));
}
BENCHMARK(BM_PlanTrusted)->Unit(benchmark::kMillisecond);

void BM_StatLoop(benchmark::State& st) {
  auto& in = install();
  for (auto _ : st) {
    int64_t total = 0;
    for (const auto& p : in.paths) {
      struct stat s {};
      if (::stat(p.c_str(), &s) == 0) total += s.st_size;
    }
    // Using the sum keeps the compiler from dropping the loop's work.
    benchmark::DoNotOptimize(total);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(in.paths.size()));
}
BENCHMARK(BM_StatLoop)->Unit(benchmark::kMillisecond);

void BM_HashFile(benchmark::State& st) {
  const fs::path p = fs::temp_directory_path() / "tl-bench-hash.bin";
  {
    std::string data(static_cast<size_t>(st.range(0)), 'h');
    std::ofstream(p, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  for (auto _ : st) benchmark::DoNotOptimize(patch::HashFile(p));
  st.SetBytesProcessed(st.iterations() * st.range(0));
  fs::remove(p);
}
BENCHMARK(BM_HashFile)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_TrackerAdd(benchmark::State& st) {
  // One tracker serves all iterations, so its count keeps growing: 2^40 bytes in steps of 2^18 are
  // reached after 4,194,304 adds.
  patch::progressTracker t(int64_t{1} << 40);
  for (auto _ : st) benchmark::DoNotOptimize(t.add(262144));
}
BENCHMARK(BM_TrackerAdd);

}  // namespace

BENCHMARK_MAIN();
