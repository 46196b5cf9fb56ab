#include "patch/plan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include "base/json.hpp"
#include "base/local_path.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

std::string_view ReasonText(Reason r) {
  switch (r) {
    case Reason::Missing:
      return "missing";
    case Reason::Size:
      return "size";
    case Reason::Hash:
      return "hash";
    case Reason::UpToDate:
      return "up_to_date";
    case Reason::Untracked:
      return "untracked";
  }
  return "";
}

namespace {

// What the metadata pass decided for one manifest file, and the hashing pass for the ones that
// needed it: unreadable (Missing), equal to the manifest's hash (Hashed) or not (Hash).
enum class Verdict : uint8_t { Missing, Size, Trusted, NeedsHash, Hashed, Hash };

using NativePath = fs::path::string_type;

// The install path of a manifest path, appended in the system's own form. Done on strings: a
// path object parses itself into components, which costs more than the stat that follows.
// A template, so that only the branch of this system's path characters is compiled.
template <class Native>
void appendLocal(Native& out, std::string_view slashPath) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    out.append(slashPath);
  } else {
    out += LocalPath(fs::path(), slashPath).native();
  }
}

// The state's records by path, the first record of a path winning as a front-to-back search
// would. Open addressing in one array: at 100,000 records a node-based map costs a cache miss
// more per look-up than the stat it accompanies.
class recordIndex {
 public:
  explicit recordIndex(const std::vector<StateFile>& files) : files_(files) {
    size_t cap = 16;
    while (cap < files.size() * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    named_.assign(files.size(), false);
    firstOf_.resize(files.size());
    for (uint32_t i = 0; i < files.size(); ++i) {
      const uint64_t h = hash(files[i].Path);
      size_t at = h & mask_;
      for (; slots_[at].index != 0; at = (at + 1) & mask_) {
        if (slots_[at].hash == h && files_[slots_[at].index - 1].Path == files[i].Path) break;
      }
      if (slots_[at].index == 0) slots_[at] = {h, i + 1};
      firstOf_[i] = slots_[at].index - 1;
    }
  }

  // Position of the first record of path, or -1.
  int64_t find(std::string_view path) const {
    const uint64_t h = hash(path);
    for (size_t at = h & mask_; slots_[at].index != 0; at = (at + 1) & mask_) {
      if (slots_[at].hash == h && files_[slots_[at].index - 1].Path == path) {
        return slots_[at].index - 1;
      }
    }
    return -1;
  }

  // Marks the record found for a manifest path; isNamed tells it for every record of that path.
  void markNamed(int64_t first) { named_[static_cast<size_t>(first)] = true; }
  bool isNamed(size_t record) const { return named_[firstOf_[record]]; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index = 0;  // record position + 1; 0 is an empty slot
  };
  static uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

  const std::vector<StateFile>& files_;
  std::vector<Slot> slots_;
  std::vector<bool> named_;
  std::vector<uint32_t> firstOf_;  // each record's first record of the same path
  size_t mask_ = 0;
};

// Hashes the files of todo (manifest positions) and turns their verdicts into Missing, Hashed
// or Hash, spreading them over the cores the process may use. Only a verdict per file is kept,
// not its path or digest, which at tens of thousands of files weighed megabytes; each verdict is
// written by exactly one thread and read only after every thread has been joined.
void hashAll(const std::vector<uint32_t>& todo, const std::vector<manifest::File>& files,
             const NativePath& base, std::vector<Verdict>& verdicts) {
  const size_t threads =
      std::min<size_t>(todo.size(), static_cast<size_t>(platform::UsableCores()));
  std::atomic<size_t> next{0};
  // Each thread hashes through one buffer of its own, made when it starts and freed when it ends.
  auto work = [&] {
    auto buffer = std::make_unique_for_overwrite<char[]>(kHashBuffer);
    const std::span<char> span(buffer.get(), kHashBuffer);
    NativePath local;
    for (size_t k = next++; k < todo.size(); k = next++) {
      const manifest::File& f = files[todo[k]];
      local = base;
      appendLocal(local, f.Path);
      const auto d = HashFile(fs::path(local), span);
      verdicts[todo[k]] = !d                      ? Verdict::Missing
                          : d->SHA256 == f.SHA256 ? Verdict::Hashed
                                                  : Verdict::Hash;
    }
  };
  if (threads <= 1) {
    work();
    return;
  }
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

// A path as a case-insensitive file system compares it, folded as the manifest's own check folds
// it: an ASCII path by its letters alone, any other by full Unicode case folding ("Ä" is "ä").
// Listed paths are valid UTF-8; a record that is not can match none of them, so its letters
// alone serve.
std::string foldedPath(std::string_view path) {
  if (!IsAscii(path)) {
    if (auto f = CaseFold(path)) return std::move(*f);
  }
  return ToLowerAscii(path);
}

}  // namespace

Plan BuildPlan(const manifest::Manifest& m, const fs::path& installDir, const State& state,
               bool forceHash) {
  Plan plan;
  const auto& files = m.Install.Files;

  recordIndex records(state.Files);
  NativePath base = installDir.native();
  if (!base.empty() && base.back() != fs::path::preferred_separator) {
    base.push_back(fs::path::preferred_separator);
  }
  NativePath local;
  std::vector<Verdict> verdicts(files.size(), Verdict::NeedsHash);
  std::vector<bool> hasRecord(files.size(), false);
  std::vector<uint32_t> todo;
  // The folder of the last file found missing, once looked at: when it is absent, the files
  // below it are missing without a look at each (a first install would otherwise ask the system
  // about every file of a tree that is not there); when present, it is not looked at again.
  std::string_view absent, present;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    plan.TotalBytes += f.Size;
    const int64_t rec = records.find(f.Path);
    if (rec >= 0) {
      hasRecord[i] = true;
      records.markNamed(rec);
    }
    if (!absent.empty() && f.Path.size() > absent.size() && f.Path[absent.size()] == '/' &&
        f.Path.starts_with(absent)) {
      verdicts[i] = Verdict::Missing;
      continue;
    }
    local = base;
    appendLocal(local, f.Path);
    const auto info = platform::StatPath(local.c_str());
    if (!info || !info->Regular) {
      verdicts[i] = Verdict::Missing;
      const std::string_view folder =
          std::string_view(f.Path).substr(0, std::min(f.Path.size(), f.Path.rfind('/')));
      if (!info && folder.size() < f.Path.size() && folder != present) {
        local = base;
        appendLocal(local, folder);
        const auto dir = platform::StatPath(local.c_str());
        (dir && dir->Directory ? present : absent) = folder;
      }
      continue;
    }
    if (info->Size != f.Size) {
      verdicts[i] = Verdict::Size;
      continue;
    }
    if (!forceHash && rec >= 0) {
      const StateFile& r = state.Files[static_cast<size_t>(rec)];
      if (info->Size == r.Size && info->MTimeUnix == r.MTimeUnix && r.SHA256 == f.SHA256) {
        verdicts[i] = Verdict::Trusted;
        continue;
      }
    }
    todo.push_back(static_cast<uint32_t>(i));
  }
  hashAll(todo, files, base, verdicts);
  plan.Hashed = static_cast<int64_t>(todo.size());
  todo = std::vector<uint32_t>();

  // Sized once: grown by doubling, a large install's list held its old and new arrays at once.
  plan.Keep.reserve(
      static_cast<size_t>(std::count_if(verdicts.begin(), verdicts.end(), [](Verdict v) {
        return v == Verdict::Trusted || v == Verdict::Hashed;
      })));
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    switch (verdicts[i]) {
      case Verdict::Missing:
        plan.Download.push_back({f, Reason::Missing});
        break;
      case Verdict::Size:
        plan.Download.push_back({f, Reason::Size});
        break;
      case Verdict::Trusted:
        plan.Keep.push_back({static_cast<uint32_t>(i), Reason::UpToDate});
        break;
      case Verdict::Hashed:
        plan.Keep.push_back(
            {static_cast<uint32_t>(i), hasRecord[i] ? Reason::UpToDate : Reason::Untracked});
        break;
      case Verdict::Hash:
        plan.Download.push_back({f, Reason::Hash});
        break;
      case Verdict::NeedsHash:  // every one was hashed
        break;
    }
  }

  // A record whose path matches a manifest path in all but letter case names that same file on
  // a case-insensitive file system: deleting it would remove a file the plan keeps or installs.
  // The folded paths are needed only when some record names no manifest path exactly.
  std::unordered_set<std::string> folded;
  for (size_t i = 0; i < state.Files.size(); ++i) {
    const auto& r = state.Files[i];
    if (records.isNamed(i)) continue;
    if (folded.empty()) {
      folded.reserve(files.size());
      for (const auto& f : files) folded.insert(foldedPath(f.Path));
    }
    if (!folded.contains(foldedPath(r.Path))) plan.Delete.push_back(r.Path);
  }
  std::sort(plan.Delete.begin(), plan.Delete.end());
  std::stable_sort(plan.Download.begin(), plan.Download.end(),
                   [](const Item& a, const Item& b) { return a.File.Size < b.File.Size; });
  for (const auto& it : plan.Download) plan.DownloadBytes += it.File.Size;
  return plan;
}

int64_t LongestPath(const manifest::Manifest& m) {
  int64_t longest = 82;
  for (const auto& f : m.Install.Files) {
    longest = std::max(longest, static_cast<int64_t>(f.Path.size()));
  }
  return longest;
}

}  // namespace tl::patch
