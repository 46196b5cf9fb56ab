#include "net/http_download.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/loopback_server.hpp"
#include "support/testsupport.hpp"

namespace tl {
namespace {

using namespace std::chrono_literals;

// A server that says one thing in its headers and sends another: each path names a fault.
struct HostileServer {
  test::LoopbackServer s;
  std::atomic<int64_t> sent{0};
  HostileServer() {
    // Honest: 1,000 bytes announced and sent.
    s.srv.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'a'), "application/octet-stream");
    });
    // Announces (and would send) far more than listed.
    s.srv.Get("/announces-more", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t(64) << 20, "application/octet-stream",
                               [this](size_t off, size_t len, httplib::DataSink& sink) {
                                 const std::string chunk(std::min<size_t>(len, 65536), 'b');
                                 sent += static_cast<int64_t>(chunk.size());
                                 return off < (size_t(64) << 20) &&
                                        sink.write(chunk.data(), chunk.size());
                               });
    });
    // Announces nothing (chunked) and never stops sending.
    s.srv.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t, httplib::DataSink& sink) {
                                         const std::string chunk(65536, 'c');
                                         sent += static_cast<int64_t>(chunk.size());
                                         return sink.write(chunk.data(), chunk.size());
                                       });
    });
    s.srv.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(400, 'd'), "application/octet-stream");
    });
    s.srv.Get("/missing",
              [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // A slow but live body: ten pieces a tenth of a second apart.
    s.srv.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t off, httplib::DataSink& sink) {
                                         if (off >= 1000) {
                                           sink.done();
                                           return true;
                                         }
                                         std::this_thread::sleep_for(100ms);
                                         return sink.write(std::string(100, 'e').data(), 100);
                                       });
    });
    // One piece, then silence.
    s.srv.Get("/stalls", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t off, httplib::DataSink& sink) {
                                         if (off > 0) std::this_thread::sleep_for(3s);
                                         return sink.write("f", 1);
                                       });
    });
    s.start();
  }
};

TEST(DownloadToFileTest, HoldsTheBodyToTheListedSize) {
  HostileServer h;
  test::TempDir dir;
  struct Case {
    std::string path;
    int64_t size;
    int64_t wantHeld;     // -1: fails
    std::string wantErr;  // part of the error text
    int64_t wantOnDisk;   // bytes in the file afterwards (-1: no file)
  };
  const Case cases[] = {
      {"/exact", 1000, 1000, "", 1000},
      {"/short", 1000, 400, "", 400},
      // Refused before anything is written: the announced length exceeds the listed size.
      {"/announces-more", 13, -1, "announces 67108864 bytes where 13 are listed", -1},
      // Cut at the listed size, however much more comes.
      {"/endless", 100000, -1, "sent more than the listed 100000 bytes", 100000},
      {"/exact", 0, -1, "listed with 0 bytes; a download needs a size above zero", -1},
      {"/exact", -5, -1, "listed with -5 bytes", -1},
      {"/missing", 10, -1, "answered 404 Not Found", -1},
  };
  for (const Case& c : cases) {
    HttpClient client;
    const auto dest = dir / "out.part";
    std::filesystem::remove(dest);
    int64_t seen = 0;
    auto got = DownloadToFile(
        client,
        FileDownload{
            .Url = h.s.url(c.path),
            .Dest = dest,
            .Size = c.size,
            .OnPiece = [&](std::span<const char> p) { seen += static_cast<int64_t>(p.size()); }},
        {});
    if (c.wantHeld >= 0) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, c.wantHeld) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_NE(got.error().message().find(c.wantErr), std::string::npos)
          << c.path << ": " << got.error().message();
    }
    if (c.wantOnDisk >= 0) {
      ASSERT_TRUE(std::filesystem::exists(dest)) << c.path;
      EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(dest)), c.wantOnDisk) << c.path;
      EXPECT_EQ(seen, c.wantOnDisk) << c.path;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dest)) << c.path;
    }
  }
  // The endless body was stopped near the cap, not read on.
  EXPECT_LT(h.sent.load(), int64_t(64) << 20);
}

TEST(DownloadToFileTest, ResumesWithARange) {
  HostileServer h;
  test::TempDir dir;
  // The test server answers a Range request with 206 and the rest of the body.
  test::WriteText(dir / "p", std::string(600, 'a'));
  HttpClient client;
  bool restarted = false;
  auto got = DownloadToFile(client,
                            FileDownload{.Url = h.s.url("/exact"),
                                         .Dest = dir / "p",
                                         .Size = 1000,
                                         .Held = 600,
                                         .OnRestart = [&] { restarted = true; }},
                            {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 1000);
  EXPECT_FALSE(restarted);
  EXPECT_EQ(test::ReadText(dir / "p"), std::string(1000, 'a'));
}

TEST(DownloadToFileTest, AStallFailsButALongLiveTransferDoesNot) {
  HostileServer h;
  test::TempDir dir;
  // A client whose whole-exchange limit is far shorter than the slow body: the download is not
  // bound by it.
  HttpClient client(HttpClientOptions{.TotalTimeout = 200ms});
  auto slow = DownloadToFile(
      client, FileDownload{.Url = h.s.url("/slow"), .Dest = dir / "slow", .Size = 1000}, {});
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(*slow, 1000);

  auto stalled = DownloadToFile(
      client,
      FileDownload{
          .Url = h.s.url("/stalls"), .Dest = dir / "stalled", .Size = 1000, .StallTimeout = 300ms},
      {});
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().message().find("no data received for 300 ms"), std::string::npos)
      << stalled.error().message();
}

}  // namespace
}  // namespace tl
