// A signed release older than the installed one, or of another channel, is refused before
// anything is fetched; the same release again and a newer one (a rollback published anew) pass.
#include "app_fixture.hpp"
#include "patch/state.hpp"

namespace tl::app::test {
namespace {

const Files kOld = {{"game/Tamberlyn.exe", "old exe"}, {"game/data/a.pck", "old data"}};
const Files kNew = {{"game/Tamberlyn.exe", "new exe!"}, {"game/data/a.pck", "new data, more"}};
constexpr const char* kEarlier = "2024-01-01T00:00:00Z";
constexpr const char* kInstalledAt = "2024-06-01T00:00:00Z";
constexpr const char* kLater = "2024-06-01T00:00:01Z";

void expectInstalled(const fs::path& inst, const Files& files) {
  for (const auto& [path, content] : files) {
    EXPECT_EQ(::tl::test::ReadText(inst / path), content) << path;
  }
}

class ReplayFixture : public AppFixture {
 public:
  void publishAt(const std::string& version, const Files& files, std::string releasedAt,
                 std::string channel = "stable") {
    publish(version, files, [&](release::BuildOptions& o) {
      o.releasedAt = releasedAt;
      o.channel = channel;
    });
  }

  // The release tool always writes a time: an older manifest without one is made by removing it
  // and signing again.
  void dropReleaseTime() {
    auto doc = OrderedJson::parse(::tl::test::ReadText(pub / "manifest.json"));
    doc.erase("released_at");
    ::tl::test::WriteText(pub / "manifest.json", doc.dump(2));
    ASSERT_TRUE(release::SignManifest(fs::path(TL_SOURCE_DIR) / "tools/release/dev-keys/dev-1.key",
                                      pub / "manifest.json", {.allowReadableKey = true}));
  }

  void installNew() {
    publishAt("2.0.0", kNew, kInstalledAt);
    start();
    run(&App::StartSync);
    ASSERT_EQ(phase(), "ready") << logText();
  }
};

struct Replay {
  const char* name;
  std::function<void(ReplayFixture&)> serve;
  const char* code;
  const char* says;  // part of the detail
};

class ReplayRefusalTest : public ReplayFixture, public ::testing::WithParamInterface<Replay> {};

TEST_P(ReplayRefusalTest, RefusedAndNothingChanges) {
  installNew();
  const std::string state = ::tl::test::ReadText(inst / ".tlpatch/state.json");
  const std::string copy = ::tl::test::ReadText(inst / ".tlpatch/manifest.json");
  const int64_t asked = blobBytesAsked;

  GetParam().serve(*this);
  run(&App::CheckForUpdates);
  const Snapshot s = snap();
  EXPECT_EQ(s.Phase, "untrusted") << logText();
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, GetParam().code);
  EXPECT_NE(s.Error->Detail.find(GetParam().says), std::string::npos) << s.Error->Detail;
  EXPECT_NE(s.Error->Detail.find("the installed release \"2.0.0\""), std::string::npos)
      << s.Error->Detail;
  EXPECT_NE(logText().find("manifest: " + s.Error->Detail + "\n"), std::string::npos);
  EXPECT_EQ(s.InstalledVersion, "2.0.0");
  EXPECT_EQ(s.AvailableVersion, "2.0.0") << "the refused manifest was published";

  // Nothing fetched, nothing swapped, no record of the refused manifest kept.
  EXPECT_EQ(blobBytesAsked, asked);
  expectInstalled(inst, kNew);
  EXPECT_EQ(::tl::test::ReadText(inst / ".tlpatch/state.json"), state);
  EXPECT_EQ(::tl::test::ReadText(inst / ".tlpatch/manifest.json"), copy);
  EXPECT_FALSE(fs::exists(inst / ".tlpatch/swap.json"));
}

INSTANTIATE_TEST_SUITE_P(
    App, ReplayRefusalTest,
    ::testing::Values(
        Replay{"older", [](ReplayFixture& f) { f.publishAt("1.0.0", kOld, kEarlier); },
               "err.older_release", "release \"1.0.0\" of \"2024-01-01T00:00:00Z\" is older than"},
        // A higher version number does not make an earlier release newer.
        Replay{"older_with_higher_version",
               [](ReplayFixture& f) { f.publishAt("9.0.0", kOld, "2024-05-31T23:59:59Z"); },
               "err.older_release", "is older than"},
        Replay{"other_channel",
               [](ReplayFixture& f) { f.publishAt("3.0.0", kOld, kLater, "beta"); },
               "err.other_channel", "is of channel \"beta\""},
        Replay{"no_release_time",
               [](ReplayFixture& f) {
                 f.publishAt("1.0.0", kOld, kEarlier);
                 f.dropReleaseTime();
               },
               "err.older_release", "release \"1.0.0\" has no released_at"}),
    [](const auto& info) { return std::string(info.param.name); });

using ReplayTest = ReplayFixture;

TEST_F(ReplayTest, InstallRecordsTheChannelAndReleaseTime) {
  installNew();
  const patch::State st = patch::LoadState(inst);
  EXPECT_EQ(st.InstalledVersion, "2.0.0");
  EXPECT_EQ(st.Channel, "stable");
  EXPECT_EQ(st.ReleasedAt, kInstalledAt);
}

// Serving the installed release again (a mirror's copy, a re-check) is no replay, and a repair
// of it still works.
TEST_F(ReplayTest, TheSameReleaseAgainIsAccepted) {
  installNew();
  publishAt("2.0.0", kNew, kInstalledAt);
  run(&App::CheckForUpdates);
  EXPECT_EQ(phase(), "ready") << logText();
  ::tl::test::WriteText(inst / "game/data/a.pck", "damaged data!!");
  run(&App::VerifyAndRepair);
  EXPECT_EQ(phase(), "ready") << logText();
  EXPECT_EQ(snap().RepairedFiles, 1);
  expectInstalled(inst, kNew);
}

// A studio rolls back by publishing the old content as a new release: a lower version number,
// a newer time.
TEST_F(ReplayTest, OldContentPublishedAsANewerReleaseIsInstalled) {
  installNew();
  publishAt("1.0.0", kOld, kLater);
  run(&App::CheckForUpdates);
  ASSERT_EQ(phase(), "update") << logText();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  expectInstalled(inst, kOld);
  const patch::State st = patch::LoadState(inst);
  EXPECT_EQ(st.InstalledVersion, "1.0.0");
  EXPECT_EQ(st.ReleasedAt, kLater);
}

// An install made before the state kept channel and time has nothing to measure against: the
// next release is accepted, and its install records both.
TEST_F(ReplayTest, AStateWithoutTheFieldsAcceptsAndThenRecords) {
  installNew();
  auto doc = OrderedJson::parse(::tl::test::ReadText(inst / ".tlpatch/state.json"));
  doc.erase("channel");
  doc.erase("released_at");
  ::tl::test::WriteText(inst / ".tlpatch/state.json", doc.dump(2) + "\n");

  publishAt("1.0.0", kOld, kEarlier, "beta");
  start();
  ASSERT_EQ(phase(), "update") << logText();
  EXPECT_EQ(snap().InstalledVersion, "2.0.0");
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  const patch::State st = patch::LoadState(inst);
  EXPECT_EQ(st.Channel, "beta");
  EXPECT_EQ(st.ReleasedAt, kEarlier);
}

TEST_F(ReplayTest, AFirstInstallWithoutAReleaseTimeIsAcceptedAndLogged) {
  publishAt("1.0.0", kOld, kEarlier);
  dropReleaseTime();
  start();
  ASSERT_EQ(phase(), "update") << logText();
  EXPECT_NE(logText().find("manifest: release \"1.0.0\" has no released_at; accepted"),
            std::string::npos)
      << logText();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  EXPECT_EQ(patch::LoadState(inst).ReleasedAt, "");
}

}  // namespace
}  // namespace tl::app::test
