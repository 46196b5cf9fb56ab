/*
 * Runs an HTTP server for tests that hands out blobs kept in memory under their SHA-256, and can
 * be told to misbehave on chosen requests. A test stores content, queues faults for a hash, runs
 * its client and then reads the request log. Each matched request goes through serve, which logs
 * it, takes the next queued fault for that blob, works out the byte ranges and shapes the answer
 * to suit. Server threads and the test thread share the blobs, scripts, log and stop flag, so
 * these are touched under mu_.
 */
#include "patch/fake_dist.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <thread>

#include "base/crypto.hpp"

namespace tl::test {

// Both routes go in before the server starts. The two-digit directory is matched but not compared
// with the hash. The handlers capture this, so the object has to stay at one address while the
// server runs.
FakeDist::FakeDist() {
  server_.srv.Get(R"(/blobs/([0-9a-f]{2})/([0-9a-f]{64}))",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    serve(req, res, req.matches[2]);
                  });
  server_.srv.Get(R"(/blobs/([0-9a-f]{2})/([0-9a-f]{64})\.chunks)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    serve(req, res, std::string(req.matches[2]) + ".chunks");
                  });
  server_.start();
}

namespace {

const char* faultName(Fault f) {
  switch (f) {
    case Fault::None:
      return "None";
    case Fault::NotFound:
      return "NotFound";
    case Fault::ServerError:
      return "ServerError";
    case Fault::CutMidway:
      return "CutMidway";
    case Fault::IgnoreRange:
      return "IgnoreRange";
    case Fault::Stall:
      return "Stall";
    case Fault::WrongBytes:
      return "WrongBytes";
    case Fault::Endless:
      return "Endless";
    case Fault::Silent:
      return "Silent";
    case Fault::Busy:
      return "Busy";
    case Fault::Throttled:
      return "Throttled";
    case Fault::WrongRange:
      return "WrongRange";
    case Fault::Short:
      return "Short";
    case Fault::Trickle:
      return "Trickle";
    case Fault::FirstRangeOnly:
      return "FirstRangeOnly";
    case Fault::BadParts:
      return "BadParts";
  }
  return "?";
}

}  // namespace

FakeDist::~FakeDist() {
  // Setting the flag under the lock and then notifying wakes handlers held in a stalled answer,
  // which would otherwise sit out their 60 seconds.
  std::lock_guard lock(mu_);
  stopping_ = true;
  stopCv_.notify_all();
  // A scripted answer that no request consumed means the test never exercised what it set up.
  for (const auto& [sha, faults] : scripts_) {
    // serve leaves an empty queue behind for blobs that had no script or have used theirs up, so
    // only leftovers count.
    if (faults.empty()) continue;
    std::string names;
    for (Fault f : faults) names += std::string(names.empty() ? "" : ", ") + faultName(f);
    ADD_FAILURE() << "fake distribution: blob " << sha.substr(0, 12)
                  << " was never requested for its scripted answers " << names;
  }
}

std::string FakeDist::add(const std::string& content) {
  std::string sha = Sha256Hex(content);
  std::lock_guard lock(mu_);
  blobs_[sha] = content;
  return sha;
}

// The index shares the blob map under the hash plus ".chunks". It therefore gets the same ranges,
// logging and faults as a blob, with script and requestsFor taking that suffixed name.
void FakeDist::addIndex(const std::string& sha256, std::string bytes) {
  std::lock_guard lock(mu_);
  blobs_[sha256 + ".chunks"] = std::move(bytes);
}

void FakeDist::removeIndex(const std::string& sha256) {
  std::lock_guard lock(mu_);
  blobs_.erase(sha256 + ".chunks");
}

void FakeDist::clearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Replaces what is left of an earlier script instead of adding to it. One entry is spent per
// request, and Fault::None holds a place for a good answer: {Busy, None, Short} spoils the first
// and third requests.
void FakeDist::script(const std::string& sha256, std::vector<Fault> faults) {
  std::lock_guard lock(mu_);
  scripts_[sha256] = std::deque<Fault>(faults.begin(), faults.end());
}

std::vector<FakeDist::Request> FakeDist::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::optional<std::chrono::steady_clock::time_point> FakeDist::trickleEnded() const {
  std::lock_guard lock(mu_);
  return trickleEnded_;
}

std::vector<FakeDist::Request> FakeDist::requestsFor(const std::string& sha256) const {
  std::vector<Request> out;
  // requests() takes mu_ itself and returns a copy, so this method must not hold the lock while
  // calling it.
  for (auto& r : requests()) {
    if (r.sha256 == sha256) out.push_back(r);
  }
  return out;
}

void FakeDist::serve(const httplib::Request& req, httplib::Response& res, const std::string& sha) {
  // The library would cut every answer to the requested range itself, even a 200; the fake
  // decides alone what it sends.
  const_cast<httplib::Request&>(req).ranges.clear();
  const std::string range = req.get_header_value("Range");
  std::string body;
  Fault fault = Fault::None;
  {
    // The lock covers just the log, the lookup and the copy of the body. Sending happens outside
    // it, so a slow answer does not block other requests. An unknown blob is logged and gets 404
    // without using up a scripted fault.
    std::lock_guard lock(mu_);
    log_.push_back({sha, range, std::chrono::steady_clock::now()});
    auto it = blobs_.find(sha);
    if (it == blobs_.end()) {
      res.status = 404;
      return;
    }
    body = it->second;
    if (auto& q = scripts_[sha]; !q.empty()) {
      fault = q.front();
      q.pop_front();
    }
  }
  // "bytes=<from>-", "bytes=<from>-<to>", or several of those apart by commas.
  std::vector<std::pair<size_t, size_t>> ranges;
  if (range.starts_with("bytes=") && fault != Fault::IgnoreRange && fault != Fault::WrongRange) {
    const char* p = range.data() + 6;
    const char* end = range.data() + range.size();
    while (p < end) {
      // Both ends are inclusive, and an open or overlong end is cut to the last byte. For a
      // 100-byte body, "bytes=90-" and "bytes=90-200" both give 90 to 99.
      size_t from = 0, to = body.empty() ? 0 : body.size() - 1;
      p = std::from_chars(p, end, from).ptr;
      if (p != end && *p == '-') ++p;
      if (p != end && *p != ',') {
        size_t last = 0;
        p = std::from_chars(p, end, last).ptr;
        to = std::min(to, last);
      }
      // A start past the end is pulled back to the body size, because substr throws on a position
      // beyond it.
      ranges.emplace_back(std::min(from, body.size()), to);
      if (p != end && *p == ',') ++p;
    }
  }
  const auto contentRange = [&](size_t from, size_t to) {
    return "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
           std::to_string(body.size());
  };
  std::string type = "application/octet-stream";
  if (ranges.size() > 1 && fault == Fault::FirstRangeOnly) ranges.resize(1);
  // The last byte asked for arrives changed.
  if (fault == Fault::WrongBytes && !body.empty()) {
    // The change is made before the body is sliced, at an offset in the whole blob, so it lands
    // inside what is sent. For "bytes=10-19" that is byte 19.
    char& last = ranges.empty() ? body.back() : body[ranges.back().second];
    last = static_cast<char>(last ^ 0x55);
  }
  if (ranges.size() > 1) {
    const std::string boundary = "fake_boundary_29";
    std::string parts;
    for (size_t i = 0; i < ranges.size(); ++i) {
      const auto [from, to] = ranges[i];
      // Only the second part's header lies: for ranges 0-9 and 20-29 it claims 21-29 while
      // carrying the bytes from 20 on.
      const bool bad = fault == Fault::BadParts && i == 1;
      parts += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n" +
               "Content-Range: " + contentRange(from + (bad ? 1 : 0), to) + "\r\n\r\n" +
               body.substr(from, to + 1 - from);
    }
    parts += "\r\n--" + boundary + "--\r\n";
    res.status = 206;
    type = "multipart/byteranges; boundary=" + boundary;
    body = std::move(parts);
  } else {
    size_t from = 0, to = body.empty() ? 0 : body.size() - 1;
    bool closed = false;
    if (!ranges.empty()) {
      from = ranges[0].first;
      // "bytes=0-" asks for the whole body and gets a plain 200, while "bytes=0-99" on 100 bytes
      // names its end and gets 206.
      closed = ranges[0].second != to || range.back() != '-';
      to = ranges[0].second;
    }
    const bool partial = from > 0 || closed;
    res.status = partial ? 206 : 200;
    if (partial) res.set_header("Content-Range", contentRange(from, to));
    if (fault == Fault::WrongRange) {
      res.status = 206;
      res.set_header("Content-Range", contentRange(0, body.size() - 1));
    }
    body = body.substr(from, to + 1 - from);
  }
  switch (fault) {
    case Fault::WrongRange:
      res.set_content(body, type);
      return;
    case Fault::Busy:
    case Fault::Throttled:
      res.status = fault == Fault::Busy ? 503 : 429;
      res.set_header("Retry-After", fault == Fault::Busy ? "7" : "3");
      return;
    case Fault::Short:
      // The answer ends normally at half length, though a Content-Range set above still names the
      // full range.
      res.set_content(body.substr(0, body.size() / 2), type);
      return;
    case Fault::Trickle:
      res.set_content_provider(body.size(), type,
                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 const size_t n = std::min<size_t>(200, body.size() - offset);
                                 // The time is noted just before the last piece is written. A
                                 // 1000-byte body goes out in five pieces, about 100 ms in total.
                                 if (offset + n == body.size()) {
                                   std::lock_guard lock(mu_);
                                   trickleEnded_ = std::chrono::steady_clock::now();
                                 }
                                 return sink.write(body.data() + offset, n);
                               });
      return;
    case Fault::None:
    case Fault::IgnoreRange:
    case Fault::FirstRangeOnly:
    case Fault::BadParts:
      res.set_content(body, type);
      return;
    case Fault::NotFound:
      res.status = 404;
      return;
    case Fault::ServerError:
      res.status = 500;
      return;
    case Fault::WrongBytes:
      res.set_content(body, type);
      return;
    case Fault::CutMidway:
    case Fault::Silent:
    case Fault::Stall: {
      const bool stall = fault != Fault::CutMidway;
      const size_t first = fault == Fault::Silent ? 0 : body.size() / 2;
      // The full length is announced, then half the body is sent, or nothing for Silent. CutMidway
      // ends the transfer there, while the other two hold the connection open until the destructor
      // or 60 seconds; the wait releases mu_ meanwhile.
      res.set_content_provider(
          body.size(), type,
          [this, body, stall, first](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0 && first > 0) sink.write(body.data(), first);
            if (!stall) return false;
            std::unique_lock lock(mu_);
            stopCv_.wait_for(lock, std::chrono::seconds(60), [&] { return stopping_; });
            return false;
          });
      return;
    }
    case Fault::Endless:
      // Chunked sending announces no length, so the real body can be followed by filler until the
      // client leaves, the fake stops or 1 GiB is reached.
      res.set_chunked_content_provider(type, [this, body](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(body.data(), body.size());
        const std::string junk(64 * 1024, 'j');
        {
          std::lock_guard lock(mu_);
          if (stopping_) return false;
        }
        return offset < (size_t{1} << 30) && sink.write(junk.data(), junk.size());
      });
      return;
  }
}

// Stores each file's content in dist and lists it under the resulting hash. Two paths with equal
// content share one blob, yet both count towards TotalSize.
manifest::Manifest MakeRelease(FakeDist& dist, const std::string& version,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  manifest::Manifest m;
  m.SchemaVersion = 1;
  m.Version = version;
  m.Install.BlobBase = dist.blobBase();
  for (const auto& [path, content] : files) {
    m.Install.Files.push_back({path, static_cast<int64_t>(content.size()),
                               Sha256Digest::FromHex(dist.add(content)).value()});
    m.Install.TotalSize += static_cast<int64_t>(content.size());
  }
  return m;
}

}  // namespace tl::test
