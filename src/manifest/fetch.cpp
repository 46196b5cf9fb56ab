#include "manifest/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/cancel.hpp"
#include "base/strings.hpp"
#include "net/http_failure.hpp"
#include "platform/fileio.hpp"
#include "platform/fsops.hpp"

namespace tl::manifest {

const Error ErrCaptivePortal = Error::Sentinel("the network asks to sign in");

HttpClientOptions ClientOptions() {
  return HttpClientOptions{.HeaderTimeout = kHeaderTimeout, .StallTimeout = kStallTimeout};
}

namespace {

constexpr int64_t kSignatureBytes = 64;

// A page of markup where JSON or 64 raw signature bytes belong: what a network that wants its
// user to sign in sends in place of every answer. A signature of the right length is never
// judged by its first byte, which may be anything.
bool looksLikeWebPage(std::string_view body) {
  if (static_cast<int64_t>(body.size()) == kSignatureBytes) return false;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  body = TrimSpace(body);
  return body.size() >= 2 && body[0] == '<' &&
         (body[1] == '!' || body[1] == '?' || (body[1] >= 'a' && body[1] <= 'z') ||
          (body[1] >= 'A' && body[1] <= 'Z'));
}

std::string seconds(std::chrono::milliseconds d) {
  return fmt::format("{:.1f} s", static_cast<double>(d.count()) / 1000.0);
}

void note(const FetchPolicy& p, std::string_view line) {
  if (p.Log) p.Log(line);
}

bool pause(const FetchPolicy& p, std::chrono::milliseconds d) {
  return p.Pause ? p.Pause(d, p.Stop) : SleepFor(d, p.Stop);
}

// FetchDocument until it succeeds, fails for good, or the policy's attempts are used up; the
// last attempt's error is the answer.
Result<std::string> fetchRetried(HttpClient& client, std::string_view url, const FetchPolicy& p) {
  const int attempts = std::max(1, p.Attempts);
  std::chrono::milliseconds next = p.FirstPause;
  for (int attempt = 1;; ++attempt) {
    auto got = FetchDocument(client, url, p);
    if (got) return got;
    const Error& err = got.error();
    if (attempt >= attempts || !Transient(err)) return got;
    std::chrono::milliseconds wait = next;
    if (const auto* f = As<HttpFailure>(err); f && f->RetryAfter) {
      if (*f->RetryAfter > p.LongestRetryAfter) {
        note(p, fmt::format("manifest: attempt {} of {} failed: {}; the server asks to wait {} s, "
                            "longer than a check waits",
                            attempt, attempts, err, f->RetryAfter->count()));
        return got;
      }
      wait = std::max<std::chrono::milliseconds>(wait, *f->RetryAfter);
    }
    wait = Spread(wait);
    note(p, fmt::format("manifest: attempt {} of {} failed: {}; trying again in {}", attempt,
                        attempts, err, seconds(wait)));
    if (!pause(p, wait)) return Fail(ErrRequestCancelled);
    next *= 2;
  }
}

Result<Fetched> fetchPair(HttpClient& client, std::string_view manifestURL,
                          const std::vector<std::string>& keys, const FetchPolicy& policy) {
  auto document = fetchRetried(client, manifestURL, policy);
  if (!document) return Fail(document.error());
  auto signature = fetchRetried(client, SignatureURL(manifestURL), policy);
  if (!signature) {
    return Fail(
        Wrapf(signature.error(), "cannot fetch the manifest signature: {}", signature.error()));
  }
  auto manifest = VerifyInPlace(*document, *signature, keys);
  if (!manifest) return Fail(manifest.error());
  return Fetched{std::move(*manifest), std::move(*document), std::move(*signature)};
}

}  // namespace

std::string SignatureURL(std::string_view manifestURL) {
  return fmt::format("{}.sig", manifestURL);
}

Result<std::string> FetchDocument(HttpClient& client, std::string_view url,
                                  const FetchPolicy& policy) {
  HttpRequest req{.Url = std::string(url),
                  .Headers = {{"Cache-Control", "no-cache"}},
                  .TotalTimeout = std::chrono::milliseconds(0),
                  .StallTimeout = policy.StallTimeout};
  // The client stops reading one byte past the limit, so an oversized body is never held whole.
  auto body = client.GetAll(req, policy.Stop, kMaxResponseBytes + 1);
  if (!body) return Fail(body.error());
  if (body->Head.Status == 511) {
    return Fail(
        Error::Wrap(ErrCaptivePortal, fmt::format("{} answered {}", url, body->Head.StatusText)));
  }
  if (body->Head.Status != 200) return Fail(StatusError(url, body->Head));
  if (static_cast<int64_t>(body->Data.size()) > kMaxResponseBytes) {
    return Fail(Error("the manifest response is larger than any manifest should be"));
  }
  if (looksLikeWebPage(body->Data)) {
    return Fail(Error::Wrap(
        ErrCaptivePortal,
        fmt::format("{} answered with a web page where a release file belongs (from {}): the "
                    "network may want you to sign in first",
                    url,
                    body->Head.EffectiveUrl.empty() ? std::string(url) : body->Head.EffectiveUrl)));
  }
  return std::move(body->Data);
}

Result<Fetched> FetchVerified(HttpClient& client, std::string_view manifestURL,
                              std::string_view trustedKeys, const FetchPolicy& policy) {
  auto keys = ParseKeysHex(trustedKeys);
  if (!keys) {
    return Fail(
        Wrapf(keys.error(), "the trusted keys in this build are unusable: {}", keys.error()));
  }
  auto fetched = fetchPair(client, manifestURL, *keys, policy);
  if (fetched || !Is(fetched.error(), ErrUntrusted)) return fetched;
  // A release is uploaded as two files: a player who looks in between meets the new document
  // with the old signature (or the other way round), which is no attack.
  const auto wait = Spread(policy.MismatchPause);
  note(policy, fmt::format("manifest: {}; fetching the manifest and its signature once more in "
                           "{}, in case a release is being uploaded",
                           fetched.error(), seconds(wait)));
  if (!pause(policy, wait)) return Fail(ErrRequestCancelled);
  return fetchPair(client, manifestURL, *keys, policy);
}

// Best effort: failures are dropped, so a folder that cannot be written does not stop the caller
// from using the manifest.
void SaveCopies(const std::filesystem::path& toolDir, std::string_view document,
                std::string_view signature) {
  // A linked tool folder is replaced, never written through.
  const Status made = toolDir.has_parent_path() ? EnsureRealDirs(toolDir.parent_path(), toolDir)
                                                : platform::MakeDirs(toolDir);
  if (!made) return;
  (void)WriteFileAtomic(toolDir / kManifestCopyName, document);
  (void)WriteFileAtomic(toolDir / kSignatureCopyName, signature);
}

Result<Manifest> FetchManifest(HttpClient& client, std::string_view manifestURL,
                               const std::filesystem::path& toolDir, std::string_view trustedKeys,
                               const FetchPolicy& policy) {
  auto fetched = FetchVerified(client, manifestURL, trustedKeys, policy);
  if (!fetched) return Fail(fetched.error());
  SaveCopies(toolDir, fetched->Document, fetched->Signature);
  return std::move(fetched->Manifest);
}

}  // namespace tl::manifest
