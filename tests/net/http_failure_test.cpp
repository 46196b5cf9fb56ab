/*
 * Checks how failed requests are sorted into kinds and which of them are worth repeating. The
 * first two tests call the classifying and parsing functions directly with fixed inputs, so they
 * need no network and can cover the messages of several TLS libraries on one system. The last
 * sends a real request to a closed port, to show that a failure inside HttpClient comes out with
 * the same kind attached to its error.
 */
#include "net/http_failure.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/loopback_server.hpp"

namespace tl {
namespace {

using K = HttpFailure::Kind;

TEST(HttpFailureTest, TransportFailuresAreNamedByCause) {
  struct Case {
    int code;
    long verify;
    const char* text;
    K want;
  };
  // The curl code alone does not decide: CURLE_SSL_CONNECT_ERROR is CertUntrusted with
  // SEC_E_UNTRUSTED_ROOT in its text, but Network when the connection was reset. With a
  // verification result of 0 the text has to tell the cause, so a change to the matched words can
  // move a case to another kind.
  const Case cases[] = {
      // OpenSSL's verification results decide where there is one.
      {CURLE_PEER_FAILED_VERIFICATION, 10, "SSL certificate problem: certificate has expired",
       K::CertExpired},
      {CURLE_PEER_FAILED_VERIFICATION, 9, "SSL certificate problem: certificate is not yet valid",
       K::CertNotYetValid},
      {CURLE_PEER_FAILED_VERIFICATION, 20,
       "SSL certificate problem: unable to get local issuer certificate", K::CertUntrusted},
      {CURLE_PEER_FAILED_VERIFICATION, 18, "SSL certificate problem: self-signed certificate",
       K::CertUntrusted},
      // libcurl checks the name itself and leaves the result at 0.
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'",
       K::CertWrongHost},
      // Schannel gives only texts.
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "schannel: SEC_E_CERT_EXPIRED (0x80090328) - The received certificate has expired.",
       K::CertExpired},
      {CURLE_SSL_CONNECT_ERROR, 0,
       "schannel: next InitializeSecurityContext failed: SEC_E_UNTRUSTED_ROOT (0x80090325)",
       K::CertUntrusted},
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "schannel: CertGetCertificateChain trust error CERT_E_CN_NO_MATCH", K::CertWrongHost},
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_NOT_TIME_VALID",
       K::CertExpired},
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
       K::CertUntrusted},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "schannel: server certificate name verification failed",
       K::CertWrongHost},
      {CURLE_PEER_FAILED_VERIFICATION, 0,
       "schannel: CertGetNameString() failed to match connection hostname (cdn.example) against "
       "server certificate names",
       K::CertWrongHost},
      // A handshake cut off is a hiccup; the same words outside TLS mean nothing.
      {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL SSL_connect: Connection reset by peer", K::Network},
      {CURLE_RECV_ERROR, 0, "Recv failure: Connection reset by peer", K::Network},
      {CURLE_COULDNT_CONNECT, 0, "Failed to connect to 127.0.0.1 port 9: Connection refused",
       K::Network},
      {CURLE_URL_MALFORMAT, 0, "URL using bad/illegal format or missing URL", K::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ClassifyTransport(c.code, c.verify, c.text), c.want);
  }
}

TEST(HttpFailureTest, RetryAfterAndWhatIsWorthAnotherAttempt) {
  // The current time is passed in, so dates give exact waits: 00:01:30 is 90 seconds ahead, while
  // 23:00 the evening before lies an hour back and gives 0, not a negative wait.
  const auto now = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01 00:00:00 UTC
  EXPECT_EQ(ParseRetryAfter("120", now), std::optional(std::chrono::seconds(120)));
  EXPECT_EQ(ParseRetryAfter(" 0 ", now), std::optional(std::chrono::seconds(0)));
  EXPECT_EQ(ParseRetryAfter("Thu, 01 Jan 2026 00:01:30 GMT", now),
            std::optional(std::chrono::seconds(90)));
  EXPECT_EQ(ParseRetryAfter("Wed, 31 Dec 2025 23:00:00 GMT", now),
            std::optional(std::chrono::seconds(0)));
  EXPECT_EQ(ParseRetryAfter("soon", now), std::nullopt);
  EXPECT_EQ(ParseRetryAfter("-5", now), std::nullopt);

  for (int status : {408, 429, 500, 502, 503, 504}) {
    HttpResponseHead h{.Status = status, .StatusText = std::to_string(status)};
    EXPECT_TRUE(Transient(StatusError("u", h))) << status;
  }
  // Being a 5xx status is not enough: 501, 505 and 511 would get the same answer again, unlike the
  // passing troubles above.
  for (int status : {301, 403, 404, 501, 505, 511}) {
    HttpResponseHead h{.Status = status, .StatusText = std::to_string(status)};
    EXPECT_FALSE(Transient(StatusError("u", h))) << status;
  }
  // StatusText holds the number and the phrase together, so the message takes both from it. The
  // header name is in lower case here and must still be found.
  HttpResponseHead busy{
      .Status = 503, .StatusText = "503 Service Unavailable", .Headers = {{"retry-after", "30"}}};
  const Error e = StatusError("https://x/m.json", busy);
  EXPECT_EQ(e.message(), "https://x/m.json answered 503 Service Unavailable");
  EXPECT_EQ(As<HttpFailure>(e)->RetryAfter, std::optional(std::chrono::seconds(30)));
  // An error that did not come from a failed exchange is not repeated, nor is a cancelled request,
  // which would otherwise start again after being stopped.
  EXPECT_FALSE(Transient(Error("a handler's own refusal")));
  EXPECT_FALSE(Transient(ErrRequestCancelled));

  // The wait may grow by up to half, from 1000 ms to 1500 ms, but must not shrink. One result
  // could fall inside these bounds by luck, hence the 50 rounds.
  for (int i = 0; i < 50; ++i) {
    const auto d = Spread(std::chrono::milliseconds(1000));
    EXPECT_GE(d.count(), 1000);
    EXPECT_LE(d.count(), 1500);
  }
}

TEST(HttpFailureTest, TheClientSaysWhatLibcurlSaw) {
  // The probe server is started only to learn a port that was free. It is gone at the end of the
  // block, so the request below finds nobody listening and the connection is refused.
  int port = 0;
  {
    test::LoopbackServer probe;
    probe.start();
    port = probe.port;
  }
  HttpClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/m.json";
  auto got = client.GetAll({url}, {}, 100);
  ASSERT_FALSE(got);
  // The error buffer names the port, which the code's own text does not.
  EXPECT_TRUE(got.error().message().starts_with("Get \"" + url + "\": Failed to connect to "))
      << got.error().message();
  EXPECT_NE(got.error().message().find(std::to_string(port)), std::string::npos);
  // The kind travels inside the error, so callers can ask for it without reading the message; the
  // pointer is null when there is none.
  ASSERT_NE(As<HttpFailure>(got.error()), nullptr);
  EXPECT_EQ(As<HttpFailure>(got.error())->Cause, K::Network);
}

}  // namespace
}  // namespace tl
