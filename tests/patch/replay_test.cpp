// Which manifests may be installed over the release the state records.
#include "patch/replay.hpp"

#include <gtest/gtest.h>

namespace tl::patch {
namespace {

// The state side of a case. Its version is fixed at "2.0", above the "1.0" of offered(), yet
// several such pairs are accepted below: channel and release time decide, not the version number.
State installed(std::string channel, std::string releasedAt) {
  State s;
  s.InstalledVersion = "2.0";
  s.Channel = std::move(channel);
  s.ReleasedAt = std::move(releasedAt);
  return s;
}

// The manifest side of a case; an empty string stands for a channel or time the manifest does not
// give.
manifest::Manifest offered(std::string channel, std::string releasedAt) {
  manifest::Manifest m;
  m.Version = "1.0";
  m.Channel = std::move(channel);
  m.ReleasedAt = std::move(releasedAt);
  return m;
}

// Noted is an acceptance that comes with a remark in Note; the last two are refusals, told apart
// by their error.
enum class Verdict { Accepted, Noted, Older, OtherChannel };

struct Case {
  const char* name;
  State state;
  manifest::Manifest manifest;
  Verdict verdict;
};

// Times are compared as instants. 13:07:09+07:00 is 06:07:09Z, the installed time itself, and
// passes; 12:00:00+07:00 is 05:00:00Z and so older, although its text sorts later. An empty or
// unreadable offered time is refused once a readable one is installed, while an unreadable
// installed time lets the release through with a note. Another channel is refused even with a
// later time, and channel names are compared with letter case.
TEST(ReplayTest, OlderOrOtherChannelIsRefusedTheRestPasses) {
  const char* t2 = "2024-05-01T06:07:09Z";
  const Case cases[] = {
      {"nothing installed", State{}, offered("stable", t2), Verdict::Accepted},
      {"nothing installed, no time", State{}, offered("stable", ""), Verdict::Noted},
      {"state written before times were kept", installed("", ""),
       offered("beta", "2000-01-01T00:00:00Z"), Verdict::Accepted},
      {"same release", installed("stable", t2), offered("stable", t2), Verdict::Accepted},
      {"same instant spelled otherwise", installed("stable", t2),
       offered("stable", "2024-05-01T13:07:09+07:00"), Verdict::Accepted},
      {"newer", installed("stable", t2), offered("stable", "2024-05-01T06:07:09.5Z"),
       Verdict::Accepted},
      {"older by a second", installed("stable", t2), offered("stable", "2024-05-01T06:07:08Z"),
       Verdict::Older},
      {"older though later as text", installed("stable", t2),
       offered("stable", "2024-05-01T12:00:00+07:00"), Verdict::Older},
      {"no time against a known one", installed("stable", t2), offered("stable", ""),
       Verdict::Older},
      {"a time that is no time", installed("stable", t2), offered("stable", "tomorrow"),
       Verdict::Older},
      {"other channel", installed("stable", t2), offered("beta", "2030-01-01T00:00:00Z"),
       Verdict::OtherChannel},
      {"no channel against a known one", installed("stable", t2), offered("", t2),
       Verdict::OtherChannel},
      {"channel differing in case only", installed("stable", t2), offered("Stable", t2),
       Verdict::OtherChannel},
      {"installed time unreadable", installed("stable", "garbage"),
       offered("stable", "2000-01-01T00:00:00Z"), Verdict::Noted},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as every row runs through the same lines.
    SCOPED_TRACE(c.name);
    const ReplayCheck r = CheckNotReplayed(c.state, c.manifest);
    switch (c.verdict) {
      case Verdict::Accepted:
        EXPECT_TRUE(r.Outcome) << r.Outcome.error().message();
        // An empty note means that the times gave no reason for a remark.
        EXPECT_EQ(r.Note, "");
        break;
      case Verdict::Noted:
        EXPECT_TRUE(r.Outcome) << r.Outcome.error().message();
        EXPECT_NE(r.Note, "");
        break;
      case Verdict::Older:
      case Verdict::OtherChannel:
        // An ASSERT, because the checks below read the error, which exists only after a refusal.
        ASSERT_FALSE(r.Outcome);
        // Both errors are checked for each refusal, so one that matched the two at once would
        // fail.
        EXPECT_EQ(Is(r.Outcome.error(), ErrOlderRelease), c.verdict == Verdict::Older);
        EXPECT_EQ(Is(r.Outcome.error(), ErrOtherChannel), c.verdict == Verdict::OtherChannel);
        // The text names what was offered and what is installed.
        EXPECT_NE(r.Outcome.error().message().find("\"1.0\""), std::string::npos);
        EXPECT_NE(r.Outcome.error().message().find("installed release \"2.0\""), std::string::npos)
            << r.Outcome.error().message();
        break;
    }
  }
}

TEST(ReplayTest, TheRefusalsSayWhatWasOfferedAndWhatIsInstalled) {
  const State st = installed("stable", "2024-05-01T06:07:09Z");
  // The message quotes both times as they were given, next to both versions.
  EXPECT_EQ(
      CheckNotReplayed(st, offered("stable", "2023-01-01T00:00:00Z")).Outcome.error().message(),
      "release \"1.0\" of \"2023-01-01T00:00:00Z\" is older than the installed release "
      "\"2.0\" of \"2024-05-01T06:07:09Z\"");
  // The offered time is later than the installed one, so the channel alone explains this refusal,
  // and the message leaves the times out.
  EXPECT_EQ(CheckNotReplayed(st, offered("beta", "2025-01-01T00:00:00Z")).Outcome.error().message(),
            "release \"1.0\" is of channel \"beta\", but the installed release \"2.0\" is of "
            "channel \"stable\"");
}

}  // namespace
}  // namespace tl::patch
