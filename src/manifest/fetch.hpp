// Retrieval of the manifest and its detached signature from the distribution server, proof of
// the signature, and the copies of what was last accepted in the tool folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/keys.hpp"
#include "manifest/manifest.hpp"
#include "net/http.hpp"

namespace tl::manifest {

// Largest manifest or signature response accepted; one byte more is refused.
inline constexpr int64_t kMaxResponseBytes = int64_t{4} << 20;
// From the request until the response headers; the controller's general client is built with it.
inline constexpr std::chrono::seconds kHeaderTimeout{30};
// Then no limit on the whole body, only on a silence: a near-4 MiB manifest on a slow but working
// link always arrives, a dead connection does not hold the check for ever.
inline constexpr std::chrono::seconds kStallTimeout{30};

// The settings of a client for manifests: the two limits above.
HttpClientOptions ClientOptions();

// Wrapped into the error when a web page arrives where the manifest or its signature should be,
// or the server answers 511: a network (hotel, café, airport) that wants its user to sign in.
extern const Error ErrCaptivePortal;

// How hard one fetch tries before it fails. The defaults are a launcher's.
struct FetchPolicy {
  // Attempts at each document when the failure is a hiccup (net's Transient); below 1 counts as 1.
  int Attempts = 3;
  // Before the second attempt, doubled for each one after it, each with a random spread added.
  std::chrono::milliseconds FirstPause{1000};
  // A Retry-After up to this long is waited out; a longer one ends the attempts, and the error
  // carries it (HttpFailure) for whoever looks again later.
  std::chrono::seconds LongestRetryAfter{30};
  // A signature that does not verify the document is fetched again with the document once,
  // after this pause: a studio uploads the two one after the other.
  std::chrono::milliseconds MismatchPause{2000};
  std::chrono::milliseconds StallTimeout = kStallTimeout;
  // Waits between attempts; SleepFor when empty. False when stop ended the wait.
  std::function<bool(std::chrono::milliseconds, std::stop_token)> Pause;
  // Receives a line for every failed attempt and every retry, with its reason ("manifest: ...").
  std::function<void(std::string_view)> Log;
  // Ends the fetch, its transfers and its pauses, with ErrRequestCancelled.
  std::stop_token Stop;
};

// Copies of the last accepted document and signature, in the tool folder.
inline constexpr std::string_view kManifestCopyName = "manifest.json";
inline constexpr std::string_view kSignatureCopyName = "manifest.json.sig";

// The signature's address: the manifest URL with ".sig" appended.
std::string SignatureURL(std::string_view manifestURL);

// One GET with "Cache-Control: no-cache" and a body of at most kMaxResponseBytes, bounded by the
// client's header limit and the policy's stall limit; one attempt. Any thread.
[[nodiscard]] Result<std::string> FetchDocument(HttpClient& client, std::string_view url,
                                                const FetchPolicy& policy = {});

struct Fetched {
  manifest::Manifest Manifest;
  std::string Document;
  std::string Signature;
};

// Parses the trusted-key text, fetches the document and then its signature (each retried as the
// policy says), verifies and validates. Writes nothing.
[[nodiscard]] Result<Fetched> FetchVerified(HttpClient& client, std::string_view manifestURL,
                                            std::string_view trustedKeys,
                                            const FetchPolicy& policy = {});

// Replaces the copies in toolDir (created with missing parents). Failures are ignored: the
// copies only record what was last accepted.
void SaveCopies(const std::filesystem::path& toolDir, std::string_view document,
                std::string_view signature);

// The controller's whole step: FetchVerified, then SaveCopies into toolDir (the install folder's
// ".tlpatch"). Runs on the check flow's task; the client may be shared with other callers.
[[nodiscard]] Result<Manifest> FetchManifest(HttpClient& client, std::string_view manifestURL,
                                             const std::filesystem::path& toolDir,
                                             std::string_view trustedKeys = TrustedKeysText(),
                                             const FetchPolicy& policy = {});

}  // namespace tl::manifest
