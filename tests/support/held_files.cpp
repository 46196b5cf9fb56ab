/*
 * Makes chosen file names look held by another program and records the retry pauses instead of
 * sleeping. The constructor installs a hook that counts each attempt and uses up the holds left
 * for that name, and a retry schedule whose Sleep only appends to a list. One mutex guards all
 * three containers.
 */
#include "support/held_files.hpp"

#include "platform/fsops.hpp"
#include "platform/held_file.hpp"

namespace tl::test {

HeldFiles::HeldFiles() {
  platform::SetHeldForTesting([this](const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    const std::string name = p.filename().string();
    ++tried_[name];
    auto it = left_.find(name);
    if (it == left_.end() || it->second <= 0) return false;
    // After hold(name, 2), two attempts report held and the third goes through.
    --it->second;
    return true;
  });
  HeldFileRetry retry = DefaultHeldFileRetry();
  retry.Sleep = [this](std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    pauses_.push_back(d);
  };
  SetHeldFileRetryForTesting(std::move(retry));
}

HeldFiles::~HeldFiles() {
  // Both callbacks capture this, so they are replaced before the members they use are destroyed.
  platform::SetHeldForTesting(nullptr);
  SetHeldFileRetryForTesting(DefaultHeldFileRetry());
}

void HeldFiles::hold(const std::string& name, int attempts) {
  std::lock_guard lock(mu_);
  left_[name] = attempts;
}

int HeldFiles::attempts(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = tried_.find(name);
  return it == tried_.end() ? 0 : it->second;
}

std::vector<std::chrono::milliseconds> HeldFiles::pauses() const {
  std::lock_guard lock(mu_);
  return pauses_;
}

}  // namespace tl::test
