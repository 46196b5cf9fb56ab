#include "patch/plan.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/fileio.hpp"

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

OrderedJson itemsJson(const std::vector<Item>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& it : items) {
    out.push_back(OrderedJson{
        {"file",
         OrderedJson{{"path", it.File.Path}, {"size", it.File.Size}, {"sha256", it.File.SHA256}}},
        {"reason", ReasonText(it.Reason)}});
  }
  return out;
}

// What the metadata pass decided for one manifest file; files left at NeedsHash are read.
enum class Verdict { Missing, Size, Trusted, NeedsHash };

struct Entry {
  Verdict verdict = Verdict::NeedsHash;
  bool hasRecord = false;
  fs::path local;
  // Filled by the hashing pass.
  std::optional<std::string> digest;
};

// Hashes the given entries, spreading them over the machine's cores; each entry is written by
// exactly one thread and read only after every thread has been joined.
void hashAll(std::vector<Entry>& entries, const std::vector<size_t>& todo) {
  auto hashOne = [&](size_t i) {
    if (auto d = HashFile(entries[i].local)) entries[i].digest = std::move(d->SHA256);
  };
  const size_t threads =
      std::min<size_t>(todo.size(), std::max(1u, std::thread::hardware_concurrency()));
  if (threads <= 1) {
    for (size_t i : todo) hashOne(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < todo.size(); k = next++) hashOne(todo[k]);
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace

OrderedJson ToJson(const Plan& p) {
  OrderedJson j;
  j["download"] = itemsJson(p.Download);
  j["keep"] = itemsJson(p.Keep);
  j["delete"] = p.Delete;
  j["download_bytes"] = p.DownloadBytes;
  j["total_bytes"] = p.TotalBytes;
  j["hashed"] = p.Hashed;
  return j;
}

Plan BuildPlan(const manifest::Manifest& m, const fs::path& installDir, const State& state,
               bool forceHash) {
  Plan plan;
  const auto& files = m.Install.Files;

  // An index of the records: a linear search per file is quadratic at 100,000 files. emplace
  // keeps the first record of a path, as a front-to-back search would find it.
  std::unordered_map<std::string_view, const StateFile*> records;
  records.reserve(state.Files.size());
  for (const auto& r : state.Files) records.emplace(r.Path, &r);

  std::vector<Entry> entries(files.size());
  std::vector<size_t> todo;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    Entry& e = entries[i];
    plan.TotalBytes += f.Size;
    e.local = LocalPath(installDir, f.Path);
    const auto st = statFile(e.local);
    if (!st) {
      e.verdict = Verdict::Missing;
      continue;
    }
    if (st->Size != f.Size) {
      e.verdict = Verdict::Size;
      continue;
    }
    const auto rec = records.find(f.Path);
    e.hasRecord = rec != records.end();
    if (!forceHash && e.hasRecord) {
      const StateFile& r = *rec->second;
      if (st->Size == r.Size && st->MTimeUnix == r.MTimeUnix && r.SHA256 == f.SHA256) {
        e.verdict = Verdict::Trusted;
        continue;
      }
    }
    todo.push_back(i);
  }
  hashAll(entries, todo);
  plan.Hashed = static_cast<int64_t>(todo.size());

  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    const Entry& e = entries[i];
    switch (e.verdict) {
      case Verdict::Missing:
        plan.Download.push_back({f, Reason::Missing});
        break;
      case Verdict::Size:
        plan.Download.push_back({f, Reason::Size});
        break;
      case Verdict::Trusted:
        plan.Keep.push_back({f, Reason::UpToDate});
        break;
      case Verdict::NeedsHash:
        if (!e.digest) {
          plan.Download.push_back({f, Reason::Missing});
        } else if (*e.digest == f.SHA256) {
          plan.Keep.push_back({f, e.hasRecord ? Reason::UpToDate : Reason::Untracked});
        } else {
          plan.Download.push_back({f, Reason::Hash});
        }
        break;
    }
  }

  // A record whose path matches a manifest path in all but letter case names that same file on
  // a case-insensitive file system: deleting it would remove a file the plan keeps or installs.
  std::unordered_set<std::string> folded;
  folded.reserve(files.size());
  for (const auto& f : files) folded.insert(ToLowerAscii(f.Path));
  for (const auto& r : state.Files) {
    if (!folded.contains(ToLowerAscii(r.Path))) plan.Delete.push_back(r.Path);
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
