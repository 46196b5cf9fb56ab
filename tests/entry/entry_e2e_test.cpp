// The real launcher with its real page and controller: in the desktop window on a virtual
// display, and in headless Chromium through the browser shell. Run by CTest under xvfb-run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/json.hpp"
#include "entry/launcher.hpp"
#include "manifest/keys.hpp"

namespace tl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The mean grey level of an image, 0 (black) to 1 (white), as ImageMagick measures it.
double MeanBrightness(const fs::path& image) {
  TempDir tmp;
  const fs::path out = tmp / "mean.txt";
  const std::string cmd = "convert '" + image.string() +
                          "' -colorspace Gray -format '%[fx:mean]' info: >'" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return 1;
  return std::stod(ReadText(out));
}

const std::string kUnreachable = "TAMBERLYN_MANIFEST_URL=http://127.0.0.1:9/manifest.json";

TEST(EntryE2e, TheWindowOpensAndClosesOnSigterm) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) GTEST_SKIP() << "no display";
  LauncherFolder f;
  const std::vector<std::string> env = {std::string("DISPLAY=") + display, kUnreachable};
  auto s = f.Start("window", {}, env);
  // The controller's first log line after the pre-window ones shows that Startup ran, which
  // the shell calls once the window is up.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string log = f.Log();
        size_t at = log.find("manifest: using TAMBERLYN_MANIFEST_URL=");
        return at != std::string::npos && log.find('\n', at) + 1 < log.size();
      },
      60s))
      << f.Log() << ReadText(s.err);
  // `import -window <name>` finds the window by its title, so this also proves the title. (It
  // grabs the display and waits for a click when there is no such window, so it only runs once
  // the window exists, and with a time limit.)
  const fs::path window = fs::path(TL_ARTIFACT_DIR) / "launcher-window.png";
  fs::remove(window);
  const std::string grab = "timeout 10 import -window Tamberlyn '" + window.string() + "'";
  EXPECT_EQ(std::system(grab.c_str()), 0);
  // That first grab comes before the page has settled, often before its first frame: it must be
  // the page's dark background already, never the toolkit's light default.
  EXPECT_LT(MeanBrightness(window), 0.25) << window;
  // The check flow against the closed port settles in "offline" within moments; the page is
  // drawn by then.
  std::this_thread::sleep_for(3s);
  const fs::path screen = fs::path(TL_ARTIFACT_DIR) / "launcher-screen.png";
  EXPECT_EQ(std::system(("import -window root '" + screen.string() + "'").c_str()), 0);
  EXPECT_EQ(std::system(grab.c_str()), 0);

  // A second launcher for the folder hands over to the first and ends with 0.
  Exit second = f.Run({}, env);
  EXPECT_EQ(second.code, 0) << second.err;

  LauncherFolder::Signal(s, "TERM");
  Exit e = LauncherFolder::Wait(s, 30s);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_FALSE(fs::exists(f / ".tlpatch" / "lock"));
  EXPECT_EQ(f.Log().find("window:"), std::string::npos) << f.Log();
}

TEST(EntryE2e, ThePageInChromiumTalksToTheController) {
  const fs::path frontend = TL_FRONTEND_DIR;
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
  if (!fs::exists(frontend / "node_modules" / "playwright-core")) {
    GTEST_SKIP() << "the page's npm packages are not installed";
  }
  LauncherFolder f;
  auto s = f.Start("browser", {}, {"TAMBERLYN_SHELL=browser", kUnreachable});
  const std::string url = ShellAddress(s, 30s);
  ASSERT_FALSE(url.empty()) << ReadText(s.err);

  TempDir tmp;
  const fs::path result = tmp / "result.json";
  const fs::path log = tmp / "node.log";
  // The folder's path appears on the page only once a snapshot from the controller arrived.
  std::string cmd = "node '" + std::string(TL_SHELL_TEST_DIR) + "/chromium_check.cjs' '" + url +
                    "' '" + frontend.string() + "' '" + result.string() + "' '" + f.dir().string() +
                    "' >'" + log.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  LauncherFolder::Signal(s, "TERM");
  Exit e = LauncherFolder::Wait(s, 30s);
  EXPECT_EQ(e.code, 0) << e.err;

  ASSERT_TRUE(fs::exists(result)) << ReadText(log);
  Json r = Json::parse(ReadText(result));
  ASSERT_FALSE(r.contains("error")) << r.dump(2) << "\n" << ReadText(log);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r["mounted"], true);
  ASSERT_EQ(r["snapshot"]["ok"], true) << r["snapshot"];
  Json snap = Json::parse(r["snapshot"]["value"].get<std::string>());
  EXPECT_EQ(snap["install_dir"], f.dir().string());
  EXPECT_EQ(snap["launcher_version"], manifest::VersionText(TL_LAUNCHER_VERSION));
  // The controller answers an unknown method with a rejection, as every call answers.
  EXPECT_EQ(r["unknown"]["ok"], false);
  EXPECT_EQ(r["unknown"]["isError"], true);
}

}  // namespace
}  // namespace tl::test
