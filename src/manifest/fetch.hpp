// Retrieval of the manifest and its detached signature from the distribution server, proof of
// the signature, and the copies of what was last accepted in the tool folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/keys.hpp"
#include "manifest/manifest.hpp"
#include "net/http.hpp"

namespace tl::manifest {

// Largest manifest or signature response accepted; one byte more is refused.
inline constexpr int64_t kMaxResponseBytes = int64_t{4} << 20;
// The whole exchange of one request; the controller's general client is built with it.
inline constexpr std::chrono::seconds kExchangeTimeout{30};

// Copies of the last accepted document and signature, in the tool folder.
inline constexpr std::string_view kManifestCopyName = "manifest.json";
inline constexpr std::string_view kSignatureCopyName = "manifest.json.sig";

// The signature's address: the manifest URL with ".sig" appended.
std::string SignatureURL(std::string_view manifestURL);

// One GET with "Cache-Control: no-cache" and a body of at most kMaxResponseBytes. Any thread;
// bounded by the client's own time limit.
[[nodiscard]] Result<std::string> FetchDocument(HttpClient& client, std::string_view url);

struct Fetched {
  manifest::Manifest Manifest;
  std::string Document;
  std::string Signature;
};

// Parses the trusted-key text, fetches the document and then its signature, verifies and
// validates. Writes nothing.
[[nodiscard]] Result<Fetched> FetchVerified(HttpClient& client, std::string_view manifestURL,
                                            std::string_view trustedKeys);

// Replaces the copies in toolDir (created with missing parents). Failures are ignored: the
// copies only record what was last accepted.
void SaveCopies(const std::filesystem::path& toolDir, std::string_view document,
                std::string_view signature);

// The controller's whole step: FetchVerified, then SaveCopies into toolDir (the install folder's
// ".tlpatch"). Runs on the check flow's task; the client may be shared with other callers.
[[nodiscard]] Result<Manifest> FetchManifest(HttpClient& client, std::string_view manifestURL,
                                             const std::filesystem::path& toolDir,
                                             std::string_view trustedKeys = TrustedKeysText());

}  // namespace tl::manifest
