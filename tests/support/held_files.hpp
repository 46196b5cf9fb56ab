// Files "held by another program" on a system whose files cannot be held (platform's test seam),
// and the waiting for them without the wait: the launcher's own schedule, its pauses recorded
// instead of slept.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tl::test {

// Installs both seams for its lifetime; one at a time. Files are named by their file name. Any
// thread may touch files meanwhile.
class HeldFiles {
 public:
  static constexpr int kForGood = 1 << 30;

  HeldFiles();
  ~HeldFiles();
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // The next `attempts` operations on a file of that name fail as held.
  void hold(const std::string& name, int attempts = kForGood);
  void release(const std::string& name) { hold(name, 0); }
  // Operations tried on files of that name, held or not.
  int attempts(const std::string& name) const;
  std::vector<std::chrono::milliseconds> pauses() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> left_;
  std::map<std::string, int> tried_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace tl::test
