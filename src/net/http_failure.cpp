/*
 * Sorts a failed exchange into a cause and judges from it whether and when to try again.
 * ClassifyTransport covers exchanges that broke below HTTP, StatusError those a server answered;
 * the payload StatusError attaches to its error is what Transient later looks up. ParseRetryAfter
 * supplies the wait stored in that payload, and Spread lengthens a pause at random. The only state
 * kept between calls is Spread's generator, one per thread.
 */
#include "net/http_failure.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <random>
#include <string>

#include "base/strings.hpp"
#include "net/http.hpp"

namespace tl {
namespace {

bool contains(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualFold(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

// OpenSSL's verification results (X509_V_ERR_*), as libcurl reports them.
constexpr long kNotYetValid = 9, kExpired = 10, kBadNotBefore = 13, kBadNotAfter = 14;
// An issuer that cannot be found (2, 20), a self-signed certificate (18, 19) or a leaf whose
// signature cannot be checked (21).
constexpr std::array<long, 5> kUntrusted = {2, 18, 19, 20, 21};
constexpr long kHostMismatch = 62;

}  // namespace

// Evidence is tried from exact to vague: verifyResult whatever curlCode says, then the text, then
// curlCode alone. A result of 0, or one not listed here, falls through to the next.
HttpFailure::Kind ClassifyTransport(int curlCode, long verifyResult, std::string_view text) {
  using K = HttpFailure::Kind;
  // The verification result names the cause exactly where the TLS library reports one (OpenSSL);
  // Schannel reports none, so its texts are read as well.
  if (verifyResult == kNotYetValid || verifyResult == kBadNotBefore) return K::CertNotYetValid;
  if (verifyResult == kExpired || verifyResult == kBadNotAfter) return K::CertExpired;
  if (verifyResult == kHostMismatch) return K::CertWrongHost;
  for (long u : kUntrusted) {
    if (verifyResult == u) return K::CertUntrusted;
  }
  const bool tls = curlCode == CURLE_PEER_FAILED_VERIFICATION ||
                   curlCode == CURLE_SSL_CONNECT_ERROR || curlCode == CURLE_SSL_CERTPROBLEM;
  // Only these codes have their text searched, so a phrase in some other failure's message cannot
  // turn it into a certificate problem.
  if (tls) {
    if (containsAny(text, {"not yet valid"})) return K::CertNotYetValid;
    // Schannel names no direction: a certificate outside its dates is taken as expired.
    if (containsAny(text, {"has expired", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED",
                           "CERT_TRUST_IS_NOT_TIME_VALID"})) {
      return K::CertExpired;
    }
    if (containsAny(text, {"does not match target host", "no alternative certificate subject",
                           "SEC_E_WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH",
                           "name verification failed", "failed to match connection hostname"})) {
      return K::CertWrongHost;
    }
    if (containsAny(text, {"local issuer", "self-signed", "self signed", "unable to get issuer",
                           "SEC_E_UNTRUSTED_ROOT", "CERT_E_UNTRUSTEDROOT", "CERT_E_CHAINING",
                           "CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_TRUST_IS_PARTIAL_CHAIN"})) {
      return K::CertUntrusted;
    }
    // Some other refusal of the certificate is no hiccup either; a handshake cut off is.
    return curlCode == CURLE_SSL_CONNECT_ERROR ? K::Network : K::Other;
  }
  // Failures to reach the server or to get a whole answer from it become Network, which Transient
  // accepts; a code not listed, such as CURLE_URL_MALFORMAT, becomes Other, which it rejects.
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
      return K::Network;
    default:
      return K::Other;
  }
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = TrimSpace(value);
  if (value.empty()) return std::nullopt;
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
  // The number must fill the whole value: "120" gives 120 seconds, while "120 s" or a number too
  // large for int64_t goes on to the date parser.
  if (ec == std::errc() && end == value.data() + value.size()) {
    if (secs < 0) return std::nullopt;
    return std::chrono::seconds(secs);
  }
  // curl_getdate needs a terminated string, which a string_view does not promise.
  const std::string date(value);
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  const auto left = std::chrono::system_clock::from_time_t(at) - now;
  // Rounded up so that the wait does not end before the date: 1.2 seconds ahead gives 2.
  return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(left));
}

Error StatusError(std::string_view url, const HttpResponseHead& head) {
  HttpFailure f{.Cause = HttpFailure::Kind::Status, .Status = head.Status};
  if (auto ra = head.Header("Retry-After")) {
    f.RetryAfter = ParseRetryAfter(*ra, std::chrono::system_clock::now());
  }
  return Error::WithPayload(fmt::format("{} answered {}", url, head.StatusText), f);
}

bool Transient(const Error& err) {
  const auto* f = As<HttpFailure>(err);
  // Without an HttpFailure in the chain the cause is unknown, and no further attempt is advised.
  if (!f) return false;
  switch (f->Cause) {
    case HttpFailure::Kind::Network:
      return true;
    case HttpFailure::Kind::Status:
      return f->Status == 408 || f->Status == 425 || f->Status == 429 ||
             (f->Status >= 500 && f->Status <= 599 && f->Status != 501 && f->Status != 505 &&
              f->Status != 511);
    default:
      return false;
  }
}

std::chrono::milliseconds Spread(std::chrono::milliseconds d) {
  // Half of 1 rounds down to 0, so there is nothing to add, and a negative d could give the
  // distribution an upper bound below its lower one. A d of 1000 ms comes back as 1000 to 1500,
  // both ends included.
  if (d.count() <= 1) return d;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> extra(0, d.count() / 2);
  return d + std::chrono::milliseconds(extra(rng));
}

}  // namespace tl
