// Compressed answers decode the same on every system: a server or proxy that compresses what it
// sends, asked or not, must not fail on one system and work on the other.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "net/http.hpp"
#include "support/loopback_server.hpp"

namespace tl {
namespace {

// "tamberlyn " 2,000 times, compressed by gzip and by brotli.
const unsigned char kGzip[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xed, 0xc6, 0xa1, 0x0d, 0x00,
    0x20, 0x0c, 0x00, 0xb0, 0x57, 0x78, 0x0d, 0x92, 0x39, 0x40, 0x2c, 0x33, 0xfb, 0x9e, 0x33,
    0x30, 0xad, 0x6a, 0xcd, 0xb3, 0x22, 0x77, 0xdf, 0x51, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0xf6, 0x71, 0x0f, 0xe5, 0x51, 0x22, 0x84, 0x20, 0x4e, 0x00, 0x00};
const unsigned char kBrotli[] = {0x1f, 0x1f, 0x4e, 0xf8, 0xc5, 0x6d, 0x6c, 0x5d, 0xf7,
                                 0x55, 0xf0, 0x69, 0x23, 0x3a, 0xc5, 0x81, 0xa1, 0x00,
                                 0xd0, 0x45, 0x00, 0xc7, 0xca, 0x9b, 0x1f, 0x00};

std::string Plain() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "tamberlyn ";
  return s;
}

TEST(HttpEncodingTest, GzipAndBrotliAnswersArriveDecoded) {
  const struct {
    const char* encoding;
    std::string body;
  } cases[] = {
      {"gzip", std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip)},
      {"br", std::string(reinterpret_cast<const char*>(kBrotli), sizeof kBrotli)},
  };
  test::LoopbackServer s;
  for (const auto& c : cases) {
    s.srv.Get(std::string("/") + c.encoding, [&c](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", c.encoding);
      res.set_content(c.body, "application/octet-stream");
    });
  }
  s.start();
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto got = client.GetAll({s.url(std::string("/") + c.encoding)}, {}, 1 << 20);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Head.Status, 200);
    EXPECT_EQ(got->Head.Header("Content-Encoding").value_or(""), c.encoding);
    EXPECT_EQ(got->Data, Plain());
  }
}

}  // namespace
}  // namespace tl
