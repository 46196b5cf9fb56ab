/*
 * Checks what is asked about an install folder: where the program lies, what else is in the
 * folder, whether files can be made there, how much room is left, and how Classify judges a path
 * against what CurrentEnv gathered. A full disk is made in two ways, by an injected limit on the
 * bytes written and, where mounting is allowed, by a small tmpfs that is filled. A full volume and
 * a folder that refuses files are kept apart as ErrDiskFull and ErrNotWritable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/quote.hpp"
#include "base/sys_error.hpp"
#include "instdir/instdir.hpp"
#include "printers.hpp"
#include "support/full_disk.hpp"
#include "support/testsupport.hpp"

namespace tl::instdir {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

TEST(ResolveTest, TheFolderOfTheRunningExecutable) {
  auto dir = Resolve();
  ASSERT_TRUE(dir) << dir.error().message();
#ifdef _WIN32
  EXPECT_TRUE(fs::exists(*dir / "instdir_test.exe")) << *dir;
#else
  // The link in /proc/self/exe is followed to the real file, so the expected folder does not
  // depend on the working directory or on how the program was called.
  EXPECT_EQ(*dir, fs::canonical("/proc/self/exe").parent_path());
#endif
  EXPECT_TRUE(dir->is_absolute());
}

TEST(ForeignFilesTest, OursAndTheGamesAreNotForeign) {
  TempDir dir;
  for (const char* f : {"TamberlynPatcher.exe", "TAMBERLYNPATCHER.EXE.OLD", "version.json",
                        "Settings.cfg", "override.cfg"}) {
    WriteText(dir / f, "x");
  }
  for (const char* d : {"Game", ".tlpatch", "logs", "Screenshots"}) fs::create_directory(dir / d);
  auto none = ForeignFiles(dir.path(), 5);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  WriteText(dir / "notes.txt", "x");
  fs::create_directory(dir / "Saves");
  auto some = ForeignFiles(dir.path(), 5);
  ASSERT_TRUE(some);
  EXPECT_THAT(*some, testing::ElementsAre("Saves", "notes.txt")) << "byte order: capitals first";
}

TEST(ForeignFilesTest, LimitKeepsTheFirstInByteOrderButNeverLessThanOne) {
  TempDir dir;
  // The seven names are made out of order. With a limit of 5 only f and g may be dropped, which
  // needs the whole listing sorted before it is cut.
  for (const char* f : {"g", "f", "e", "D", "c", "b", "A"}) WriteText(dir / f, "x");
  auto five = ForeignFiles(dir.path(), 5);
  ASSERT_TRUE(five);
  EXPECT_THAT(*five, testing::ElementsAre("A", "D", "b", "c", "e"));
  // A limit of 0 counts as 1, so an empty list still means that nothing foreign is there.
  auto zero = ForeignFiles(dir.path(), 0);
  ASSERT_TRUE(zero);
  EXPECT_THAT(*zero, testing::ElementsAre("A"));
}

TEST(ForeignFilesTest, ListingErrorIsReturned) {
  TempDir dir;
  // A folder that cannot be listed must not look like one without foreign files.
  auto got = ForeignFiles(dir / "missing", 5);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), testing::HasSubstr("missing"));
}

TEST(ProbeWritableTest, WritesAndRemovesTheProbeAndKeepsTheToolFolder) {
  TempDir dir;
  ASSERT_TRUE(ProbeWritable(dir.path()));
  EXPECT_TRUE(fs::is_directory(dir / ".tlpatch"));
  EXPECT_FALSE(fs::exists(dir / ".tlpatch" / ".writetest"));
  EXPECT_TRUE(ProbeWritable(dir.path())) << "a second probe over the existing tool folder";
}

TEST(ProbeWritableTest, FailuresWrapNotWritable) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> obstruct;
  };
  // Each obstacle is of the wrong kind, a file where a folder is needed or a folder where a file
  // is needed, so it also stops the superuser, whom permissions would not.
  const Case cases[] = {
      {"tool folder cannot be created",
       [](const fs::path& d) { WriteText(d / ".tlpatch", "a file"); }},
      {"probe cannot be written",
       [](const fs::path& d) { fs::create_directories(d / ".tlpatch" / ".writetest"); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.obstruct(dir.path());
    auto st = ProbeWritable(dir.path());
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(Is(st.error(), ErrNotWritable)) << c.name;
    EXPECT_THAT(st.error().message(), testing::StartsWith("install folder is not writable: "))
        << c.name;
  }
}

TEST(ProbeWritableTest, AReadOnlyFolderIsNotWritable) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps a folder's read-only attribute for the shell; files are still "
                  "created in it";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
#endif
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto st = ProbeWritable(dir.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNotWritable));
}

// The probe goes on every way out, and a volume without room for its two bytes is "full",
// which a caller tells apart from a folder that refuses files.
TEST(ProbeWritableTest, AFullVolumeIsFullNotUnwritableAndLeavesNoProbe) {
  struct Case {
    const char* name;
    int64_t room;
    bool full;
  };
  // The probe is two bytes long. Room for one lets the file be made and half written before the
  // failure, so there is a partial probe to clean up. Room for two just fits.
  const Case cases[] = {
      {"no room", 0, true},
      {"room for one of the two bytes", 1, true},
      {"room enough", 2, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    test::FullDisk disk(dir.path(), c.room);
    auto st = ProbeWritable(dir.path());
    EXPECT_EQ(!st, c.full) << c.name;
    if (!st) {
      EXPECT_TRUE(Is(st.error(), ErrDiskFull)) << c.name;
      EXPECT_FALSE(Is(st.error(), ErrNotWritable)) << c.name;
      EXPECT_THAT(st.error().message(), testing::StartsWith("install folder's disk is full: "))
          << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir / ".tlpatch")) << c.name;
    EXPECT_FALSE(fs::exists(dir / ".tlpatch" / ".writetest")) << c.name;
  }
}

TEST(ProbeWritableTest, AFullTmpfsIsFull) {
  TempDir dir;
  std::string why;
  auto mount = test::TmpfsMount::At(dir.path(), 64 * 1024, why);
  if (!mount) GTEST_SKIP() << why << "; the injected full disk above covers the rule";
  // Made before the volume is filled, so that the probe file, not the folder around it, meets the
  // full disk.
  fs::create_directory(dir / ".tlpatch");
  mount->fill(dir / "fill");
  auto st = ProbeWritable(dir.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrDiskFull)) << st.error().message();
  EXPECT_FALSE(fs::exists(dir / ".tlpatch" / ".writetest"));
}

// Every folder an install writes into is asked, the nearest existing one standing in for a
// folder still to be made; no probe file stays behind, and a full volume is not a refusal.
TEST(ProbeFoldersTest, AsksEachFolderAndLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir / "game" / "data");
  // The empty name is the install folder itself and game/data exists. For game/data/new/deeper the
  // nearest existing folder is game/data, and for fresh/sub it is the install folder again.
  const std::vector<std::string> rels = {"", "game/data", "game/data/new/deeper", "fresh/sub"};
  ASSERT_TRUE(ProbeFolders(dir.path(), rels));
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_TRUE(e.is_directory()) << e.path() << " left behind";
  }
  EXPECT_FALSE(fs::exists(dir / "fresh")) << "a missing folder is not made by the probe";

  // The probe file is empty: a full volume lets it be made.
  test::FullDisk disk(dir.path(), 0);
  // ProbeWritable fails on a disk with no room because it writes two bytes; this probe asks only
  // whether a file can be made.
  EXPECT_TRUE(ProbeFolders(dir.path(), rels));
}

TEST(ProbeFoldersTest, AFolderThatRefusesFilesIsNotWritable) {
  TempDir dir;
  fs::create_directories(dir / "game" / "data");
  std::string why;
  // A read-only mount binds the superuser too; without the right to mount, permissions do.
  std::unique_ptr<test::TmpfsMount> mount;
#ifndef _WIN32
  if (::geteuid() == 0) {
    mount = test::TmpfsMount::At(dir / "game", 64 * 1024, why, /*readOnly=*/true);
    if (!mount) GTEST_SKIP() << why << "; and permissions do not bind the superuser";
  } else {
    fs::permissions(dir / "game" / "data", fs::perms::owner_read | fs::perms::owner_exec);
  }
#else
  GTEST_SKIP() << "a folder's read-only attribute does not stop files being made in it";
#endif
  // The mount lies over game and hides the data folder beneath it, so with a mount game itself is
  // asked.
  const std::string rel = mount ? "game" : "game/data";
  auto st = ProbeFolders(dir.path(), {"", rel});
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNotWritable));
  EXPECT_THAT(st.error().message(), testing::HasSubstr(rel));
}

TEST(FreeSpaceTest, SpaceOfTheVolumeOrAnError) {
  TempDir dir;
  auto free = FreeSpace(dir.path());
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0);

  // The error names GetDiskFreeSpaceExW on Linux too, so callers see the same text on both
  // systems.
  auto missing = FreeSpace(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              testing::StartsWith("GetDiskFreeSpaceExW(" + QuotePath(dir / "missing") + "): "));

  // The length 6 keeps the zero byte inside the string; without it the text would end at C:\a.
  // Such a path is refused, since a system call would see only the part before the zero byte.
  auto nul = FreeSpace(std::string("C:\\a\0b", 6));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(),
            "path \"C:\\\\a\\x00b\" cannot be converted for the syscall: invalid argument");
}

TEST(CurrentEnvTest, TrimsListsDropsEmptiesAndFallsBackForTheWindowsFolder) {
  test::ScopedEnv env;
  // Blanks and tabs around a value are cut, and a blank or empty value counts as unset:
  // OneDriveConsumer drops out of the list, and the empty SystemRoot gives way to windir.
  env.Set("OneDrive", "  C:\\Users\\A\\OneDrive \t");
  env.Set("OneDriveConsumer", "   ");
  env.Set("OneDriveCommercial", "D:\\Work");
  env.Unset("ProgramFiles");
  env.Set("ProgramFiles(x86)", " C:\\Program Files (x86)");
  env.Set("ProgramW6432", "");
  env.Set("SystemRoot", "");
  env.Set("windir", "C:\\WINDOWS");
#ifdef _WIN32
  // The system's own records of its folders come after what the environment says.
  env.Set("USERPROFILE", "C:\\Users\\A");
  env.Set("TMP", "C:\\Users\\A\\Temp");
  const Env got = CurrentEnv();
  ASSERT_GE(got.CloudRoots.size(), 2u);
  EXPECT_EQ(got.CloudRoots[0], "C:\\Users\\A\\OneDrive");
  EXPECT_EQ(got.CloudRoots[1], "D:\\Work");
  ASSERT_FALSE(got.ProgramFiles.empty());
  EXPECT_EQ(got.ProgramFiles[0], "C:\\Program Files (x86)");
  EXPECT_EQ(got.Windows, "C:\\WINDOWS");
  EXPECT_EQ(got.Home, "C:\\Users\\A");
  EXPECT_EQ(got.Temp, "C:\\Users\\A\\Temp");
  EXPECT_EQ(Classify("C:\\Users\\A\\Temp\\game", 82, got),
            (std::vector<Finding>{{Level::Warn, "loc.temp", nullptr}}));
#else
  env.Set("HOME", "/home/a");
  env.Unset("TMPDIR");

  const Env got = CurrentEnv();
  EXPECT_THAT(got.CloudRoots, testing::ElementsAre("C:\\Users\\A\\OneDrive", "D:\\Work"));
  EXPECT_THAT(got.ProgramFiles, testing::ElementsAre("C:\\Program Files (x86)"));
  EXPECT_EQ(got.Windows, "C:\\WINDOWS");
  EXPECT_EQ(got.Home, "/home/a");
  EXPECT_EQ(got.Temp, "/tmp");

  // On this system the same checks hold for its own paths.
  EXPECT_EQ(Classify("/home/a/Downloads/game", 82, got),
            (std::vector<Finding>{{Level::Warn, "loc.downloads", nullptr}}));
  EXPECT_EQ(Classify("/tmp/game", 82, got),
            (std::vector<Finding>{{Level::Warn, "loc.temp", nullptr}}));
  // The root is the one path here that blocks instead of warning, and it is reported as a
  // backslash even on Linux.
  EXPECT_EQ(Classify("/", 82, got),
            (std::vector<Finding>{{Level::Block, "loc.drive_root", {{"path", "\\"}}}}));
#endif
}

}  // namespace
}  // namespace tl::instdir
