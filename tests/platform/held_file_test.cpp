// Waiting out files another program holds, on real files: the holding itself comes from the
// platform's seam (support/held_files.hpp), which fails exactly as a held file does.
#include "platform/held_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "base/utf8.hpp"
#include "platform/fsops.hpp"
#include "support/held_files.hpp"
#include "support/testsupport.hpp"

namespace tl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

TEST(HeldFileRetryTest, TheSchedulePausesLongerEachTimeForFifteenSecondsInAll) {
  const auto pauses = DefaultHeldFileRetry().Pauses;
  ASSERT_GE(pauses.size(), 5u);
  EXPECT_EQ(pauses.front(), milliseconds(50));
  for (size_t i = 1; i + 1 < pauses.size(); ++i) EXPECT_GE(pauses[i], pauses[i - 1]);
  for (const auto p : pauses) EXPECT_LE(p, milliseconds(4000));
  EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), milliseconds(0)), milliseconds(15000));
}

struct HeldCase {
  const char* name;
  bool rename;    // else a removal
  int held;       // attempts the file is held for
  bool present;   // the file is there at all
  bool wantDone;  // the operation succeeds in the end
  size_t wantPauses;
  const char* wantLastLine;  // "" when nothing is logged
};

TEST(RetryWhileHeldTest, WaitsWhileTheFileIsHeldAndGivesUpWhenTheScheduleIsSpent) {
  const size_t all = DefaultHeldFileRetry().Pauses.size();
  constexpr int kForGood = test::HeldFiles::kForGood;
  const HeldCase cases[] = {
      {"a free file is removed at once", false, 0, true, true, 0, ""},
      {"held twice, removed at the third try", false, 2, true, true, 2, "came free after 150 ms"},
      {"held twice, renamed at the third try", true, 2, true, true, 2, "came free after 150 ms"},
      {"held for good, the removal gives up", false, kForGood, true, false, all,
       "was still in use after 15000 ms; giving up"},
      {"held for good, the rename gives up", true, kForGood, true, false, all,
       "was still in use after 15000 ms; giving up"},
      {"a missing file is no held one", false, 0, false, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path f = dir / "f";
    if (c.present) test::WriteText(f, "x");
    test::HeldFiles held;
    held.hold("f", c.held);
    std::vector<std::string> lines;
    const LogSink log = [&](std::string_view line) { lines.emplace_back(line); };

    const Status st = c.rename ? RenameRetrying(f, dir / "g", log) : RemoveRetrying(f, log);

    ASSERT_EQ(st.has_value(), c.wantDone) << (st ? "" : st.error().message());
    EXPECT_EQ(held.pauses().size(), c.wantPauses);
    if (c.wantDone) {
      EXPECT_FALSE(fs::exists(f));
      EXPECT_EQ(fs::exists(dir / "g"), c.rename);
    } else {
      // The operation's own error, its text unchanged by the waiting.
      EXPECT_THAT(st.error().message(), ::testing::StartsWith(c.rename ? "rename " : "remove "));
      EXPECT_EQ(Is(st.error(), platform::ErrInUse), c.held > 0);
      EXPECT_EQ(Is(st.error(), platform::ErrNotExist), !c.present);
      EXPECT_EQ(fs::exists(f), c.present);
    }
    if (*c.wantLastLine == '\0') {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), c.wantPauses + 1);
    const std::string name = PathToUtf8(f);
    EXPECT_THAT(lines[0], ::testing::StartsWith(
                              name + " is in use by another program; trying again in 50 ms ("));
    EXPECT_THAT(lines[1], HasSubstr("trying again in 100 ms"));
    EXPECT_EQ(lines.back(), name + " " + c.wantLastLine);
  }
}

TEST(RetryWhileHeldTest, AnotherFailureEndsTheWaiting) {
  test::HeldFiles held;
  int calls = 0;
  const Status st = RetryWhileHeld("f", [&]() -> Status {
    // Held at first, then gone: nothing to wait for any more.
    return Fail(++calls == 1 ? Error::Wrap(platform::ErrAccessDenied, "remove f: Access is denied.")
                             : Error::Wrap(platform::ErrNotExist, "remove f: not found"));
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), platform::ErrNotExist));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(held.pauses().size(), 1u);
}

bool writable(const fs::path& p) {
  return (fs::symlink_status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
}

void makeReadOnly(const fs::path& p) {
  fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TEST(ClearReadOnlyTest, ReadOnlyFilesAndFoldersCanBeReplacedAndDeleted) {
  test::TempDir dir;
  // A read-only file is deleted; one at the end of a rename is replaced.
  test::WriteText(dir / "ro", "old");
  makeReadOnly(dir / "ro");
  ASSERT_FALSE(writable(dir / "ro"));
  test::WriteText(dir / "new", "new");
  ASSERT_TRUE(RenameRetrying(dir / "new", dir / "ro"));
  EXPECT_EQ(test::ReadText(dir / "ro"), "new");
  makeReadOnly(dir / "ro");
  ASSERT_TRUE(RemoveRetrying(dir / "ro"));
  EXPECT_FALSE(fs::exists(dir / "ro"));

  // The attribute itself, on a file and on a folder; nothing there is nothing to clear.
  for (const char* name : {"file", "folder"}) {
    SCOPED_TRACE(name);
    const fs::path p = dir / name;
    if (std::string_view(name) == "file") {
      test::WriteText(p, "x");
    } else {
      fs::create_directory(p);
    }
    makeReadOnly(p);
    ASSERT_TRUE(platform::ClearReadOnly(p));
    EXPECT_TRUE(writable(p));
    ASSERT_TRUE(platform::ClearReadOnly(p));  // nothing left to clear
  }
  EXPECT_TRUE(platform::ClearReadOnly(dir / "missing"));
}

TEST(ClearReadOnlyTest, ALinkIsNotFollowed) {
  TL_SKIP_WITHOUT_SYMLINKS();
  test::TempDir dir;
  test::WriteText(dir / "target", "x");
  makeReadOnly(dir / "target");
  fs::create_symlink("target", dir / "link");
  ASSERT_TRUE(platform::ClearReadOnly(dir / "link"));
  EXPECT_FALSE(writable(dir / "target"));
  fs::permissions(dir / "target", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace tl
