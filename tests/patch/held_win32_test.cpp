// The swap against a game file that is really held open, as a scanner or the game holds it:
// read and shared for reading only, so that it can be neither written, renamed nor deleted.
// Windows alone refuses that way (under Wine on the build machine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/utf8.hpp"
#include "patch/fake_dist.hpp"
#include "patch/patch.hpp"
#include "platform/fsops.hpp"
#include "platform/held_file.hpp"
#include "platform/win32/text.hpp"  // windows.h, after the sockets of fake_dist.hpp
#include "support/syncer.hpp"
#include "support/testsupport.hpp"

namespace tl::patch {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Holds path open without FILE_SHARE_DELETE (or FILE_SHARE_WRITE) until released.
class Holder {
 public:
  explicit Holder(const fs::path& path)
      : h_(::CreateFileW(platform::win32::Widen(PathToUtf8(path)).c_str(), GENERIC_READ,
                         FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  }
  ~Holder() {
    if (releaser_.joinable()) releaser_.join();
    release();
  }
  bool holding() const { return h_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  void releaseAfter(milliseconds d) {
    releaser_ = std::thread([this, d] {
      std::this_thread::sleep_for(d);
      release();
    });
  }

 private:
  HANDLE h_;
  std::thread releaser_;
};

struct Install {
  test::TempDir dir;
  test::FakeDist dist;
  std::vector<std::pair<std::string, std::string>> v1 = {{"game/a.pck", "a1"},
                                                         {"game/data/b.bin", "b1"}};
  std::vector<std::pair<std::string, std::string>> v2 = {{"game/a.pck", "a2"},
                                                         {"game/data/b.bin", "b2"}};
  Status sync(const manifest::Manifest& m) {
    Syncer s = test::MakeSyncer(dir.path(), m);
    State state = LoadState(dir.path());
    return s.Run({}, BuildPlan(m, dir.path(), state, false), state);
  }
};

TEST(HeldGameFileTest, TheSwapWaitsUntilTheHolderLetsGo) {
  Install in;
  ASSERT_TRUE(in.sync(test::MakeRelease(in.dist, "1.0", in.v1)));
  Holder holder(in.dir / "game/data/b.bin");
  ASSERT_TRUE(holder.holding());
  holder.releaseAfter(milliseconds(3000));

  // The launcher's own schedule: about fifteen seconds of patience.
  const auto st = in.sync(test::MakeRelease(in.dist, "2.0", in.v2));
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(test::ReadText(in.dir / "game/data/b.bin"), "b2");
  EXPECT_EQ(test::ReadText(BackupPath(in.dir.path()) / "1.0/game/data/b.bin"), "b1");
  EXPECT_EQ(LoadState(in.dir.path()).InstalledVersion, "2.0");
}

TEST(HeldGameFileTest, HeldForGoodTheSwapRollsBackAtOnceAndNamesTheFile) {
  Install in;
  ASSERT_TRUE(in.sync(test::MakeRelease(in.dist, "1.0", in.v1)));
  Holder holder(in.dir / "game/data/b.bin");
  ASSERT_TRUE(holder.holding());
  SetHeldFileRetryForTesting({.Pauses = {milliseconds(50), milliseconds(100), milliseconds(200)}});

  const auto st = in.sync(test::MakeRelease(in.dist, "2.0", in.v2));
  SetHeldFileRetryForTesting(DefaultHeldFileRetry());

  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("cannot back up game/data/b.bin: "));
  EXPECT_THAT(st.error().message(),
              ::testing::HasSubstr(platform::win32::SystemMessage(ERROR_SHARING_VIOLATION)));
  ASSERT_NE(As<FileInUseError>(st.error()), nullptr);
  EXPECT_EQ(As<FileInUseError>(st.error())->Path, "game/data/b.bin");
  // Still held, and already the release before: a.pck is back, the journal gone.
  EXPECT_TRUE(holder.holding());
  EXPECT_EQ(test::ReadText(in.dir / "game/a.pck"), "a1");
  EXPECT_EQ(test::ReadText(in.dir / "game/data/b.bin"), "b1");
  EXPECT_FALSE(fs::exists(journalPath(in.dir.path())));
  EXPECT_EQ(LoadState(in.dir.path()).InstalledVersion, "1.0");

  holder.release();
  ASSERT_TRUE(in.sync(test::MakeRelease(in.dist, "2.0", in.v2)));
  EXPECT_EQ(test::ReadText(in.dir / "game/data/b.bin"), "b2");
}

}  // namespace
}  // namespace tl::patch
