#include <fmt/format.h>

#include <chrono>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "platform/fs.hpp"
#include "platform/fsops.hpp"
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

Status renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const std::error_code ec = platform::RenameReplacing(from, to)) {
    return Fail(SysError("rename", from, ec));
  }
  return {};
}

}  // namespace

bool sameVolume(std::string_view a, std::string_view b) {
  return volumeName(a) == volumeName(b);
}

Status Swap(const std::filesystem::path& target, const std::filesystem::path& staged) {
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
  if (auto st = renameFile(target, aside); !st) {
    return Fail(
        Wrapf(st.error(), "selfupdate: cannot move the running launcher aside: {}", st.error()));
  }
  auto installed = renameFile(staged, target);
  if (installed) return {};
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

}  // namespace tl::selfupdate
