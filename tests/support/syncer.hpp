// The one way tests build a Syncer and reach its steps: MakeSyncer gives a Syncer whose retry
// pauses do not wait, SyncerTestPeer runs download, swap and clean-up one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "patch/sync.hpp"

namespace tl::test {

// A retry pause that passes at once (unless the token is already cancelled).
bool NoPause(std::chrono::milliseconds d, std::stop_token stop);

// The patch namespace's log lines since the last clear; the first call installs the sink that
// gathers them (before any download of the test runs). Any thread.
std::vector<std::string> PatchLogLines();
void ClearPatchLog();
// The lines that contain every one of the given texts.
std::vector<std::string> PatchLogWith(std::initializer_list<std::string_view> texts);

// patch::New with a retry pause that does not wait.
patch::Syncer MakeSyncer(const std::filesystem::path& installDir, const manifest::Manifest& m,
                         patch::Reporter report = nullptr);

}  // namespace tl::test

namespace tl::patch {

class SyncerTestPeer {
 public:
  explicit SyncerTestPeer(Syncer& s) : s_(s) {}

  [[nodiscard]] Status download(std::stop_token stop, const Plan& plan) {
    return s_.download(stop, plan);
  }
  [[nodiscard]] Status swap(const Plan& plan, State& state) { return s_.swap(plan, state); }
  void cleanup(const Plan& plan) { s_.cleanup(plan); }
  std::filesystem::path partPath(std::string_view sha256) const { return s_.partPath(sha256); }
  std::filesystem::path partPath(const Sha256Digest& sha256) const { return s_.partPath(sha256); }
  // Called after every file operation of the swap.
  void afterFileOp(std::function<void()> fn) { s_.afterFileOp_ = std::move(fn); }

 private:
  Syncer& s_;
};

}  // namespace tl::patch
