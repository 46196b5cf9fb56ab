// Manifests for tests: a small valid one to mutate, and signing with throwaway keys.
#pragma once

#include <string>

#include "base/crypto.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "manifest/keys.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest::test {

// 64 hex digits made of one repeated digit.
inline std::string Hash(char digit) {
  return std::string(64, digit);
}
// The same as a file record holds it; digit is a lower-case hex digit.
inline Sha256Digest Digest(char digit) {
  return Sha256Digest::FromHex(Hash(digit)).value();
}

inline Manifest ValidManifest() {
  Manifest m;
  m.SchemaVersion = 1;
  m.Version = "1.4.0";
  m.Install.BlobBase = "https://cdn.example.com/blobs/";
  m.Install.Files = {{"Tamberlyn.exe", 10, Digest('a')}, {"data/main.pck", 20, Digest('b')}};
  m.Install.TotalSize = 30;
  return m;
}

inline std::string Document(const Manifest& m) {
  return DumpIndented(ToJson(m));
}

struct TestKey {
  std::string seed;
  std::string pub;
  std::string hex;  // the public key as ParseKeysHex reads it

  TestKey() {
    seed = Ed25519NewSeed().value();
    pub = Ed25519PublicFromSeed(seed).value();
    hex = HexEncode(std::span(reinterpret_cast<const uint8_t*>(pub.data()), pub.size()));
  }
  std::string Sign(std::string_view document) const {
    return Ed25519Sign(seed, SignedMessage(document)).value();
  }
};

}  // namespace tl::manifest::test
