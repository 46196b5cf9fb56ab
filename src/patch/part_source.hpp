// Where the bytes of a part file come from. Today that is the whole blob from the distribution
// server, resumed with a range request; a source of another kind (a local seed plus ranges of
// the blob) fills the same sink.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "net/http.hpp"

namespace tl::patch {

// Receives one file's bytes, in order, from the count it holds on. Used by one thread at a time.
class partSink {
 public:
  virtual ~partSink() = default;
  // Bytes the part file holds; the source continues from there.
  virtual int64_t held() const = 0;
  // The source cannot continue at the held count and sends the file from byte 0 instead: what
  // is held is given up.
  virtual void restart() = 0;
  // Called once, before the first bytes: the part file is opened to receive them.
  [[nodiscard]] virtual Status begin() = 0;
  [[nodiscard]] virtual Status put(std::span<const char> bytes) = 0;
  // Of the bytes still to come, n will be copied from local copies (each with putCopied) rather
  // than fetched; told once, before the first of them.
  virtual void reusing(int64_t n) { static_cast<void>(n); }
  // The same as put for bytes that were copied from a local copy, not fetched.
  [[nodiscard]] virtual Status putCopied(std::span<const char> bytes) { return put(bytes); }
};

class partSource {
 public:
  virtual ~partSource() = default;
  // Delivers the file's bytes from sink.held() on until the source has no more (the caller
  // judges whether the file is whole) or fails. ErrRequestCancelled when stop ended it.
  [[nodiscard]] virtual Status fill(std::stop_token stop, const manifest::File& f,
                                    partSink& sink) = 0;
};

// The blob at its download address, asked for from the held count on.
class blobSource final : public partSource {
 public:
  blobSource(const manifest::Manifest& m, HttpClient& http) : manifest_(m), http_(http) {}
  [[nodiscard]] Status fill(std::stop_token stop, const manifest::File& f, partSink& sink) override;

 private:
  const manifest::Manifest& manifest_;
  HttpClient& http_;
};

// Judges a blob answer's head for a request from byte `from`: 200 (which starts at byte 0
// whatever was asked), or 206 whose Content-Range starts at `from`. A 206 starting elsewhere is
// the server's fault, never written where it does not belong. Any other status is "<path>: server
// answered <status>" carrying an HttpFailure, whose RetryAfter is a busy server's (503, 429) wait.
[[nodiscard]] Status judgeBlobHead(const manifest::File& f, const HttpResponseHead& head,
                                   int64_t from);

// "<what>: server answered <status>" carrying an HttpFailure, whose RetryAfter is a busy server's
// (503, 429) wait.
Error statusFailure(std::string_view what, const HttpResponseHead& head);

// "<path>: the server sent more than the file's <size> bytes": a body never outgrows its file,
// so that a faulty or hostile server cannot fill the disk or the memory.
Error sentTooMuch(const manifest::File& f);
// "<path>: the server's answer ended after <n> of <size> bytes": what came is kept for the next
// attempt to continue from.
Error endedEarly(const manifest::File& f, int64_t held);

}  // namespace tl::patch
