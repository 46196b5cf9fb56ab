// Key pairs and signing.
#include "manifest/keys.hpp"

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "platform/fileio.hpp"
#include "platform/private_file.hpp"
#include "release.hpp"

namespace tl::release {

// Checks for existing files before making any key, then writes the private file ahead of the
// public one. The returned pair holds both paths and the public key in hex, but not the seed.
Result<KeyPair> Keygen(const fs::path& outDir, std::string_view name) {
  KeyPair pair{.privateKey = outDir / fmt::format("{}.key", name),
               .publicKey = outDir / fmt::format("{}.pub", name)};
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(outDir, ec);
  if (ec) return Fail(SysError("create", outDir, ec));
  // A key pair is never replaced: releases signed with the old key would lose their proof.
  for (const fs::path& p : {pair.privateKey, pair.publicKey}) {
    // symlink_status looks at the link itself, so even a link to a missing target counts as
    // existing.
    if (fs::exists(fs::symlink_status(p, ec))) {
      return Fail(
          Errorf("{} already exists; remove it first to make a new key pair", Quote(p.string())));
    }
  }
  auto seed = Ed25519NewSeed();
  if (!seed) return Fail(seed.error());
  auto pub = Ed25519PublicFromSeed(*seed);
  if (!pub) return Fail(pub.error());
  // These are byte views into seed and pub, not copies, so both strings must stay alive while the
  // views are used. 32 bytes become 64 hex digits.
  const auto seedBytes = std::span(reinterpret_cast<const uint8_t*>(seed->data()), seed->size());
  const auto pubBytes = std::span(reinterpret_cast<const uint8_t*>(pub->data()), pub->size());
  pair.publicHex = HexEncode(pubBytes);
  // If this fails, no public file is written for a private key that wasn't stored.
  if (auto st = platform::WriteNewPrivateFile(pair.privateKey, HexEncode(seedBytes) + "\n"); !st) {
    return Fail(st.error());
  }
  if (auto st = WriteFileAtomic(pair.publicKey, pair.publicHex + "\n"); !st) {
    return Fail(st.error());
  }
  return pair;
}

Result<std::string> ReadPrivateKey(const fs::path& file) {
  auto text = ReadFile(file);
  if (!text) return Fail(text.error());
  // Trimming removes the newline that Keygen puts after the digits. The length is checked after
  // decoding, so 62 digits, 31 bytes, get the same message as text that isn't hex.
  auto seed = HexDecode(TrimSpace(*text));
  if (!seed || seed->size() != kEd25519SeedSize) {
    return Fail(Errorf("{} does not hold a private key (64 hex digits)", Quote(file.string())));
  }
  return std::move(*seed);
}

Result<fs::path> SignManifest(const fs::path& keyFile, const fs::path& manifestPath) {
  auto seed = ReadPrivateKey(keyFile);
  if (!seed) return Fail(seed.error());
  auto document = ReadFile(manifestPath);
  if (!document) return Fail(document.error());
  // A signature is a promise to every launcher; it is only given to what they would accept.
  if (auto m = manifest::Parse(*document); !m) {
    return Fail(
        Wrapf(m.error(), "refusing to sign {}: {}", Quote(manifestPath.string()), m.error()));
  }
  // Signs the same bytes that were just parsed, not a second read of the file. Changing the
  // manifest afterwards, even its whitespace, calls for a new signature.
  auto sig = Ed25519Sign(*seed, manifest::SignedMessage(*document));
  if (!sig) return Fail(sig.error());
  fs::path sigPath = manifestPath;
  // += extends the file name, where /= would add a path component: out/manifest.json becomes
  // out/manifest.json.sig.
  sigPath += ".sig";
  if (auto st = WriteFileAtomic(sigPath, *sig); !st) return Fail(st.error());
  return sigPath;
}

}  // namespace tl::release
