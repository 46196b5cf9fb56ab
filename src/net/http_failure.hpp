// Why an exchange failed, in terms a player can act on (a certificate out of date usually means
// the PC's clock is wrong; a 5xx is the server's trouble, not the player's connection), whether
// another attempt may help, and how long to wait before it.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tl {

struct HttpResponseHead;

// Carried as the payload of the transport errors HttpClient::Get returns and of StatusError;
// find it anywhere in a chain with As<HttpFailure>(err).
struct HttpFailure {
  enum class Kind {
    Network,           // no usable answer: refused, reset, timed out, stalled, name not found
    Other,             // the request could not be made at all (a malformed address, ...)
    CertExpired,       // the server's certificate is out of date, or the PC's clock is wrong
    CertNotYetValid,   // the same, the other way round
    CertUntrusted,     // issued by an authority this system does not trust
    CertWrongHost,     // made out for another name than the one asked for
    InsecureRedirect,  // an https address sent the request on to plain http
    Status,            // the server answered with a status the caller refused
  };
  Kind Cause = Kind::Network;
  int Status = 0;  // Kind::Status
  // What the server asked for in Retry-After (Kind::Status), when it said.
  std::optional<std::chrono::seconds> RetryAfter;
};

// The kind of a libcurl failure: its CURLcode, the TLS library's verification result
// (CURLINFO_SSL_VERIFYRESULT, 0 when unknown) and the text of its error buffer.
HttpFailure::Kind ClassifyTransport(int curlCode, long verifyResult, std::string_view errorText);

// "<url> answered <status>", carrying the status and the server's Retry-After.
Error StatusError(std::string_view url, const HttpResponseHead& head);

// Retry-After as seconds from now: a number of seconds or an HTTP date (a date past is 0).
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// Whether another attempt may succeed: a network failure, or a status that says "later" (408,
// 425, 429 and the 5xx ones other than 501, 505 and 511). Certificates, refused redirects,
// cancellation and the caller's own refusals are not.
bool Transient(const Error& err);

// d plus a random part of up to half of it, so that many launchers that failed at the same
// moment do not come back at the same moment either.
std::chrono::milliseconds Spread(std::chrono::milliseconds d);

}  // namespace tl
