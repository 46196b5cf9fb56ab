/*
 * Runs a small fake game through Start and checks what it was given and how its end is reported.
 * The fixture puts a copy of it into a temporary folder; a test steers it with files written there
 * (fake_game.txt before the start, release while it runs) and reads what it saw from report.txt.
 * Tests that expect a running game go through start and finish; those that expect a refusal call
 * Start directly and look at the error.
 */
#include "gamerun/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.hpp"
#endif

namespace tl::gamerun {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WaitFor;
using test::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using test::kWindows;
#ifdef _WIN32
// Asked of the system at run time, because Windows gives its messages in the user's language.
const std::string kNotAProgram = platform::win32::SystemMessage(ERROR_BAD_EXE_FORMAT);
#else
const std::string kNotAProgram = "Exec format error";
#endif

// A game folder holding the fake game under the executable's expected name.
class SessionTest : public ::testing::Test {
 protected:
  // Each test gets its own copy, so it may delete, overwrite or change the mode of the executable
  // without touching the next test. The folder comes first: copy_file does not create missing
  // parents.
  void SetUp() override {
    fs::create_directories(game);
    fs::copy_file(TL_FAKE_GAME, game / "Tamberlyn.exe");
  }
  void control(const std::string& text) { WriteText(game / "fake_game.txt", text); }
  // A timeout is recorded but does not stop the test; the caller then gets whatever text there is,
  // possibly none.
  std::string report() {
    // Readable, not only there: on Windows the rename that made it holds it open for a moment.
    EXPECT_TRUE(WaitFor([&] { return !ReadText(game / "report.txt").empty(); }));
    return ReadText(game / "report.txt");
  }
  // Returns null when the start fails, so callers assert on the pointer before using it. The
  // message is evaluated only on failure, when s really holds an error.
  std::shared_ptr<Session> start(Options o) {
    auto s = Start(std::move(o));
    EXPECT_TRUE(s) << s.error().message();
    return s ? *s : nullptr;
  }
  ExitResult finish(const std::shared_ptr<Session>& s) {
    EXPECT_EQ(s->Done().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return s->ExitCode({});
  }

  // Declared before game, whose initializer uses it; members are initialized in this order.
  test::TempDir dir;
  fs::path game = dir / "game";
};

TEST_F(SessionTest, OnlyDirStartsTheGameWithNothingAdded) {
  test::ScopedEnv env;
  env.Set("TAMBERLYN_SERVER", "inherited:1");
  auto s = start({.Dir = game});
  ASSERT_TRUE(s);
  const auto r = finish(s);
  EXPECT_EQ(r.Code, 0);
  EXPECT_FALSE(r.Err);
  EXPECT_FALSE(s->Running());
  EXPECT_GT(s->PID(), 0);
  // The report opens with cwd=, with no arg= line ahead of it, so no argument was added; the
  // server is the inherited value passed on.
  EXPECT_EQ(report(), "cwd=" + game.string() + "\nserver=inherited:1\nserver_entries=1\n" +
                          (kWindows ? "" : "stdout=/dev/null\nstderr=/dev/null\n"));
}

TEST_F(SessionTest, ServerAndLogFileArriveAsSeparateValues) {
  test::ScopedEnv env;
  env.Set("TAMBERLYN_SERVER", "inherited:1");
  WriteText(game / "fake_log.txt", "booted\n");
  // The spaces in the folder and file names show that the path arrives as one argument.
  const fs::path log = dir / "my logs" / "game 1.log";
  fs::create_directories(log.parent_path());
  auto s = start({.Dir = game, .Server = "play.example.net:7777", .LogFile = log.string()});
  ASSERT_TRUE(s);
  EXPECT_EQ(finish(s).Code, 0);
  const std::string r = report();
  EXPECT_EQ(r.substr(0, r.find("cwd=")), "arg=--log-file\narg=" + log.string() + "\n");
  // One entry means that the option replaced the inherited value instead of standing beside it in
  // the environment.
  EXPECT_THAT(r, HasSubstr("\nserver=play.example.net:7777\nserver_entries=1\n"));
  EXPECT_EQ(ReadText(log), "booted\n");
}

TEST_F(SessionTest, TheLaunchersOtherFilesStayClosedInTheGame) {
  // The fake game lists what it inherited through Linux's /proc; on Windows the game is started
  // without inheriting handles, which the platform layer's own tests show.
  if (kWindows) GTEST_SKIP() << "the fake game lists inherited descriptors only on Linux";
  std::FILE* held = std::fopen((dir / "held.txt").string().c_str(), "w");  // inheritable
  ASSERT_NE(held, nullptr);
  auto s = start({.Dir = game});
  ASSERT_TRUE(s);
  // The file stays open until the game has ended, so it was certainly open at the moment of the
  // start.
  finish(s);
  std::fclose(held);
  EXPECT_THAT(report(), Not(HasSubstr("open_fd=")));
}

TEST_F(SessionTest, MissingExecutableStartsNothing) {
  fs::remove(game / "Tamberlyn.exe");
  auto s = Start({.Dir = game, .Server = "h:1"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrGameMissing));
  EXPECT_EQ(s.error().message(),
            "Tamberlyn.exe is not in the install folder: " + (game / "Tamberlyn.exe").string());

  auto other = Start({.Dir = game, .Exe = "Other.exe"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "Tamberlyn.exe is not in the install folder: " + (game / "Other.exe").string());
}

TEST_F(SessionTest, TicketIsRefusedBeforeAnythingRuns) {
  auto s = Start({.Dir = game, .Ticket = "t"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "gamerun: ticket delivery is not implemented yet; see ticket");
  // Absence can only be watched for a while: WaitFor gives up after 300 ms and returns false,
  // which is the wanted result.
  EXPECT_FALSE(
      WaitFor([&] { return fs::exists(game / "report.txt"); }, std::chrono::milliseconds(300)));
}

TEST_F(SessionTest, AFileThatCannotRunIsAStartFailure) {
  WriteText(game / "Tamberlyn.exe", "not a program\n");
  auto s = Start({.Dir = game});
  ASSERT_FALSE(s);
  EXPECT_FALSE(Is(s.error(), ErrGameMissing));
  EXPECT_EQ(s.error().message(), "cannot start the game: fork/exec " +
                                     (game / "Tamberlyn.exe").string() + ": " + kNotAProgram);
}

// Installed files arrive without execute permission; the game runs anyway, and only the execute
// bits of the classes that may read it are added.
TEST_F(SessionTest, AnInstalledGameWithoutExecutePermissionStarts) {
  if (kWindows) GTEST_SKIP() << "Windows files carry no execute permission";
  using fs::perms;
  const fs::path exe = game / "Tamberlyn.exe";
  fs::permissions(exe, perms::owner_read | perms::owner_write | perms::group_read);
  auto s = start({.Dir = game});
  ASSERT_TRUE(s);
  EXPECT_EQ(finish(s).Code, 0);
  // Mode 0640 becomes 0750: owner and group may read and so gain execute, while others may not
  // read and gain nothing.
  EXPECT_EQ(fs::status(exe).permissions(), perms::owner_read | perms::owner_write |
                                               perms::owner_exec | perms::group_read |
                                               perms::group_exec);
}

TEST_F(SessionTest, ExitCodesAndSignalsAreReported) {
  struct Case {
    const char* control;
    // 64 bits wide because 3221225477 lies above 2147483647, the largest signed 32-bit value.
    int64_t code;
    const char* err;
  };
  const Case cases[] = {
      {"exit=3\n", 3, "exit status 3"},
      {"exit=255\n", 255, "exit status 255"},
#ifdef _WIN32
      // A crash ends a Windows program with its NTSTATUS as the exit code.
      {"exit=3221225477\n", 3221225477, "exit status 3221225477"},
#else
      {"signal=9\n", -1, "signal: Killed"},
      {"signal=6\n", -1, "signal: Aborted"},
#endif
  };
  for (const auto& c : cases) {
    control(c.control);
    auto s = start({.Dir = game});
    ASSERT_TRUE(s);
    const auto r = finish(s);
    EXPECT_EQ(r.Code, c.code) << c.control;
    ASSERT_TRUE(r.Err) << c.control;
    EXPECT_EQ(r.Err->message(), c.err);
    EXPECT_FALSE(s->Running());
  }
}

TEST_F(SessionTest, CancelledWaitLeavesTheGameRunning) {
  control("hold=1\nexit=4\n");
  auto s = start({.Dir = game});
  ASSERT_TRUE(s);
  report();  // the game is up
  EXPECT_TRUE(s->Running());

  std::stop_source cancel;
  // The game is held until the release file exists, so this wait can end only through the token,
  // however the threads are scheduled.
  auto cancelled = std::async(std::launch::async, [&] { return s->ExitCode(cancel.get_token()); });
  // Several callers may wait at once; these see the real end.
  auto waiters = std::vector<std::future<ExitResult>>();
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] { return s->ExitCode({}); }));
  }
  cancel.request_stop();
  const auto c = cancelled.get();
  // Code is 0 here, as after a normal end; only Err tells the two apart.
  EXPECT_EQ(c.Code, 0);
  ASSERT_TRUE(c.Err);
  EXPECT_TRUE(Is(*c.Err, ErrWaitCancelled));
  EXPECT_TRUE(s->Running());
  EXPECT_EQ(s->Done().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  WriteText(game / "release", "");
  for (auto& w : waiters) EXPECT_EQ(w.get().Code, 4);
  EXPECT_EQ(finish(s).Code, 4);
  EXPECT_GT(s->Uptime(), std::chrono::steady_clock::duration::zero());
  // Once ended, a cancelled token still gets the real code.
  std::stop_source late;
  late.request_stop();
  EXPECT_EQ(s->ExitCode(late.get_token()).Code, 4);
}

}  // namespace
}  // namespace tl::gamerun
