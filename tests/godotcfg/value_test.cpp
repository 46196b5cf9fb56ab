/*
 * Checks that config values turn from raw text into typed JSON values and back without changing
 * value or kind. One group of tables drives decode on raw text, another drives Encode on values,
 * and the round-trip tests feed the output of Encode straight into decode. The last table calls
 * unquote directly, on string bodies without their surrounding quotes.
 */
#include "godotcfg/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tl::godotcfg {
namespace {

TEST(DecodeTest, PicksTheKindFromTheRawText) {
  struct Case {
    const char* raw;
    Value want;
  };
  // Text that is no keyword, number or complete quoted string comes back unchanged as a string,
  // which is why the lone quote, the trailing note and "+-1" equal their input.
  // 9223372036854775808 is one past the int64_t maximum, so it becomes a float.
  const Case cases[] = {
      {"", nullptr},
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {"12", int64_t{12}},
      {"-7", int64_t{-7}},
      {"+5", int64_t{5}},
      {"9223372036854775807", int64_t{9223372036854775807}},
      {"12.0", 12.0},
      {"9223372036854775808", 9223372036854775808.0},
      {"1e5", 1e5},
      {"-0.25", -0.25},
      {R"("a\"b\t")", "a\"b\t"},
      {R"("")", ""},
      {R"("abc)", R"("abc)"},
      {R"(")", R"(")"},
      {"1 ; note", "1 ; note"},
      {"Vector2i(1280, 720)", "Vector2i(1280, 720)"},
      {"+-1", "+-1"},
      {"TRUE", "TRUE"},
  };
  for (const auto& c : cases) {
    const Value got = decode(c.raw);
    EXPECT_EQ(got, c.want) << c.raw;
    // JSON numbers compare by value across kinds, so 12 and 12.0 would pass the line above; the
    // type check tells them apart.
    EXPECT_EQ(got.type(), c.want.type()) << c.raw;
  }
}

TEST(DecodeTest, ReadsInfinityAndNanInAnyCase) {
  EXPECT_EQ(decode("inf"), Value(HUGE_VAL));
  EXPECT_EQ(decode("-INF"), Value(-HUGE_VAL));
  // NaN is unequal even to itself, so the kind and isnan are checked instead of equality.
  const Value nan = decode("NaN");
  ASSERT_TRUE(nan.is_number_float());
  EXPECT_TRUE(std::isnan(nan.get<double>()));
}

TEST(EncodeTest, WritesEachKindInTheEngineSyntax) {
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {int64_t{-42}, "-42"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1e21, "1" + std::string(21, '0') + ".0"},
      {1e-7, "0.0000001"},
      {123456789.125, "123456789.125"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {"a\"b\t", R"("a\"b\t")"},
      {R"(C:\Games\Tamberlyn)", R"("C:\\Games\\Tamberlyn")"},
      {"line\nbreak\rreturn", "\"line\\nbreak\rreturn\""},
      {"ไทย", "\"ไทย\""},
      {"a\xff", "\"a\xEF\xBF\xBD\""},
      {Value::array({1, 2}), R"("[1,2]")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.v), c.want) << c.v.dump();
}

TEST(EncodeTest, NonFiniteFloatsReadBackAsFloats) {
  for (double v : {HUGE_VAL, -HUGE_VAL}) EXPECT_EQ(decode(Encode(v)), Value(v));
  EXPECT_TRUE(std::isnan(decode(Encode(NAN)).get<double>()));
}

TEST(EncodeTest, DecodeGivesTheValueBack) {
  // The lowest int64_t is written as a subtraction because 9223372036854775808 does not fit the
  // type as a literal.
  const Value values[] = {"",
                          "a\"b\t",
                          R"(\\server\share\)",
                          "tab\tnew\nline",
                          "{x}",
                          int64_t{0},
                          int64_t{-9223372036854775807 - 1},
                          3.0,
                          5e-324,
                          1.7e308,
                          -123.456,
                          true,
                          nullptr};
  for (const auto& v : values) {
    const Value back = decode(Encode(v));
    EXPECT_EQ(back, v) << Encode(v);
    EXPECT_EQ(back.type(), v.type()) << Encode(v);
  }
}

TEST(UnquoteTest, ResolvesEscapes) {
  struct Case {
    const char* in;
    const char* want;
  };
  // An unknown escape loses its backslash (\q gives q), and so does a backslash at the very end.
  const Case cases[] = {
      {R"(a\nb)", "a\nb"}, {R"(a\tb)", "a\tb"}, {R"(\")", "\""},  {R"(\\)", "\\"},
      {R"(\q)", "q"},      {R"(end\)", "end"},  {"cr\r", "cr\r"}, {R"(C:\\x\\y)", R"(C:\x\y)"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tl::godotcfg
