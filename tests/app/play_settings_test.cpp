// Play and the settings commands against a real install of a release whose game is the fake game
// (tests/gamerun/fake_game.cpp): it runs as Tamberlyn.exe, reports how it was started, copies a
// chosen log to its log file, and exits with a chosen code once released.
#include <regex>
#include <thread>

#include "app/play.hpp"
#include "app_fixture.hpp"
#include "base/quote.hpp"
#include "look_gate.hpp"
#include "patch/state.hpp"
#include "platform/fileio.hpp"
#include "support/full_disk.hpp"

namespace tl::app::test {
namespace {

using ::tl::test::ReadText;
using ::tl::test::StartLine;
using ::tl::test::WriteText;

const char* kSchema = R"({"schema_version":1,"groups":[
  {"id":"video","fields":[
    {"key":"display/window/size/mode","type":"int","store":"settings.cfg","default":0,"min":0,"max":4},
    {"key":"display/vsync","type":"bool","store":"settings.cfg","default":true}]},
  {"id":"debug","fields":[
    {"key":"debug/level","type":"enum","store":"override.cfg","default":"low",
     "options":[{"value":"low"},{"value":"high"}]}]}]})";

class PlayTest : public AppFixture {
 public:
  ~PlayTest() override {
    // A game still held would keep its watcher, and so the App's destruction, waiting.
    WriteText(game() / "release", "");
  }

  fs::path game() const { return inst / "game"; }
  fs::path exe() const { return game() / "Tamberlyn.exe"; }

  // Publishes 1.0.0 with the fake game (and the settings schema unless told otherwise), starts
  // the App; with sync, installs it and expects "ready".
  void install(bool withSchema = true, bool sync = true) {
    auto binary = ReadFile(TL_FAKE_GAME);
    ASSERT_TRUE(binary) << binary.error().message();
    Files files = {{"game/Tamberlyn.exe", *binary}, {"game/data/a.pck", "aaaa"}};
    if (withSchema) files["game/settings_schema.json"] = kSchema;
    publish("1.0.0", files);
    start();
    if (!sync) return;
    run(&App::StartSync);
    ASSERT_EQ(phase(), "ready") << logText();
    // The installer writes plain files; on this system a program also needs permission to run.
    fs::permissions(exe(), fs::perms::owner_exec, fs::perm_options::add);
  }

  // fake_game.txt: how the next run of the fake game behaves.
  void control(const std::string& text) { WriteText(game() / "fake_game.txt", text); }
  // Starts a held game and waits until it runs.
  void playHeld() {
    control("hold=1\n");
    app->Play();
    // Not only there but readable: on Windows the game's rename holds the new name open for a
    // moment, and an open that does not share deletion fails in that moment.
    ASSERT_TRUE(
        ::tl::test::WaitFor([&] { return !::tl::test::ReadText(game() / "report.txt").empty(); }));
  }
  // Lets a held game exit and waits for its watcher.
  void releaseGame() {
    WriteText(game() / "release", "");
    app->WaitIdle();
    fs::remove(game() / "release");
  }

  OrderedJson call(std::string_view method, const Json& args = Json::array()) {
    auto answer = app->Call(method, args);
    EXPECT_TRUE(answer) << method << ": " << answer.error().message();
    return answer ? *answer : OrderedJson();
  }

  size_t count(const std::string& text) const {
    const std::string log = logText();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST(PlayTextTest, GameLogNameAndCompactDuration) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 13;
  t.tm_min = 7;
  t.tm_sec = 59;
  EXPECT_EQ(GameLogName(t), "game-20240501-1307.log");

  using namespace std::chrono;
  const std::vector<std::pair<steady_clock::duration, std::string>> cases = {
      {seconds(75), "1m15s"},
      {seconds(45), "45s"},
      {seconds(3723), "1h2m3s"},
      {seconds(3600), "1h0m0s"},
      {seconds(60), "1m0s"},
      {seconds(0), "0s"},
      {milliseconds(74500), "1m15s"},
      {milliseconds(499), "0s"},
      {hours(26) + seconds(5), "26h0m5s"},
  };
  for (const auto& [d, want] : cases) {
    EXPECT_EQ(CompactDuration(d), want) << duration_cast<milliseconds>(d).count() << " ms";
  }
}

TEST_F(PlayTest, PlayOutsideReadyDoesNothing) {
  install(true, false);
  ASSERT_EQ(phase(), "update");
  const size_t events = ctx.events().size();
  run(&App::Play);
  EXPECT_EQ(phase(), "update");
  EXPECT_EQ(ctx.events().size(), events);
  EXPECT_EQ(count("play: "), 0u);
  for (const auto& e : fs::directory_iterator(inst / "logs")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("game-")) << e.path();
  }
}

TEST_F(PlayTest, MissingExecutableNeedsRepair) {
  install();
  fs::remove(exe());
  run(&App::Play);
  const Snapshot s = snap();
  EXPECT_EQ(s.Phase, "needs_repair");
  ASSERT_TRUE(s.Error);
  EXPECT_EQ(s.Error->Code, "err.game_missing");
  EXPECT_EQ(s.Error->Detail, "Tamberlyn.exe is not in the install folder: " + exe().string());
  EXPECT_FALSE(s.GameRunning);
  EXPECT_EQ(count("play: Tamberlyn.exe is not in the install folder: "), 1u);
  // The way back is a repair, which brings the executable back and settles on "ready".
  run(&App::VerifyAndRepair);
  EXPECT_EQ(phase(), "ready") << logText();
  EXPECT_TRUE(fs::exists(exe()));
}

// With no byte of room left in the install folder (its log spared for the test to read), an
// up-to-date game starts as ready and plays.
TEST_F(PlayTest, AnUpToDateGamePlaysOnAFullDisk) {
  install();
  ::tl::test::FullDisk disk(inst, 0, {inst / "logs" / "patcher.log"});
  start();
  ASSERT_EQ(phase(), "ready") << logText();
  playHeld();
  EXPECT_EQ(snap().Phase, "playing");
  releaseGame();
  EXPECT_EQ(phase(), "ready");
  EXPECT_EQ(snap().LastExitCode, 0);
}

TEST_F(PlayTest, CleanExitReturnsToReadyAndPrunesOtherBackups) {
  install();
  WriteText(patch::BackupPath(inst) / "0.9.0/game/data/a.pck", "older");
  WriteText(patch::BackupPath(inst) / "1.0.0/game/data/a.pck", "kept");

  playHeld();
  Snapshot s = snap();
  EXPECT_EQ(s.Phase, "playing");
  EXPECT_TRUE(s.GameRunning);
  EXPECT_FALSE(s.Error);

  // The game's log file: logs/game-YYYYMMDD-HHMM.log, on the command line and in override.cfg.
  const std::string report = ReadText(game() / "report.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("arg=--log-file\narg=(.*)\n"))) << report;
  const fs::path logPath = m[1].str();
  EXPECT_EQ(logPath.parent_path(), inst / "logs");
  EXPECT_TRUE(std::regex_match(logPath.filename().string(),
                               std::regex(R"(game-20\d{6}-([01]\d|2[0-3])[0-5]\d\.log)")))
      << logPath;
  EXPECT_NE(report.find("server=play.example:7777\nserver_entries=1\n"), std::string::npos);
  // The engine reads forward slashes on every system.
  EXPECT_NE(ReadText(game() / "override.cfg").find("log_path=\"" + logPath.generic_string() + "\""),
            std::string::npos);
  EXPECT_EQ(count("play: started pid "), 1u);
  EXPECT_NE(logText().find(", server \"play.example:7777\", log " + QuotePath(logPath) + "\n"),
            std::string::npos);

  // A second press while the game runs starts nothing.
  app->Play();
  EXPECT_EQ(count("play: started pid "), 1u);

  releaseGame();
  s = snap();
  EXPECT_EQ(s.Phase, "ready");
  EXPECT_FALSE(s.GameRunning);
  EXPECT_EQ(s.LastExitCode, 0);
  EXPECT_TRUE(s.LastLogTail.empty());
  EXPECT_TRUE(std::regex_search(
      logText(), std::regex(R"(play: the game exited with 0 after (\d+h)?(\d+m)?\d+s\n)")))
      << logText();
  EXPECT_FALSE(fs::exists(patch::BackupPath(inst) / "0.9.0"));
  EXPECT_TRUE(fs::exists(patch::BackupPath(inst) / "1.0.0/game/data/a.pck"));
  const auto phases = ctx.phases();
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
            (std::vector<std::string>{"ready", "playing", "ready"}));

  // The same minute gives the same log name; the unchanged override.cfg is not written again.
  const auto written = fs::last_write_time(game() / "override.cfg");
  const auto started = std::chrono::system_clock::now();
  fs::remove(game() / "report.txt");
  playHeld();
  releaseGame();
  const bool sameMinute =
      std::chrono::floor<std::chrono::minutes>(started) ==
      std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  if (sameMinute && ReadText(game() / "report.txt").find(logPath.string()) != std::string::npos) {
    EXPECT_EQ(fs::last_write_time(game() / "override.cfg"), written);
  }
}

TEST_F(PlayTest, AbnormalEndShowsTheCrashAndRefusesTheNextPlay) {
  install();
  WriteText(game() / "fake_log.txt",
            "loading\r\nline one\r\nline two\r\n\r\nline three\n   \nERROR: boom\r\n\r\n");
  struct Case {
    const char* control;
    int64_t code;
  };
#ifdef _WIN32
  // A crash ends a Windows program with its NTSTATUS as the exit code.
  const Case crash{"exit=3221225477\n", 3221225477};
#else
  // A game ended by a signal has no exit code: -1.
  const Case crash{"signal=9\n", -1};
#endif
  for (const Case c : {Case{"exit=1\n", 1}, Case{"exit=3\n", 3}, crash}) {
    SCOPED_TRACE(c.control);
    // From "game_crashed" the way back to "ready" is a repair.
    if (phase() != "ready") run(&App::VerifyAndRepair);
    ASSERT_EQ(phase(), "ready") << logText();
    control(c.control);
    WriteText(patch::BackupPath(inst) / "0.9.0/game/data/a.pck", "older");
    run(&App::Play);  // the watcher ends with the game

    const Snapshot s = snap();
    EXPECT_EQ(s.Phase, "game_crashed");
    EXPECT_FALSE(s.GameRunning);
    EXPECT_EQ(s.LastExitCode, c.code);
    EXPECT_EQ(s.LastLogTail, (std::vector<std::string>{"line two", "line three", "ERROR: boom"}));
    EXPECT_NE(logText().find(fmt::format("play: the game exited with {} after ", c.code)),
              std::string::npos);
    EXPECT_TRUE(fs::exists(patch::BackupPath(inst) / "0.9.0")) << "pruned after a crash";

    // The next press is refused until the phase is "ready" again.
    fs::remove(game() / "report.txt");
    run(&App::Play);
    EXPECT_EQ(phase(), "game_crashed");
    EXPECT_FALSE(fs::exists(game() / "report.txt"));
  }
}

// A check asked for while the game runs (the page offers none, but the bridge takes the call)
// leaves "playing" alone: no "checking", no "ready" beside the running game. Once it has ended,
// a check runs as ever.
TEST_F(PlayTest, CheckWhileTheGameRunsLeavesPlaying) {
  install();
  playHeld();
  const size_t events = ctx.events().size();
  const size_t checks = count("manifest: version ");
  // The call returns at once; a check it started would run beside the game, so what it did is
  // looked at once the game has ended and every task with it.
  app->CheckForUpdates();
  EXPECT_EQ(phase(), "playing");
  EXPECT_EQ(ctx.events().size(), events);
  releaseGame();
  EXPECT_EQ(count("manifest: version "), checks) << logText();
  EXPECT_EQ(phase(), "ready");

  run(&App::CheckForUpdates);
  EXPECT_EQ(count("manifest: version "), checks + 1);
  const auto phases = ctx.phases();
  ASSERT_GE(phases.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(phases.end() - 5, phases.end()),
            (std::vector<std::string>{"ready", "playing", "ready", "checking", "ready"}));
}

// Looks for a new release with the gate's say-so, counting the manifest requests.
class PlayLookTest : public PlayTest {
 public:
  PlayLookTest() {
    recheckPause = gate.pause();
    std::lock_guard lock(interceptMu);
    intercept = [this](const httplib::Request& req, httplib::Response&) {
      if (req.path == "/manifest.json") ++manifestRequests;
      return false;
    };
  }
  // The App's tasks use the gate: it goes before the gate does, once a held game may end.
  ~PlayLookTest() override {
    WriteText(game() / "release", "");
    app.reset();
  }

  LookGate gate;
  std::atomic<int> manifestRequests{0};
};

TEST_F(PlayLookTest, NoLookForANewReleaseWhileTheGameRunsAndOneAfterIt) {
  install();
  gate.hold();
  open();
  ASSERT_TRUE(::tl::test::WaitFor([&] { return gate.waiting() && !AppTestPeer::Busy(*app); }));
  // Starting the game cancels the waiting look, and none is scheduled while it runs.
  playHeld();
  ASSERT_TRUE(::tl::test::WaitFor([&] { return !gate.waiting(); }));
  const int asked = manifestRequests;
  const size_t scheduled = gate.waits().size();

  WriteText(game() / "release", "");
  // The look is scheduled just before the game stops counting as running.
  ASSERT_TRUE(::tl::test::WaitFor(
      [&] { return phase() == "ready" && gate.waiting() && !AppTestPeer::Busy(*app); }));
  EXPECT_EQ(gate.waits().size(), scheduled + 1);
  EXPECT_EQ(manifestRequests, asked);
  gate.pass();
  ASSERT_TRUE(::tl::test::WaitFor([&] { return gate.waits().size() == scheduled + 2; }));
  EXPECT_EQ(manifestRequests, asked + 1);
  EXPECT_EQ(phase(), "ready");
}

TEST_F(PlayTest, SecondPlayWhileTheFirstIsStartingDoesNothing) {
  install();
  control("hold=1\n");
  constexpr int kPresses = 4;
  StartLine go(kPresses);
  std::vector<std::jthread> presses;
  for (int i = 0; i < kPresses; ++i) {
    presses.emplace_back([&] {
      go.ArriveAndWait();
      app->Play();
    });
  }
  presses.clear();
  EXPECT_EQ(count("play: started pid "), 1u) << logText();
  EXPECT_EQ(phase(), "playing");
  releaseGame();
  EXPECT_EQ(phase(), "ready");
}

// Play pressed together with Verify and repair: the repair's busy flag is set before its first
// snapshot change, so at least one of the two starts, and never the game during the repair.
TEST_F(PlayTest, PlayAndRepairAtOnceStartOnlyOne) {
  install();
  control("hold=1\n");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(phase(), "ready") << logText();
    const size_t games = count("play: started pid "), repairs = count("verify: hashing");
    StartLine go(2);
    {
      std::jthread repair([&] {
        go.ArriveAndWait();
        app->VerifyAndRepair();
      });
      std::jthread play([&] {
        go.ArriveAndWait();
        app->Play();
      });
    }
    // Play starts its game before it returns; a repair runs on a task of its own.
    const bool gameStarted = count("play: started pid ") > games;
    if (gameStarted) {
      EXPECT_EQ(phase(), "playing");
      releaseGame();
    } else {
      app->WaitIdle();
    }
    const bool repairStarted = count("verify: hashing") > repairs;
    if (gameStarted && repairStarted) {
      // A repair of a small install can run to its end before Play looks: one after the other
      // is allowed, the game starting during the repair is not.
      const std::string text = logText();
      EXPECT_GT(text.rfind("play: started pid "), text.rfind("sync: done")) << text;
    } else {
      EXPECT_NE(gameStarted, repairStarted) << logText();
    }
  }
}

// A crashed game's log may hold anything; its tail reaches the page as UTF-8, cut at a character.
TEST_F(PlayTest, ACrashLogThatIsNotUtf8IsShownWithReplacements) {
  install();
  WriteText(game() / "fake_log.txt", "fine\nbad \xff byte\ncut \xe0\xb8\n");
  control("exit=1\n");
  run(&App::Play);
  const Snapshot s = snap();
  EXPECT_EQ(s.Phase, "game_crashed");
  EXPECT_EQ(s.LastLogTail, (std::vector<std::string>{"fine", "bad \xEF\xBF\xBD byte",
                                                     "cut \xEF\xBF\xBD\xEF\xBF\xBD"}));
  const auto events = ctx.events();
  ASSERT_FALSE(events.empty());
  const Json last = Json::parse(events.back().json);
  EXPECT_EQ(last.at("phase"), "game_crashed");
  EXPECT_EQ(last.at("last_log_tail").at(1), "bad \xEF\xBF\xBD byte");
}

TEST_F(PlayTest, SettingsWithoutSchema) {
  install(false);
  // Before any schema was loaded a save has nothing to go by.
  EXPECT_EQ(call("SaveSettings", Json::array({Json::object(), Json::object()})).dump(),
            R"({"ok":false,"code":"settings.no_schema"})");
  EXPECT_EQ(call("GetSettings").dump(),
            R"({"available":false,"reason":"settings.no_schema","locked":false})");
  WriteText(game() / "settings_schema.json", "{not json");
  EXPECT_EQ(call("GetSettings").dump(),
            R"({"available":false,"reason":"settings.no_schema","locked":false})");
  EXPECT_EQ(count("settings: "), 0u) << "a missing or refused schema is not logged";

  // A later broken schema keeps the one loaded before for saving.
  WriteText(game() / "settings_schema.json", kSchema);
  ASSERT_EQ(call("GetSettings").at("available"), true);
  WriteText(game() / "settings_schema.json", "[]");
  ASSERT_EQ(call("GetSettings").at("available"), false);
  EXPECT_EQ(call("SaveSettings", Json::array({Json{{"display/vsync", false}}, Json::object()})),
            OrderedJson::parse(R"({"ok":true})"));
  EXPECT_NE(ReadText(game() / "settings.cfg").find("vsync=false"), std::string::npos);

  // Unreadable configuration files: the schema loaded, the values could not be read.
  WriteText(game() / "settings_schema.json", kSchema);
  fs::remove(game() / "settings.cfg");
  fs::create_directory(game() / "settings.cfg");
  EXPECT_EQ(call("GetSettings").dump(),
            R"({"available":false,"reason":"settings.unreadable","locked":false})");
  EXPECT_EQ(count("settings: cannot read the config files: "), 1u);
}

TEST_F(PlayTest, SettingsRoundTripAndBadArguments) {
  install();
  OrderedJson got = call("GetSettings");
  EXPECT_EQ(got.at("available"), true);
  EXPECT_EQ(got.at("locked"), false);
  EXPECT_FALSE(got.contains("reason"));
  EXPECT_EQ(got.at("installed_version"), "1.0.0");
  EXPECT_EQ(got.at("schema").at("groups").size(), 2u);
  EXPECT_EQ(got.at("values").dump(),
            R"({"debug/level":"low","display/vsync":true,"display/window/size/mode":0})");
  const std::string settingsPath = (game() / "settings.cfg").string();
  const std::string overridePath = (game() / "override.cfg").string();
  EXPECT_EQ(got.at("fingerprint"), OrderedJson({{overridePath, ""}, {settingsPath, ""}}));
  // Keys in the contract's order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "locked", "schema", "values",
                                            "fingerprint", "installed_version"}));

  Json values = got.at("values");
  values["display/window/size/mode"] = 3;
  values["debug/level"] = "high";
  const Json print = got.at("fingerprint");
  EXPECT_EQ(call("SaveSettings", Json::array({values, print})).dump(), R"({"ok":true})");
  EXPECT_EQ(count("settings: saved 3 values"), 1u) << logText();
  got = call("GetSettings");
  EXPECT_EQ(got.at("values").dump(),
            R"({"debug/level":"high","display/vsync":true,"display/window/size/mode":3})");
  EXPECT_NE(got.at("fingerprint").at(settingsPath), "");

  // Arguments that are not [values object, fingerprint object of strings] are refused unread.
  for (const Json& bad : {Json::array(), Json::array({values}), Json::array({values, print, 1}),
                          Json::array({Json::array(), print}), Json::array({values, "x"}),
                          Json::array({values, Json{{settingsPath, 5}}})}) {
    EXPECT_FALSE(app->Call("SaveSettings", bad)) << bad.dump();
  }
  EXPECT_FALSE(app->Call("GetSettings", Json::array({1})));
  EXPECT_FALSE(app->Call("Play", Json::array({1})));
  EXPECT_EQ(count("settings: saved"), 1u);
}

TEST_F(PlayTest, SettingsLockedWhileTheGameRunsAndRefusedOverTheGamesChanges) {
  install();
  ASSERT_EQ(
      call("SaveSettings", Json::array({Json{{"display/window/size/mode", 1}}, Json::object()}))
          .at("ok"),
      false)
      << "no schema loaded yet";
  ASSERT_EQ(call("GetSettings").at("available"), true);
  ASSERT_EQ(
      call("SaveSettings", Json::array({Json{{"display/window/size/mode", 1}}, Json::object()}))
          .at("ok"),
      true);

  playHeld();
  OrderedJson got = call("GetSettings");
  EXPECT_EQ(got.at("available"), true);
  EXPECT_EQ(got.at("locked"), true);
  EXPECT_EQ(got.at("values").at("display/window/size/mode"), 1);
  const std::string settingsBefore = ReadText(game() / "settings.cfg");
  const std::string overrideBefore = ReadText(game() / "override.cfg");
  Json values = got.at("values");
  values["display/window/size/mode"] = 2;
  EXPECT_EQ(call("SaveSettings", Json::array({values, got.at("fingerprint")})).dump(),
            R"({"ok":false,"code":"settings.game_running"})");
  EXPECT_EQ(ReadText(game() / "settings.cfg"), settingsBefore);
  EXPECT_EQ(ReadText(game() / "override.cfg"), overrideBefore);

  // The game rewrites its settings and exits; the page's save over the old fingerprint is refused
  // and answered with what is on disk now.
  WriteText(game() / "settings.cfg", "[display]\n\nwindow/size/mode=4\nvsync=false\n");
  const std::string gameWrote = ReadText(game() / "settings.cfg");
  releaseGame();
  ASSERT_EQ(phase(), "ready");
  const OrderedJson refused = call("SaveSettings", Json::array({values, got.at("fingerprint")}));
  EXPECT_EQ(refused.at("ok"), false);
  EXPECT_EQ(refused.at("code"), "settings.changed_on_disk");
  const OrderedJson& reloaded = refused.at("reloaded");
  EXPECT_EQ(reloaded.at("available"), true);
  EXPECT_EQ(reloaded.at("locked"), false);
  EXPECT_EQ(reloaded.at("values").at("display/window/size/mode"), 4);
  EXPECT_EQ(reloaded.at("values").at("display/vsync"), false);
  EXPECT_NE(reloaded.at("fingerprint"), got.at("fingerprint"));
  EXPECT_EQ(ReadText(game() / "settings.cfg"), gameWrote);
  EXPECT_EQ(count("settings: refused a write over values the game had changed"), 1u);

  // With the fresh fingerprint the save goes through.
  EXPECT_EQ(call("SaveSettings", Json::array({values, reloaded.at("fingerprint")})).at("ok"), true);
}

// The engine spreads key remaps, dictionaries and strings with line breaks over several lines; a
// save through the page keeps them whole, and a value the files could not hold writes nothing.
TEST_F(PlayTest, SettingsSaveKeepsTheEnginesValuesAndRefusesWhatTheFilesCannotHold) {
  install();
  WriteText(game() / "settings_schema.json", R"({"groups":[{"id":"all","fields":[
    {"key":"display/window/size/mode","type":"int","store":"settings.cfg","default":0},
    {"key":"input/jump_key","type":"key","store":"settings.cfg","default":"Space"},
    {"key":"debug/level","type":"enum","store":"override.cfg","default":"low",
     "options":[{"value":"low"},{"value":"high"}]}]}]})");
  const std::string jump =
      "jump=[ Object(InputEventKey,\"scancode\":32)\n"
      ", Object(InputEventJoypadButton,\"button_index\":0)\n ]\n";
  const std::string motd = "motd=\"line one\nline two [\"\n";
  WriteText(game() / "settings.cfg",
            "[display]\n\nwindow/size/mode=1\n\n[input]\n\n" + jump + motd);
  OrderedJson got = call("GetSettings");
  ASSERT_EQ(got.at("available"), true);
  Json values = got.at("values");
  values["display/window/size/mode"] = 2;
  ASSERT_EQ(call("SaveSettings", Json::array({values, got.at("fingerprint")})).dump(),
            R"({"ok":true})");
  EXPECT_EQ(ReadText(game() / "settings.cfg"), "[display]\n\nwindow/size/mode=2\n\n[input]\n\n" +
                                                   jump + "jump_key=\"Space\"\n" + motd);

  got = call("GetSettings");
  const std::string settingsBefore = ReadText(game() / "settings.cfg");
  const std::string overrideBefore = ReadText(game() / "override.cfg");
  values = got.at("values");
  values["debug/level"] = "high";
  values["input/jump_key"] = std::string(2 << 20, 'k');
  EXPECT_EQ(call("SaveSettings", Json::array({values, got.at("fingerprint")})).dump(),
            R"({"ok":false,"code":"settings.write_failed"})");
  EXPECT_EQ(ReadText(game() / "settings.cfg"), settingsBefore);
  EXPECT_EQ(ReadText(game() / "override.cfg"), overrideBefore);
  EXPECT_EQ(count("settings: write failed: cannot save input/jump_key: the value is 2097154 "
                  "bytes long, more than a line of 1048576 bytes can hold"),
            1u)
      << logText();
}

}  // namespace
}  // namespace tl::app::test
