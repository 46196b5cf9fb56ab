/*
 * Reads and writes the launcher's settings as a small JSON file in the patch work folder. One
 * field table drives both decoding and encoding, so a setting added there is read and written
 * alike. Loading never fails outright: it falls back to defaults and reports the reason through a
 * string.
 */
#include "app/launcher_settings.hpp"

#include <array>

#include "base/file_caps.hpp"
#include "base/record.hpp"
#include "patch/state.hpp"
#include "platform/fileio.hpp"
#include "platform/links.hpp"

namespace tl::app {

namespace fs = std::filesystem;

namespace {

constexpr auto kFields = std::array{
    record::Int<&LauncherSettings::DownloadLimit>("download_limit"),
};

}  // namespace

fs::path LauncherSettingsPath(const fs::path& installDir) {
  return patch::Work(installDir) / "launcher.json";
}

LauncherSettings LoadLauncherSettings(const fs::path& installDir, std::string& problem) {
  problem.clear();
  const fs::path path = LauncherSettingsPath(installDir);
  // A failed lookup of the entry counts as missing too, so it gives defaults with problem left
  // empty.
  if (platform::EntryKindOf(path).value_or(platform::EntryKind::Missing) ==
      platform::EntryKind::Missing) {
    return {};
  }
  auto text = ReadRegularFile(path, kMaxLauncherSettingsFileBytes);
  if (!text) {
    problem = text.error().message();
    return {};
  }
  LauncherSettings s;
  if (auto st = record::DecodeText(*text, kFields, &s, "launcher settings"); !st) {
    problem = st.error().message();
    // Returns fresh defaults, not s, which decoding may have partly filled.
    return {};
  }
  if (s.DownloadLimit < 0) {
    problem = "download_limit is below zero";
    return {};
  }
  return s;
}

Status SaveLauncherSettings(const fs::path& installDir, const LauncherSettings& s) {
  auto text = record::EncodeText(kFields, &s, "\n");
  if (!text) return Fail(text.error());
  if (auto st = EnsureRealDirs(installDir, patch::Work(installDir)); !st) return st;
  return WriteFileAtomic(LauncherSettingsPath(installDir), *text);
}

}  // namespace tl::app
