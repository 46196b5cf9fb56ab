#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(UnicodeTest, CaseFoldMakesCaseInsensitiveTwinsEqual) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"game/Data.PCK", "game/data.pck"},
      {"\xC3\x84.pck", "\xC3\xA4.pck"},  // Ä → ä
      {"Stra\xC3\x9F"
       "e",
       "strasse"},                                               // ß folds fully to "ss"
      {"\xE2\x84\xAA", "k"},                                     // the Kelvin sign is a k
      {"\xCE\xA3\xCE\xB1\xCF\x82", "\xCF\x83\xCE\xB1\xCF\x83"},  // Σας → σασ (final sigma too)
      {"\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5",
       "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5"},  // Данные → данные
      {"\xE0\xB8\x82\xE0\xB9\x89\xE0\xB8\xAD\xE0\xB8\xA1\xE0\xB8\xB9\xE0\xB8\xA5",
       "\xE0\xB8\x82\xE0\xB9\x89\xE0\xB8\xAD\xE0\xB8\xA1\xE0\xB8\xB9\xE0\xB8\xA5"},  // Thai: no
                                                                                     // case
      // No normalisation: a decomposed é stays apart from the composed one.
      {"e\xCC\x81", "e\xCC\x81"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = CaseFold(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(UnicodeTest, CaseFoldRefusesInvalidUtf8) {
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80" /* a lone surrogate */}) {
    EXPECT_FALSE(CaseFold(bad).has_value()) << bad;
  }
}

TEST(UnicodeTest, Utf16Length) {
  const struct {
    const char* in;
    size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA4", 1},          // ä
      {"\xE0\xB8\x82", 1},      // a Thai letter
      {"\xF0\x9F\x8E\xAE", 2},  // an emoji takes a surrogate pair
      {"a\xF0\x9F\x8E\xAE"
       "b",
       4},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Length(c.in), c.want) << c.in;
  EXPECT_TRUE(IsAscii("game/a.pck"));
  EXPECT_FALSE(IsAscii("game/\xC3\xA4"));
}

}  // namespace
}  // namespace tl
