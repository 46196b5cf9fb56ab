// The settings store against the real engine: the engine's headless server runs small scripts
// that write and read configuration files through its own ConfigFile, so what is checked is what
// the game itself will see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "godotcfg/file.hpp"
#include "platform/child.hpp"
#include "settings/coerce.hpp"
#include "settings/store.hpp"
#include "support/testsupport.hpp"

namespace tl::settings {
namespace {

namespace fs = std::filesystem;
using test::ReadText;

// Searches the directories of PATH in order and answers the first regular file with that name;
// whether it can be executed is not looked at. An unset or empty PATH gives nullopt.
std::optional<fs::path> findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    // On the last entry colon is npos, and substr(0, npos) then takes all that is left.
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    // With an error_code, a directory that is missing or cannot be read counts as no match instead
    // of throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    // The last entry has to leave the loop here: npos + 1 wraps to 0, so remove_prefix would
    // remove nothing and the loop would never end.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// What var2bytes makes of a bool, int, float or string, as a value of ours: a 32-bit header with
// the type in its low half and the 64-bit flag in bit 16, then the value in little-endian order.
Value fromVarBytes(std::string_view hex) {
  std::vector<uint8_t> b;
  // Two hex digits make one byte; the bound i + 1 drops an odd digit at the end.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  // at() throws when the dump is too short for the number, so a cut-off value fails the test
  // instead of giving made-up digits.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{b.at(at + i)} << (8 * i);
    return v;
  };
  auto u64 = [&](size_t at) { return uint64_t{u32(at)} | (uint64_t{u32(at + 4)} << 32); };
  // For example, "0200000003000000" has the header 2, an int with the wide flag clear, and then
  // the 32-bit value 3. A wide int begins with the bytes 02 00 01 00 and its value takes eight
  // bytes.
  const uint32_t header = u32(0);
  const bool wide = (header >> 16) & 1;
  switch (header & 0xffff) {
    case 1:
      return u32(4) != 0;
    case 2:
      // The narrow form goes through int32_t first to get its sign: f9 ff ff ff is 4294967289
      // unsigned but -7 as an int32_t. Widening the unsigned number directly would lose the minus.
      return wide ? static_cast<int64_t>(u64(4)) : int64_t{static_cast<int32_t>(u32(4))};
    case 3: {
      if (wide) {
        double d;
        const uint64_t bits = u64(4);
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      float f;
      const uint32_t bits = u32(4);
      std::memcpy(&f, &bits, sizeof f);
      return double{f};
    }
    case 4:
      return std::string(reinterpret_cast<const char*>(b.data()) + 8, u32(4));
    default:
      // Other kinds become a text naming the type number, so the comparison in the test fails with
      // a message that says what the engine read.
      return "(variant type " + std::to_string(header & 0xffff) + ")";
  }
}

// Gives each test a temporary directory with a game folder and a separate home for the engine.
// SetUp finds the programs; after that every call of runEngine starts a new engine process and
// waits for it to end, so nothing carries over between runs except the files.
class EnginePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto godot = findProgram("godot3-server");
    if (!godot) {
      // GTEST_SKIP returns from SetUp and the test body is not run, so godot_ is set wherever
      // runEngine is called.
      GTEST_SKIP() << "godot3-server is not installed, so the settings files are not checked "
                      "against the real engine (scripts/install-deps.sh installs it)";
    }
    godot_ = *godot;
    timeout_ = findProgram("timeout");
    fs::create_directories(home());
    fs::create_directories(game());
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path game() const { return dir_ / "game"; }

  // Runs one script of tests/settings/engine on cfg and answers what it wrote to its out file.
  // The engine gets a home of its own, so it writes nothing into the user's, and a time limit.
  std::string runEngine(std::string_view script, const fs::path& cfg) {
    const fs::path out = dir_ / "engine-out";
    // A test runs the engine several times with the same out path. Without this a script that
    // wrote nothing would appear to have given the previous run's answer.
    fs::remove(out);
    platform::ChildSpec engineRun;
    std::vector<std::string> engineArgs = {godot_.string(), "--no-window", "-s",
                                           (fs::path(TL_ENGINE_SCRIPTS) / script).string()};
    // With timeout at hand it becomes the program and the engine its argument: the engine is asked
    // to end after 60 seconds and killed 5 seconds later if it has not. Without it the engine is
    // started directly and runs with no limit.
    if (timeout_) {
      engineRun.Exe = *timeout_;
      engineRun.Args = {"-k", "5", "60"};
      engineRun.Args.insert(engineRun.Args.end(), engineArgs.begin(), engineArgs.end());
    } else {
      engineRun.Exe = godot_;
      // Exe already names the engine, so its path, the first element, is left out of Args. In the
      // branch above it stays, as an argument of timeout.
      engineRun.Args.assign(engineArgs.begin() + 1, engineArgs.end());
    }
    engineRun.Dir = dir_.path();
    engineRun.ExtraEnv = {"HOME=" + home().string(),
                          "XDG_CONFIG_HOME=" + (home() / "config").string(),
                          "XDG_DATA_HOME=" + (home() / "data").string(),
                          "XDG_CACHE_HOME=" + (home() / "cache").string(),
                          "TL_CFG=" + cfg.string(),
                          "TL_OUT=" + out.string()};
    auto pid = platform::SpawnChild(engineRun);
    if (!pid) {
      // A fatal assertion returns without a value and cannot be used in a function that returns a
      // string, so the failure is recorded and an empty answer given.
      ADD_FAILURE() << pid.error().message();
      return {};
    }
    auto exit = platform::WaitChild(*pid);
    EXPECT_TRUE(exit && exit->Status == 0u) << "the engine did not end cleanly on " << script;
    if (!fs::exists(out)) {
      ADD_FAILURE() << script << " wrote no result";
      return {};
    }
    return ReadText(out);
  }

  // The engine's reading of cfg: {"error": ..., "values": {"<section>/<key>": {...}}}.
  Json engineReads(const fs::path& cfg) {
    // With exceptions turned off, text that is not JSON, such as the empty answer of a failed run,
    // gives a discarded value that the next line reports.
    Json j = Json::parse(runEngine("dump_settings.gd", cfg), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "the dump is not JSON";
    return j;
  }

  static Schema mustParse(const char* text) {
    auto s = ParseSchema(text);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? *s : Schema{};
  }

  test::TempDir dir_;
  fs::path godot_;
  std::optional<fs::path> timeout_;
};

// The game's own settings file, saved once by the launcher with one value changed: the engine
// still loads it, and reads every value as before but that one.
TEST_F(EnginePeerTest, EngineFileSavedByTheLauncherReadsBackWhole) {
  const Schema schema = mustParse(R"({"groups":[{"id":"all","fields":[
    {"key":"display/window/size/mode","type":"int","store":"settings.cfg","default":0,"min":0,"max":4},
    {"key":"display/window/size/width","type":"int","store":"settings.cfg","default":1280},
    {"key":"display/window/size/height","type":"int","store":"settings.cfg","default":720},
    {"key":"fullscreen","type":"bool","store":"settings.cfg","default":true},
    {"key":"audio/bus/master","type":"float","store":"settings.cfg","default":1,"min":0,"max":1},
    {"key":"input/jump_key","type":"key","store":"settings.cfg","default":"Space"},
    {"key":"player/quality","type":"enum","store":"settings.cfg","default":"low",
     "options":[{"value":"low"},{"value":"high"}]}]}]})");
  const fs::path cfg = Paths{game()}.Settings();
  // The engine creates the file here, so the test starts from the engine's own formatting and not
  // from the launcher's.
  ASSERT_EQ(runEngine("make_settings.gd", cfg), "0");
  const Json before = engineReads(cfg);
  ASSERT_EQ(before["error"], 0);
  // The schema names seven keys and the file must hold more than 15 values, so the save below has
  // to carry over entries that the schema does not know.
  ASSERT_GT(before["values"].size(), 15u);

  auto v = Read(game(), schema);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Map.at("display/window/size/mode"), Value(int64_t{1}));
  EXPECT_EQ(v->Map.at("audio/bus/master"), Value(0.8));
  EXPECT_EQ(v->Map.at("player/quality"), Value("high"));
  // The page sends back every value it holds, through JSON, with one of them edited.
  Json page = ToJson(*v)["values"];
  page["display/window/size/mode"] = 3;
  std::map<std::string, Value> edits;
  for (const auto& [key, value] : page.items()) edits[key] = value;
  // The fingerprint from Read makes Write compare the file with what was read. Nothing has changed
  // it since, so the save must go through.
  ASSERT_TRUE(Write(game(), schema, edits, v->Print));

  const Json after = engineReads(cfg);
  ASSERT_EQ(after["error"], 0) << ReadText(cfg);
  Json want = before["values"];
  // The one entry that should differ, in the form of the dump: type 2 is int, and the bytes are
  // the header 2 followed by 3.
  want["display/window/size/mode"] = {{"type", 2}, {"text", "3"}, {"bytes", "0200000003000000"}};
  for (const auto& [key, entry] : want.items()) {
    // value() with an empty fallback turns a lost key into a mismatch reported under its name.
    EXPECT_EQ(after["values"].value(key, Json()), entry) << key;
  }
  // The loop finds lost and altered entries; the equal count rules out added ones.
  EXPECT_EQ(after["values"].size(), want.size());
}

// Every kind of value the launcher writes, in both files, as the engine reads it.
TEST_F(EnginePeerTest, EveryValueTheLauncherWritesReadsAsMeant) {
  const Schema schema = mustParse(R"({"groups":[{"id":"all","fields":[
    {"key":"display/window/size/mode","type":"int","store":"settings.cfg","default":0,"min":0,"max":4},
    {"key":"game/seed","type":"int","store":"settings.cfg","default":0},
    {"key":"game/offset","type":"int","store":"settings.cfg","default":0},
    {"key":"audio/bus/master","type":"float","store":"settings.cfg","default":1,"min":0,"max":1},
    {"key":"audio/pan","type":"float","store":"settings.cfg","default":0},
    {"key":"audio/pitch","type":"float","store":"settings.cfg","default":1},
    {"key":"mouse/sensitivity","type":"float","store":"settings.cfg","default":1},
    {"key":"mouse/fine","type":"float","store":"settings.cfg","default":1},
    {"key":"fullscreen","type":"bool","store":"settings.cfg","default":false},
    {"key":"display/vsync","type":"bool","store":"settings.cfg","default":true},
    {"key":"input/jump_key","type":"key","store":"settings.cfg","default":"Space"},
    {"key":"player/name","type":"key","store":"settings.cfg","default":""},
    {"key":"player/quality","type":"enum","store":"settings.cfg","default":"low",
     "options":[{"value":"low"},{"value":"high"}]},
    {"key":"rendering/msaa","type":"enum","store":"override.cfg","default":0,
     "options":[{"value":0},{"value":2},{"value":4},{"value":8}]},
    {"key":"rendering/hdr","type":"enum","store":"override.cfg","default":false,
     "options":[{"value":false},{"value":true}]},
    {"key":"application/run/max_fps","type":"int","store":"override.cfg","default":60}]}]})");
  // -9000000000 does not fit in 32 bits, and 0.30000000000000004 reads back equal only if all its
  // digits are written. The name mixes quotes, a tab, a backslash, a line break, Thai letters and
  // the characters that open a comment or a section. audio/pitch gets an int for a float field,
  // and rendering/msaa a float for int options.
  const std::map<std::string, Value> page = {
      {"display/window/size/mode", 3},
      {"game/seed", -9000000000},
      {"game/offset", -7},
      {"audio/bus/master", 0.8},
      {"audio/pan", -0.5},
      {"audio/pitch", 2},
      {"mouse/sensitivity", 1280.5},
      {"mouse/fine", 0.30000000000000004},
      {"fullscreen", true},
      {"display/vsync", false},
      {"input/jump_key", "F5"},
      {"player/name", " Tam \"the\"\tber\\lyn\nทดสอบ ; [not a comment] "},
      {"player/quality", "high"},
      {"rendering/msaa", 4.0},
      {"rendering/hdr", true},
      {"application/run/max_fps", 144},
  };
  ASSERT_TRUE(Write(game(), schema, page, Fingerprint{}));
  const fs::path log = dir_ / "logs" / "game-20240501-1307.log";
  // This changes override.cfg after the save, so the three fields written there a moment ago must
  // survive it.
  ASSERT_TRUE(SetEngineLogPath(game(), log));

  const Paths paths{game()};
  const Json settings = engineReads(paths.Settings());
  const Json overrides = engineReads(paths.Override());
  ASSERT_EQ(settings["error"], 0) << ReadText(paths.Settings());
  ASSERT_EQ(overrides["error"], 0) << ReadText(paths.Override());
  for (const Field& f : schema.Fields()) {
    const Json& read = f.Store == "override.cfg" ? overrides : settings;
    // A key without a slash is its own section: "fullscreen" is stored as fullscreen under
    // [fullscreen] and looked up here as "fullscreen/fullscreen".
    const auto [section, key] = godotcfg::SplitKey(f.Key);
    const Json entry = read["values"].value(section + "/" + key, Json());
    ASSERT_TRUE(entry.contains("bytes")) << f.Key << ": " << entry.dump();
    // Write coerces too, so the expected value is the coerced one: the 2 given for audio/pitch is
    // expected as the float 2.0, and the name without its outer blanks.
    const Value meant = Coerce(page.at(f.Key), f);
    // The engine's kind: 1 bool, 2 int, 3 float, 4 string.
    const int kind = meant.is_boolean()          ? 1
                     : meant.is_number_integer() ? 2
                     : meant.is_number_float()   ? 3
                                                 : 4;
    // The kind needs a check of its own, since int 2 and float 2.0 compare equal on the next line.
    EXPECT_EQ(entry["type"], kind) << f.Key;
    EXPECT_EQ(fromVarBytes(entry["bytes"].get<std::string>()), meant) << f.Key;
  }
  // Of the schema's 16 fields 13 belong to settings.cfg. The other three are in override.cfg, next
  // to the two entries that SetEngineLogPath adds.
  EXPECT_EQ(settings["values"].size(), 13u);
  EXPECT_EQ(overrides["values"].size(), 5u);
  EXPECT_EQ(
      fromVarBytes(overrides["values"]["debug/file_logging/log_path"]["bytes"].get<std::string>()),
      Value(log.string()));
  EXPECT_EQ(overrides["values"]["debug/file_logging/enable_file_logging"]["text"], "true");
}

// Headers without a name and numbers that are not finite, as a hand or a tool may leave them: the
// launcher reads every key into the section the engine reads it into, shows the defaults for
// the numbers, and a save of one other value leaves everything else as the engine read it.
TEST_F(EnginePeerTest, NamelessHeadersAndNumbersThatAreNotFiniteReadAsTheEngineReadsThem) {
  const Schema schema = mustParse(R"({"groups":[{"id":"all","fields":[
    {"key":"display/mode","type":"int","store":"settings.cfg","default":1,"min":0,"max":4},
    {"key":"display/width","type":"int","store":"settings.cfg","default":800},
    {"key":"display/height","type":"int","store":"settings.cfg","default":600},
    {"key":"display/vsync","type":"bool","store":"settings.cfg","default":false},
    {"key":"audio/master","type":"float","store":"settings.cfg","default":0.75,"min":0,"max":1},
    {"key":"audio/music","type":"float","store":"settings.cfg","default":1},
    {"key":"mouse/speed","type":"float","store":"settings.cfg","default":1.5}]}]})");
  const fs::path cfg = Paths{game()}.Settings();
  ::tl::test::WriteText(cfg,
                        "[]\ntop=1\n[]\nstill_top=2\n"
                        "[display]\nmode=nan\n[]\nwidth=1280\n[ ]\nheight=720\n"
                        "[audio]\nmaster=inf\n[\t]\nmusic=0.5\n"
                        "[mouse]\nspeed=nan\n[display]\n[]\nvsync=true\n");
  const Json before = engineReads(cfg);
  ASSERT_EQ(before["error"], 0);

  // Section by section, the same keys as the engine.
  auto file = godotcfg::Load(cfg);
  ASSERT_TRUE(file) << file.error().message();
  std::vector<std::string> ours, theirs;
  for (const auto& section : file->Sections()) {
    for (const auto& key : file->Keys(section)) ours.push_back(section + "/" + key);
  }
  for (const auto& [key, entry] : before["values"].items()) theirs.push_back(key);
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, theirs) << before.dump();
  // The engine reads the two numbers as a NaN and an infinity, which no field can show.
  EXPECT_EQ(before["values"]["display/mode"]["text"], "nan");
  EXPECT_EQ(before["values"]["audio/master"]["text"], "inf");

  auto v = Read(game(), schema);
  ASSERT_TRUE(v) << v.error().message();
  const std::map<std::string, Value> shown = {{"display/mode", int64_t{1}},
                                              {"display/width", int64_t{1280}},
                                              {"display/height", int64_t{720}},
                                              {"display/vsync", true},
                                              {"audio/master", 0.75},
                                              {"audio/music", 0.5},
                                              {"mouse/speed", 1.5}};
  EXPECT_EQ(v->Map, shown);

  // The page sends every value back with one changed.
  Json page = ToJson(*v)["values"];
  page["audio/music"] = 0.25;
  std::map<std::string, Value> edits;
  for (const auto& [key, value] : page.items()) edits[key] = value;
  ASSERT_TRUE(Write(game(), schema, edits, v->Print));

  const Json after = engineReads(cfg);
  ASSERT_EQ(after["error"], 0) << ReadText(cfg);
  Json want = before["values"];
  want["audio/music"] = after["values"]["audio/music"];
  EXPECT_EQ(after["values"], want) << ReadText(cfg);
  EXPECT_EQ(after["values"]["audio/music"]["text"], "0.25");
}

}  // namespace
}  // namespace tl::settings
