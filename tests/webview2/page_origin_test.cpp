// What the Windows window serves on the page's origin and where it lets the web view go.
#include "shell/win32/page_origin.hpp"

#include <gtest/gtest.h>

#include "shell/assets.hpp"

namespace tl::shell {
namespace {

TEST(WebViewOrigin, OnlyThePagesOwnAddressesCount) {
  struct Case {
    const char* url;
    bool own;
  };
  // The slash after the host has to be part of the match, or a longer host name beginning with the
  // same text would pass. Text before an @ is user information, so that address leads to the host
  // after it. Another port or scheme is another origin.
  const Case cases[] = {
      {"https://tamberlyn.invalid/", true},
      {"https://tamberlyn.invalid/assets/index.js?v=1#top", true},
      {"https://tamberlyn.invalid", false},  // the web view always adds the path's slash
      {"https://tamberlyn.invalid.example.com/", false},
      {"https://tamberlyn.invalid:8443/", false},
      {"https://tamberlyn.invalid@example.com/", false},
      {"http://tamberlyn.invalid/", false},
      {"https://example.com/?https://tamberlyn.invalid/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"file:///C:/Windows/win.ini", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(OnWebViewOrigin(c.url), c.own) << c.url;
  EXPECT_TRUE(OnWebViewOrigin(WebViewStartUrl()));
}

TEST(WebViewOrigin, TheDocumentComesWithItsPolicyAndUncached) {
  WebViewReply r = ServeWebViewRequest("GET", WebViewStartUrl());
  ASSERT_EQ(r.Status, 200);
  EXPECT_EQ(r.Reason, "OK");
  const Asset* index = FindPageAsset("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(r.Body, index->Bytes);
  EXPECT_TRUE(r.Headers.starts_with("Content-Type: text/html")) << r.Headers;
  // The leading line break shows that the header starts a line of its own and is not part of
  // another header's value.
  EXPECT_NE(r.Headers.find("\r\nCache-Control: no-store"), std::string::npos);
  // With an empty policy there is no text to look for, so the check is left out.
  if (!PageCsp().empty()) {
    EXPECT_NE(r.Headers.find("\r\nContent-Security-Policy: " + PageCsp()), std::string::npos);
  }
  EXPECT_EQ(r.Headers.find("\r\n\r\n"), std::string::npos);  // no empty line ends them early
}

TEST(WebViewOrigin, EveryPageFileIsServedAndNothingElse) {
  for (const Asset& a : PageAssets()) {
    // The query and fragment must be cut off before the file is looked up, or no path would match.
    WebViewReply r = ServeWebViewRequest("GET", WebViewStartUrl() + std::string(a.Path) + "?x#y");
    EXPECT_EQ(r.Status, 200) << a.Path;
    EXPECT_EQ(r.Body, a.Bytes) << a.Path;
    // Comparing two truths checks both ways: index.html must have the policy, and the other files
    // must not.
    EXPECT_EQ(r.Headers.find("Content-Security-Policy") != std::string::npos,
              a.Path == "index.html")
        << a.Path;
  }
  struct Case {
    const char* method;
    std::string url;
    int status;
  };
  // Paths are matched as written: "assets/../index.html" gives 404 although, once resolved, it
  // would name a served file. A method other than GET or HEAD gives 405 even where the file
  // exists.
  const Case cases[] = {
      {"GET", WebViewStartUrl() + "favicon.ico", 404},
      {"GET", WebViewStartUrl() + "../index.html", 404},
      {"GET", WebViewStartUrl() + "assets/../index.html", 404},
      {"GET", "https://example.com/index.html", 404},
      {"POST", WebViewStartUrl(), 405},
      {"PUT", WebViewStartUrl() + "index.html", 405},
  };
  for (const Case& c : cases) {
    WebViewReply r = ServeWebViewRequest(c.method, c.url);
    EXPECT_EQ(r.Status, c.status) << c.method << " " << c.url;
    EXPECT_TRUE(r.Body.empty()) << c.url;
  }
}

// HEAD must match GET in status and content type, with just the body left out.
TEST(WebViewOrigin, HeadAnswersWithoutTheBody) {
  WebViewReply r = ServeWebViewRequest("HEAD", WebViewStartUrl());
  EXPECT_EQ(r.Status, 200);
  EXPECT_TRUE(r.Body.empty());
  EXPECT_TRUE(r.Headers.starts_with("Content-Type: text/html"));
}

}  // namespace
}  // namespace tl::shell
