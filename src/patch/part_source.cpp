#include "patch/part_source.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "base/quote.hpp"
#include "net/http_failure.hpp"
#include "net/retry.hpp"

namespace tl::patch {

namespace {

// The first byte of "bytes <first>-<last>/<length>"; none when the value is not of that form.
std::optional<int64_t> rangeStart(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  int64_t first = -1;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
  if (ec != std::errc() || end == v.data() + v.size() || *end != '-' || first < 0) {
    return std::nullopt;
  }
  return first;
}

}  // namespace

Error statusFailure(std::string_view what, const HttpResponseHead& head) {
  HttpFailure failure{.Cause = HttpFailure::Kind::Status, .Status = head.Status};
  if (auto wait = RetryAfterOf(head)) {
    failure.RetryAfter = std::chrono::ceil<std::chrono::seconds>(*wait);
  }
  return Error::WithPayload(fmt::format("{}: server answered {}", what, head.StatusText), failure);
}

Error sentTooMuch(const manifest::File& f) {
  return Errorf("{}: the server sent more than the file's {} bytes", f.Path, f.Size);
}

Error endedEarly(const manifest::File& f, int64_t held) {
  return Errorf("{}: the server's answer ended after {} of {} bytes", f.Path, held, f.Size);
}

Status judgeBlobHead(const manifest::File& f, const HttpResponseHead& head, int64_t from) {
  if (head.Status == 200) return {};
  if (head.Status == 206) {
    const auto range = head.Header("Content-Range");
    const auto first = range ? rangeStart(*range) : std::nullopt;
    if (first == from) return {};
    // Some servers leave the header out of an answer from the start.
    if (!range && from == 0) return {};
    return Fail(Errorf("{}: the server sent bytes from {} where {} were asked for", f.Path,
                       first ? fmt::to_string(*first) : Quote(range.value_or("")), from));
  }
  return Fail(statusFailure(f.Path, head));
}

Status blobSource::fill(std::stop_token stop, const manifest::File& f, partSink& sink) {
  const int64_t from = sink.held();
  HttpRequest req{manifest_.BlobURL(f), {}};
  if (from > 0) req.Headers.emplace_back("Range", fmt::format("bytes={}-", from));
  auto onHead = [&](const HttpResponseHead& head) -> Status {
    if (auto st = judgeBlobHead(f, head, from); !st) return st;
    if (head.Status == 200 && from > 0) sink.restart();
    return sink.begin();
  };
  auto onBody = [&](std::span<const char> piece) { return sink.put(piece); };
  auto res = http_.Get(req, stop, onHead, onBody);
  if (!res) return Fail(res.error());
  return {};
}

}  // namespace tl::patch
