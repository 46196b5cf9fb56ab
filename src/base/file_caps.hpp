// Caps on the local files the launcher reads whole (platform::ReadRegularFile), so that a planted
// link to a device or a huge file cannot grow the process without bound. The tool files hold
// about one record per game file, as the manifest does (itself capped at 4 MiB), with longer
// records; the others are hand-sized texts.
#pragma once

#include <cstdint>

namespace tl {

inline constexpr int64_t kMaxStateFileBytes = int64_t{32} << 20;    // .tlpatch/state.json
inline constexpr int64_t kMaxJournalFileBytes = int64_t{32} << 20;  // .tlpatch/swap.json
inline constexpr int64_t kMaxVersionFileBytes = int64_t{64} << 10;  // version.json
inline constexpr int64_t kMaxSchemaFileBytes = int64_t{4} << 20;    // game/settings_schema.json
inline constexpr int64_t kMaxConfigFileBytes = int64_t{4} << 20;    // the engine's .cfg files
inline constexpr int64_t kMaxLauncherSettingsFileBytes = int64_t{64}
                                                         << 10;  // .tlpatch/launcher.json

}  // namespace tl
