/*
 * Checks that StatusText adds the standard phrase to a code, and gives 299, which has none, as a
 * bare number.
 */
#include "net/http_status.hpp"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(StatusTextTest, StandardPhrases) {
  EXPECT_EQ(StatusText(404), "404 Not Found");
  EXPECT_EQ(StatusText(206), "206 Partial Content");
  EXPECT_EQ(StatusText(503), "503 Service Unavailable");
  EXPECT_EQ(StatusText(299), "299");
}

}  // namespace
}  // namespace tl
