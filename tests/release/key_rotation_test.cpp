// The key rotation of tools/release/README.md, walked: launchers trust two keys, so a key is
// replaced (or a lost or stolen one dropped) by a launcher update signed with the key that stays.
#include <gtest/gtest.h>

#include "manifest/keys.hpp"
#include "release.hpp"
#include "support/testsupport.hpp"

namespace tl::release {
namespace {

using tl::test::ReadText;
using tl::test::TempDir;
using tl::test::WriteText;

class KeyRotationTest : public ::testing::Test {
 protected:
  TempDir dir;
  KeyPair a, b, c;

  void SetUp() override {
    for (auto [pair, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}, std::pair{&c, "c"}}) {
      auto made = Keygen(dir / "keys", name);
      ASSERT_TRUE(made) << made.error().message();
      *pair = *made;
    }
    WriteText(dir / "game/game/Tamberlyn.exe", "MZ pretend game");
  }

  // A release built into its own folder, signed with key; its manifest and signature bytes.
  std::pair<std::string, std::string> release(const std::string& version, const KeyPair& key,
                                              const std::string& launcherTrusts = "") {
    BuildOptions o;
    o.gameDir = dir / "game";
    o.outDir = dir / ("publish-" + version);
    o.version = version;
    o.blobBase = "https://cdn.example/t/blobs";
    if (!launcherTrusts.empty()) {
      // The launcher it offers is the one built with -DTL_TRUSTED_KEYS=<launcherTrusts>.
      WriteText(dir / "launcher.exe", "MZ launcher trusting " + launcherTrusts);
      o.launcherFile = dir / "launcher.exe";
      o.launcherVersion = "0.2.0";
    }
    auto built = BuildRelease(o);
    EXPECT_TRUE(built) << built.error().message();
    auto sig = SignManifest(key.privateKey, built->manifestPath);
    EXPECT_TRUE(sig) << sig.error().message();
    return {ReadText(built->manifestPath), ReadText(sig->sigPath)};
  }

  std::vector<std::string> trust(const KeyPair& x, const KeyPair& y) {
    return manifest::ParseKeysHex(x.publicHex + "," + y.publicHex).value();
  }
};

// Key A is lost (or stolen, or simply retired): B survives, C is new.
TEST_F(KeyRotationTest, ALauncherTrustingAAndBMovesToBAndCThroughAManifestSignedWithB) {
  const auto oldLauncher = trust(a, b);
  const auto newLauncher = trust(b, c);

  // The release that ships the new launcher is signed with the surviving key, which both
  // launchers trust; signed with the new key alone, the old launchers could not take it.
  const std::string bc = b.publicHex + "," + c.publicHex;
  const auto [bridge, bridgeSig] = release("2.0.0", b, bc);
  auto taken = manifest::Verify(bridge, bridgeSig, oldLauncher);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(taken->Launcher.Version, "0.2.0");
  EXPECT_TRUE(manifest::Verify(bridge, bridgeSig, newLauncher));
  const auto [early, earlySig] = release("2.0.0-c", c, bc);
  auto tooEarly = manifest::Verify(early, earlySig, oldLauncher);
  ASSERT_FALSE(tooEarly);
  EXPECT_TRUE(Is(tooEarly.error(), manifest::ErrUntrusted));

  // Once updated, the launcher takes releases signed with C, and none signed with A, however
  // valid the signature: a thief holding A can no longer reach updated players.
  struct Case {
    const char* name;
    const KeyPair& key;
    bool accepted;
  };
  const Case cases[] = {{"signed with the new key C", c, true},
                        {"signed with the surviving key B", b, true},
                        {"signed with the dropped key A", a, false}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto [doc, sig] = release(fmt::format("3.0.{}", n++), k.key);
    auto verified = manifest::Verify(doc, sig, newLauncher);
    EXPECT_EQ(static_cast<bool>(verified), k.accepted);
    if (!k.accepted) {
      ASSERT_FALSE(verified);
      EXPECT_TRUE(Is(verified.error(), manifest::ErrUntrusted));
      EXPECT_EQ(verified.error().message(), "manifest signature is not from a trusted key");
      // A launcher that never updated still takes it: why the bridge release must go out first
      // and A must not sign anything after it.
      EXPECT_TRUE(manifest::Verify(doc, sig, oldLauncher));
    }
  }
}

}  // namespace
}  // namespace tl::release
