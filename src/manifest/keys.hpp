// Release signatures: the keys this build trusts and the proof that a manifest document was
// signed by one of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

// Put before the document bytes to form the signed message; the release tool signs the same
// message. Changing it invalidates every published signature.
inline constexpr std::string_view kSignatureTag = "TLMFv1";
static_assert(kSignatureTag.size() == 6);

// Returned unwrapped when no trusted key verifies the signature; callers test with Is().
extern const Error ErrUntrusted;

// The trusted-key list compiled into this build (comma-separated hex public keys).
std::string_view TrustedKeysText();

// True when this build also trusts the development keys, whose private halves are public; such a
// build marks its version text so that it can never pass for a shipped one.
bool TrustsDevelopmentKeys();
// The launcher version as shown to people: the version itself, marked in a development-key build.
std::string VersionText(std::string_view version);
// The first 8 hex digits of each trusted key, comma-separated, for the start-up log line.
std::string TrustedKeyFingerprints();

// Comma-separated 64-digit hex public keys; blanks around entries ignored, empty entries skipped.
[[nodiscard]] Result<std::vector<std::string>> ParseKeysHex(std::string_view text);
// ParseKeysHex of the list compiled into this build.
[[nodiscard]] Result<std::vector<std::string>> TrustedKeys();

// The signed message for a document: the tag followed by the bytes exactly as given.
std::string SignedMessage(std::string_view document);

// Proves that signature (64 raw bytes) over the tag and document was made by one of keys (tried
// in order), then parses and validates the document.
[[nodiscard]] Result<Manifest> Verify(std::string_view document, std::string_view signature,
                                      const std::vector<std::string>& keys);
// Verify without a copy of the document: the tag is put in front of it for the signature check
// and taken off again, so that a manifest of several megabytes is not held twice. The document
// comes back as it was given.
[[nodiscard]] Result<Manifest> VerifyInPlace(std::string& document, std::string_view signature,
                                             const std::vector<std::string>& keys);

}  // namespace tl::manifest
