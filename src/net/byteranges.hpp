// Several ranges of one resource in one request: the "Range" value that asks for them and the
// reader of the multipart/byteranges answer that brings them. A server may answer otherwise (one
// range, the whole resource), and one that answers with parts may frame them wrongly; the reader
// accepts only the ranges asked for, whole and in order, and refuses every other form with a text
// of its own, so that the caller can ask again one range at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tl {

// The bytes First..Last of a resource, both included.
struct ByteRange {
  int64_t First = 0;
  int64_t Last = 0;
  int64_t size() const { return Last - First + 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// "bytes=a-b,c-d,...".
std::string RangeValue(std::span<const ByteRange> ranges);
// The "Content-Range" value of a part or a single-range answer: "bytes a-b/total".
std::string ContentRangeValue(const ByteRange& r, int64_t total);

// The range and the resource's length of a "bytes a-b/total" value; none for any other form.
struct ContentRange {
  ByteRange Range;
  int64_t Total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

// The boundary a "multipart/byteranges; boundary=..." Content-Type names; none for any other type
// or a boundary outside the 1 to 70 characters multipart allows.
std::optional<std::string> ByteRangesBoundary(std::string_view contentType);

// Reads one multipart/byteranges body, fed in pieces of any size. Holds at most a part's framing
// (kMaxFramingBytes) besides its fields. One per answer; not thread-safe.
class ByteRangesReader {
 public:
  // Receives the bytes of part `part` (an index into the ranges asked for) in order.
  using Sink = std::function<Status(size_t part, std::span<const char> bytes)>;
  static constexpr size_t kMaxFramingBytes = 1024;

  ByteRangesReader(std::string boundary, std::vector<ByteRange> ranges, int64_t total);

  // A malformed body is refused: "the parts of the answer: <what>". An error of sink ends the
  // reading and is returned.
  [[nodiscard]] Status Feed(std::span<const char> bytes, const Sink& sink);
  // Every part arrived and the closing delimiter after them.
  bool done() const { return state_ == state::End; }
  // The parts that arrived whole.
  size_t partsDone() const { return part_; }

 private:
  enum class state { Delimiter, DelimiterEnd, Headers, Data, End };
  Status framing(char c);

  const std::string boundary_;
  const std::vector<ByteRange> ranges_;
  const int64_t total_;
  state state_ = state::Delimiter;
  std::string pending_;  // framing read so far
  size_t part_ = 0;
  int64_t left_ = 0;  // of the part's data
};

}  // namespace tl
