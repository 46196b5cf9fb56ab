/*
 * Builds Syncers that retry without waiting and gathers the patch log for tests. The log functions
 * share one lazily made, mutex-guarded list, and the first use of any of them installs the logger
 * that fills it; lines logged earlier are not there.
 */
#include "support/syncer.hpp"

#include <mutex>

#include "patch/log.hpp"

namespace tl::test {

namespace {

struct gathered {
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
};

gathered& patchLines() {
  // The static's initializer runs once even with several threads. The object is never deleted, so
  // the logger's pointer stays valid through program exit.
  static gathered* g = [] {
    auto* out = new gathered;
    patch::SetLogger([out](std::string_view line) {
      std::lock_guard lock(out->mu);
      out->lines.emplace_back(line);
    });
    return out;
  }();
  return *g;
}

}  // namespace

std::vector<std::string> PatchLogLines() {
  auto& g = patchLines();
  std::lock_guard lock(g.mu);
  return g.lines;
}

void ClearPatchLog() {
  auto& g = patchLines();
  std::lock_guard lock(g.mu);
  g.lines.clear();
}

std::vector<std::string> PatchLogWith(std::initializer_list<std::string_view> texts) {
  std::vector<std::string> out;
  // Searches a copy, so the lock is not held meanwhile. An empty texts list matches every line.
  for (auto& line : PatchLogLines()) {
    bool all = true;
    for (auto t : texts) all = all && line.find(t) != std::string::npos;
    if (all) out.push_back(line);
  }
  return out;
}

bool NoPause(std::chrono::milliseconds, std::stop_token stop) {
  return !stop.stop_requested();
}

patch::Syncer MakeSyncer(const std::filesystem::path& installDir, const manifest::Manifest& m,
                         patch::Reporter report) {
  // The manifest is copied into shared ownership, so m may go away after the call.
  patch::Syncer s =
      patch::New(installDir, std::make_shared<const manifest::Manifest>(m), std::move(report));
  s.RetryPause = NoPause;
  return s;
}

}  // namespace tl::test
