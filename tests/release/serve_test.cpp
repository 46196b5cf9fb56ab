/*
 * Checks a FileServer over real HTTP on loopback: what it answers for byte ranges, cache
 * validation and paths that leave its folder. The fixture writes the files and starts the server
 * before each test, and get() sends one request through a client of its own. The file that the
 * path tests must not reach lies beside the served root.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "release.hpp"
#include "support/testsupport.hpp"

namespace tl::release {
namespace {

using tl::test::TempDir;
using tl::test::WriteText;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(dir / "root/blobs/ab/file", "0123456789");
    WriteText(dir / "root/empty", "");
    WriteText(dir / "secret.txt", "outside");
    // Leads out of the root from inside it. Without working symlinks the name is simply absent, so
    // /link is a 404 either way.
    if (tl::test::SymlinksWork()) fs::create_symlink(dir / "secret.txt", dir / "root/link");
    ASSERT_TRUE(server.Start(dir / "root"));
  }
  httplib::Result get(const std::string& path, const std::string& range = "") {
    httplib::Client client("127.0.0.1", server.port());
    httplib::Headers headers;
    if (!range.empty()) headers.emplace("Range", range);
    return client.Get(path, headers);
  }

  // Declared before the server, so it is destroyed after it and the folder outlives the serving.
  TempDir dir;
  FileServer server;
};

TEST_F(ServeTest, Ranges) {
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  // An end past the file is cut to it: 8-100 gives 8-9. A suffix counts from the end, 10 - 3 = 7,
  // and one longer than the file starts at 0. Offset 10 is one past the last byte, hence 416. Two
  // ranges at once get the whole file.
  const Case cases[] = {
      {"", 200, "", "0123456789"},
      {"bytes=4-", 206, "bytes 4-9/10", "456789"},
      {"bytes=2-4", 206, "bytes 2-4/10", "234"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=0-1,4-5", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = get("/blobs/ab/file", c.range);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(res->body, c.body);
  }
  auto empty = get("/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
}

// Blobs are cached for good, everything else asked for again; a current copy gets a 304.
TEST_F(ServeTest, CacheHeaders) {
  // The text "blob" does not hash to this, so the expected ETag has to come from the file name.
  const std::string hash(64, 'a');
  WriteText(dir / ("root/blobs/aa/" + hash), "blob");
  WriteText(dir / "root/manifest.json", "{}");
  auto blob = get("/blobs/aa/" + hash);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(blob->get_header_value("ETag"), "\"" + hash + "\"");
  EXPECT_TRUE(blob->get_header_value("Last-Modified").ends_with(" GMT"));
  auto doc = get("/manifest.json");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->get_header_value("Cache-Control"), "no-cache");
  const std::string etag = doc->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());

  httplib::Client client("127.0.0.1", server.port());
  auto again = client.Get("/manifest.json", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  WriteText(dir / "root/manifest.json", "{\"changed\": true}");
  again = client.Get("/manifest.json", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(ServeTest, NothingOutsideTheFolder) {
  // Folders and paths that lead outside get the same 404 as a name that does not exist.
  for (const char* path : {"/../secret.txt", "/blobs/../../secret.txt", "/%2e%2e/secret.txt",
                           "/link", "/blobs", "/", "/missing"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST(ServeStartTest, RefusesAMissingFolder) {
  TempDir dir;
  FileServer server;
  EXPECT_FALSE(server.Start(dir / "missing"));
}

}  // namespace
}  // namespace tl::release
