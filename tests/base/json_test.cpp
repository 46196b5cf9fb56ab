/*
 * Checks the helpers around the JSON library: forgiving lookup and reading of fields, compact
 * ordered output, and a strict parser with a depth limit. Parsing failures come back as error
 * results, and missing keys as null pointers.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(JsonTest, KeyLookupIgnoresCasePreferringExact) {
  auto j = Json::parse(R"({"Version":"a","version":"b","SIZE":3})");
  EXPECT_EQ(FindKey(j, "version")->get<std::string>(), "b");
  EXPECT_EQ(FindKey(j, "Version")->get<std::string>(), "a");
  EXPECT_EQ(FindKey(j, "size")->get<int>(), 3);
  EXPECT_EQ(FindKey(j, "absent"), nullptr);
  // A value that is not an object has no keys, so the answer is null here too.
  EXPECT_EQ(FindKey(Json::array(), "x"), nullptr);
}

TEST(JsonTest, LenientReaders) {
  auto j = Json::parse(R"({"s":null,"n":5,"b":"no"})");
  std::string s = "keep";
  int64_t n = 0;
  bool b = false;
  // A null counts as readable but leaves the target as it was, so a default set beforehand
  // survives.
  EXPECT_TRUE(ReadString(j, "s", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(ReadInt(j, "N", n));
  EXPECT_EQ(n, 5);
  // A value of the wrong type is reported as a failure, not converted.
  EXPECT_FALSE(ReadBool(j, "b", b));
  EXPECT_FALSE(ParseJson("{").has_value());
}

TEST(JsonTest, OrderedOutputOmitsEmpty) {
  OrderedJson o;
  o["phase"] = "ready";
  PutNonEmpty(o, "detail", std::string());
  PutNonZero(o, "total", 0);
  PutNonZero(o, "done", 12);
  PutTrue(o, "busy", false);
  PutNonEmpty(o, "list", OrderedJson::array());
  // "phase" stays ahead of "done" because keys keep the order of insertion; sorted keys would swap
  // them.
  EXPECT_EQ(o.dump(), R"({"phase":"ready","done":12})");
  EXPECT_EQ(DumpIndented(OrderedJson{{"a", 1}}), "{\n  \"a\": 1\n}\n");
}

// Wraps the number 1 in depth pairs: depth 2 with brackets gives [[1]]. An opening text that holds
// two brackets adds two levels per round.
std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += "1";
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// Containers of both kinds count towards one limit: an array around 64 objects is 65 levels and
// fails. The unclosed input must also report its depth, so the limit has to apply before the
// missing brackets are noticed.
TEST(JsonTest, NestingIsBounded) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "]"), true},
      {"objects at the limit", nested(kMaxJsonDepth, R"({"k":)", "}"), true},
      {"arrays one past", nested(kMaxJsonDepth + 1, "[", "]"), false},
      {"objects one past", nested(kMaxJsonDepth + 1, R"({"k":)", "}"), false},
      {"mixed one past", "[" + nested(kMaxJsonDepth, R"({"k":)", "}") + "]", false},
      // What overflowed the stack before: a settings body or schema nested twenty thousand deep.
      {"twenty thousand deep", nested(20000, R"([{"v":)", "}]"), false},
      {"deep but cut short", std::string(20000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = ParseJson(c.text);
    EXPECT_EQ(j.has_value(), c.ok);
    // Reads the message only if there is an error, so a wrongly accepted text fails the check
    // above without touching an absent error.
    if (!c.ok && !j) {
      EXPECT_EQ(j.error().message(), "json: nested deeper than 64 levels");
    }
  }
  // Siblings do not add up: depth is the length of the path to a value, not a count of values.
  std::string wide = "[";
  // A thousand siblings, yet no value lies deeper than three levels.
  for (int i = 0; i < 1000; ++i) wide += i == 0 ? "[[1]]" : ",[[1]]";
  wide += "]";
  EXPECT_TRUE(ParseJson(wide).has_value());
}

TEST(JsonTest, ParseIsStrictAboutTrailingText) {
  // White space around the value is allowed; other text after it is an error, and so is empty
  // input.
  EXPECT_TRUE(ParseJson(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(ParseJson("{\"a\":1} x").has_value());
  EXPECT_FALSE(ParseJson("").has_value());
}

}  // namespace
}  // namespace tl
