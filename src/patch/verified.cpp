#include "patch/verified.hpp"

#include <unordered_set>

#include "base/local_path.hpp"
#include "patch/download.hpp"
#include "platform/links.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

std::optional<State> VerifiedState(const manifest::Manifest& m, const fs::path& installDir,
                                   const State& state, const Plan& plan) {
  if (!plan.Download.empty()) return std::nullopt;
  if (plan.Hashed == 0 && plan.Delete.empty()) return std::nullopt;
  for (const auto& p : plan.Delete) {
    // Anything still standing there is the next sync's to delete.
    if (platform::EntryKindOf(LocalPath(installDir, p)).value_or(platform::EntryKind::Link) !=
        platform::EntryKind::Missing) {
      return std::nullopt;
    }
  }
  State out = state.WithoutFiles();
  out.Files.reserve(plan.Keep.size());
  for (const auto& it : plan.Keep) {
    const auto& f = m.Install.Files[it.Index];
    auto rec = recordOf(installDir, f.Path, f.SHA256);
    if (!rec) return std::nullopt;  // changed under us: the next plan looks again
    out.Files.push_back(std::move(*rec));
  }
  out.InstalledVersion = m.Version;
  out.Channel = m.Channel;
  out.ReleasedAt = m.ReleasedAt;
  return out;
}

int64_t HeldBytes(const fs::path& installDir, const Plan& plan) {
  int64_t held = 0;
  std::unordered_set<Sha256Digest> seen;
  for (const auto& it : plan.Download) {
    // Two paths with one content share one part file.
    if (!seen.insert(it.File.SHA256).second) continue;
    const fs::path part = partPath(installDir, it.File.SHA256);
    if (platform::EntryKindOf(part).value_or(platform::EntryKind::Missing) !=
        platform::EntryKind::File) {
      continue;
    }
    // One longer than its file is thrown away by the download, not resumed.
    if (auto st = statFile(part); st && st->Size <= it.File.Size) held += st->Size;
  }
  return held;
}

}  // namespace tl::patch
