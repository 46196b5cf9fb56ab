// Parse (decoding and every validation rule) of a manifest at the 4 MiB response limit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "manifest/fetch.hpp"
#include "manifest/manifest.hpp"

namespace {

// About 20,000 files with paths of realistic depth, grown until the document is just under the
// limit the launcher accepts.
std::string largestManifest() {
  tl::manifest::Manifest m;
  m.SchemaVersion = 1;
  m.Version = "9.9.9";
  m.Install.BlobBase = "https://cdn.example.com/tamberlyn/blobs/";
  m.Notes = {{"th", "หมายเหตุ"}, {"en", "notes"}};
  std::string doc;
  for (int i = 0;; ++i) {
    tl::manifest::File f{
        fmt::format("data/pack{:02}/level{:03}/asset_{:05}.res", i % 37, i % 211, i), 1000 + i,
        tl::Sha256Sum(std::to_string(i))};
    m.Install.TotalSize += f.Size;
    m.Install.Files.push_back(std::move(f));
    if (i % 500 == 0) {
      std::string next = tl::DumpIndented(tl::manifest::ToJson(m));
      if (static_cast<int64_t>(next.size()) > tl::manifest::kMaxResponseBytes) break;
      doc = std::move(next);
    }
  }
  return doc;
}

void BM_ParseLargestManifest(benchmark::State& state) {
  const std::string doc = largestManifest();
  size_t files = 0;
  for (auto _ : state) {
    auto m = tl::manifest::Parse(doc);
    if (!m) {
      state.SkipWithError(m.error().message().c_str());
      return;
    }
    files = m->Install.Files.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["bytes"] = static_cast<double>(doc.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseLargestManifest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
