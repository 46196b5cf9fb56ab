// The self-update of the real launcher, through its browser shell, to a correctly signed
// launcher release that ends at once: the running launcher comes back, runs, and leaves that
// release alone from then on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "entry/launcher.hpp"
#include "release.hpp"
#include "support/loopback_server.hpp"

namespace tl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The process id in the lock file of the launcher that holds the folder; 0 when none does.
int64_t holderPid(const LauncherFolder& f) {
  auto info = ParseJson(ReadText(f / ".tlpatch/lock"));
  int64_t pid = 0;
  if (info) static_cast<void>(ReadInt(*info, "pid", pid));
  return pid;
}

TEST(EntrySelfUpdate, ALauncherThatEndsAtOnceNeverReplacesTheOneThatWorks) {
  LauncherFolder f;
  TempDir work;
  const std::string broken = "#!/bin/sh\nexit 0\n";
  WriteText(work / "launcher-0.2.0", broken);
  WriteText(work / "game/Tamberlyn.exe", "exe");

  LoopbackServer server;
  fs::create_directories(work / "pub");
  ASSERT_TRUE(server.srv.set_mount_point("/", (work / "pub").string()));
  server.start();
  release::BuildOptions o;
  o.gameDir = work / "game";
  o.outDir = work / "pub";
  o.version = "1.0.0";
  o.blobBase = server.url("/blobs");
  o.channel = "stable";
  o.launcherFile = work / "launcher-0.2.0";
  o.launcherVersion = "0.2.0";
  auto built = release::BuildRelease(o);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_TRUE(release::SignManifest(fs::path(TL_SOURCE_DIR) / "tools/release/dev-keys/dev-1.key",
                                    built->manifestPath, {.allowReadableKey = true}));

  const std::vector<std::string> env = {"TAMBERLYN_SHELL=browser",
                                        "TAMBERLYN_MANIFEST_URL=" + server.url("/manifest.json")};
  auto old = f.Start("old", {}, env);
  // It replaces itself, starts the new launcher, sees it end without a word, puts itself back
  // and starts itself again before it ends.
  Exit e = LauncherFolder::Wait(old, 100s);
  EXPECT_EQ(e.code, 0) << e.err << f.Log();
  std::string log = f.Log();
  EXPECT_TRUE(Has(log,
                  "self-update: \"0.2.0\" did not start (it ended with exit code 0); "
                  "putting 0.1.0 back\n"))
      << log;
  EXPECT_EQ(ReadText(f.exe()), ReadText(TL_LAUNCHER_EXE));
  EXPECT_FALSE(fs::exists(f / "TamberlynPatcher.old"));

  // The launcher that came back holds the folder and skips that release.
  ASSERT_TRUE(WaitFor(
      [&] {
        return Has(f.Log(), "self-update: not installing \"0.2.0\" (sha256 " + Sha256Hex(broken) +
                                ") again");
      },
      60s))
      << f.Log();
  const int64_t restarted = holderPid(f);
  ASSERT_GT(restarted, 0);
  Exit second = f.Run({}, env);
  EXPECT_EQ(second.code, 0);
  EXPECT_TRUE(Has(f.Log(), "single instance: another launcher owns this folder; raising it"));
  ASSERT_EQ(::kill(static_cast<pid_t>(restarted), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(f / ".tlpatch/lock"); }, 20s));
  log = f.Log();
  // Exactly one replacement was tried.
  size_t tries = 0;
  for (size_t at = 0; (at = log.find("self-update: 0.1.0 -> \"0.2.0\"", at)) != std::string::npos;
       ++at) {
    ++tries;
  }
  EXPECT_EQ(tries, 1u) << log;
}

}  // namespace
}  // namespace tl::test
