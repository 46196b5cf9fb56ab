#include "manifest/keys.hpp"

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"

#ifndef TL_TRUSTED_KEYS
#error "TL_TRUSTED_KEYS must be defined by the build (the trusted manifest keys)"
#endif

namespace tl::manifest {

const Error ErrUntrusted = Error::Sentinel("manifest signature is not from a trusted key");

std::string_view TrustedKeysText() {
  return TL_TRUSTED_KEYS;
}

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

}  // namespace tl::manifest
