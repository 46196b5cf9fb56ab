/*
 * Checks how the web engine's version is found and what the message boxes do when nobody can
 * answer. The version comes from this machine, so the engine has to be installed, and from
 * hand-written package database text. One test loads the engine and compares its own answer with
 * the database; builds with the address or thread sanitizer leave it out. The message box tests
 * hold a NoTerminal throughout, so that a question finds no input, and capture standard error to
 * see what was written.
 */
#include "wv2/wv2.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "platform/posix/package_status.hpp"
#include "platform/webengine.hpp"

namespace tl::wv2 {
namespace {

TEST(VersionTest, TheInstalledRuntimeIsFound) {
  const std::string v = Version();
  // At least three numbers are needed and anything may follow: 2.50.6 and 124.0.2478.80 match,
  // 2.50 does not.
  EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+.*)"))) << v;
}

TEST(VersionTest, PlaceholderVersionsDoNotCount) {
  EXPECT_FALSE(isRealVersion(""));
  EXPECT_FALSE(isRealVersion("0.0.0.0"));
  EXPECT_TRUE(isRealVersion("124.0.2478.80"));
}

TEST(VersionTest, PackageDatabaseGivesTheUpstreamVersionOfAnInstalledPackage) {
  struct Case {
    const char* name;
    const char* status;
    const char* want;
  };
  // In the first case 1:2.50.6-1~deb12u2 loses the epoch "1:" and the revision from "-" on, which
  // leaves 2.50.6. Version stands before Status in the second, so a stanza can be judged only once
  // all of it is read. An empty result means not installed.
  const Case cases[] = {
      {"installed, revision and epoch dropped",
       "Package: other\nStatus: install ok installed\nVersion: 1.0-1\n\n"
       "Package: libwebkit2gtk-4.1-0\nStatus: install ok installed\nArchitecture: amd64\n"
       "Version: 1:2.50.6-1~deb12u2\n\nPackage: zz\nVersion: 3\n",
       "2.50.6"},
      {"last stanza without a blank line after it",
       "Package: libwebkit2gtk-4.1-0\nVersion: 2.44.1-1\nStatus: install ok installed\n", "2.44.1"},
      {"removed, configuration files left",
       "Package: libwebkit2gtk-4.1-0\nStatus: deinstall ok config-files\nVersion: 2.44.1-1\n\n",
       ""},
      {"half installed",
       "Package: libwebkit2gtk-4.1-0\nStatus: install ok half-installed\n"
       "Version: 2.44.1-1\n\n",
       ""},
      {"a package of a similar name only",
       "Package: libwebkit2gtk-4.1-0-dbg\nStatus: install ok installed\nVersion: 2.44.1-1\n\n", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.status);
    EXPECT_EQ(platform::InstalledPackageVersion(in, "libwebkit2gtk-4.1-0"), c.want) << c.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A process that has the engine loaded (as the window shell does) gets its version from the
// engine itself, and that agrees with the package database. The engine stays loaded: unloading
// it while the threads it started still run would crash the test.
TEST(VersionTest, LoadedEngineReportsTheSameVersion) {
  void* lib = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  const auto versions = platform::WebEngineVersions();
  ASSERT_EQ(versions.size(), 2u);
  // Two empty strings would be equal as well, so the first must hold something before they are
  // compared.
  EXPECT_FALSE(versions[0].empty());
  EXPECT_EQ(versions[0], versions[1]);
  EXPECT_EQ(Version(), versions[1]);
}
#endif

// Standard input replaced by /dev/null for the test's lifetime.
class NoTerminal {
 public:
  // The duplicate keeps the real input open while descriptor 0 points to /dev/null, where a read
  // meets the end of input at once.
  NoTerminal() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // Descriptor 0 must get its old input back, or later tests in this process would read from
  // /dev/null.
  ~NoTerminal() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(MessageBoxTest, NoticesGoToStandardErrorAndNobodyAnswersYesWithoutATerminal) {
  NoTerminal noTerminal;
  testing::internal::CaptureStderr();
  Tell("Tamberlyn", "หาตำแหน่งของโปรแกรมไม่ได้\n\ncannot locate");
  // With no input to read, the question must return at once and count as refused, so nothing is
  // installed without consent.
  const bool yes = Ask("Tamberlyn", "Install the runtime?");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(yes);
  EXPECT_THAT(err, testing::HasSubstr("Tamberlyn\nหาตำแหน่งของโปรแกรมไม่ได้\n\ncannot locate\n"));
  EXPECT_THAT(err, testing::HasSubstr("Install the runtime?"));
}

TEST(MessageBoxTest, AnswersTheButtonIdAndZeroForTextItCannotShow) {
  NoTerminal noTerminal;
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageBox("Tamberlyn", "ok", kIconError), kIdOk);
  // A yes/no question without an answer gives the No button, where a plain notice gives OK.
  EXPECT_EQ(messageBox("Tamberlyn", "question", kYesNo | kIconInformation), kIdNo);
  // The length is passed because a plain literal would end at the zero byte and become just "a".
  // The result 0 is neither button's id, so callers can tell a box that was not shown from a
  // refusal.
  EXPECT_EQ(messageBox("Tamberlyn", std::string("a\0b", 3), kIconError), 0);
  EXPECT_EQ(messageBox(std::string("T\0", 2), "text", kIconError), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the title was bad in the last call, yet its text must not appear either: the box is shown
  // whole or not at all.
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("text")));
}

}  // namespace
}  // namespace tl::wv2
