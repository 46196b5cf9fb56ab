/*
 * Tests the settings store: reading two configuration files through a schema, writing edits back,
 * and refusing a save when the files have changed since the read. The usual path is a Read that
 * gives values and a fingerprint, a Write that takes edited values with that fingerprint, and then
 * a look at the files' text. The fixture supplies a parsed schema and a temporary directory, while
 * loops over cases make a fresh directory per case so that no file carries over. Where the
 * question is whether a file was rewritten at all, a hard link made before the save is compared
 * after it.
 */
#include "settings/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "base/crypto.hpp"
#include "godotcfg/file.hpp"
#include "platform/fileio.hpp"
#include "support/testsupport.hpp"

namespace tl::settings {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

// Four fields live in settings.cfg and one in override.cfg, so a test can change one file and
// watch the other. The key fullscreen has no slash: the file tests below expect it as key
// fullscreen in a section of the same name.
const char* kSchema = R"({"schema_version":1,"groups":[
  {"id":"video","fields":[
    {"key":"display/window/size/mode","type":"int","store":"settings.cfg","default":0,"min":0,"max":4},
    {"key":"fullscreen","type":"bool","store":"settings.cfg","default":false}]},
  {"id":"audio","fields":[
    {"key":"audio/bus/master","type":"float","store":"settings.cfg","default":1,"min":0,"max":1}]},
  {"id":"input","fields":[
    {"key":"input/jump","type":"key","store":"settings.cfg","default":"Space"},
    {"key":"debug/level","type":"enum","store":"override.cfg","default":"low",
     "options":[{"value":"low"},{"value":"high"}]}]}]})";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ParseSchema(kSchema);
    // A fatal failure here keeps the test body from running, so no test works with an empty
    // schema.
    ASSERT_TRUE(s) << s.error().message();
    schema = *s;
  }
  fs::path settingsCfg() const { return paths.Settings(); }
  fs::path overrideCfg() const { return paths.Override(); }
  // A second name for a file: after an atomic replace the two no longer name the same file.
  void pin(const fs::path& p) { fs::create_hard_link(p, fs::path(p) += ".pin"); }
  // Compares file identity, not content, so a rewrite with the same bytes counts as touched. It
  // needs an earlier pin() of the same path, and the pin keeps the old file alive so that its
  // identity cannot be reused.
  bool untouched(const fs::path& p) const { return fs::equivalent(p, fs::path(p) += ".pin"); }

  test::TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialized in declaration
  // order.
  Paths paths{dir.path()};
  Schema schema;
};

TEST_F(StoreTest, NoFilesGiveEveryDefaultAndEmptyPrints) {
  auto v = Read(dir.path(), schema);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Map.size(), 5u);
  EXPECT_EQ(v->Map.at("display/window/size/mode"), Value(int64_t{0}));
  EXPECT_EQ(v->Map.at("audio/bus/master"), Value(1.0));
  EXPECT_EQ(v->Map.at("input/jump"), Value("Space"));
  EXPECT_EQ(v->Map.at("debug/level"), Value("low"));
  // A missing file still has an entry, with an empty print. That is what lets a later Write notice
  // that the file has appeared.
  EXPECT_EQ(v->Print, (Fingerprint{{settingsCfg().string(), ""}, {overrideCfg().string(), ""}}));
  const auto json = ToJson(*v);
  // In alphabetical order "fingerprint" would come first, so this holds only while the JSON object
  // keeps the order of insertion.
  EXPECT_EQ(json.begin().key(), "values");
  EXPECT_EQ(json["values"]["debug/level"], "low");
  EXPECT_EQ(json["fingerprint"][overrideCfg().string()], "");
}

TEST_F(StoreTest, FingerprintIsSizeAndHash) {
  WriteText(settingsCfg(), "x=1\n");
  auto p = fingerprint(dir.path());
  ASSERT_TRUE(p);
  // The form is the byte count, a colon and the SHA-256 in hex; "x=1\n" is four bytes, newline
  // included.
  EXPECT_EQ(p->at(settingsCfg().string()), "4:" + Sha256Hex("x=1\n"));
  EXPECT_EQ(p->at(overrideCfg().string()), "");
}

TEST_F(StoreTest, ReadCoercesWhatTheFilesHold) {
  WriteText(settingsCfg(),
            "[display]\nwindow/size/mode=9\n[audio]\nbus/master=\"0.5\"\n"
            "[fullscreen]\nfullscreen=1\n[input]\njump=\"  F5 \"\n");
  WriteText(overrideCfg(), "[debug]\nlevel=\"high\"\n");
  auto v = Read(dir.path(), schema);
  ASSERT_TRUE(v) << v.error().message();
  // 9 lies above the maximum of 4 and is clamped. The other fields are converted to their own
  // kind: quoted "0.5" becomes a float, 1 becomes true, and the blanks around F5 are trimmed.
  EXPECT_EQ(v->Map.at("display/window/size/mode"), Value(int64_t{4}));
  EXPECT_EQ(v->Map.at("audio/bus/master"), Value(0.5));
  EXPECT_EQ(v->Map.at("fullscreen"), Value(true));
  EXPECT_EQ(v->Map.at("input/jump"), Value("F5"));
  EXPECT_EQ(v->Map.at("debug/level"), Value("high"));
}

TEST_F(StoreTest, WriteCoercesAndKeepsWhatItDoesNotSet) {
  WriteText(settingsCfg(), "; comment\n[display]\nwindow/size/mode=1\nvsync=Vector2i(1, 2)\n");
  auto v = Read(dir.path(), schema);
  ASSERT_TRUE(v);
  // Each edit needs coercion: 2.6 rounds to 3, the integer 2 is clamped to 1 and written as 1.0
  // because the field is a float, and the string "1" becomes true. The key outside the schema is
  // dropped without an error.
  std::map<std::string, Value> edits{{"display/window/size/mode", 2.6},
                                     {"audio/bus/master", int64_t{2}},
                                     {"fullscreen", "1"},
                                     {"not/in/schema", 5}};
  ASSERT_TRUE(Write(dir.path(), schema, edits, v->Print));
  // The new sections follow the order of the schema, not of the edits map, where audio would come
  // before fullscreen. The unknown vsync value keeps its text, the comment line does not survive,
  // and input/jump is not filled in because no edit names it.
  EXPECT_EQ(ReadText(settingsCfg()),
            "[display]\n\nvsync=Vector2i(1, 2)\nwindow/size/mode=3\n\n"
            "[fullscreen]\n\nfullscreen=true\n\n[audio]\n\nbus/master=1.0\n");
  // No edit belongs to override.cfg, so the file is not created.
  EXPECT_FALSE(fs::exists(overrideCfg()));
}

TEST_F(StoreTest, WriteRewritesOnlyTheFileWhoseFieldsChanged) {
  WriteText(settingsCfg(), "[input]\njump=\"E\"\n");
  auto v = Read(dir.path(), schema);
  ASSERT_TRUE(v);
  pin(settingsCfg());
  ASSERT_TRUE(Write(dir.path(), schema, {{"debug/level", "HIGH"}}, v->Print));
  EXPECT_TRUE(untouched(settingsCfg()));
  // Enum options match by exact case, so "HIGH" is no option and falls back to the default "low".
  // It is written although it equals the default, since the file had no such key.
  EXPECT_EQ(ReadText(overrideCfg()), "[debug]\n\nlevel=\"low\"\n");
}

TEST_F(StoreTest, WriteRefusesWhenAFileChangedAppearedOrVanished) {
  struct Case {
    const char* name;
    bool settingsBefore;
    std::function<void(const fs::path& settings, const fs::path& over)> change;
  };
  // Each change alters one print: new bytes give another hash, an appearing file goes from empty
  // to a hash, and a vanishing one the other way. The last case leaves a line too long to load,
  // and must still be answered as a change, not as a read error.
  const Case cases[] = {
      {"rewritten", true, [](auto& s, auto&) { WriteText(s, "[input]\njump=\"Q\"\n"); }},
      {"appeared", false, [](auto&, auto& o) { WriteText(o, "[debug]\nlevel=\"high\"\n"); }},
      {"vanished", true, [](auto& s, auto&) { fs::remove(s); }},
      {"rewritten past what can be read", true,
       [](auto& s, auto&) { WriteText(s, "k=" + std::string(godotcfg::kMaxLine, 'x')); }},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    const Paths p{d.path()};
    if (c.settingsBefore) WriteText(p.Settings(), "[input]\njump=\"E\"\n");
    auto v = Read(d.path(), schema);
    ASSERT_TRUE(v);
    c.change(p.Settings(), p.Override());
    // Taken after the outside change and before the save, so the checks below compare against what
    // the other program left. The "(none)" text stands for a file that does not exist.
    const auto settingsNow = fs::exists(p.Settings()) ? ReadText(p.Settings()) : "(none)";
    const auto overrideNow = fs::exists(p.Override()) ? ReadText(p.Override()) : "(none)";
    // The edits aim at both files, so a write to either one would show.
    auto st = Write(d.path(), schema, {{"input/jump", "X"}, {"debug/level", "high"}}, v->Print);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(Is(st.error(), ErrFilesChanged)) << c.name;
    EXPECT_EQ(st.error().message(), "the settings files changed on disk since they were read");
    EXPECT_EQ(fs::exists(p.Settings()) ? ReadText(p.Settings()) : "(none)", settingsNow) << c.name;
    EXPECT_EQ(fs::exists(p.Override()) ? ReadText(p.Override()) : "(none)", overrideNow) << c.name;
  }
}

TEST_F(StoreTest, GivenFingerprintDecidesWhatIsCompared) {
  WriteText(settingsCfg(), "[input]\njump=\"E\"\n");
  // No fingerprint, or an empty one, compares nothing.
  ASSERT_TRUE(Write(dir.path(), schema, {{"input/jump", "A"}}, std::nullopt));
  // The save just before has already changed the file, yet this one passes, because an empty
  // fingerprint has no entry to compare.
  ASSERT_TRUE(Write(dir.path(), schema, {{"input/jump", "B"}}, Fingerprint{}));
  // A path the store does not know counts as missing now.
  auto st = Write(dir.path(), schema, {{"input/jump", "C"}}, Fingerprint{{"/elsewhere", "1:x"}});
  // The given "1:x" differs from the empty print of a missing file, so "C" is refused. In the next
  // call the given print is empty too, the two agree, and "D" is saved.
  EXPECT_TRUE(!st && Is(st.error(), ErrFilesChanged));
  EXPECT_TRUE(Write(dir.path(), schema, {{"input/jump", "D"}}, Fingerprint{{"/elsewhere", ""}}));
  EXPECT_EQ(ReadText(settingsCfg()), "[input]\n\njump=\"D\"\n");
}

TEST_F(StoreTest, UnreadableAndUnwritableFilesAreNamed) {
  // A directory in the file's place makes reading fail with an error other than "not found", which
  // would have given defaults.
  fs::create_directory(overrideCfg());
  auto v = Read(dir.path(), schema);
  ASSERT_FALSE(v);
  // Searching with rfind from position 0 tests for a prefix; the rest of the message depends on
  // the system.
  EXPECT_EQ(v.error().message().rfind("cannot read " + overrideCfg().string() + ": ", 0), 0u)
      << v.error().message();
  fs::remove(overrideCfg());

  // settings.cfg is written before override.cfg fails, and stays written.
  fs::create_directory(fs::path(overrideCfg()) += ".tmp");
  // The directory made above occupies the name of the temporary sibling, so replacing override.cfg
  // fails. The two files are not saved as one unit: each is replaced on its own. No fingerprint is
  // given, so nothing is compared first.
  auto st = Write(dir.path(), schema, {{"input/jump", "J"}, {"debug/level", "high"}}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("cannot write " + overrideCfg().string() + ": ", 0), 0u)
      << st.error().message();
  EXPECT_EQ(ReadText(settingsCfg()), "[input]\n\njump=\"J\"\n");
}

// As the engine writes them: input events for a key remap, a dictionary and a string over several
// lines, and after them values that a cut would lose.
const char* kEngineFile = R"([input]

crouch=[ Object(InputEventKey,"resource_local_to_scene":false,"scancode":32,"unicode":0)
, Object(InputEventJoypadButton,"resource_local_to_scene":false,"button_index":3)
 ]
after_crouch=7

[audio]

bus/master=0.25
mix={
"a": 1,
"b": [ 1, 2 ],
"c": "x
y"
}
motd="line1
line2 [ \"q\" \\"

[display]

window/size/mode=1
size=Vector2( 1280, 720 )
)";

TEST_F(StoreTest, WriteKeepsEveryValueItDoesNotSetByteForByte) {
  WriteText(settingsCfg(), kEngineFile);
  auto before = godotcfg::Load(settingsCfg());
  ASSERT_TRUE(before);
  auto v = Read(dir.path(), schema);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->Map.at("audio/bus/master"), Value(0.25));
  EXPECT_EQ(v->Map.at("display/window/size/mode"), Value(int64_t{1}));

  // The page sends every value back; only the mode differs.
  auto edits = v->Map;
  edits["display/window/size/mode"] = int64_t{3};
  ASSERT_TRUE(Write(dir.path(), schema, edits, v->Print));
  auto after = godotcfg::Load(settingsCfg());
  ASSERT_TRUE(after);
  // Walks the keys from before the save, so a lost or altered value fails. Keys the save adds,
  // such as input/jump, which the page sends and the file lacked, are not looked at.
  for (const auto& section : before->Sections()) {
    for (const auto& key : before->Keys(section)) {
      if (section == "display" && key == "window/size/mode") continue;
      EXPECT_EQ(after->Raw(section, key), before->Raw(section, key)) << section << " " << key;
    }
  }
  EXPECT_EQ(after->Raw("display", "window/size/mode"), "3");
  // The string holds a line break, an open bracket, escaped quotes and an escaped backslash right
  // before the closing quote. A reader that misjudged one of them would run on into [display].
  EXPECT_EQ(after->Get("audio", "motd"), Value("line1\nline2 [ \"q\" \\"));
}

TEST_F(StoreTest, WriteRefusesValuesTheFilesCannotHoldAndWritesNothing) {
  // mouse/speed has no bounds in this schema, so clamping cannot turn an infinity into a number
  // that could be saved.
  auto s = ParseSchema(R"({"groups":[{"id":"g","fields":[
    {"key":"input/jump","type":"key","store":"settings.cfg","default":"Space"},
    {"key":"mouse/speed","type":"float","store":"settings.cfg","default":1},
    {"key":"debug/level","type":"enum","store":"override.cfg","default":"low",
     "options":[{"value":"low"},{"value":"high"}]}]}]})");
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    const char* key;
    Value value;
    const char* error;
  };
  // The non-finite values arrive as strings and are converted before the check. "-1e999" overflows
  // a double to minus infinity, which is why its message names -inf and not the text sent.
  const Case cases[] = {
      {"a key name longer than a line", "input/jump", std::string(godotcfg::kMaxLine, 'k'),
       "cannot save input/jump: the value is"},
      {"infinity", "mouse/speed", "inf", "cannot save mouse/speed: inf is not a finite number"},
      {"minus infinity", "mouse/speed", "-inf", "-inf is not a finite number"},
      {"not a number", "mouse/speed", "nan", "nan is not a finite number"},
      {"beyond the largest float", "mouse/speed", "-1e999", "-inf is not a finite number"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    const Paths p{d.path()};
    WriteText(p.Settings(), "[mouse]\nspeed=0.5\n");
    WriteText(p.Override(), "[debug]\nlevel=\"low\"\n");
    pin(p.Settings());
    pin(p.Override());
    auto v = Read(d.path(), *s);
    ASSERT_TRUE(v);
    // The override.cfg edit comes first in the map yet is not written either.
    auto st = Write(d.path(), *s, {{"debug/level", "high"}, {c.key, c.value}}, v->Print);
    ASSERT_FALSE(st) << c.name;
    // Searched for anywhere in the message, since some cases give only its later part.
    EXPECT_NE(st.error().message().find(c.error), std::string::npos)
        << c.name << ": " << st.error().message();
    EXPECT_TRUE(untouched(p.Settings())) << c.name;
    EXPECT_TRUE(untouched(p.Override())) << c.name;
  }
}

// The page's round trip: every value through JSON and back, as SaveSettings receives them.
std::map<std::string, Value> throughPage(const Values& v) {
  // Going through text matters: JSON writes a non-finite number as null, so a value that cannot
  // make the trip would come back changed. The object is named because items() refers to it during
  // the loop.
  const Json page = Json::parse(ToJson(v)["values"].dump());
  std::map<std::string, Value> out;
  for (const auto& [key, value] : page.items()) out[key] = value;
  return out;
}

// The defaults differ from zero and from the minimums, so a value that fell back to its default
// cannot be mistaken for a clamped one.
const char* kNumbers = R"({"groups":[{"id":"g","fields":[
  {"key":"display/mode","type":"int","store":"settings.cfg","default":2,"min":0,"max":4},
  {"key":"game/seed","type":"int","store":"settings.cfg","default":7},
  {"key":"audio/master","type":"float","store":"settings.cfg","default":0.75,"min":0,"max":1},
  {"key":"mouse/speed","type":"float","store":"settings.cfg","default":1.5,"min":0.1},
  {"key":"input/jump","type":"key","store":"settings.cfg","default":"Space"}]}]})";

// A number no int or float field can stand for reads as the field's default: JSON has no
// spelling for it, so the page would show an empty box and send back null, which a save would
// write as the minimum. Left as shown, the game's own text stays; the player's change replaces it.
TEST_F(StoreTest, NumbersThatAreNotFiniteReadAsTheDefaultAndStayUntilChanged) {
  auto s = ParseSchema(kNumbers);
  ASSERT_TRUE(s) << s.error().message();
  const std::map<std::string, Value> shown = {{"display/mode", int64_t{2}},
                                              {"game/seed", int64_t{7}},
                                              {"audio/master", 0.75},
                                              {"mouse/speed", 1.5},
                                              {"input/jump", "E"}};
  // Covers bare words in several spellings, numbers too large for a double, and the same words
  // inside quotes.
  const char* raws[] = {"nan",     "NaN",   "-nan",   "inf",          "-inf",
                        "\"nan\"", "1e999", "-1e999", "\"-Infinity\""};
  for (const char* raw : raws) {
    SCOPED_TRACE(raw);
    test::TempDir d;
    const Paths p{d.path()};
    const std::string r = raw;
    WriteText(p.Settings(), "[display]\nmode=" + r + "\n[game]\nseed=" + r + "\n[audio]\nmaster=" +
                                r + "\n[mouse]\nspeed=" + r + "\n[input]\njump=\"E\"\n");
    auto v = Read(d.path(), *s);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->Map, shown);
    EXPECT_EQ(ToJson(*v)["values"].dump().find("null"), std::string::npos);

    // An unrelated change: every number keeps its text.
    auto page = throughPage(*v);
    page["input/jump"] = "F5";
    ASSERT_TRUE(Write(d.path(), *s, page, v->Print));
    auto after = godotcfg::Load(p.Settings());
    ASSERT_TRUE(after);
    for (const char* section : {"display", "game", "audio", "mouse"}) {
      // Exactly one key per section also rules out a second entry beside the game's own.
      EXPECT_EQ(after->Keys(section).size(), 1u) << section;
      EXPECT_EQ(after->Raw(section, after->Keys(section).at(0)), raw) << section;
    }
    EXPECT_EQ(after->Raw("input", "jump"), "\"F5\"");

    // The player's own change is written, and only that one.
    v = Read(d.path(), *s);
    ASSERT_TRUE(v);
    // Starts from the fresh read above: the first save changed the file, so the earlier
    // fingerprint would now be refused.
    page = throughPage(*v);
    page["display/mode"] = 3;
    page["audio/master"] = 0.5;
    ASSERT_TRUE(Write(d.path(), *s, page, v->Print));
    after = godotcfg::Load(p.Settings());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Raw("display", "mode"), "3");
    EXPECT_EQ(after->Raw("audio", "master"), "0.5");
    EXPECT_EQ(after->Raw("game", "seed"), raw);
    EXPECT_EQ(after->Raw("mouse", "speed"), raw);
  }
}

// What the launcher makes of the game's text (a clamp, a kind, a spelling) is no change of the
// player's: a save that leaves a value as shown leaves its text as the game wrote it. A key the
// file lacks is still written when the page sends it.
TEST_F(StoreTest, ASaveKeepsTheTextOfEveryValueLeftAsShown) {
  auto s = ParseSchema(kNumbers);
  ASSERT_TRUE(s) << s.error().message();
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* raw;
    Value shown;
  };
  // In the first case the file says 9 and the page shows 4. The page sends 4 back, which equals
  // what was shown, so the text 9 stays.
  const Case cases[] = {
      {"above the maximum", "display", "mode", "9", int64_t{4}},
      {"an int written as a float", "display", "mode", "3.0", int64_t{3}},
      {"a number in quotes", "audio", "master", "\"0.5\"", 0.5},
      {"below the minimum", "mouse", "speed", "-2", 0.1},
      {"a key name with blanks", "input", "jump", "\" F5 \"", "F5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    const Paths p{d.path()};
    WriteText(p.Settings(), std::string("[") + c.section + "]\n" + c.key + "=" + c.raw + "\n");
    auto v = Read(d.path(), *s);
    ASSERT_TRUE(v);
    const std::string field = std::string(c.section) + "/" + c.key;
    EXPECT_EQ(v->Map.at(field), c.shown);
    // A change elsewhere writes it and the keys the file lacked, and leaves this one's text.
    auto page = throughPage(*v);
    // The file has no seed, so the page holds the default 7; the edit makes it 8.
    page["game/seed"] = 8;
    ASSERT_TRUE(Write(d.path(), *s, page, v->Print));
    auto after = godotcfg::Load(p.Settings());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Raw(c.section, c.key), c.raw);
    EXPECT_EQ(after->Raw("game", "seed"), "8");
    // One key per section: the one the case wrote and the three the save added.
    EXPECT_EQ(after->Keys("audio").size() + after->Keys("mouse").size() +
                  after->Keys("display").size() + after->Keys("input").size(),
              4u);
    // With nothing changed, the file is not even rewritten.
    v = Read(d.path(), *s);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Map.at(field), c.shown);
    pin(p.Settings());
    // The first save filled in every missing key, so now nothing is left to add or change and the
    // file must stay the same one.
    ASSERT_TRUE(Write(d.path(), *s, throughPage(*v), v->Print));
    EXPECT_TRUE(untouched(p.Settings()));
  }
}

// The game rewrites settings.cfg while the launcher reads: whatever values a read answers, its
// fingerprint must be of the very bytes they came from, or a save would pass over the change.
TEST_F(StoreTest, ValuesAndFingerprintComeFromTheSameBytes) {
  const std::string a = "[display]\nwindow/size/mode=1\n";
  const std::string b = "[display]\nwindow/size/mode=2\n";
  // Maps each mode to the print of the text that holds it. The two texts are equally long, so only
  // the hash tells them apart.
  const std::map<int64_t, std::string> printOf{{1, std::to_string(a.size()) + ":" + Sha256Hex(a)},
                                               {2, std::to_string(b.size()) + ":" + Sha256Hex(b)}};
  // The file must exist before the first read, or the mode would be the default 0, which has no
  // entry in printOf.
  ASSERT_TRUE(WriteFileAtomic(settingsCfg(), a));
  std::atomic<bool> stop = false;
  std::thread game([&] {
    for (int i = 0; !stop; ++i) (void)WriteFileAtomic(settingsCfg(), i % 2 ? a : b);
  });
  for (int i = 0; i < 300; ++i) {
    auto v = Read(dir.path(), schema);
    ASSERT_TRUE(v) << v.error().message();
    const int64_t mode = v->Map.at("display/window/size/mode").get<int64_t>();
    // If values and print came from two separate reads of the file, a replacement in between would
    // pair one mode with the other's hash.
    EXPECT_EQ(v->Print.at(settingsCfg().string()), printOf.at(mode)) << "read " << i;
  }
  // The writer uses stop by reference and runs until it is set, so it is stopped and joined before
  // either goes out of scope.
  stop = true;
  game.join();
}

TEST_F(StoreTest, EngineLogPathIsWrittenOnceWithSlashes) {
  WriteText(overrideCfg(), "[application]\nrun/name=\"T\"\n");
  const fs::path log = dir / "logs" / "game-20240501-1307.log";
  ASSERT_TRUE(SetEngineLogPath(dir.path(), log));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  EXPECT_EQ(ReadText(overrideCfg()),
            "[application]\n\nrun/name=\"T\"\n\n[debug]\n\nfile_logging/enable_file_logging=true\n"
            "file_logging/log_path=\"" +
                log.generic_string() + "\"\n");
  // Pinned after the first call, so the second call with the same path must find nothing to
  // change.
  pin(overrideCfg());
  ASSERT_TRUE(SetEngineLogPath(dir.path(), log));
  EXPECT_TRUE(untouched(overrideCfg()));

  // On POSIX a backslash is an ordinary character in a path, so converting it to a slash takes
  // more than generic_string().
  ASSERT_TRUE(SetEngineLogPath(dir.path(), "logs\\game.log"));
  EXPECT_FALSE(untouched(overrideCfg()));
  EXPECT_NE(ReadText(overrideCfg()).find("file_logging/log_path=\"logs/game.log\"\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tl::settings
