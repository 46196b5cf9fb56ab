// Key pairs and signing.
#include "manifest/keys.hpp"

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/sys_error.hpp"
#include "manifest/fetch.hpp"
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

Result<std::string> ReadPrivateKey(const fs::path& file, bool allowReadableByOthers) {
  // Both halves are 64 hex digits, so the content alone cannot tell them apart; a public key
  // taken for a seed would sign with a key no launcher trusts.
  if (file.extension() == ".pub") {
    return Fail(Errorf("{} is a public key; sign with the private key made beside it (.key)",
                       Quote(file.string())));
  }
  if (!allowReadableByOthers) {
    auto open = platform::ReadableByOthers(file);
    if (!open) return Fail(open.error());
    if (*open) {
      return Fail(
          Errorf("{} can be read by other users; a signing key must be private to its "
                 "owner (chmod 600), or pass --allow-readable-key",
                 Quote(file.string())));
    }
  }
  auto text = ReadFile(file);
  if (!text) return Fail(text.error());
  auto seed = HexDecode(TrimSpace(*text));
  if (!seed || seed->size() != kEd25519SeedSize) {
    return Fail(Errorf("{} does not hold a private key (64 hex digits)", Quote(file.string())));
  }
  // A copy of a public key under another name is still a public key.
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".pub" || !it->is_regular_file(ec)) continue;
    auto listed = ReadFile(it->path());
    if (listed && TrimSpace(*listed) == TrimSpace(*text)) {
      return Fail(Errorf("{} holds the public key of {}; sign with its private key",
                         Quote(file.string()), Quote(it->path().string())));
    }
  }
  // The public key written beside it by keygen must be its own half.
  fs::path pubFile = file;
  pubFile.replace_extension(".pub");
  if (fs::is_regular_file(pubFile, ec)) {
    auto pub = Ed25519PublicFromSeed(*seed);
    if (!pub) return Fail(pub.error());
    auto listed = ReadFile(pubFile);
    const auto pubBytes = std::span(reinterpret_cast<const uint8_t*>(pub->data()), pub->size());
    if (listed && TrimSpace(*listed) != HexEncode(pubBytes)) {
      return Fail(Errorf("{} is not the private half of the public key {} beside it",
                         Quote(file.string()), Quote(pubFile.string())));
    }
  }
  return std::move(*seed);
}

Status ManifestSizeFits(int64_t bytes, std::vector<std::string>& warnings) {
  if (bytes > manifest::kMaxResponseBytes) {
    return Fail(
        Errorf("the manifest is {} B, over the launcher's limit of {} B: launchers would "
               "refuse it",
               bytes, manifest::kMaxResponseBytes));
  }
  if (bytes * 5 >= manifest::kMaxResponseBytes * 4) {
    warnings.push_back(fmt::format("the manifest is {} B, {}% of the launcher's limit of {} B",
                                   bytes, bytes * 100 / manifest::kMaxResponseBytes,
                                   manifest::kMaxResponseBytes));
  }
  return {};
}

Result<SignResult> SignManifest(const fs::path& keyFile, const fs::path& manifestPath,
                                const SignOptions& opts) {
  auto seed = ReadPrivateKey(keyFile, opts.allowReadableKey);
  if (!seed) return Fail(seed.error());
  auto document = ReadFile(manifestPath);
  if (!document) return Fail(document.error());
  SignResult out;
  // A signature is a promise to every launcher; it is only given to what they would accept.
  if (auto fits = ManifestSizeFits(static_cast<int64_t>(document->size()), out.warnings); !fits) {
    return Fail(
        Wrapf(fits.error(), "refusing to sign {}: {}", Quote(manifestPath.string()), fits.error()));
  }
  if (auto m = manifest::Parse(*document); !m) {
    return Fail(
        Wrapf(m.error(), "refusing to sign {}: {}", Quote(manifestPath.string()), m.error()));
  }
  const std::string message = manifest::SignedMessage(*document);
  auto sig = Ed25519Sign(*seed, message);
  if (!sig) return Fail(sig.error());
  // Proven with the key's own public half before it is written, as a launcher will prove it.
  auto pub = Ed25519PublicFromSeed(*seed);
  if (!pub) return Fail(pub.error());
  if (!Ed25519Verify(*pub, message, *sig)) {
    return Fail(Errorf("the signature made with {} does not verify against its own public key",
                       Quote(keyFile.string())));
  }
  out.sigPath = manifestPath;
  out.sigPath += ".sig";
  if (auto st = WriteFileAtomic(out.sigPath, *sig); !st) return Fail(st.error());
  return out;
}

}  // namespace tl::release
