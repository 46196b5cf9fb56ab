#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include "base/quote.hpp"

namespace tl {
namespace {

const std::string R = std::string(kReplacementChar);

TEST(Utf8Test, SanitiseReplacesEveryStrayByte) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"ภาษาไทย 🎮", "ภาษาไทย 🎮"},
      {"a\xff"
       "b",
       "a" + R + "b"},
      {"\xe0\xb8", R + R},                  // a character cut short
      {"\xb8\xa0ok", R + R + "ok"},         // a window that starts inside one
      {"\xc0\xaf", R + R},                  // overlong "/"
      {"\xed\xa0\x80", R + R + R},          // a surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeUtf8(c.in), c.want) << Quote(c.in);
    EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(c.in))) << Quote(c.in);
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.want) << Quote(c.in);
  }
}

TEST(Utf8Test, CharBoundaryAfterSkipsAtMostOneCharactersTail) {
  const std::string thai = "ก";  // e0 b8 81
  struct Case {
    std::string s;
    size_t from, want;
  };
  const Case cases[] = {
      {"abc", 0, 0},
      {thai + "x", 0, 0},
      {thai + "x", 1, 3},
      {thai + "x", 2, 3},
      {"\x80\x80\x80\x80z", 0, 3},  // never more than three: that is no
                                    // character's tail
      {"ab", 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CharBoundaryAfter(c.s, c.from), c.want) << Quote(c.s);
}

TEST(Utf8Test, PathsBecomeTextWithoutLoss) {
  const std::filesystem::path thai = PathFromUtf8("/games/ทดสอบ/x.exe");
  EXPECT_EQ(PathToUtf8(thai), "/games/ทดสอบ/x.exe");
  EXPECT_EQ(thai.filename(), PathFromUtf8("x.exe"));
  EXPECT_EQ(thai.parent_path().filename(), PathFromUtf8("ทดสอบ"));
#ifdef _WIN32
  EXPECT_EQ(thai.native(), L"/games/\u0E17\u0E14\u0E2A\u0E2D\u0E1A/x.exe");
  // A Windows name is UTF-16 that may hold a lone surrogate; text gets U+FFFD in its place, and
  // text that is not UTF-8 becomes a name with U+FFFD.
  const std::filesystem::path odd(L"C:\\games\\\xD800\\x");
  EXPECT_EQ(PathToUtf8(odd), "C:\\games\\\xEF\xBF\xBD\\x");
  EXPECT_EQ(PathFromUtf8("a\xff").native(), L"a\uFFFD");
#else
  // A POSIX name is bytes: it comes back as it is, still naming the file, and is quoted or
  // sanitised where only text will do.
  const std::filesystem::path odd("/games/\xff/x");
  EXPECT_EQ(PathToUtf8(odd), "/games/\xff/x");
  EXPECT_EQ(PathFromUtf8("/games/\xff/x"), odd);
  EXPECT_EQ(QuotePath(odd), R"("/games/\xff/x")");
#endif
  EXPECT_EQ(QuotePath("a\nb"), R"("a\nb")");
}

}  // namespace
}  // namespace tl
