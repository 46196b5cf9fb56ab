// The framing around each part is read a byte at a time into a bounded buffer: it is a hundred
// bytes or so per part, while a part's data, whose length its Content-Range gives, goes to the
// sink in the pieces it arrived in.
#include "net/byteranges.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/strings.hpp"

namespace tl {

namespace {

Error malformed(std::string_view what) {
  return Errorf("the parts of the answer: {}", what);
}

}  // namespace

// Writes the ranges with both ends inclusive and in the order given: 0 to 99 and 200 to 299 become
// "bytes=0-99,200-299". An empty span leaves the bare "bytes=".
std::string RangeValue(std::span<const ByteRange> ranges) {
  std::string out = "bytes=";
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ',';
    out += fmt::format("{}-{}", ranges[i].First, ranges[i].Last);
  }
  return out;
}

// The reader compares a part's header with this text character for character, so a change of form
// here changes which answers it accepts.
std::string ContentRangeValue(const ByteRange& r, int64_t total) {
  return fmt::format("bytes {}-{}/{}", r.First, r.Last, total);
}

// Takes a single known range with a known total; a "*" in place of either is refused, as are
// trailing characters and numbers too large for int64_t.
std::optional<ContentRange> ParseContentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  ContentRange out;
  const char* p = v.data();
  const char* end = v.data() + v.size();
  // Each call moves p past its number and the separator after it, so the three calls must run in
  // the order of the text. A next of '\0' asks for the end of the text instead.
  auto number = [&](int64_t& n, char next) {
    const auto r = std::from_chars(p, end, n);
    if (r.ec != std::errc() || n < 0) return false;
    p = r.ptr;
    if (next == '\0') return p == end;
    if (p == end || *p != next) return false;
    ++p;
    return true;
  };
  // The ends are inclusive, so Last must stay below Total: "bytes 0-99/100" passes and "bytes
  // 0-100/100" does not.
  if (!number(out.Range.First, '-') || !number(out.Range.Last, '/') || !number(out.Total, '\0') ||
      out.Range.Last < out.Range.First || out.Range.Last >= out.Total) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> ByteRangesBoundary(std::string_view contentType) {
  const size_t semi = contentType.find(';');
  if (semi == std::string_view::npos ||
      !EqualFold(TrimSpace(contentType.substr(0, semi)), "multipart/byteranges")) {
    return std::nullopt;
  }
  std::string_view rest = contentType.substr(semi + 1);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view param = TrimSpace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !EqualFold(TrimSpace(param.substr(0, eq)), "boundary")) {
      continue;
    }
    std::string_view b = TrimSpace(param.substr(eq + 1));
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    // The first boundary parameter decides: when it is empty or over the 70 characters MIME
    // allows, later ones are not tried.
    if (b.empty() || b.size() > 70) return std::nullopt;
    return std::string(b);
  }
  return std::nullopt;
}

ByteRangesReader::ByteRangesReader(std::string boundary, std::vector<ByteRange> ranges,
                                   int64_t total)
    : boundary_(std::move(boundary)), ranges_(std::move(ranges)), total_(total) {}

// Input may be cut anywhere, since the state, the unfinished framing and the bytes left in a part
// carry over between calls. Success means only that nothing was wrong so far, not that the closing
// delimiter has come.
Status ByteRangesReader::Feed(std::span<const char> bytes, const Sink& sink) {
  while (!bytes.empty()) {
    if (state_ == state::Data) {
      // With 10 bytes left in the part and 25 at hand, the sink gets 10 and the other 15 go on to
      // the framing.
      const size_t n = static_cast<size_t>(std::min<int64_t>(left_, std::ssize(bytes)));
      if (auto st = sink(part_, bytes.first(n)); !st) return st;
      bytes = bytes.subspan(n);
      left_ -= static_cast<int64_t>(n);
      if (left_ == 0) {
        // From here part_ counts the finished parts, which the delimiter checks rely on.
        ++part_;
        state_ = state::Delimiter;
      }
      continue;
    }
    if (state_ == state::End) {
      // What follows the closing delimiter is the epilogue, which carries nothing; a server that
      // goes on sending is not waited for.
      pending_.append(bytes.data(), bytes.size());
      if (pending_.size() > kMaxFramingBytes) return Fail(malformed("it goes on after its end"));
      return {};
    }
    if (auto st = framing(bytes.front()); !st) return st;
    bytes = bytes.subspan(1);
  }
  return {};
}

// pending_ is emptied at every change of state, so the size limit holds for each piece of framing
// separately.
Status ByteRangesReader::framing(char c) {
  pending_.push_back(c);
  if (pending_.size() > kMaxFramingBytes) {
    return Fail(malformed(fmt::format("more than {} B between two parts", kMaxFramingBytes)));
  }
  const std::string_view p = pending_;
  switch (state_) {
    case state::Delimiter: {
      // The first delimiter may open the body; every later one follows its part's data on a line
      // of its own.
      const std::string delimiter = "\r\n--" + boundary_;
      const std::string_view bare = std::string_view(delimiter).substr(2);
      // For a boundary "b", the first part may start with "--b" or "\r\n--b", later ones with
      // "\r\n--b" only. Text ahead of the first delimiter is refused.
      const bool match = p == delimiter || (part_ == 0 && p == bare);
      const bool prefix = delimiter.starts_with(p) || (part_ == 0 && bare.starts_with(p));
      if (match) {
        pending_.clear();
        state_ = state::DelimiterEnd;
      } else if (!prefix) {
        return Fail(malformed(fmt::format("no delimiter before part {}", part_)));
      }
      return {};
    }
    case state::DelimiterEnd:
      if (p.size() < 2) return {};
      if (p == "--") {
        if (part_ != ranges_.size()) {
          return Fail(malformed(fmt::format("they end after {} of {}", part_, ranges_.size())));
        }
        pending_.clear();
        state_ = state::End;
        return {};
      }
      if (p != "\r\n") return Fail(malformed("a delimiter followed by other text"));
      // Checked before the headers are read, which keeps ranges_[part_] in bounds there.
      if (part_ == ranges_.size()) {
        return Fail(malformed(fmt::format("more than the {} asked for", ranges_.size())));
      }
      pending_.clear();
      state_ = state::Headers;
      return {};
    case state::Headers: {
      // The delimiter's own line end is already consumed, so a lone "\r\n" is an empty header
      // block; it then fails for want of a range.
      if (p != "\r\n" && !p.ends_with("\r\n\r\n")) return {};
      std::optional<std::string_view> range;
      for (std::string_view rest = p; !rest.empty();) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            EqualFold(TrimSpace(line.substr(0, colon)), "Content-Range")) {
          range = TrimSpace(line.substr(colon + 1));
        }
      }
      const std::string want = ContentRangeValue(ranges_[part_], total_);
      // An absent range also compares unequal. Parts must therefore come in the order asked for,
      // neither merged nor split.
      if (range != want) {
        return Fail(malformed(fmt::format("part {} is {} where {} was asked for", part_,
                                          range ? fmt::format("\"{}\"", *range) : "without a range",
                                          want)));
      }
      // p and range point into pending_, so it is cleared only once both are done with.
      pending_.clear();
      left_ = ranges_[part_].size();
      state_ = state::Data;
      return {};
    }
    // Feed handles these two states itself and does not call here in them.
    case state::Data:
    case state::End:
      break;
  }
  return {};
}

}  // namespace tl
