// A fake distribution server for the download engine's tests: blobs served by hash on loopback,
// each request answered as the next scripted fault for that hash says (then normally).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "manifest/manifest.hpp"
#include "support/loopback_server.hpp"

namespace tl::test {

enum class Fault {
  None,         // 200, or 206 from the requested offset
  NotFound,     // 404
  ServerError,  // 500
  CutMidway,    // 200/206 announcing the full length, connection closed after half of it
  IgnoreRange,  // 200 with the whole content whatever the Range
  Stall,        // headers and half the body, then nothing until the server stops
  WrongBytes,   // the right length, the last byte flipped
  Endless,      // the right content followed by junk without end
  Silent,       // headers announcing the content, then not one byte until the server stops
  Busy,         // 503 with "Retry-After: 7"
  Throttled,    // 429 with "Retry-After: 3"
  WrongRange,   // 206 from byte 0 whatever the Range asked for
  Short,        // a complete answer of half the asked-for bytes
  Trickle,      // the content in pieces of 200 bytes, 20 ms apart
  // Several ranges asked for at once (otherwise answered as multipart/byteranges):
  FirstRangeOnly,  // 206 with the first of them alone
  BadParts,        // multipart whose second part names a range one byte off
};

// Handlers run on the server's threads; mu_ guards the contents, scripts and the request log.
class FakeDist {
 public:
  FakeDist();
  ~FakeDist();

  // Registers content and returns its SHA-256.
  std::string add(const std::string& content);
  void script(const std::string& sha256, std::vector<Fault> faults);
  void script(const Sha256Digest& sha256, std::vector<Fault> faults) {
    script(sha256.Hex(), std::move(faults));
  }
  // The chunk index served beside a blob, at its address followed by ".chunks", with ranges like
  // a blob; its requests are logged and its faults scripted under the hash followed by ".chunks".
  void addIndex(const std::string& sha256, std::string bytes);
  void removeIndex(const std::string& sha256);
  void clearRequests();
  std::string blobBase() const { return server_.url("/blobs/"); }

  struct Request {
    std::string sha256;
    std::string range;  // the Range header, empty when none
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Request> requests() const;
  std::vector<Request> requestsFor(const std::string& sha256) const;
  std::vector<Request> requestsFor(const Sha256Digest& sha256) const {
    return requestsFor(sha256.Hex());
  }
  // When the last trickled answer sent its last piece; unset before.
  std::optional<std::chrono::steady_clock::time_point> trickleEnded() const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res, const std::string& sha);

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::string, std::string> blobs_;
  std::map<std::string, std::deque<Fault>> scripts_;
  std::vector<Request> log_;
  std::optional<std::chrono::steady_clock::time_point> trickleEnded_;
  // Last member: stopped and joined first, while the fields above still exist.
  LoopbackServer server_;
};

// A release made by hand: a manifest listing the files in the given order, their contents
// registered with the server.
manifest::Manifest MakeRelease(FakeDist& dist, const std::string& version,
                               const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tl::test
