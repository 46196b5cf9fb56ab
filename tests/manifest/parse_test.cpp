/*
 * Pins down how Parse turns JSON text into a Manifest, in two stages. Decoding is strict about
 * unknown keys, types and nesting, but tolerant of letter case, nulls and text after the first
 * value; its errors are wrapped in one prefix and keep their cause. Validation then judges the
 * decoded values and returns its own message unwrapped. Most tests take the valid document as
 * JSON, change one thing, and parse the result.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {
namespace {

using test::Document;
using test::Hash;
using test::ValidManifest;

// Goes through the text form, so each test gets its own editable tree with the keys ToJson writes.
Json validJson() {
  return Json::parse(Document(ValidManifest()));
}

TEST(ParseTest, RoundTripOfEveryField) {
  // Fields that ValidManifest leaves empty are filled with values other than their defaults, so
  // one lost in decoding shows up as a difference in the final comparison.
  Manifest m = ValidManifest();
  m.Channel = "beta";
  m.ReleasedAt = "2024-05-01T13:07:09Z";
  m.ProtoVer = 7;
  m.MinProtoVer = 5;
  m.Server = {"play.example.com", 7777};
  m.Launcher = {"0.2.0", Hash('c'), 123, "https://x/l.exe"};
  m.Build = {"abc", Hash('d'), "4.2"};
  m.Notes = {{"th", "หมายเหตุ"}, {"en", "notes"}};
  m.Announcement = Announcement{"a1", "down", {{"en", "Down"}}, true};
  m.NextManifestURL = "https://x/next.json";
  m.GuestAllowed = true;
  auto back = Parse(Document(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(ToJson(*back), ToJson(m));
}

TEST(ParseTest, JsonFormLeavesOutEmptyNextURLAndAbsentAnnouncement) {
  const OrderedJson j = ToJson(ValidManifest());
  EXPECT_FALSE(j.contains("next_manifest_url"));
  EXPECT_FALSE(j.contains("announcement"));
  // The ordered type keeps insertion order, so this fixes which key is written first.
  EXPECT_EQ(j.begin().key(), "schema_version");
  // Absence is expressed by leaving out the whole record; an announcement that is present writes
  // all its fields, even the empty ones.
  const OrderedJson a = ToJson(Announcement{});
  EXPECT_EQ(a.dump(), R"({"id":"","severity":"","text":{},"blocking":false})");
}

TEST(ParseTest, UnknownKeysRefusedAtAnyDepth) {
  const char* pointers[] = {
      "/extra",          "/install/extra", "/install/files/0/extra", "/server/extra",
      "/launcher/extra", "/build/extra",   "/announcement/extra"};
  for (const char* p : pointers) {
    SCOPED_TRACE(p);
    Json j = validJson();
    // ValidManifest carries no announcement, so one is put in for the last pointer to extend.
    j["announcement"] = {{"id", "a"}};
    // The pointer places a single foreign key at the given depth; "/install/files/0/extra", for
    // one, lands in the first file entry.
    j[Json::json_pointer(p)] = 1;
    auto m = Parse(j.dump());
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message().starts_with("manifest is not valid JSON: json: unknown field"))
        << m.error().message();
    ASSERT_NE(m.error().cause(), nullptr);
    // The wrapper adds only the prefix, so the cause alone still tells the whole story.
    EXPECT_EQ(m.error().message(), "manifest is not valid JSON: " + m.error().cause()->message());
  }
}

// In these maps the keys are data, not field names, so the rule on unknown keys must stop short of
// them.
TEST(ParseTest, LanguageMapsTakeAnyKey) {
  Json j = validJson();
  j["notes"] = {{"th", "a"}, {"whatever-key", "b"}};
  j["announcement"] = {{"id", "x"}, {"text", {{"zz", "c"}}}};
  auto m = Parse(j.dump());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Notes.at("whatever-key"), "b");
  EXPECT_EQ(m->Announcement->Text.at("zz"), "c");
}

TEST(ParseTest, KeysMatchIgnoringCaseWithExactMatchPreferred) {
  Json j = validJson();
  j.erase("version");
  j["VERSION"] = "from-upper";
  j["Install"] = j["install"];
  j.erase("install");
  // The renaming is repeated inside the nested record and inside an array element, since case must
  // be ignored at each level and not just at the top.
  j["Install"]["FILES"] = j["Install"]["files"];
  j["Install"].erase("files");
  j["Install"]["FILES"][0].erase("path");
  j["Install"]["FILES"][0]["Path"] = "Renamed.exe";
  auto m = Parse(j.dump());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "from-upper");
  EXPECT_EQ(m->Install.Files[0].Path, "Renamed.exe");

  j["version"] = "exact";  // sorts after "VERSION", still wins
  m = Parse(j.dump());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "exact");

  // A letter-case variant of a nested record given exactly is passed over whole.
  m = Parse(R"({"install": {"total_size": 1, "blob_base": "http://x", "files": [
               {"path": "a", "size": 1, "sha256": ")" +
            Hash('a') + R"("}]},
               "schema_version": 1, "version": "v", "INSTALL": {"files": "nonsense"}})");
  // Had "INSTALL" been decoded or merged, its string in place of a file list would have been a
  // type error, or would have displaced the one file.
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Install.Files.size(), 1u);
}

TEST(ParseTest, OnlyTheFirstValueIsRead) {
  const std::string doc = Document(ValidManifest());
  // Reading ends with the closing brace of the document, so even text that is not JSON may follow.
  // The empty tail is the plain case for comparison.
  for (const std::string tail : {"", " {\"x\":1}", "garbage", "\n]]]"}) {
    auto m = Parse(doc + tail);
    EXPECT_TRUE(m) << tail << ": " << m.error().message();
  }
}

TEST(ParseTest, NullAndAbsentLeaveFieldsEmpty) {
  Json j = validJson();
  // A null counts as a missing key for a string, a record and a map alike, where a strict type
  // check would refuse it.
  j["channel"] = nullptr;
  j["announcement"] = nullptr;
  j["server"] = nullptr;
  j["notes"] = nullptr;
  j.erase("build");
  auto m = Parse(j.dump());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Channel, "");
  EXPECT_FALSE(m->Announcement.has_value());
  EXPECT_TRUE(m->Notes.empty());

  // An empty object is not the same as null: the announcement now exists, with empty fields.
  j["announcement"] = Json::object();
  m = Parse(j.dump());
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Announcement.has_value());
  EXPECT_EQ(m->Announcement->ID, "");
}

TEST(ParseTest, DecodingFailuresAreWrapped) {
  struct Case {
    std::string doc;
    const char* contains;
  };
  Json wrongType = validJson();
  wrongType["install"]["total_size"] = "30";
  Json tooBig = validJson();
  // This is 2^64 - 1, while int64 ends at 9223372036854775807. It must be refused, because a
  // silent conversion would wrap to -1.
  tooBig["install"]["total_size"] = 18446744073709551615ull;
  Json fraction = validJson();
  fraction["install"]["files"][0]["size"] = 1.5;
  // The field named in a message is the dotted path without array positions, so the size of file 0
  // is reported as install.files.size. The last case nests 100000 arrays against a limit of 64,
  // inside a value that is skipped because "version" is also given exactly; the depth limit has to
  // cover skipped values too.
  const Case cases[] = {
      {"", "parse error"},
      {"{\"version\": ", "parse error"},
      {"[1,2]", "cannot unmarshal array"},
      {wrongType.dump(), "cannot unmarshal string into field install.total_size of type int64"},
      {tooBig.dump(), "into field install.total_size of type int64"},
      {fraction.dump(), "into field install.files.size of type int64"},
      // Under a key passed over as a letter-case variant, where nothing else would stop it.
      {R"({"schema_version": 1, "version": "v", "Version": )" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       "json: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto m = Parse(c.doc);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message().starts_with("manifest is not valid JSON: "));
    EXPECT_NE(m.error().message().find(c.contains), std::string::npos) << m.error().message();
    EXPECT_NE(m.error().cause(), nullptr);
  }
}

TEST(ParseTest, NullFileEntryDecodesAsAnEmptyFile) {
  Json j = validJson();
  // The null becomes an entry with default fields, so decoding succeeds. Validation then refuses
  // its empty path, which is why the message lacks the "not valid JSON" prefix.
  j["install"]["files"].push_back(nullptr);
  EXPECT_EQ(Parse(j.dump()).error().message(), R"(file "": path is empty)");
}

TEST(ParseTest, ValidationErrorReturnedUnchanged) {
  Json j = validJson();
  // A missing number decodes as 0, which validation reports like any other unsupported version.
  j.erase("schema_version");
  auto m = Parse(j.dump());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "manifest schema_version 0, this launcher understands 1");
  // A document that is just null decodes to an empty manifest and so ends in the same message.
  EXPECT_EQ(Parse("null").error().message(),
            "manifest schema_version 0, this launcher understands 1");
}

}  // namespace
}  // namespace tl::manifest
