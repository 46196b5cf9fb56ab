#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "platform/executable.hpp"
#include "platform/fs.hpp"
#include "platform/fsops.hpp"
#include "platform/held_file.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::selfupdate {
namespace {

// "C:" of "C:\x", "\\host\share" of "\\host\share\x" (either separator), else empty.
std::string volumeName(std::string_view path) {
  const std::string p = ToLowerAscii(path);
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    return p.substr(0, 2);
  }
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    size_t i = 2;
    while (i < p.size() && !isSep(p[i])) ++i;  // host
    if (i < p.size()) ++i;
    while (i < p.size() && !isSep(p[i])) ++i;  // share
    return p.substr(0, i);
  }
  return {};
}

// The folder part as text, with either separator, so that Windows paths compare the same here.
std::string_view folderPart(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Every rename of the self-update goes through here: a retrying one for files an antivirus
// scanner holds for a moment belongs in this one place.
// A freshly written launcher is what antivirus scanners open first; their hold is waited out.
Status renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return RenameRetrying(from, to);
}

// The running launcher gets aside as its second name and the staged file replaces it in one
// rename; false when the system or the file system refuses either step, which then leave
// nothing behind.
bool replaceInOneStep(const std::filesystem::path& target, const std::filesystem::path& staged,
                      const std::filesystem::path& aside) {
  if (!platform::CanReplaceRunningExecutable()) return false;
  std::error_code ec;
  std::filesystem::create_hard_link(target, aside, ec);
  if (ec) return false;
  if (renameFile(staged, target)) return true;
  static_cast<void>(platform::RemoveFile(aside));
  return false;
}

}  // namespace

bool sameVolume(std::string_view a, std::string_view b) {
  return volumeName(a) == volumeName(b);
}

Result<std::filesystem::path> Swap(const std::filesystem::path& target,
                                   const std::filesystem::path& staged) {
  if (target.empty() || staged.empty()) {
    return Fail(Error("selfupdate: both paths are required"));
  }
  const std::string targetText = PathToUtf8(target), stagedText = PathToUtf8(staged);
  if (folderPart(targetText) != folderPart(stagedText) && !sameVolume(targetText, stagedText)) {
    return Fail(Errorf("selfupdate: {} and {} are on different volumes", Quote(targetText),
                       Quote(stagedText)));
  }
  // Appended to the path itself: on Windows a path rebuilt from its narrow text is not read as
  // UTF-8, so a folder name outside ASCII would not survive the round trip.
  std::filesystem::path aside = target;
  aside += ".old";
  if (auto st = platform::RemoveFile(aside); !st && !Is(st.error(), platform::ErrNotExist)) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    aside = target;
    aside += fmt::format(".{}.old", ns);
  }
  if (replaceInOneStep(target, staged, aside)) return aside;
  // Nothing may run between these two renames: until the second one, no launcher is at target.
  if (auto st = renameFile(target, aside); !st) {
    return Fail(
        Wrapf(st.error(), "selfupdate: cannot move the running launcher aside: {}", st.error()));
  }
  auto installed = renameFile(staged, target);
  if (installed) return aside;
  if (auto restored = renameFile(aside, target); !restored) {
    return Fail(Wrapf(installed.error(),
                      "selfupdate: could not install the new launcher ({}) and could not restore "
                      "the old one ({}); the previous launcher is at {}",
                      installed.error(), restored.error(), QuotePath(aside)));
  }
  return Fail(Wrapf(installed.error(),
                    "selfupdate: cannot install the new launcher, keeping the old one: {}",
                    installed.error()));
}

Status Restore(const std::filesystem::path& target, const std::filesystem::path& aside) {
  Status st;
  // The system may hold a program's file for a moment after the program has ended.
  for (int attempt = 1; attempt <= kCleanAttempts; ++attempt) {
    st = renameFile(aside, target);
    if (st) return {};
    std::error_code ec;
    if (!std::filesystem::exists(aside, ec)) break;
    std::this_thread::sleep_for(kCleanPause);
  }
  return Fail(Wrapf(st.error(), "selfupdate: cannot put the previous launcher back from {}: {}",
                    QuotePath(aside), st.error()));
}

}  // namespace tl::selfupdate
