// A manifest signed with a trusted key is still not necessarily the one to install: a mirror or a
// man in the middle can serve an older signed release again, or one of another channel. The
// installed state remembers the channel and release time of what it installed, and a manifest is
// measured against them before anything acts on it. A studio that wants players back on old
// content publishes that content again as a new release, with a newer release time.
#pragma once

#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "patch/state.hpp"

namespace tl::patch {

// Identities of the two refusals; the errors CheckNotReplayed returns wrap one of them and say
// what was offered and what is installed.
inline const Error ErrOlderRelease =
    Error::Sentinel("the manifest is older than the installed release");
inline const Error ErrOtherChannel = Error::Sentinel("the manifest is of another channel");

struct ReplayCheck {
  Status Outcome;    // an error wrapping ErrOtherChannel or ErrOlderRelease when refused
  std::string Note;  // when let through without comparing release times: why, for the log
};

// Refuses m when the installed state names a channel and m's differs, or names a release time
// and m's is earlier, missing or not a time. The same time as the installed one passes: that is
// the installed release served again, which a repair needs. A state without the fields (nothing
// installed, or written before they were kept) lets any manifest through.
ReplayCheck CheckNotReplayed(const State& installed, const manifest::Manifest& m);

}  // namespace tl::patch
