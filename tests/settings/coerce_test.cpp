/*
 * Checks how a loosely typed value is turned into the shape a settings field asks for, and how
 * three helpers convert and compare such values. The table-driven tests build a Field in memory,
 * set its limits, options or default by hand, and pass each input through Coerce; the result must
 * match in value and in stored type. The later tests call toFloat, sameValue and toString
 * directly. Nothing is read from disk and no state is shared between tests.
 */
#include "settings/coerce.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tl::settings {
namespace {

struct Case {
  Value in;
  Value want;
};

// The type is checked apart from the value because Value counts numbers of different kinds as
// equal: int 2 equals float 2.0, so the first check alone would let a float pass where an int is
// due.
void expectCoerced(const Field& f, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    const Value got = Coerce(c.in, f);
    EXPECT_EQ(got, c.want) << f.Type << " of " << c.in.dump();
    EXPECT_EQ(got.type(), c.want.type()) << f.Type << " of " << c.in.dump();
  }
}

Field field(const char* type) {
  Field f;
  f.Key = "k";
  f.Type = type;
  f.Store = "settings.cfg";
  return f;
}

// The default need not be one of the options; a default that matches none is how the tests reach
// the fallback to the first option.
Field enumOf(std::initializer_list<Value> options, Value def) {
  Field f = field("enum");
  for (const auto& v : options) f.Options.push_back(Option{v, std::nullopt});
  f.Default = std::move(def);
  return f;
}

TEST(CoerceTest, IntRoundsHalvesAwayAndClamps) {
  Field f = field("int");
  f.Min = 0;
  f.Max = 100;
  // Both limits are inclusive: 150.4 ends at 100 and "-3" at 0. Text yields its leading number, so
  // " 42abc" is 42 and "1e2" is 100. 2.5 gives 3, not the even neighbour 2.
  expectCoerced(f, {{150.4, int64_t{100}},
                    {"-3", int64_t{0}},
                    {" 42abc", int64_t{42}},
                    {true, int64_t{1}},
                    {2.5, int64_t{3}},
                    {"1e2", int64_t{100}},
                    {nullptr, int64_t{0}},
                    {Value::array({5}), int64_t{0}},
                    {"nan", int64_t{0}}});
  Field open = field("int");
  // Without limits the result must still fit in an int64, so 1e300 stops at the largest one; a
  // plain cast of such a double would be undefined behaviour.
  expectCoerced(open, {{-2.5, int64_t{-3}}, {1e300, int64_t{9223372036854775807}}});
  Field crossed = field("int");
  // A fractional limit is cut, not rounded: 5.7 counts as 5. With the limits crossed the maximum
  // wins, so 1 and 7 both end at 5.
  crossed.Min = 10.9;
  crossed.Max = 5.7;
  expectCoerced(crossed, {{int64_t{1}, int64_t{5}}, {int64_t{7}, int64_t{5}}});
}

TEST(CoerceTest, FloatClampsAndMaxWinsOverMin) {
  Field f = field("float");
  f.Min = 0.5;
  expectCoerced(f, {{"abc", 0.5}, {int64_t{2}, 2.0}, {"0.75 dB", 0.75}});
  Field crossed = field("float");
  crossed.Min = 2;
  crossed.Max = 1;
  expectCoerced(crossed, {{0.0, 1.0}, {1.5, 1.0}, {9.0, 1.0}});
}

TEST(CoerceTest, BoolTakesOnlyExactStrings) {
  // Strings are compared exactly, with no trimming, case folding or number reading, so " true" and
  // "2" are false. Numbers count as true unless they equal zero, which NaN does not.
  expectCoerced(field("bool"), {{"true", true},
                                {"1", true},
                                {"True", false},
                                {"yes", false},
                                {"0", false},
                                {" true", false},
                                {"2", false},
                                {int64_t{2}, true},
                                {0.0, false},
                                {NAN, true},
                                {nullptr, false},
                                {false, false}});
}

TEST(CoerceTest, EnumMatchesAnOptionElseTheDefaultElseTheFirst) {
  // The options are floats here, yet a match comes back as an int64. The text "2" does not match
  // the number 2 and falls to the default 1.
  const Field numbers = enumOf({0.0, 1.0, 2.0}, 1.0);
  expectCoerced(numbers, {{2.0, int64_t{2}},
                          {int64_t{2}, int64_t{2}},
                          {"2", int64_t{1}},
                          {7.0, int64_t{1}},
                          {true, int64_t{1}},
                          {nullptr, int64_t{1}}});
  expectCoerced(enumOf({"low", "high"}, "high"), {{"LOW", "high"}, {"low", "low"}});
  // The default "none" is not an option, so 5 falls to the first option, 2.9, which is cut toward
  // zero to 2. Likewise -2.9 becomes -2, where an int field would round to -3.
  expectCoerced(enumOf({2.9, -2.9}, "none"), {{int64_t{5}, int64_t{2}}, {-2.9, int64_t{-2}}});
  // Int 1 matches the option true by numeric value, and the answer is the option's value, not the
  // input.
  expectCoerced(enumOf({nullptr, true}, nullptr), {{nullptr, ""}, {int64_t{1}, true}});
  expectCoerced(enumOf({}, 1.0), {{"anything", "anything"}});
}

TEST(CoerceTest, KeyIsTrimmedAndFallsBackToTheDefault) {
  Field f = field("key");
  f.Default = "Space";
  // Trimming comes before the check for empty, so two blanks count as no key at all.
  expectCoerced(f, {{" F5 ", "F5"}, {"", "Space"}, {"  ", "Space"}, {int64_t{5}, "5"}});
  Field untrimmed = field("key");
  untrimmed.Default = " Sp ";
  Field numeric = field("key");
  numeric.Default = 3.5;
  // The default is handed out as it stands, outer blanks included; trimming applies to the
  // incoming value.
  expectCoerced(untrimmed, {{nullptr, " Sp "}});
  expectCoerced(numeric, {{"", "3.5"}});
  expectCoerced(field("key"), {{"", ""}});
}

TEST(CoerceTest, UnknownTypePassesTheValueThrough) {
  expectCoerced(field("color"), {{"#fff", "#fff"}, {1.5, 1.5}});
}

TEST(ToFloatTest, ReadsTheLeadingNumberOfAString) {
  struct FloatCase {
    Value in;
    double want;
  };
  // Reading stops where the text no longer continues a number: "1e" is 1 because its exponent has
  // no digits, and "0x10" is 0. Numbers too large become infinity with their sign, and numbers too
  // small become 0.
  const FloatCase cases[] = {
      {" 42abc", 42},
      {"-3", -3},
      {"+7", 7},
      {"1.5e3x", 1500},
      {"1e", 1},
      {"2E-1", 0.2},
      {".5", 0.5},
      {"5.", 5},
      {"abc", 0},
      {"", 0},
      {"0x10", 0},
      {"-", 0},
      {"1e400", HUGE_VAL},
      {"1e-400", 0},
      {"-1e400", -HUGE_VAL},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {true, 1},
      {nullptr, 0},
      {int64_t{-9}, -9},
      {Value::object(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(toFloat(c.in), c.want) << c.in.dump();
  // NaN does not equal itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(toFloat("NaN")));
}

TEST(SameValueTest, StringsEqualOnlyStrings) {
  EXPECT_TRUE(sameValue(int64_t{1}, 1.0));
  EXPECT_TRUE(sameValue(true, 1.0));
  EXPECT_TRUE(sameValue(1.0, 1.0 + 1e-12));
  EXPECT_FALSE(sameValue(1.0, 1.001));
  EXPECT_FALSE(sameValue("1", int64_t{1}));
  EXPECT_TRUE(sameValue("a", "a"));
  EXPECT_FALSE(sameValue("a", "A"));
  EXPECT_TRUE(sameValue(nullptr, nullptr));
  EXPECT_FALSE(sameValue(nullptr, 0.0));
  EXPECT_FALSE(sameValue(NAN, NAN));
}

TEST(ToStringTest, NumbersInShortestForm) {
  EXPECT_EQ(toString(nullptr), "");
  EXPECT_EQ(toString(0.1), "0.1");
  EXPECT_EQ(toString(2.0), "2");
  EXPECT_EQ(toString(int64_t{-4}), "-4");
  EXPECT_EQ(toString(true), "true");
  EXPECT_EQ(toString(Value::array({1, "a"})), R"([1,"a"])");
}

}  // namespace
}  // namespace tl::settings
