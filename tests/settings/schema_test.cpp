/*
 * Checks how the text of a settings schema becomes a Schema: what makes ParseSchema refuse the
 * whole, what costs only a single field, and what an accepted schema then gives through Fields,
 * Field, Defaults and ToJson. Many inputs are pasted together from small pieces of JSON by
 * groupWith and schemaWith. Skipped fields are followed through the log lines that the fixture
 * collects. The last two tests call LoadSchema on a temporary directory to cover a missing file,
 * the kind of file and its size.
 */
#include "settings/schema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_caps.hpp"
#include "support/testsupport.hpp"

namespace tl::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Collects the log lines of one test in order. The callback holds a pointer to the fixture, so
// TearDown has to take it out again; a line logged later would otherwise go to a destroyed vector.
// gtest builds a new fixture for each test, so lines starts out empty.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogger([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { SetLogger(nullptr); }
  std::vector<std::string> lines;
};

// The parts are pasted in without escaping: id must be plain text, and fields must be whole JSON
// objects separated by commas, or empty for a group without fields.
std::string groupWith(const std::string& id, const std::string& fields) {
  return R"({"id":")" + id + R"(","fields":[)" + fields + "]}";
}
// extra lands in front of "groups", so it has to bring its own comma at the end, as in
// "schema_version":2, with the comma included.
std::string schemaWith(const std::string& groups, const std::string& extra = "") {
  return R"({)" + extra + R"("groups":[)" + groups + "]}";
}
const std::string kGood = R"({"key":"a/b","type":"int","store":"settings.cfg"})";

TEST_F(SchemaTest, RefusesTheWholeOnlyWhenNothingUsableRemains) {
  struct Case {
    std::string bytes;
    std::string wantPrefix;
  };
  // A member of the wrong JSON type spoils the whole schema, even an optional one such as min or
  // label, and so does a version that is not a whole number. Well-formed schemas are refused when
  // they have no groups or no field left. Only the start of a message is compared, since details
  // may follow it.
  const Case cases[] = {
      {"{not json", "settings_schema.json is not valid JSON: "},
      {"[]", "settings_schema.json is not valid JSON: "},
      {R"({"groups":"x"})", "settings_schema.json is not valid JSON: "},
      {schemaWith(groupWith("g", R"({"key":5,"type":"int","store":"settings.cfg"})")),
       "settings_schema.json is not valid JSON: "},
      {schemaWith(groupWith("g", R"({"key":"k","type":"int","store":"settings.cfg","min":"1"})")),
       "settings_schema.json is not valid JSON: "},
      {schemaWith(groupWith("g", R"({"key":"k","type":"int","store":"settings.cfg","label":"L"})")),
       "settings_schema.json is not valid JSON: "},
      {schemaWith(groupWith("g", kGood), R"("schema_version":1.5,)"),
       "settings_schema.json is not valid JSON: "},
      {"{}", "settings_schema.json declares no groups"},
      {R"({"groups":[]})", "settings_schema.json declares no groups"},
      {schemaWith(groupWith("g", "")),
       "settings_schema.json has no field this launcher can render"},
      // Nested twenty thousand deep, which once overflowed the stack.
      {schemaWith(groupWith("g", kGood),
                  R"("extra":)" + std::string(20000, '[') + std::string(20000, ']') + ","),
       "settings_schema.json is not valid JSON: json: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto s = ParseSchema(c.bytes);
    ASSERT_FALSE(s) << c.bytes;
    EXPECT_THAT(s.error().message(), StartsWith(c.wantPrefix)) << c.bytes;
  }
}

TEST_F(SchemaTest, OnlyFieldOfUnknownTypeLogsThenFails) {
  // The error does not say which field was at fault; the log line does, so it must be written even
  // though the parse then fails.
  auto s = ParseSchema(
      schemaWith(groupWith("g", R"({"key":"tint","type":"color","store":"settings.cfg"})")));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "settings_schema.json has no field this launcher can render");
  EXPECT_THAT(
      lines,
      ElementsAre(R"(settings: skipping "tint": this launcher does not render type "color")"));
}

TEST_F(SchemaTest, SkipsUnusableFieldsWithOneLineEach) {
  // Type and store names must match in letter case, so "Int" and "Settings.cfg" are unknown. For a
  // key declared twice the first declaration stands, even across groups and with another type: v/c
  // stays a bool from "video", and the int in "audio" is skipped.
  const std::string bytes = schemaWith(
      groupWith("video", R"({"type":"int","store":"settings.cfg"},)"
                         R"({"key":"v/a","type":"Int","store":"settings.cfg"},)"
                         R"({"key":"v/b","type":"bool","store":"Settings.cfg"},)"
                         R"({"key":"v/c","type":"bool","store":"override.cfg"},)"
                         R"({"key":"v/d","type":"float","store":"settings.cfg"})") +
      "," + groupWith("audio", R"({"key":"v/c","type":"int","store":"settings.cfg"})") + "," +
      groupWith("input", R"({"key":"i/e","type":"key","store":"settings.cfg"},)"
                         R"({"key":"v/d","type":"key","store":"settings.cfg"})"));
  auto s = ParseSchema(bytes);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_THAT(lines,
              ElementsAre(R"(settings: skipping a field with no key in group "video")",
                          R"(settings: skipping "v/a": this launcher does not render type "Int")",
                          R"(settings: skipping "v/b": unknown store "Settings.cfg")",
                          R"(settings: skipping "v/c": declared twice)",
                          R"(settings: skipping "v/d": declared twice)"));
  // "audio" lost its only field to the earlier v/c, so the group is gone as well. The exact list
  // of lines above shows that dropping it is not logged.
  ASSERT_EQ(s->Groups.size(), 2u);
  EXPECT_EQ(s->Groups[0].ID, "video");
  EXPECT_EQ(s->Groups[1].ID, "input");
  std::vector<std::string> keys;
  for (const auto& f : s->Fields()) keys.push_back(f.Key);
  // Fields runs through the groups in their order, and through the fields of each group as
  // declared.
  EXPECT_THAT(keys, ElementsAre("v/c", "v/d", "i/e"));
  EXPECT_EQ(s->Field("v/c")->Store, "override.cfg");
  EXPECT_FALSE(s->Field("v/a"));
}

TEST_F(SchemaTest, NewerVersionIsAcceptedWithOneLine) {
  // No version, 0 and 1 are all accepted without a log line; the check after the loop covers the
  // three together.
  for (const char* version : {"", R"("schema_version":0,)", R"("schema_version":1,)"}) {
    ASSERT_TRUE(ParseSchema(schemaWith(groupWith("g", kGood), version))) << version;
  }
  EXPECT_THAT(lines, IsEmpty());
  // A newer version brings a warning and not a refusal, so the fields that are understood stay
  // usable.
  auto s = ParseSchema(schemaWith(groupWith("g", kGood), R"("schema_version":2,)"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SchemaVersion, 2);
  EXPECT_THAT(lines, ElementsAre("settings: schema_version 2 is newer than the 1 this launcher "
                                 "knows; unknown fields were skipped"));
}

TEST_F(SchemaTest, KeysMatchWithoutRegardToLetterCaseAndUnknownOnesAreIgnored) {
  // Letter case is ignored in member names only, so "KEY" and "Options" are found. The values are
  // a different matter: a type "Int" is refused in the test above.
  auto s = ParseSchema(R"({"Groups":[{"ID":"g","extra":1,"Fields":[
      {"KEY":"a/b","Type":"enum","store":"settings.cfg","Options":[{"Value":1,"label":{"en":"One"}}]}
  ]}]})");
  ASSERT_TRUE(s) << s.error().message();
  const auto f = s->Field("a/b");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Type, "enum");
  ASSERT_EQ(f->Options.size(), 1u);
  EXPECT_EQ(f->Options[0].Label->at("en"), "One");
}

TEST_F(SchemaTest, DefaultsAreInTheShapeOfTheirType) {
  // Defaults puts each default through the rules of its field's type. n has none and is raised
  // from 0 to its minimum 1. The "x" of e is not an option, so the first one is used, 2.7 cut to
  // 2. The text "0.25" of f becomes a float.
  auto s = ParseSchema(schemaWith(
      groupWith("g", R"({"key":"n","type":"int","store":"settings.cfg","min":1},)"
                     R"({"key":"k","type":"key","store":"settings.cfg"},)"
                     R"({"key":"e","type":"enum","store":"settings.cfg","default":"x",)"
                     R"("options":[{"value":2.7},{"value":1}]},)"
                     R"({"key":"f","type":"float","store":"settings.cfg","default":"0.25"},)"
                     R"({"key":"b","type":"bool","store":"settings.cfg"})")));
  ASSERT_TRUE(s);
  const auto d = s->Defaults();
  EXPECT_EQ(d.at("n"), Value(int64_t{1}));
  EXPECT_EQ(d.at("k"), Value(""));
  EXPECT_EQ(d.at("e"), Value(int64_t{2}));
  // The line before would also accept the float 2.0, so the stored type is checked too.
  EXPECT_EQ(d.at("e").type(), Value::value_t::number_integer);
  EXPECT_EQ(d.at("f"), Value(0.25));
  EXPECT_EQ(d.at("b"), Value(false));
}

TEST_F(SchemaTest, PageJsonLeavesOutEmptyPartsButKeepsDefaultAndLabel) {
  auto s = ParseSchema(schemaWith(
      groupWith("g", R"({"key":"a","type":"int","store":"settings.cfg","hint":{}},)"
                     R"({"key":"b","type":"int","store":"override.cfg","apply":"restart",)"
                     R"("label":{"th":"ข","en":"B"},"hint":{"en":"h"},"default":5,"min":0,)"
                     R"("max":10,"step":1,"presets":[{"value":1,"label":{"en":"p"}},)"
                     R"({"value":2,"pair_value":3,"label":null}],"widget":"resolution_pair",)"
                     R"("pair":"c","action":"x"})"),
      R"("schema_version":1,"stores":{"settings.cfg":"user"},)"));
  ASSERT_TRUE(s);
  // Comparing the dump as text fixes the order of the members as well. The empty hint is left out,
  // while label and default appear as null though the input has neither.
  EXPECT_EQ(ToJson(s->Groups[0].Fields[0]).dump(),
            R"({"key":"a","type":"int","store":"settings.cfg","apply":"","label":null,)"
            R"("default":null})");
  // min, max and step are held as floats and print as 0.0, 10.0 and 1.0, while default stays the
  // int it was given. Languages come out sorted, en before th, although the input has them the
  // other way round. The first preset has no pair_value, so none is written for it.
  EXPECT_EQ(ToJson(s->Groups[0].Fields[1]).dump(),
            R"({"key":"b","type":"int","store":"override.cfg","apply":"restart",)"
            R"("label":{"en":"B","th":"ข"},"hint":{"en":"h"},"default":5,"min":0.0,)"
            R"("max":10.0,"step":1.0,"presets":[{"value":1,"label":{"en":"p"}},)"
            R"({"value":2,"pair_value":3,"label":null}],"widget":"resolution_pair",)"
            R"("pair":"c","action":"x"})");
  const auto whole = ToJson(*s);
  EXPECT_EQ(whole["schema_version"], 1);
  EXPECT_EQ(whole["stores"].dump(), R"({"settings.cfg":"user"})");
  EXPECT_EQ(whole["groups"][0]["label"], nullptr);
  EXPECT_FALSE(whole["groups"][0].contains("available_from"));
}

TEST_F(SchemaTest, LoadSchemaReadsTheFile) {
  test::TempDir dir;
  // A missing file is an error, not an empty schema.
  EXPECT_FALSE(LoadSchema(dir / "settings_schema.json"));
  test::WriteText(dir / "settings_schema.json", schemaWith(groupWith("g", kGood)));
  auto s = LoadSchema(dir / "settings_schema.json");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Fields().size(), 1u);
}

TEST_F(SchemaTest, LoadSchemaReadsOnlyASmallRegularFile) {
  test::TempDir dir;
  const auto path = dir / "settings_schema.json";
#ifndef _WIN32
  // /dev/zero never reaches an end, so the kind of file has to be checked before anything is read
  // from it.
  std::filesystem::create_symlink("/dev/zero", path);
  auto dev = LoadSchema(path);
  ASSERT_FALSE(dev);
  EXPECT_THAT(dev.error().message(), ::testing::HasSubstr("not a regular file"));
  // The link has to go before the same path can serve as a plain file.
  std::filesystem::remove(path);
#endif
  // Blanks as long as the limit, added to the schema, put the file over it. Blanks after the
  // object are still valid JSON, so the size is the one reason left to refuse it.
  const std::string padding(static_cast<size_t>(kMaxSchemaFileBytes), ' ');
  test::WriteText(path, schemaWith(groupWith("g", kGood)) + padding);
  auto big = LoadSchema(path);
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().message(), ::testing::HasSubstr("larger than the limit"));
}

}  // namespace
}  // namespace tl::settings
