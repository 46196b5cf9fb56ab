/*
 * Checks the page files embedded in the program: lookup by path, the fit between the index and
 * what it refers to, and the reading of the content security policy out of HTML. The first test
 * finds the index, then takes each reference in its bytes back through the same lookup. Without a
 * built page that second half is skipped.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tl::shell {
namespace {

TEST(Assets, PageHasAnIndexAndEveryFileItNames) {
  const Asset* index = FindPageAsset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Path, "index.html");
  EXPECT_EQ(index->Mime, "text/html; charset=utf-8");
  EXPECT_EQ(FindPageAsset("index.html"), index);
  if (!PageBuilt()) GTEST_SKIP() << "the page was not built; the stand-in is embedded";
  std::string html(index->Bytes);
  // The capture starts at "assets/", so "./assets/a.js" and "/assets/a.js" are both looked up as
  // "assets/a.js".
  std::regex ref(R"re((?:src|href)="\.?/?(assets/[^"]+)")re");
  int scripts = 0, styles = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it) {
    const Asset* a = FindPageAsset((*it)[1].str());
    ASSERT_NE(a, nullptr) << (*it)[1].str();
    EXPECT_FALSE(a->Bytes.empty());
    if (a->Path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(a->Mime, "text/javascript; charset=utf-8");
    }
    if (a->Path.ends_with(".css")) {
      ++styles;
      EXPECT_EQ(a->Mime, "text/css; charset=utf-8");
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_NE(PageCsp().find("default-src 'self'"), std::string::npos);
}

TEST(Assets, LookupIsExact) {
  EXPECT_EQ(FindPageAsset("../index.html"), nullptr);
  EXPECT_EQ(FindPageAsset("assets"), nullptr);
  EXPECT_EQ(FindPageAsset("INDEX.HTML"), nullptr);
}

TEST(Assets, BridgeScriptIsEmbeddedWithItsPlaceholder) {
  EXPECT_NE(BridgeSource().find("__TL_TRANSPORT__"), std::string_view::npos);
  EXPECT_NE(BridgeSource().find("tlBridge"), std::string_view::npos);
}

TEST(Assets, CspIsReadFromTheMetaElement) {
  struct Case {
    const char* html;
    const char* csp;
  };
  // Attribute names and the http-equiv value match in either case, with double, single or no
  // quotes. In the second row each run of whitespace shrinks to one space and the entity is
  // decoded. Pages without a policy give an empty string.
  const Case cases[] = {
      {R"(<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src 'self'">)",
       "default-src 'self'"},
      {"<META HTTP-EQUIV='content-security-policy'\n CONTENT=\"a  'b';\n   c &amp; d\">",
       "a 'b'; c & d"},
      {R"(<meta name="viewport" content="x"><meta http-equiv=Content-Security-Policy content=z>)",
       "z"},
      {R"(<meta name="viewport" content="width=device-width">)", ""},
      {"<html><head></head></html>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CspOfHtml(c.html), c.csp) << c.html;
}

}  // namespace
}  // namespace tl::shell
