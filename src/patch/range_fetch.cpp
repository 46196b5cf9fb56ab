/*
 * Plans, sends and checks the range requests of one fetch at a time. fetch groups the ranges still
 * missing into runs, request sends one group and works out from the answer's head where its bytes
 * lie, and deliver cuts the gaps out again before the sink sees them. They share next_, which
 * deliver moves forward and fetch plans from, so a change to one range a request goes on from the
 * first unfinished range. several_ outlives a fetch: once cleared, it stays so for the fetcher's
 * later calls.
 */
#include "patch/range_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/quote.hpp"
#include "patch/log.hpp"
#include "patch/part_source.hpp"

namespace tl::patch {

namespace {

// Ends a request whose answer shows that the server takes one range a request.
const Error ErrOneAtATime = Error::Sentinel("the server answers one range a request");

}  // namespace

Error refusedDelta(std::string text) {
  return Error::WithPayload(std::move(text), deltaRefused{});
}

Status rangeFetcher::fetch(std::stop_token stop, std::span<const ByteRange> ranges,
                           const Sink& sink) {
  ranges_ = ranges;
  next_ = 0;
  while (next_ < ranges_.size()) {
    std::vector<run> runs;
    size_t chars = 6;  // "bytes="
    const int64_t gap = several_ ? kJoinPartGapBytes : kJoinGapBytes;
    for (size_t i = next_; i < ranges_.size();) {
      run r{ranges_[i], i + 1};
      // Ranges 0-99 and 300-399 lie 200 bytes apart, which is under 256, so they are asked for as
      // 0-399 in either mode.
      while (r.Next < ranges_.size() && ranges_[r.Next].First - r.Range.Last - 1 < gap) {
        r.Range.Last = ranges_[r.Next].Last;
        ++r.Next;
      }
      const size_t text = fmt::formatted_size("{}-{},", r.Range.First, r.Range.Last);
      // The first run is taken whatever its length, so a request is never empty. The limit counts
      // a comma after every run, one more than the value needs.
      if (!runs.empty() && (!several_ || runs.size() == kMaxRangesPerRequest ||
                            chars + text > kMaxRangeValueBytes)) {
        break;
      }
      runs.push_back(r);
      chars += text;
      i = r.Next;
    }
    bool switched = false;
    if (auto st = request(stop, runs, sink, switched); !st) return st;
    if (switched) {
      several_ = false;
      continue;
    }
    // Without this check the loop would send the same request again.
    if (next_ < runs.back().Next) {
      return Fail(Errorf("{}: the server's answer ended before the ranges asked for", what_));
    }
  }
  return {};
}

Status rangeFetcher::request(std::stop_token stop, std::span<const run> runs, const Sink& sink,
                             bool& switched) {
  std::vector<ByteRange> asked;
  asked.reserve(runs.size());
  for (const run& r : runs) asked.push_back(r.Range);
  const HttpRequest req{url_, {{"Range", RangeValue(asked)}}};
  std::optional<ByteRangesReader> parts;
  size_t part = SIZE_MAX;
  int64_t at = 0, end = 0;  // of the part or the one range being received
  bool firstOnly = false;
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    const bool several = asked.size() > 1;
    if (head.Status == 206) {
      if (auto type = head.Header("Content-Type")) {
        if (auto boundary = ByteRangesBoundary(*type)) {
          parts.emplace(std::move(*boundary), asked, total_);
          return {};
        }
      }
      const auto range = head.Header("Content-Range");
      // Only the first of several ranges came back: its body is still used, and the change to
      // single ranges waits until it has arrived whole.
      if (range == ContentRangeValue(asked.front(), total_)) {
        at = asked.front().First;
        end = asked.front().Last + 1;
        firstOnly = several;
        return {};
      }
      if (several) return Fail(ErrOneAtATime);
      return Fail(refusedDelta(fmt::format("{}: the server answered the range {}-{} with {}", what_,
                                           asked.front().First, asked.front().Last,
                                           Quote(range.value_or("")))));
    }
    if (head.Status == 200) {
      if (several) return Fail(ErrOneAtATime);
      return Fail(refusedDelta(fmt::format("{}: the server ignores ranges", what_)));
    }
    return Fail(statusFailure(what_, head));
  };
  // Feed returns the sink's errors as well as its own. Keeping the sink's apart lets a failed sink
  // end the fetch, while wrong framing only changes how ranges are asked for.
  std::optional<Error> sinkFailed;
  auto onBody = [&](std::span<const char> piece) -> Status {
    if (!parts) {
      if (std::ssize(piece) > end - at) {
        return Fail(refusedDelta(fmt::format("{}: the server sent more than the range {}-{}", what_,
                                             asked.front().First, asked.front().Last)));
      }
      const int64_t from = at;
      at += std::ssize(piece);
      return deliver(from, piece, sink);
    }
    auto st = parts->Feed(piece, [&](size_t p, std::span<const char> bytes) -> Status {
      // Each part starts at its own range's first byte; the initial SIZE_MAX matches no part, so
      // the first one sets at too.
      if (p != part) {
        part = p;
        at = asked[p].First;
      }
      const int64_t from = at;
      at += std::ssize(bytes);
      auto delivered = deliver(from, bytes, sink);
      if (!delivered) sinkFailed = delivered.error();
      return delivered;
    });
    if (!st && !sinkFailed) {
      patchLog().Printf("download: {}: {}; asking for one range a request from here on", what_,
                        st.error());
      return Fail(ErrOneAtATime);
    }
    return st;
  };
  ++requests_;
  auto res = http_.Get(req, stop, onHead, onBody);
  if (!res) {
    // Not a failure for the caller: ranges already passed on whole stay counted in next_, and
    // fetch asks for the rest.
    if (Is(res.error(), ErrOneAtATime)) {
      switched = true;
      return {};
    }
    return Fail(res.error());
  }
  if (parts && !parts->done()) {
    return Fail(Errorf("{}: the server's answer ended after {} of its {} parts", what_,
                       parts->partsDone(), asked.size()));
  }
  // A body may end early without a transport error: of 0-99 with 60 bytes received, at is 60 and
  // end 100.
  if (!parts && at != end) {
    return Fail(Errorf("{}: the server's answer ended after {} of the {} B asked for", what_,
                       at - asked.front().First, asked.front().size()));
  }
  switched = firstOnly;
  return {};
}

// For ranges 0-99 and 300-399, a piece of 300 bytes at offset 80 gives the sink 80-99, skips the
// 200 bytes of the gap and gives it 300-379. next_ moves only past a range's last byte, so the
// second range stays current for the following piece.
Status rangeFetcher::deliver(int64_t offset, std::span<const char> bytes, const Sink& sink) {
  while (!bytes.empty() && next_ < ranges_.size()) {
    const ByteRange& r = ranges_[next_];
    if (offset < r.First) {
      const auto skip = static_cast<size_t>(std::min<int64_t>(r.First - offset, std::ssize(bytes)));
      offset += static_cast<int64_t>(skip);
      bytes = bytes.subspan(skip);
      continue;
    }
    const auto n = static_cast<size_t>(std::min<int64_t>(r.Last + 1 - offset, std::ssize(bytes)));
    if (auto st = sink(offset, bytes.first(n)); !st) return st;
    offset += static_cast<int64_t>(n);
    bytes = bytes.subspan(n);
    if (offset > r.Last) ++next_;
  }
  return {};
}

}  // namespace tl::patch
