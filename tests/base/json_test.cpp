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
  EXPECT_EQ(FindKey(Json::array(), "x"), nullptr);
}

TEST(JsonTest, LenientReaders) {
  auto j = Json::parse(R"({"s":null,"n":5,"b":"no"})");
  std::string s = "keep";
  int64_t n = 0;
  bool b = false;
  EXPECT_TRUE(ReadString(j, "s", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(ReadInt(j, "N", n));
  EXPECT_EQ(n, 5);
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
  EXPECT_EQ(o.dump(), R"({"phase":"ready","done":12})");
  EXPECT_EQ(DumpIndented(OrderedJson{{"a", 1}}), "{\n  \"a\": 1\n}\n");
}

}  // namespace
}  // namespace tl
