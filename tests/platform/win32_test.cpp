// What the Win32 layer promises beyond the shared contract, checked against the real system
// (under Wine on the build machine): the named mutex across processes, the lock file's sharing,
// replacing renames, long paths, the child's command line, environment and exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/local_path.hpp"
#include "base/utf8.hpp"
#include "platform/child.hpp"
#include "platform/clock.hpp"
#include "platform/detached.hpp"
#include "platform/durable.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/fsops.hpp"
#include "platform/held_file.hpp"
#include "platform/instance.hpp"
#include "platform/links.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"
#include "platform/webengine.hpp"
#include "platform/win32/cmdline.hpp"
#include "platform/win32/text.hpp"
#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;
using win32::Narrow;
using win32::Widen;

// The helper is looked up beside the running test program, not in the current directory, so the
// build has to put both executables in the same folder.
fs::path helper() {
  return ExecutablePath()->parent_path() / "platform_win32_helper.exe";
}

// Gathers the four parts of a ChildSpec in one call. Most callers leave out the folder and the
// extra environment, which then stay empty.
ChildSpec start(fs::path exe, std::vector<std::string> args, fs::path dir = {},
                std::vector<std::string> env = {}) {
  return {.Exe = std::move(exe),
          .Args = std::move(args),
          .Dir = std::move(dir),
          .ExtraEnv = std::move(env)};
}

// Runs the helper with args and answers its exit code.
uint32_t runHelper(const std::vector<std::string>& args) {
  // EXPECT is used because an ASSERT needs a void function. A start or wait that fails is recorded
  // there and the caller still gets a number back. 0xFFFFFFFF is also a code that the exit test
  // asks for on purpose, so the returned value alone does not tell a failed run from a real exit
  // code.
  auto pid = SpawnChild(start(helper(), args));
  EXPECT_TRUE(pid) << pid.error().message();
  if (!pid) return 0xFFFFFFFF;
  auto exit = WaitChild(*pid);
  EXPECT_TRUE(exit) << exit.error().message();
  return exit && exit->Status ? *exit->Status : 0xFFFFFFFF;
}

// The process id keeps test programs that run at the same time apart, and the tick count separates
// a later run that happens to get the same id. A second call can give a different name, so a test
// that needs one name twice keeps it in a variable. The squatting test below cuts off the
// "Global\" prefix and relies on it being there.
std::string uniqueName() {
  return "Global\\Tamberlyn.Test." + std::to_string(ProcessId()) + "." +
         std::to_string(::GetTickCount64());
}

TEST(Win32InstanceTest, TheNameIsHeldAcrossProcessesUntilTheHolderLetsGo) {
  const std::string name = uniqueName();
  {
    // The guard lives only in this inner scope. Its destructor has to free the name before the
    // second helper runs, which is why the expected exit code turns from 3 (held) to 0 (free).
    auto guard = InstanceGuard::Claim(name);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(runHelper({"claim", name}), 3u);
  }
  EXPECT_EQ(runHelper({"claim", name}), 0u);
}

TEST(Win32InstanceTest, AKilledHolderFreesTheName) {
  test::TempDir dir;
  const std::string name = uniqueName();
  const fs::path ready = dir / "ready";
  auto pid = SpawnChild(start(helper(), {"hold", name, PathToUtf8(ready)}));
  ASSERT_TRUE(pid) << pid.error().message();
  // The helper writes the ready file only after its claim succeeded, so once the file exists the
  // name is known to be held. Without this wait the claim below could win the race.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(ready); }));
  EXPECT_TRUE(Is(InstanceGuard::Claim(name).error(), ErrNameInUse));

  win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid)));
  ASSERT_TRUE(process);
  ASSERT_TRUE(::TerminateProcess(process.get(), 1));
  // TerminateProcess returns before the process is fully gone, and the system closes the mutex
  // handle as the process ends. Waiting first makes sure the name is free by the last claim, and
  // also yields the exit code 1 that was passed to TerminateProcess.
  auto exit = WaitChild(*pid);
  ASSERT_TRUE(exit) << exit.error().message();
  EXPECT_EQ(exit->Status, 1u);
  EXPECT_TRUE(InstanceGuard::Claim(name));
}

// The user's SID in its text form, as the name carries it.
std::string userSidText() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  win32::Handle token(raw);
  // Asked twice: the first call has no buffer and fails, but stores the needed size, because a SID
  // varies in length. The second call fills a buffer of exactly that size.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size));
  // ConvertSidToStringSidW allocates the text itself, and the caller must release it with
  // LocalFree. Narrow makes the copy that is returned before that happens.
  LPWSTR text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text));
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

// Whoever made the machine-wide name first used to make the launcher step aside; the name now
// lives in the user's session and carries the user's SID, and a mutex of that name that this user
// may not open is someone else's: the guard holds nothing and says so.
TEST(Win32InstanceTest, ANameSomeoneElseMadeFirstIsNotSteppedAsideFor) {
  const std::string name = uniqueName();
  // With the name "Global\Tamberlyn.Test.12.345" this leaves "Tamberlyn.Test.12.345". The cases
  // put "Local\" in front of it, and two of them add a dot and the user's SID at the end, which
  // gives the name the guard itself is expected to use.
  const std::string rest = name.substr(std::string("Global\\").size());
  struct Case {
    std::string what;
    std::string squatted;  // the name the squatter makes
    std::wstring sddl;     // its security, empty for the default
    bool unheld;           // the claim holds nothing
  };
  // The first two names differ from the guard's own, so they must not disturb it. "D:P" is a
  // protected access list without entries, which grants nobody access, so opening that mutex
  // fails. The last descriptor gives everyone full access but names the Administrators group as
  // owner, so opening it can succeed and only the owner shows that the mutex is not this user's.
  const Case cases[] = {
      {"the machine-wide name", name, L"", false},
      {"the session name without the SID", "Local\\" + rest, L"", false},
      {"our very name, closed to us", "Local\\" + rest + "." + userSidText(), L"D:P", true},
      // Open to all, but owned by a group (one this user belongs to, as a squatter's own
      // account would be for another).
      {"our very name, another owner's", "Local\\" + rest + "." + userSidText(),
       L"O:BAD:(A;;GA;;;WD)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays null for the cases with an empty sddl. The mutex is then made with no security
    // attributes at all and gets the default descriptor.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!c.sddl.empty()) {
      ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          c.sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // The squatter has to stay open until the end of the round, because a mutex name disappears
    // with its last handle. The mutex is created without being owned, so it is the existence of
    // the name that is tested, not a wait on it. The descriptor can be freed right after this
    // call, since the system keeps its own copy.
    win32::Handle squatter(::CreateMutexW(sd ? &sa : nullptr, FALSE, Widen(c.squatted).c_str()));
    ::LocalFree(sd);
    ASSERT_TRUE(squatter);
    // The claim succeeds in all four cases. Whether the guard really holds the name shows only in
    // the notices.
    auto guard = InstanceGuard::Claim(name);
    ASSERT_TRUE(guard) << guard.error().message();
    std::vector<std::string> notices;
    (*guard)->SetNoticeHandler([&](std::string_view line) { notices.emplace_back(line); });
    if (c.unheld) {
      // The handler is set after the claim, yet the notice is expected as soon as it is set. The
      // guard therefore has to keep what it found while claiming until someone listens.
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0], "the name " + c.squatted +
                                " is held by another account; the folder's lock file alone keeps "
                                "a second launcher out");
    } else {
      EXPECT_TRUE(notices.empty());
      // The name is ours: a second claim steps aside.
      EXPECT_TRUE(Is(InstanceGuard::Claim(name).error(), ErrNameInUse));
    }
  }
}

TEST(Win32InstanceTest, RaisingAWindowThatDoesNotExistAnswersNo) {
  EXPECT_FALSE(RequestRaise(uniqueName(), "Tamberlyn no such window " + uniqueName()));
}

TEST(Win32InstanceTest, TheOtherLaunchersMinimisedWindowIsRestored) {
  // Tries to make a tiny window of the same class the helper uses. Where that fails, the helper
  // would exit with 4 and never write its ready file, so the test is skipped instead of failing on
  // the wait.
  if (HWND probe =
          ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr)) {
    ::DestroyWindow(probe);
  } else {
    GTEST_SKIP() << "no desktop to make windows on (Wine without a display)";
  }
  test::TempDir dir;
  // The window is found by its title alone, here with FindWindowW and a null class, so the title
  // has to be unique on the desktop.
  const std::string title = "Tamberlyn " + uniqueName();
  auto pid = SpawnChild(start(helper(), {"window", title, PathToUtf8(dir / "ready")}));
  ASSERT_TRUE(pid) << pid.error().message();
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir / "ready"); }));
  const HWND window = ::FindWindowW(nullptr, Widen(title).c_str());
  ASSERT_NE(window, nullptr);
  // Checked first, because a window that was never minimised would let the final check pass
  // without RequestRaise having restored anything.
  ASSERT_TRUE(::IsIconic(window));
  // Whether the system lets us take the foreground depends on the desktop; the restore does not.
  RequestRaise(uniqueName(), title);
  EXPECT_FALSE(::IsIconic(window));

  win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid)));
  ASSERT_TRUE(::TerminateProcess(process.get(), 0));
  EXPECT_TRUE(WaitChild(*pid));
}

TEST(Win32LockFileTest, HeldFileLetsReadersInAndKeepsWritersOut) {
  test::TempDir dir;
  const fs::path path = dir / "lock";
  // The old text is longer than the new record on purpose: if CreateLocked did not empty the file,
  // the tail of this line would remain behind the nine bytes written below.
  test::WriteText(path, "an older launcher's record that is longer");
  auto held = File::CreateLocked(path);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_EQ(held->Write("{\"pid\":1}"), 9u);

  EXPECT_EQ(test::ReadText(path), "{\"pid\":1}");
  // Tried from another process and then from this one. Windows checks sharing for each open
  // handle, not for each process, so the second open must fail here as well.
  EXPECT_EQ(runHelper({"lock", PathToUtf8(path)}), 3u);
  EXPECT_FALSE(File::CreateLocked(path));
  EXPECT_EQ(test::ReadText(path), "{\"pid\":1}") << "a failed claim must not empty the file";

  held->Close();
  // Only Close lets go of the file. The helper's exit code 0 shows that the lock went with the
  // handle and that the file left on disk does not block the next claim.
  EXPECT_EQ(runHelper({"lock", PathToUtf8(path)}), 0u);
}

TEST(Win32RenameTest, ReplacesAnExistingFile) {
  test::TempDir dir;
  test::WriteText(dir / "new", "new");
  test::WriteText(dir / "old", "old");
  // RenameReplacing returns a std::error_code, which is false on success, so EXPECT_FALSE means
  // here that the rename worked. Rename, RemoveFile and the retrying calls return a Status, which
  // is true on success.
  EXPECT_FALSE(RenameReplacing(dir / "new", dir / "old"));
  EXPECT_EQ(test::ReadText(dir / "old"), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(Win32RenameTest, FailsWithTheSystemsWordsWhenTheSourceIsMissing) {
  test::TempDir dir;
  const std::error_code ec = RenameReplacing(dir / "missing", dir / "target");
  ASSERT_TRUE(ec);
  // The code is compared as a portable condition and the message as the system's own text, so the
  // error has to keep the system's category and must not be turned into a generic errno value.
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(ec.message(), win32::SystemMessage(ERROR_FILE_NOT_FOUND));
}

TEST(Win32RenameTest, TheExecutableOfARunningProcessCanBeMovedAside) {
  test::TempDir dir;
  const fs::path exe = dir / "TamberlynPatcher.exe";
  // A copy is run because the test renames, replaces and finally deletes the executable, and the
  // other tests still need the real helper.
  fs::copy_file(helper(), exe);
  const std::string name = uniqueName();
  auto pid = SpawnChild(start(exe, {"hold", name, PathToUtf8(dir / "ready")}));
  ASSERT_TRUE(pid) << pid.error().message();
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir / "ready"); }));

  // Windows refuses to overwrite or delete the image of a running program but allows it to be
  // renamed. The running file therefore has to move aside first, and only then can the staged one
  // take its path.
  EXPECT_FALSE(RenameReplacing(exe, dir / "TamberlynPatcher.exe.old"));
  test::WriteText(dir / "staged", "the new launcher");
  EXPECT_FALSE(RenameReplacing(dir / "staged", exe));
  EXPECT_EQ(test::ReadText(exe), "the new launcher");

  win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(*pid)));
  ASSERT_TRUE(::TerminateProcess(process.get(), 0));
  ASSERT_TRUE(WaitChild(*pid));
  EXPECT_TRUE(
      test::WaitFor([&] { return RemoveFile(dir / "TamberlynPatcher.exe.old").has_value(); }));
}

// An ASSERT in here ends only this function, not the test that calls it. The wait at the end
// matters to callers that next touch a file the process held open.
void terminate(int64_t pid) {
  win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  ASSERT_TRUE(process);
  ASSERT_TRUE(::TerminateProcess(process.get(), 1));
  ASSERT_TRUE(WaitChild(pid));
}

// Another process opens the file as a scanner or the game does, sharing reads only.
TEST(Win32HeldFileTest, AFileAnotherProcessHoldsIsWaitedOutOrGivenUpOnNamingIt) {
  test::TempDir dir;
  const fs::path f = dir / "b.bin";
  test::WriteText(f, "b");
  // The 2500 milliseconds have to cover the four immediate refusals below and still leave the file
  // held when RenameRetrying starts, or there would be nothing to wait out. They must also be
  // shorter than the default retry schedule.
  auto pid =
      SpawnChild(start(helper(), {"holdfile", PathToUtf8(f), "2500", PathToUtf8(dir / "r")}));
  ASSERT_TRUE(pid) << pid.error().message();
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir / "r"); }));

  // Each refusal says the file is in use, in the system's words.
  const Status refused[] = {Rename(f, dir / "moved"), RemoveFile(f), RemoveNoFollow(f),
                            FlushFile(f)};
  // The holder shares reading only. Renaming and removing need delete access and flushing needs
  // write access, so each of the four collides with the open handle. All of them ran while the
  // array was being filled, and none may have moved or removed the file, because the rename below
  // still needs it.
  for (const auto& st : refused) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrInUse)) << st.error().message();
    EXPECT_THAT(st.error().message(),
                ::testing::HasSubstr(win32::SystemMessage(ERROR_SHARING_VIOLATION)));
  }
  // The launcher's own schedule outlasts the holder.
  std::vector<std::string> lines;
  ASSERT_TRUE(RenameRetrying(f, dir / "moved", [&](std::string_view l) { lines.emplace_back(l); }));
  EXPECT_EQ(test::ReadText(dir / "moved"), "b");
  // At least two lines: one when the wait begins and one when the file comes free. Lines in
  // between are allowed, so only the first and the last are checked.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines.front(), ::testing::HasSubstr("b.bin is in use by another program"));
  EXPECT_THAT(lines.back(), ::testing::HasSubstr("b.bin came free after"));
  ASSERT_TRUE(WaitChild(*pid));

  // Held for good: given up on, with the file named, after a short schedule.
  pid = SpawnChild(
      start(helper(), {"holdfile", PathToUtf8(dir / "moved"), "0", PathToUtf8(dir / "r2")}));
  ASSERT_TRUE(pid) << pid.error().message();
  // This holder was given 0 milliseconds, which the helper takes as "sleep until killed", so no
  // retry schedule can outlast it.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dir / "r2"); }));
  SetHeldFileRetryForTesting(
      {.Pauses = {std::chrono::milliseconds(20), std::chrono::milliseconds(40)}});
  // The schedule set above pauses for 20 and then 40 milliseconds, which keeps the certain failure
  // short. It is a setting shared by the whole process, so the default is put back right after
  // this call and before any ASSERT could leave the test.
  const Status st = RemoveRetrying(dir / "moved");
  SetHeldFileRetryForTesting(DefaultHeldFileRetry());
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrInUse));
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr(PathToUtf8(dir / "moved")));
  terminate(*pid);
  // The same call now succeeds. terminate waited for the process to end, so its handle on the file
  // is closed.
  EXPECT_TRUE(RemoveRetrying(dir / "moved"));
}

TEST(Win32HeldFileTest, AReadOnlyFileRefusesDeletionUntilTheAttributeIsCleared) {
  test::TempDir dir;
  test::WriteText(dir / "ro", "x");
  ASSERT_TRUE(::SetFileAttributesW(Widen(PathToUtf8(dir / "ro")).c_str(), FILE_ATTRIBUTE_READONLY));
  // The plain removal must report the refusal and leave the file in place. The test never clears
  // the attribute itself, so the RemoveRetrying call below has to get past it on its own.
  const Status plain = RemoveNoFollow(dir / "ro");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(Is(plain.error(), ErrAccessDenied)) << plain.error().message();
  EXPECT_TRUE(RemoveRetrying(dir / "ro"));
  EXPECT_FALSE(fs::exists(dir / "ro"));
}

// A folder path well past MAX_PATH, made of ordinary names.
fs::path longFolder(const fs::path& root) {
  fs::path p = root;
  // Six folders of 50 letters with their separators add 306 characters to the root, which is past
  // MAX_PATH (260) wherever the temporary folder lies. Each single name stays well below the 255
  // characters a file system usually allows.
  for (int i = 0; i < 6; ++i) p /= std::string(50, static_cast<char>('a' + i));
  return p;
}

TEST(Win32LongPathTest, FilesPastTheClassicLimitAreWrittenStatedRenamedAndRemoved) {
  test::TempDir dir;
  const fs::path folder = longFolder(dir.path());
  ASSERT_GT(folder.native().size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(MakeDirs(folder));
  ASSERT_TRUE(WriteFileSynced(folder / "part", "12345"));
  // One byte against the five in "part": the size of 5 read after the rename proves that the
  // contents were replaced and not merely that the call reported success.
  ASSERT_TRUE(WriteFilePlain(folder / "other", "x"));
  const auto info = StatPath(folder / "part");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Regular);
  EXPECT_EQ(info->Size, 5);
  EXPECT_TRUE(StatPath((folder / "part").c_str()));
  EXPECT_TRUE(StatPath(folder)->Directory);
  EXPECT_FALSE(RenameReplacing(folder / "part", folder / "other"));
  EXPECT_EQ(StatPath(folder / "other")->Size, 5);
  auto free = FreeSpace(folder);
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0);
  EXPECT_TRUE(RemoveFile(folder / "other"));
  EXPECT_TRUE(Is(RemoveFile(folder / "other").error(), ErrNotExist));
  auto log = File::OpenAppend(folder / "patcher.log");
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_EQ(log->Write("line\n"), 5u);
  // The log is closed before it is removed, so that its own open handle cannot stand in the way of
  // the deletion.
  log->Close();
  // The standard library's own calls stop at the classic limit (even with the prefix), so the
  // fixture could not remove this tree itself.
  EXPECT_TRUE(RemoveFile(folder / "patcher.log"));
  // Goes from the deepest folder up, because RemoveDirectoryW removes only empty folders. It stops
  // at the fixture's own folder, which the fixture removes itself.
  for (fs::path p = folder; p != dir.path(); p = p.parent_path()) {
    EXPECT_TRUE(::RemoveDirectoryW(win32::ExtendedPath(p).c_str())) << PathToUtf8(p);
  }
}

TEST(Win32LongPathTest, OnlyPathsPastTheLimitGetThePrefix) {
  // "C:\Games\" has 9 characters, so the drive cases with this name come to 259 and are already
  // expected to carry the prefix. ExtendedPath must not switch any later than that.
  const std::wstring longName(250, L'n');
  struct Case {
    std::wstring in;
    std::wstring want;
  };
  const Case cases[] = {
      {LR"(C:\Games\Tamberlyn)", LR"(C:\Games\Tamberlyn)"},
      {LR"(C:/Games/./x/../Tamberlyn)", LR"(C:\Games\Tamberlyn)"},
      {LR"(C:\Games\)" + longName, LR"(\\?\C:\Games\)" + longName},
      {LR"(C:/Games/)" + longName, LR"(\\?\C:\Games\)" + longName},
      {LR"(\\server\share\)" + longName, LR"(\\?\UNC\server\share\)" + longName},
      {LR"(\\?\C:\already)", LR"(\\?\C:\already)"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::ExtendedPath(c.in), c.want) << Narrow(c.in);
}

TEST(Win32FileTest, StatReportsSizeTypeAndWholeSecondsOfTheModificationTime) {
  test::TempDir dir;
  test::WriteText(dir / "f", "abc");
  win32::Handle h(::CreateFileW((dir / "f").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(h);
  // 2001-09-09T01:46:40.5Z: one billion seconds and a half after 1970.
  const uint64_t ticks = 116444736000000000ULL + 1000000000ULL * 10000000ULL + 5000000ULL;
  // A FILETIME holds the 64-bit count of 100-nanosecond units in two halves. The first cast keeps
  // the low 32 bits and the shift supplies the high ones.
  const FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(::SetFileTime(h.get(), nullptr, nullptr, &t));
  // The handle was opened without any sharing, so it is closed before StatPath looks at the file.
  h.reset();
  const auto info = StatPath(dir / "f");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Regular);
  EXPECT_FALSE(info->Directory);
  EXPECT_EQ(info->Size, 3);
  // The half second is dropped and not rounded up: 1000000000.5 has to read as 1000000000.
  EXPECT_EQ(info->MTimeUnix, 1000000000);
  EXPECT_FALSE(StatPath(dir / "missing"));
}

TEST(Win32FileTest, APrivateFileIsNeverWrittenOverAnExistingOne) {
  test::TempDir dir;
  ASSERT_TRUE(WriteNewPrivateFile(dir / "key", "secret"));
  EXPECT_EQ(test::ReadText(dir / "key"), "secret");
  // The second write must fail and must also leave the contents alone, so a file that was emptied
  // before the refusal would be caught by the next line.
  EXPECT_FALSE(WriteNewPrivateFile(dir / "key", "other"));
  EXPECT_EQ(test::ReadText(dir / "key"), "secret");
}

bool underWine() {
  // Wine's ntdll.dll exports this function and the one in Windows does not, so finding it is
  // enough and it need not be called.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(Win32FileTest, APrivateFilesAccessListIsItsOwnAndNamesOneUser) {
  if (underWine()) GTEST_SKIP() << "Wine keeps no access list as given, only Unix mode bits";
  test::TempDir dir;
  ASSERT_TRUE(WriteNewPrivateFile(dir / "key", "secret"));
  // Points into the descriptor that sd receives and is not a separate allocation. Only sd is
  // freed, after the last use of dacl.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(
      ::GetNamedSecurityInfoW((dir / "key").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
      ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  // A protected list takes no entries from the parent folder, so the permissions of the folder
  // cannot widen the access to the file.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  // A file without any access list is open to everyone, which is the opposite of an empty list, so
  // null has to be ruled out before the entries are counted.
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  ::LocalFree(sd);
}

TEST(Win32FileTest, NonAsciiNamesReachTheSystemAsUtf16) {
  test::TempDir dir;
  const fs::path path = dir.path() / fs::path(u8"ทดสอบ-ü.txt");
  ASSERT_TRUE(WriteFilePlain(path, "x"));
  bool found = false;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // The name is read back from the directory and compared with escaped UTF-16 units, so a
    // mistake made the same way in writing and in reading cannot hide.
    found = found || e.path().filename().wstring() == L"\u0e17\u0e14\u0e2a\u0e2d\u0e1a-\u00fc.txt";
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Narrow(Widen("ทดสอบ")), "ทดสอบ");
  EXPECT_EQ(LocalPath(LR"(C:\Games)", "ทดสอบ/ü.pck").native(), LR"(C:\Games\ทดสอบ\ü.pck)");
}

TEST(Win32CommandLineTest, EveryArgumentArrivesAsItWasGiven) {
  // Each case puts strain on one quoting rule. "C:\Program Files\" must be quoted for its space,
  // and its last backslash must then be doubled, or it would escape the closing quote. The empty
  // string survives only as a pair of quotes.
  const std::vector<std::string> cases = {
      "plain",
      "",
      "two words",
      "tab\there",
      R"(quote"inside)",
      R"(trailing\)",
      R"(C:\Program Files\)",
      R"(back\\"slash)",
      R"(\\server\share)",
      "ไทย ü",
      R"(")",
  };
  const std::wstring line = win32::CommandLine(L"C:\\x\\prog.exe", cases);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // The program name and the 11 cases make 12. The count is checked before the loop because a
  // wrongly split line could leave argv shorter than the indexes used there.
  ASSERT_EQ(static_cast<size_t>(argc), cases.size() + 1) << Narrow(line);
  EXPECT_EQ(std::wstring(argv[0]), L"C:\\x\\prog.exe");
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Narrow(argv[i + 1]), cases[i]) << i;
  ::LocalFree(argv);
}

TEST(Win32ChildTest, TheGameGetsItsArgumentsFolderAndOneServerEntry) {
  test::TempDir dir;
  // An inherited entry in another letter case is the same variable and must be replaced.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Tamberlyn_Server", L"inherited"));
  const fs::path report = dir / "report.txt";
  const fs::path work = dir / "game folder";
  fs::create_directories(work);
  auto pid =
      SpawnChild(start(helper(), {"report", PathToUtf8(report), "--log", R"(C:\logs\a b\)", ""},
                       work, {"TAMBERLYN_SERVER=play.example:7777"}));
  ::SetEnvironmentVariableW(L"Tamberlyn_Server", nullptr);
  ASSERT_TRUE(pid) << pid.error().message();
  // The helper has written and closed the report by the time it exits, so the file can be read
  // once without polling.
  auto exit = WaitChild(*pid);
  ASSERT_TRUE(exit) << exit.error().message();
  EXPECT_EQ(exit->Status, 0u);
  std::string cwd = PathToUtf8(work);
  // The helper lists entries of this name in any letter case, so an inherited one left beside the
  // new one would show up as a second env line. The empty last argument has to appear as a bare
  // "arg:".
  EXPECT_EQ(test::ReadText(report), "arg:--log\narg:C:\\logs\\a b\\\narg:\ncwd:" + cwd +
                                        "\nenv:TAMBERLYN_SERVER=play.example:7777\n");
}

TEST(Win32ChildTest, ExitCodesAreUnsigned32BitValues) {
  for (const uint32_t code : {0u, 1u, 2u, 0xC0000005u, 0xFFFFFFFFu}) {
    // Eight hex digits and the closing zero fit easily. The helper reads the text back in base 16,
    // so codes above 0x7FFFFFFF travel without a minus sign.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    EXPECT_EQ(runHelper({"exit", hex}), code) << hex;
  }
}

TEST(Win32ChildTest, AMissingProgramIsAnErrorInTheSystemsWords) {
  test::TempDir dir;
  auto pid = SpawnChild(start(dir / "Tamberlyn.exe", {}));
  ASSERT_FALSE(pid);
  EXPECT_THAT(pid.error().message(), testing::StartsWith("fork/exec "));
  EXPECT_THAT(pid.error().message(),
              testing::EndsWith(": " + win32::SystemMessage(ERROR_FILE_NOT_FOUND)));
}

TEST(Win32DetachedTest, AProgramStartsInItsFolderWithItsArgumentsAndIsNotWaitedFor) {
  test::TempDir dir;
  const fs::path report = dir / "report.txt";
  const fs::path work = dir / "ทำงาน";
  fs::create_directories(work);
  ASSERT_TRUE(
      StartDetached(helper(), {"report", PathToUtf8(report), "url.dll,x", "a \"b\""}, work));
  const std::string want = "arg:url.dll,x\narg:a \"b\"\ncwd:" + PathToUtf8(work) + "\n";
  // Nothing is returned here that could be waited on, so the report is polled. The whole text is
  // compared, because the file can exist before the helper has finished writing it.
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadText(report) == want; }))
      << test::ReadText(report);
}

TEST(Win32DetachedTest, AProgramThatCannotBeFoundIsAnError) {
  auto started = StartDetached("tl-no-such-program", {});
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message(), testing::StartsWith("exec: \"tl-no-such-program\": "));
}

TEST(Win32EnvTest, UnsetAndEmptyVariablesDiffer) {
  ::SetEnvironmentVariableW(L"TL_TEST_EMPTY", L"");
  ::SetEnvironmentVariableW(L"TL_TEST_VALUE", L"ค่า");
  // The system call for reading a variable returns a length of 0 both for an empty variable and
  // for a missing one. LookupEnv has to tell the two apart, with an empty string here and nullopt
  // for the unset name below.
  EXPECT_EQ(LookupEnv("TL_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(LookupEnv("TL_TEST_VALUE"), std::optional<std::string>("ค่า"));
  EXPECT_EQ(LookupEnv("TL_TEST_UNSET_VARIABLE"), std::nullopt);
  ::SetEnvironmentVariableW(L"TL_TEST_EMPTY", nullptr);
  ::SetEnvironmentVariableW(L"TL_TEST_VALUE", nullptr);
}

TEST(Win32EnvTest, TheSystemsFoldersAreKnown) {
  const std::string temp = TempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
  EXPECT_TRUE(fs::is_directory(fs::path(Widen(temp))));
  for (const auto which : {KnownFolder::Profile, KnownFolder::ProgramFiles, KnownFolder::Windows}) {
    const std::string path = KnownFolderPath(which);
    // A drive letter, a colon and a separator: a full path.
    ASSERT_GE(path.size(), 3u) << static_cast<int>(which);
    // The length check above makes path[0] and the two characters after it valid to read. The cast
    // is needed because isalpha is undefined for negative char values.
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(path[0])) && path.substr(1, 2) == ":\\")
        << path;
  }
}

// HKEY_CURRENT_USER of this process redirected to a scratch key for the test's lifetime, so the
// runtime's records can be written without touching the real ones.
class ScratchUserHive {
 public:
  // The scratch key is created under the real HKEY_CURRENT_USER first, and only then is the root
  // redirected to it. The redirection applies to the whole process, so while this object lives
  // every access to that root ends up in the scratch key.
  ScratchUserHive() {
    path_ = L"Software\\TamberlynTest." + std::to_wstring(::GetCurrentProcessId());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &root_, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, root_);
  }
  // Lifts the redirection first, because path_ is relative to the real root: with the redirection
  // still in place, the delete would look for the scratch key inside itself.
  ~ScratchUserHive() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(root_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  // A constructor cannot use ASSERT, so the test has to ask. If the key could not be created,
  // root_ is null, and overriding with null means no redirection, so a test must stop here before
  // it writes anything.
  bool ok() const { return root_ != nullptr; }

 private:
  std::wstring path_;
  HKEY root_ = nullptr;
};

TEST(Win32WebEngineTest, ThePerUserRecordIsReadOnlyAsAString) {
  ScratchUserHive hive;
  ASSERT_TRUE(hive.ok());
  const wchar_t* client =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, client, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring version = L"124.0.2478.80";
  ::RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  auto versions = WebEngineVersions();
  // The per-user record is the third of the three entries. The other two depend on what is
  // installed on the machine and are left unchecked.
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[2], "124.0.2478.80");

  // Overwrites the same value with a number. Its bytes must not be taken for text, so the entry
  // has to come back empty although the value exists.
  const DWORD number = 124;
  ::RegSetValueExW(key, L"pv", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  EXPECT_EQ(WebEngineVersions()[2], "");
  ::RegCloseKey(key);
}

TEST(Win32ClockTest, TheOffsetIsThatOfTheLocalZone) {
  // The C runtime takes the zone from TZ when it is set: seven hours east of UTC here.
  ASSERT_EQ(::_putenv("TZ=XXX-7"), 0);
  ::_tzset();
  // 2024-05-01T06:07:09.123Z
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714543629123));
  // The result is kept before TZ is cleared again, so the checks below cannot leave the changed
  // zone behind for other tests.
  const LocalTime lt = ToLocalTime(t);
  ::_putenv("TZ=");
  ::_tzset();
  // In TZ the sign is reversed, so "XXX-7" lies seven hours ahead of UTC: an offset of 25200
  // seconds, and 06:07:09 becomes 13:07:09.
  EXPECT_EQ(lt.UtcOffsetSeconds, 7 * 3600);
  EXPECT_EQ(lt.Fields.tm_hour, 13);
  EXPECT_EQ(lt.Fields.tm_min, 7);
  EXPECT_EQ(lt.Fields.tm_sec, 9);
  EXPECT_EQ(lt.Milliseconds, 123);
}

TEST(Win32ProcessTest, TheExecutablePathIsThisProgram) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  // helper() builds its path from the folder of this same result, so a wrong answer here would
  // also break the tests that start the helper.
  EXPECT_EQ(self->filename(), "platform_win32_test.exe");
  EXPECT_TRUE(self->is_absolute());
}

}  // namespace
}  // namespace tl::platform
