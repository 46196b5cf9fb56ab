// Byte ranges of one resource on the distribution server, in as few requests as the server
// allows: many ranges a request, answered as multipart/byteranges, for as long as the server
// answers so; one range a request, neighbours joined across short gaps, from the first answer
// that shows it does not (one range where several were asked for, the whole resource, or parts
// framed wrongly). Only the bytes asked for reach the sink, in order, whatever came between them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/byteranges.hpp"
#include "net/http.hpp"

namespace tl::patch {

// Carried by the error of a delta that went wrong in a way another try at it would repeat (a
// server that ignores ranges or answers the wrong range, a seed that cannot be read, a chunk
// that does not match its index): the file's next attempt fetches the whole blob.
struct deltaRefused {};

Error refusedDelta(std::string text);

// Ranges between which fewer bytes than these lie are fetched as one when each range costs a
// request of its own: a request costs more than the bytes it would spare.
inline constexpr int64_t kJoinGapBytes = 128 << 10;
// The same for the parts of one answer, where a part's framing costs some 100 bytes.
inline constexpr int64_t kJoinPartGapBytes = 256;
// Most ranges one request asks for, and the most characters of its Range value: below the header
// limits of common servers (8 KiB a line) and their caps on ranges a request (Apache's 200).
inline constexpr size_t kMaxRangesPerRequest = 128;
inline constexpr size_t kMaxRangeValueBytes = 4000;

// Used by one thread at a time.
class rangeFetcher {
 public:
  // Receives the bytes at offset of the resource; returning an error ends the fetch with it.
  using Sink = std::function<Status(int64_t offset, std::span<const char> bytes)>;

  // what names the resource in errors ("data/game.pck", "data/game.pck: its chunk index").
  rangeFetcher(HttpClient& http, std::string url, int64_t total, std::string what)
      : http_(http), url_(std::move(url)), total_(total), what_(std::move(what)) {}

  // ranges: in order, apart from each other. Errors: the server's status ("<what>: server
  // answered <status>", with an HttpFailure), a server whose answers to one range a request are
  // not that range (carrying deltaRefused), an answer that ended early, a transport failure, and
  // the sink's own.
  [[nodiscard]] Status fetch(std::stop_token stop, std::span<const ByteRange> ranges,
                             const Sink& sink);

  int64_t requests() const { return requests_; }
  // Whether the server still gets several ranges a request.
  bool severalAtOnce() const { return several_; }

 private:
  struct run {
    ByteRange Range;  // asked for: the ranges it joins and the gaps between them
    size_t Next = 0;  // the index of the first range after it
  };
  // One request for runs; sets switched when its answer shows that ranges must be asked for one
  // at a time from then on.
  Status request(std::stop_token stop, std::span<const run> runs, const Sink& sink, bool& switched);
  // Passes on the part of bytes, which lie at offset, that the ranges asked for hold.
  Status deliver(int64_t offset, std::span<const char> bytes, const Sink& sink);

  HttpClient& http_;
  const std::string url_;
  const int64_t total_;
  const std::string what_;
  std::span<const ByteRange> ranges_;
  size_t next_ = 0;  // the first range not yet passed on whole
  int64_t requests_ = 0;
  bool several_ = true;
};

}  // namespace tl::patch
