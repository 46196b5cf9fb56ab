// The Win32 side of the no-follow, durable and bounded file operations: links told apart from
// what they name, openers that never write through a second name, flushes and renames reported
// in order, and reads that refuse what is not a regular file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"
#include "platform/read_file.hpp"
#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;

// A symbolic link as the system makes one for an unprivileged user; false when it cannot.
bool makeLink(const fs::path& at, const fs::path& to, bool folder) {
  // The creator must say whether the link names a folder, because Windows stores that in the link
  // and the target may not exist yet. The unprivileged flag lets an ordinary account make links
  // when the system's developer mode is on.
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(at.wstring().c_str(), to.wstring().c_str(), flags)) return false;
  // GetFileAttributesW describes the link itself and not its target, so a dangling link reads back
  // as well. A created entry without the reparse bit counts as a failure.
  const DWORD a = ::GetFileAttributesW(at.wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(Win32EntryKindTest, PlainEntriesAndMissingOnes) {
  test::TempDir dir;
  test::WriteText(dir / "file", "x");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    EntryKind want;
  };
  // The last two rows fail differently in Win32: a missing name gives "file not found", a missing
  // parent folder "path not found". Both must come out as Missing, not as an error.
  const std::vector<Case> cases = {
      {dir / "file", EntryKind::File},
      {dir / "folder", EntryKind::Directory},
      {dir / "absent", EntryKind::Missing},
      {dir / "absent" / "below", EntryKind::Missing},
  };
  for (const auto& c : cases) {
    auto kind = EntryKindOf(c.path);
    ASSERT_TRUE(kind) << c.path << ": " << kind.error().message();
    EXPECT_EQ(*kind, c.want) << c.path;
  }
}

TEST(Win32EntryKindTest, LinksAreLinksAndGoWithoutTheirTargets) {
  test::TempDir dir;
  test::WriteText(dir / "target", "keep");
  fs::create_directory(dir / "targets");
  test::WriteText(dir / "targets" / "inner", "keep");
  // The chain stops at the first link that cannot be made, and the whole test is then skipped.
  if (!makeLink(dir / "file-link", dir / "target", false) ||
      !makeLink(dir / "folder-link", dir / "targets", true) ||
      !makeLink(dir / "dangling", dir / "absent", false)) {
    GTEST_SKIP() << "this system makes no symbolic links that read back as reparse points "
                    "(Wine before reparse-point support)";
  }
  // The dangling link has no target to ask, so its kind can only come from the link itself.
  for (const char* name : {"file-link", "folder-link", "dangling"}) {
    auto kind = EntryKindOf(dir / name);
    ASSERT_TRUE(kind) << name << ": " << kind.error().message();
    EXPECT_EQ(*kind, EntryKind::Link) << name;
    EXPECT_TRUE(RemoveNoFollow(dir / name)) << name;
    // An error from EntryKindOf turns into Other here and so fails the comparison.
    EXPECT_EQ(EntryKindOf(dir / name).value_or(EntryKind::Other), EntryKind::Missing) << name;
  }
  // Had a removal gone through its link, one of these two files would be gone.
  EXPECT_EQ(test::ReadText(dir / "target"), "keep");
  EXPECT_EQ(test::ReadText(dir / "targets" / "inner"), "keep");
}

TEST(Win32EntryKindTest, RemovingLeavesAFullFolderAndReportsAMissingEntry) {
  test::TempDir dir;
  fs::create_directory(dir / "full");
  test::WriteText(dir / "full" / "x", "x");
  // Removal is not recursive: a folder that still has an entry is refused and its content stays.
  EXPECT_FALSE(RemoveNoFollow(dir / "full"));
  EXPECT_TRUE(fs::exists(dir / "full" / "x"));
  auto missing = RemoveNoFollow(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().message();
}

TEST(Win32FileOpenTest, AFileWithASecondNameIsReplacedNotWrittenThrough) {
  test::TempDir dir;
  test::WriteText(dir / "outside", "keep");
  // Both names now stand for the same file data, so a write in place through "inside" would show
  // in "outside".
  ASSERT_TRUE(::CreateHardLinkW((dir / "inside").wstring().c_str(),
                                (dir / "outside").wstring().c_str(), nullptr));
  for (bool truncate : {true, false}) {
    // The first pass uses the link made above and removes it at its end, so the second pass has to
    // make it again.
    if (!fs::exists(dir / "inside")) {
      ASSERT_TRUE(::CreateHardLinkW((dir / "inside").wstring().c_str(),
                                    (dir / "outside").wstring().c_str(), nullptr));
    }
    auto f = File::OpenWrite(dir / "inside", truncate);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->WriteAll("new"));
    f->Close();
    EXPECT_EQ(test::ReadText(dir / "outside"), "keep") << "truncate " << truncate;
    // This also holds without truncation. Writing "new" in place over "keep" would leave "newp",
    // so the content shows that a fresh file took the name.
    EXPECT_EQ(test::ReadText(dir / "inside"), "new");
    ASSERT_TRUE(RemoveFile(dir / "inside"));
  }
}

TEST(Win32FileOpenTest, CreateNewRefusesWhateverStandsAtTheName) {
  test::TempDir dir;
  test::WriteText(dir / "file", "keep");
  fs::create_directory(dir / "folder");
  // A folder must be refused with the same ErrExists as a file, so callers need only one check for
  // a taken name.
  for (const char* name : {"file", "folder"}) {
    auto f = File::CreateNew(dir / name);
    ASSERT_FALSE(f) << name;
    EXPECT_TRUE(Is(f.error(), ErrExists)) << name << ": " << f.error().message();
  }
  EXPECT_EQ(test::ReadText(dir / "file"), "keep");
  auto fresh = File::CreateNew(dir / "fresh");
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_TRUE(fresh->WriteAll("abc"));
  EXPECT_TRUE(fresh->Sync());
}

TEST(Win32FileOpenTest, ALockHeldByAnotherOpenerIsReportedAsHeld) {
  test::TempDir dir;
  auto held = File::CreateLocked(dir / "lock");
  ASSERT_TRUE(held) << held.error().message();
  // Windows checks sharing per open handle, so a second open in the same process is refused like
  // one from another process. The first file must stay open until then.
  auto second = File::CreateLocked(dir / "lock");
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrFileHeld)) << second.error().message();
}

TEST(Win32DurableTest, FlushesAndRenamesReportInTheOrderTheyRan) {
  test::TempDir dir;
  std::vector<std::string> seen;
  // The callback writes to a local vector, so it has to be taken out before the test returns. The
  // steps up to the reset use EXPECT and not ASSERT, as an early return would leave it installed.
  SetFsTraceForTesting([&](FsEvent e, const fs::path& from, const fs::path&) {
    const char* what = e == FsEvent::FlushFile ? "file" : e == FsEvent::FlushDir ? "dir" : "rename";
    seen.push_back(std::string(what) + " " + from.filename().string());
  });
  test::WriteText(dir / "new", "new");
  test::WriteText(dir / "old", "old");
  EXPECT_TRUE(FlushFile(dir / "new"));
  EXPECT_TRUE(Rename(dir / "new", dir / "old"));
  EXPECT_TRUE(FlushDir(dir.path()));
  SetFsTraceForTesting(nullptr);
  // The two WriteText calls also ran under the trace, yet only the three operations may appear.
  // The rename is listed under its source name.
  EXPECT_EQ(seen, (std::vector<std::string>{"file new", "rename new",
                                            "dir " + dir.path().filename().string()}));
  EXPECT_EQ(test::ReadText(dir / "old"), "new");

  for (auto st : {FlushFile(dir / "absent"), FlushDir(dir / "absent")}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrNotExist)) << st.error().message();
  }
  EXPECT_FALSE(Rename(dir / "absent", dir / "old"));
}

TEST(Win32ReadFileTest, OnlyARegularFileWithinTheCapIsRead) {
  test::TempDir dir;
  test::WriteText(dir / "four", "four");
  fs::create_directory(dir / "folder");
  // The cap is inclusive: four bytes pass with a cap of 4 and are refused with a cap of 3.
  EXPECT_EQ(ReadRegularFile(dir / "four", 4).value_or("?"), "four");
  auto big = ReadRegularFile(dir / "four", 3);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("larger than"), std::string::npos);
  // The second path is the null device, which opens like a file but is not one on disk.
  for (const fs::path& p : {dir / "folder", fs::path(L"\\\\.\\NUL")}) {
    auto r = ReadRegularFile(p, 100);
    ASSERT_FALSE(r) << p;
    EXPECT_NE(r.error().message().find("not a regular file"), std::string::npos)
        << r.error().message();
  }
  EXPECT_FALSE(ReadRegularFile(dir / "absent", 100));
}

}  // namespace
}  // namespace tl::platform
