/*
 * Lists the executable's folder for leftovers, then deletes them one by one, waiting and retrying
 * while a file cannot be removed.
 */
#include <string>
#include <thread>
#include <vector>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "platform/fsops.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::selfupdate {
namespace {

// The running executable itself is never a leftover, even when its own name ends in ".old".
bool isLeftover(const std::string& lowerName, const std::string& lowerSelf) {
  // For app.exe this accepts both names Swap can produce: app.exe.old and app.exe.123.old.
  return lowerName.size() > lowerSelf.size() && lowerName.starts_with(lowerSelf) &&
         lowerName.ends_with(".old");
}

}  // namespace

int CleanOld(const std::filesystem::path& selfPath) {
  const auto folder =
      selfPath.parent_path().empty() ? std::filesystem::path(".") : selfPath.parent_path();
  const std::string self = ToLowerAscii(PathToUtf8(selfPath.filename()));

  std::error_code ec;
  // Collected first, so that no deletion disturbs the listing. If the listing fails midway,
  // nothing is deleted.
  std::vector<std::filesystem::path> leftovers;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (isLeftover(ToLowerAscii(PathToUtf8(it->path().filename())), self)) {
      leftovers.push_back(it->path());
    }
  }
  if (ec) return 0;

  int removed = 0;
  for (const auto& path : leftovers) {
    for (int attempt = 1; attempt <= kCleanAttempts; ++attempt) {
      auto st = platform::RemoveFile(path);
      if (st) {
        ++removed;
        break;
      }
      if (Is(st.error(), platform::ErrNotExist)) break;
      // A file that stays locked costs ten pauses of 300 ms, so the caller can block for about 3 s
      // per leftover.
      std::this_thread::sleep_for(kCleanPause);
    }
  }
  return removed;
}

}  // namespace tl::selfupdate
