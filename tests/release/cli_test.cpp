// The real executable as a child process, as studios and the demo run it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "release.hpp"
#include "support/testsupport.hpp"

namespace tl::release {
namespace {

using tl::test::ReadText;
using tl::test::TempDir;
using tl::test::WriteText;

class CliTest : public ::testing::Test {
 protected:
  // Runs the tool with args (already quoted where needed); output goes to out.txt.
  int run(const std::string& args) {
    const std::string cmd =
        fmt::format("{} {} >{} 2>&1", TL_RELEASE_TOOL, args, (dir / "out.txt").string());
    const int status = std::system(cmd.c_str());
#ifdef _WIN32
    return status;  // the command interpreter's exit code itself
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }
  // Line ends as the tool meant them (a Windows program's text output ends lines with CR LF).
  std::string output() {
    std::string text = ReadText(dir / "out.txt");
    std::erase(text, '\r');
    return text;
  }

  TempDir dir;
};

TEST_F(CliTest, PublishAndCheck) {
  WriteText(dir / "game/Tamberlyn.exe", "game");
  WriteText(dir / "game/data/empty.pck", "");
  fs::create_directories(dir / "pub");
  FileServer server;
  ASSERT_TRUE(server.Start(dir / "pub"));
  const std::string d = dir.path().string();

  ASSERT_EQ(run("keygen --out " + d + "/keys"), 0) << output();
  const std::string pub = ReadText(dir / "keys/release.pub").substr(0, 64);
  ASSERT_EQ(
      run(fmt::format("build --from {0}/game --version 1.0 --blob-base {1}blobs --out {0}/pub "
                      "--channel stable --proto-ver 3 --guest-allowed",
                      d, server.url())),
      0)
      << output();
  // Plain http works but is warned about.
  EXPECT_NE(output().find("warning: blob base"), std::string::npos) << output();
  EXPECT_NE(output().find("blobs: 2 new ("), std::string::npos) << output();
  // The same again, as a pipeline asks for it: nothing to publish.
  ASSERT_EQ(
      run(fmt::format("build --from {0}/game --version 1.0 --blob-base {1}blobs --out {0}/pub "
                      "--channel stable --proto-ver 3 --guest-allowed --dry-run --json",
                      d, server.url())),
      0)
      << output();
  EXPECT_NE(output().find("\"dry_run\": true"), std::string::npos) << output();
  EXPECT_NE(output().find("\"unchanged\": 2"), std::string::npos) << output();
  // The public key is refused with exit code 1 and no signature.
  EXPECT_EQ(run(fmt::format("sign --key {0}/keys/release.pub {0}/pub/manifest.json", d)), 1);
  EXPECT_NE(output().find("is a public key"), std::string::npos) << output();
  EXPECT_FALSE(fs::exists(dir / "pub/manifest.json.sig"));
  ASSERT_EQ(run(fmt::format("sign --key {0}/keys/release.key {0}/pub/manifest.json", d)), 0)
      << output();
  ASSERT_EQ(run(fmt::format("check --manifest-url {}manifest.json --keys {}", server.url(), pub)),
            0)
      << output();
  EXPECT_NE(output().find("check: all 2 contents good"), std::string::npos) << output();

  WriteText(dir / "pub/manifest.json", ReadText(dir / "pub/manifest.json") + " ");
  EXPECT_EQ(run(fmt::format("check --manifest-url {}manifest.json --keys {}", server.url(), pub)),
            1);
  EXPECT_EQ(output(), "manifest: manifest signature is not from a trusted key\n");
}

TEST_F(CliTest, UsageAndExitCodes) {
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run("frobnicate"), 2);
  EXPECT_EQ(run("build --no-such-option x"), 2);
  EXPECT_NE(output().find("unknown option"), std::string::npos) << output();
  EXPECT_EQ(run("sign -h"), 0);
  EXPECT_NE(output().find("Usage: tamberlyn-release sign"), std::string::npos);
  EXPECT_EQ(run("build --from " + dir.path().string() +
                "/missing --out x --version 1 "
                "--blob-base http://x/"),
            1);
  EXPECT_NE(output().find("is not a folder"), std::string::npos) << output();
}

}  // namespace
}  // namespace tl::release
