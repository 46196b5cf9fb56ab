/*
 * Compares an offered manifest with what the installed state remembers, channel first and then
 * release time, without changing either. A refusal comes back as an error in Outcome; a release
 * let through without a comparison comes back with an empty Outcome and a Note; otherwise both are
 * empty. The order matters because every check after the empty test relies on the installed time
 * being present, and the final comparison needs both times parsed.
 */
#include "patch/replay.hpp"

#include "base/quote.hpp"
#include "base/timestamp.hpp"

namespace tl::patch {

ReplayCheck CheckNotReplayed(const State& installed, const manifest::Manifest& m) {
  const std::string offered = Quote(m.Version);
  const std::string have = Quote(installed.InstalledVersion);
  // Once a channel is recorded, a manifest with an empty channel counts as different and is
  // refused too.
  if (!installed.Channel.empty() && m.Channel != installed.Channel) {
    return {Fail(Wrapf(ErrOtherChannel,
                       "release {} is of channel {}, but the installed release {} is of channel {}",
                       offered, Quote(m.Channel), have, Quote(installed.Channel))),
            {}};
  }
  if (installed.ReleasedAt.empty()) {
    if (m.ReleasedAt.empty()) {
      return {{},
              fmt::format("release {} has no released_at; accepted, as no installed release "
                          "time stands against it",
                          offered)};
    }
    // With no installed time to compare against, the offered one passes unparsed and without a
    // note.
    return {};
  }
  const auto was = ParseRFC3339(installed.ReleasedAt);
  if (!was) {
    // Only a studio's own signed release put it there; refusing everything after it would leave
    // the player stuck on that release for good.
    return {{},
            fmt::format("the installed release time {} is not a time; release {} accepted without "
                        "comparing",
                        Quote(installed.ReleasedAt), offered)};
  }
  const std::string installedAt =
      fmt::format("the installed release {} of {}", have, Quote(installed.ReleasedAt));
  if (m.ReleasedAt.empty()) {
    return {Fail(Wrapf(ErrOlderRelease,
                       "release {} has no released_at, so nothing shows it is not older than {}",
                       offered, installedAt)),
            {}};
  }
  const auto is = ParseRFC3339(m.ReleasedAt);
  if (!is) {
    return {Fail(Wrapf(ErrOlderRelease,
                       "release {} has released_at {}, which is not a time, so nothing shows it "
                       "is not older than {}",
                       offered, Quote(m.ReleasedAt), installedAt)),
            {}};
  }
  // Compares the parsed times, not their text; equal ones fall through to acceptance.
  if (*is < *was) {
    return {Fail(Wrapf(ErrOlderRelease, "release {} of {} is older than {}", offered,
                       Quote(m.ReleasedAt), installedAt)),
            {}};
  }
  return {};
}

}  // namespace tl::patch
