/*
 * Runs a table of URLs through checkExternalURL and compares each outcome with the expected error
 * text, or with success where that text is empty.
 */
#include "app/external_url.hpp"

#include <gtest/gtest.h>

namespace tl::app {
namespace {

TEST(CheckExternalURLTest, DecidesByHostAfterLastAtWithoutPort) {
  struct Case {
    const char* url;
    const char* error;  // empty when allowed
  };
  const Case cases[] = {
      {"https://tamberlyn.com/news", ""},
      {"https://www.tamberlyn.com", ""},
      {"https://TAMBERLYN.COM/x", ""},
      {"https://go.microsoft.com/fwlink/?linkid=1", ""},
      {"https://developer.microsoft.com:443/microsoft-edge/webview2/consumer/", ""},
      {"https://evil.example@tamberlyn.com/", ""},
      {"https://tamberlyn.com@evil.example/", "refusing to open \"evil.example\""},
      {"https://a@b@tamberlyn.com:8443/x", ""},
      {"https://nottamberlyn.com/", "refusing to open \"nottamberlyn.com\""},
      {"https://tamberlyn.com.evil.example/", "refusing to open \"tamberlyn.com.evil.example\""},
      {"https://Evil.Example\\tamberlyn.com", "refusing to open \"evil.example\""},
      {"https://evil.example?tamberlyn.com", "refusing to open \"evil.example\""},
      {"http://tamberlyn.com/", "only https links are opened"},
      {"HTTPS://tamberlyn.com/", "only https links are opened"},
      {"javascript:alert(1)", "only https links are opened"},
      {"https://", "refusing to open \"\""},
  };
  for (const auto& c : cases) {
    auto st = checkExternalURL(c.url);
    if (*c.error == '\0') {
      EXPECT_TRUE(st) << c.url;
    } else {
      // An unexpected success ends the whole test, skipping later rows, because the message check
      // below needs an error to read.
      ASSERT_FALSE(st) << c.url;
      EXPECT_EQ(st.error().message(), c.error) << c.url;
    }
  }
}

}  // namespace
}  // namespace tl::app
