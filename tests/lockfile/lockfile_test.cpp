#include "lockfile/lockfile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "base/json.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "child.hpp"
#include "platform/process.hpp"
#include "support/full_disk.hpp"
#include "support/testsupport.hpp"

namespace tl::lockfile {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::ReadText;
using test::SetTz;
using test::TempDir;
using test::WriteText;

using test::kWindows;

Json parsedLockFile(const fs::path& installDir) {
  auto j = ParseJson(ReadText(Path(installDir)));
  return j ? *j : Json();
}

TEST(MutexNameTest, OneNameForOneFolderHoweverItIsWritten) {
  const std::string base = MutexName("/games/x");
  EXPECT_TRUE(std::regex_match(base, std::regex(R"(Global\\Tamberlyn\.Patcher\.[0-9a-f]{16})")))
      << base;
  // The digest covers the cleaned, lower-cased UTF-8 text (cleaned, "/games/x" is another text
  // on Windows).
#ifndef _WIN32
  EXPECT_EQ(base, "Global\\Tamberlyn.Patcher.a7311f2ee06a2e16");
#endif
  EXPECT_EQ(MutexName("C:\\Games\\X"), "Global\\Tamberlyn.Patcher.301a119270b76061");
  for (const char* same : {"/Games/X", "/GAMES/x", "/games//x/", "/games/./y/../x"}) {
    EXPECT_EQ(MutexName(same), base) << same;
  }
  EXPECT_NE(MutexName("/games/y"), base);
  EXPECT_NE(MutexName("/games/x/y"), base);
}

TEST(MarshalInfoTest, CompactRecordWithKeysInOrderAndLocalOffset) {
  struct Case {
    const char* tz;
    const char* startedAt;
  };
  // 2024-05-01 06:07:09 UTC
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1714543629));
  const std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  for (const Case c :
       {Case{"XXX-7", "2024-05-01T13:07:09+07:00"}, Case{"UTC0", "2024-05-01T06:07:09Z"},
        Case{"XXX+3:30", "2024-05-01T02:37:09-03:30"}}) {
    SetTz(c.tz);
    EXPECT_EQ(marshalInfo(42, PathFromUtf8("C:\\Games\\Ä \"x\""), t, "0.1.0"),
              fmt::format(R"({{"pid":42,"install_dir":"C:\\Games\\Ä \"x\"","started_at":"{}",)"
                          R"("version":"0.1.0"}})",
                          c.startedAt));
  }
  SetTz(oldTz);
}

TEST(LockTest, HoldsTheFolderWritesTheRecordAndReleasesCleanly) {
  TempDir dir;
  auto lock = Acquire(dir.path(), "0.1.0");
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), dir / ".tlpatch" / "lock");

  const std::string text = ReadText(Path(dir.path()));
  EXPECT_FALSE(text.ends_with("\n"));
  const Json info = parsedLockFile(dir.path());
  EXPECT_EQ(info["pid"], platform::ProcessId());
  EXPECT_EQ(info["install_dir"], dir.path().string());
  EXPECT_EQ(info["version"], "0.1.0");

  auto second = Acquire(dir.path(), "0.1.0");
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrAnotherInstance));
  EXPECT_EQ(second.error().message(),
            "another Tamberlyn launcher is already running for this folder");
  // The refused attempt left the holder's file alone.
  EXPECT_EQ(ReadText(Path(dir.path())), text);

  Lock moved = std::move(*lock);
  EXPECT_FALSE(lock->held());
  moved.Release();
  moved.Release();
  lock->Release();
  EXPECT_FALSE(fs::exists(Path(dir.path())));
  EXPECT_TRUE(Acquire(dir.path(), "0.1.0"));
}

TEST(LockTest, RaiseRequestsReachTheHolder) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the holder is found by its window's title, which takes a window";
#endif
  TempDir dir;
  EXPECT_FALSE(ActivateExisting("Tamberlyn", dir.path())) << "nobody holds the folder";

  auto lock = Acquire(dir.path(), "0.1.0");
  ASSERT_TRUE(lock);
  EXPECT_FALSE(ActivateExisting("Tamberlyn", dir.path())) << "no window yet";

  std::atomic<int> raised{0};
  lock->OnRaise([&](std::string_view title) {
    ++raised;
    return title == "Tamberlyn";
  });
  EXPECT_TRUE(ActivateExisting("Tamberlyn", dir.path()));
  EXPECT_FALSE(ActivateExisting("Other", dir.path()));
  EXPECT_EQ(raised.load(), 2);
  lock->Release();
  EXPECT_FALSE(ActivateExisting("Tamberlyn", dir.path()));
}

// Only a lock file held by another process means another launcher; one that cannot be created
// at all is an error to show, not a reason to end quietly.
TEST(LockTest, LockFileThatCannotBeCreatedIsAnError) {
  TempDir dir;
  fs::create_directories(dir / ".tlpatch" / "lock");  // a folder where the file belongs
  auto lock = Acquire(dir.path(), "0.1.0");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(Is(lock.error(), ErrAnotherInstance));
  EXPECT_THAT(lock.error().message(), testing::StartsWith("cannot create the lock file: open "));
  // The name was given back: once the obstacle is gone the folder can be taken.
  fs::remove(dir / ".tlpatch" / "lock");
  EXPECT_TRUE(Acquire(dir.path(), "0.1.0"));
}

TEST(LockTest, ToolFolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  WriteText(dir / ".tlpatch", "a file where the folder belongs");
  auto lock = Acquire(dir.path(), "0.1.0");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(Is(lock.error(), ErrAnotherInstance));
  EXPECT_THAT(lock.error().message(), testing::StartsWith("cannot create .tlpatch: "));
  EXPECT_TRUE(Acquire(dir / "elsewhere", "0.1.0")) << "the name was given back";
}

// A link gives the folder a second spelling and so a second name; the held lock file still keeps
// the second launcher out, and its record is left untouched.
TEST(LockTest, SameFolderThroughALinkIsRefusedByTheLockFile) {
  TL_SKIP_WITHOUT_SYMLINKS();
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_NE(MutexName(dir / "real"), MutexName(dir / "link"));

  Child holder({TL_LOCKFILE_HOLDER, (dir / "real").string()});
  ASSERT_EQ(holder.ReadLine(), "acquired");
  const std::string record = ReadText(Path(dir / "real"));

  auto lock = Acquire(dir / "link", "0.1.0");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(Is(lock.error(), ErrAnotherInstance));
  EXPECT_EQ(ReadText(Path(dir / "real")), record);
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(), 0);
}

// Two launchers started together for one folder written in two letter cases: exactly one holds
// it, and the other can bring the holder's window forward.
TEST(LockTest, TwoProcessesRacingForOneFolderInTwoLetterCases) {
  TempDir dir;
  fs::create_directories(dir / "Game");
  fs::create_directories(dir / "GAME");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Child a({TL_LOCKFILE_HOLDER, (dir / "Game").string()});
    Child b({TL_LOCKFILE_HOLDER, (dir / "GAME").string()});
    const std::string ra = a.ReadLine(), rb = b.ReadLine();
    if (ra.empty() || rb.empty()) {
      // Nothing said means the child never ran or ended without a word: how it ended tells.
      a.CloseStdin();
      b.CloseStdin();
      FAIL() << "said " << testing::PrintToString(std::vector<std::string>{ra, rb})
             << ", exit codes " << a.Wait() << " and " << b.Wait();
    }
    ASSERT_THAT((std::vector<std::string>{ra, rb}),
                testing::UnorderedElementsAre("acquired", "another"));
    Child& winner = ra == "acquired" ? a : b;
    // On Windows the holder would be found by its window's title, and the holder has no window.
    if (round == 0 && !kWindows) {
      EXPECT_TRUE(ActivateExisting("Tamberlyn", dir / "game"));
      EXPECT_EQ(winner.ReadLine(), "raised Tamberlyn");
    }
    a.CloseStdin();
    b.CloseStdin();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }
  EXPECT_FALSE(fs::exists(Path(dir / "Game")));
  EXPECT_FALSE(fs::exists(Path(dir / "GAME")));
}

// A launcher killed outright frees the name with its death and leaves its lock file behind; the
// next launcher takes the folder and replaces the whole record.
TEST(LockTest, StaleLockFileOfAKilledLauncherIsOverwritten) {
  TempDir dir;
  {
    Child holder({TL_LOCKFILE_HOLDER, dir.path().string()});
    ASSERT_EQ(holder.ReadLine(), "acquired");
    EXPECT_EQ(parsedLockFile(dir.path())["pid"], holder.pid());
    holder.Kill();
    holder.Wait();
  }
  ASSERT_TRUE(fs::exists(Path(dir.path())));
  // Make the stale record longer than the new one, so that leftovers of it would show.
  WriteText(Path(dir.path()), ReadText(Path(dir.path())) + std::string(200, ' ') + "tail");

  auto lock = Acquire(dir.path(), "9.9.9");
  ASSERT_TRUE(lock) << lock.error().message();
  const std::string text = ReadText(Path(dir.path()));
  auto info = ParseJson(text);
  ASSERT_TRUE(info) << text;
  EXPECT_EQ((*info)["pid"], platform::ProcessId());
  EXPECT_EQ((*info)["version"], "9.9.9");
  const auto ordered = OrderedJson::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_THAT(keys, testing::ElementsAre("pid", "install_dir", "started_at", "version"));
}

// A full disk never keeps the launcher out: the hold is what locks, and it needs no byte of
// room, whether the file is new or left by an earlier launcher. With the room for its record,
// the record is written as always.
TEST(LockTest, AFullDiskStillLocksTheFolder) {
  struct Case {
    const char* name;
    bool staleFile;
    int64_t room;
    bool recorded;
  };
  const Case cases[] = {
      {"new file, no room", false, 0, false},
      {"stale file, no room", true, 0, false},
      {"new file, room for part of the record", false, 20, false},
      {"new file, room enough", false, 1 << 20, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.staleFile) WriteText(Path(dir.path()), R"({"pid":1})");
    test::FullDisk disk(dir.path(), c.room);
    auto lock = Acquire(dir.path(), "0.1.0");
    ASSERT_TRUE(lock) << c.name << ": " << lock.error().message();
    EXPECT_TRUE(lock->held()) << c.name;
    EXPECT_EQ(lock->unrecorded().has_value(), !c.recorded) << c.name;
    if (lock->unrecorded()) {
      EXPECT_TRUE(Is(*lock->unrecorded(), ErrDiskFull)) << c.name;
      EXPECT_THAT(lock->unrecorded()->message(),
                  testing::StartsWith("cannot write the lock file: "))
          << c.name;
    } else {
      EXPECT_EQ(parsedLockFile(dir.path())["version"], "0.1.0") << c.name;
    }
    // It holds: a second launcher is refused, and the folder is free again once released.
    auto second = Acquire(dir.path(), "0.1.0");
    ASSERT_FALSE(second) << c.name;
    EXPECT_TRUE(Is(second.error(), ErrAnotherInstance)) << c.name;
    lock->Release();
    EXPECT_FALSE(fs::exists(Path(dir.path()))) << c.name;
  }
}

#ifndef _WIN32
// It names the player's folder and process: for the player's eyes only, also when an earlier
// launcher left it readable by others.
TEST(LockTest, TheLockFileIsTheOwnersAlone) {
  for (bool stale : {false, true}) {
    TempDir dir;
    if (stale) {
      WriteText(Path(dir.path()), "{}");
      fs::permissions(Path(dir.path()), fs::perms(0644));
    }
    auto lock = Acquire(dir.path(), "0.1.0");
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_EQ(fs::status(Path(dir.path())).permissions() & fs::perms::mask, fs::perms(0600))
        << (stale ? "reused" : "new");
  }
}
#endif

// The real thing: a tmpfs full to its last byte.
TEST(LockTest, AFullTmpfsStillLocksTheFolder) {
  TempDir dir;
  std::string why;
  auto mount = test::TmpfsMount::At(dir.path(), 64 * 1024, why);
  if (!mount) GTEST_SKIP() << why << "; the injected full disk above covers the rule";
  mount->fill(dir / "fill");
  auto lock = Acquire(dir.path(), "0.1.0");
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_TRUE(lock->unrecorded());
  EXPECT_THAT(lock->unrecorded()->message(), testing::HasSubstr("No space left on device"));
  EXPECT_TRUE(Is(Acquire(dir.path(), "0.1.0").error(), ErrAnotherInstance));
}

}  // namespace
}  // namespace tl::lockfile
