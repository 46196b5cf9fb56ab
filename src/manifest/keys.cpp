/*
 * Turns the build's comma-separated key text into raw public keys and checks a manifest's
 * signature against them. The signature covers a fixed tag followed by the document, and the
 * document is parsed only after some key has verified it. One check builds the tagged message as a
 * copy, the other inside the caller's own string.
 */
#include "manifest/keys.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <span>

#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"

#ifndef TL_TRUSTED_KEYS
#error "TL_TRUSTED_KEYS must be defined by the build (the trusted manifest keys)"
#endif
#ifndef TL_DEVELOPMENT_KEYS
#error "TL_DEVELOPMENT_KEYS must be defined by the build (0 or 1)"
#endif

namespace tl::manifest {

const Error ErrUntrusted = Error::Sentinel("manifest signature is not from a trusted key");

std::string_view TrustedKeysText() {
  return TL_TRUSTED_KEYS;
}

bool TrustsDevelopmentKeys() {
  return TL_DEVELOPMENT_KEYS != 0;
}

std::string VersionText(std::string_view version) {
  std::string text(version);
  if (TrustsDevelopmentKeys()) text += " (development keys)";
  return text;
}

// Gives an empty string when the key list does not parse. Eight hex digits show the first 4 bytes
// of a key.
std::string TrustedKeyFingerprints() {
  std::string out;
  auto keys = TrustedKeys();
  if (!keys) return out;
  for (const std::string& key : *keys) {
    if (!out.empty()) out += ", ";
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
    out += HexEncode(std::span(bytes, key.size())).substr(0, 8);
  }
  return out;
}

// One malformed entry fails the whole list. Text without entries gives an empty list, not an
// error; Verify refuses that later.
Result<std::vector<std::string>> ParseKeysHex(std::string_view text) {
  std::vector<std::string> keys;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = TrimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      auto key = HexDecode(piece);
      if (!key) {
        return Fail(Wrapf(key.error(), "trusted key {} is not hex: {}", Quote(piece), key.error()));
      }
      if (key->size() != kEd25519PublicKeySize) {
        return Fail(Errorf("trusted key {} is {} bytes, want {}", Quote(piece), key->size(),
                           kEd25519PublicKeySize));
      }
      keys.push_back(std::move(*key));
    }
    // After a trailing comma, start equals the text's length; substr still accepts that and yields
    // an empty piece, which is skipped.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return keys;
}

Result<std::vector<std::string>> TrustedKeys() {
  return ParseKeysHex(TrustedKeysText());
}

std::string SignedMessage(std::string_view document) {
  std::string msg;
  msg.reserve(kSignatureTag.size() + document.size());
  msg.append(kSignatureTag);
  msg.append(document);
  return msg;
}

Result<Manifest> Verify(std::string_view document, std::string_view signature,
                        const std::vector<std::string>& keys) {
  // This and the length error below are distinct from ErrUntrusted, the only error for which
  // FetchVerified fetches the pair again.
  if (keys.empty()) return Fail(Error("no trusted manifest key is compiled into this build"));
  if (signature.size() != kEd25519SignatureSize) {
    return Fail(Errorf("signature is {} bytes, want {}", signature.size(), kEd25519SignatureSize));
  }
  const std::string message = SignedMessage(document);
  for (const std::string& key : keys) {
    if (key.size() != kEd25519PublicKeySize) continue;
    if (Ed25519Verify(key, message, signature)) return Parse(document);
  }
  return Fail(ErrUntrusted);
}

Result<Manifest> VerifyInPlace(std::string& document, std::string_view signature,
                               const std::vector<std::string>& keys) {
  // Verify refuses both cases before it copies anything, so the error texts stay the same and the
  // document is untouched.
  if (keys.empty() || signature.size() != kEd25519SignatureSize) {
    return Verify(document, signature, keys);
  }
  // Ed25519 signs the whole message in one pass: it must lie in one piece of memory. A body read
  // to its announced length has no room to spare, and an insert (or a reserve) would double its
  // buffer; a fresh one sized to the message holds the tag as well and nothing more.
  if (document.capacity() < document.size() + kSignatureTag.size()) {
    // A 1000-byte document with capacity 1000 needs 1006. The old buffer is freed when this block
    // ends, before the signature check.
    std::string roomy;
    roomy.reserve(document.size() + kSignatureTag.size());
    roomy.append(document);
    document.swap(roomy);
  }
  document.insert(0, kSignatureTag);
  // The loop records its result and breaks instead of returning, because the tag must come off
  // first.
  bool proven = false;
  for (const std::string& key : keys) {
    if (key.size() != kEd25519PublicKeySize) continue;
    if (Ed25519Verify(key, document, signature)) {
      proven = true;
      break;
    }
  }
  // Runs for a refused document too: the caller gets its bytes back either way, and Parse must not
  // see the tag.
  document.erase(0, kSignatureTag.size());
  if (!proven) return Fail(ErrUntrusted);
  return Parse(document);
}

}  // namespace tl::manifest
