/*
 * Runs Quote over a table of strings and compares each result with the exact quoted text expected.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(QuoteTest, EscapesWhatCannotBeShown) {
  struct Case {
    std::string in, want;
  };
  // The string with an embedded NUL is built with length 3, since a plain literal would end after
  // the a.
  const Case cases[] = {
      {"", R"("")"},
      {"C:\\Games\\x", R"("C:\\Games\\x")"},
      {"say \"hi\"\n\t", R"("say \"hi\"\n\t")"},
      {"ภาษาไทย", "\"ภาษาไทย\""},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\u200bb", R"("a\u200bb")"},
      {"\xe0\xb8", R"("\xe0\xb8")"},  // truncated sequence: each byte on its own
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace tl
