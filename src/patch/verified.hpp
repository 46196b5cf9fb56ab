// What a plan that read the install folder learnt about it: whether the folder, as it stands,
// is the manifest's release, and the bytes an earlier run already holds in part files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "manifest/manifest.hpp"
#include "patch/plan.hpp"
#include "patch/state.hpp"

namespace tl::patch {

// The state that vouches for the install when the plan found it to be the manifest's release
// but the given state does not say so: nothing to download, none of the delete list's files
// left on disk, and at least one file that had to be hashed or a delete that is already done.
// That is the case after state.json was lost or could not be written, so that the next start
// trusts the files again instead of hashing them all. The records are the files' sizes and
// times as they stand now; the other fields are carried over and the version is the
// manifest's. None when the state needs no change or the plan leaves work to do.
std::optional<State> VerifiedState(const manifest::Manifest& m,
                                   const std::filesystem::path& installDir, const State& state,
                                   const Plan& plan);

// Bytes of the plan's downloads that the download folder already holds in part files no longer
// than their files: what the next sync resumes instead of fetching.
int64_t HeldBytes(const std::filesystem::path& installDir, const Plan& plan);

}  // namespace tl::patch
