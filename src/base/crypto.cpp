/*
 * Hashes memory and files with SHA-256, converts bytes to and from hex, and creates keys, signs
 * and verifies with Ed25519, all on top of OpenSSL's EVP interface. Sha256 is the incremental
 * hasher: data goes in through Update, and Digest closes one message and readies the object for
 * the next. The one-shot and file helpers are built on it. The Ed25519 functions take raw key
 * bytes and build an OpenSSL key for the length of one call, so they share no state.
 */
#include "base/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <vector>

#include "base/sys_error.hpp"

namespace tl {

namespace {

// The algorithm looked up once: named by EVP_sha256(), OpenSSL 3 looks its implementation up
// again at every start of a digest, which at thousands of small files weighed as much as hashing
// them. Kept for the whole process.
const EVP_MD* sha256Md() {
  // A function-local static is initialised once even when several threads arrive together. The
  // fetched object is not freed, since hashers may need it until the process ends.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    // If the fetch yields nothing, the built-in descriptor still works, at the price of a lookup
    // at each start.
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Impl() { EVP_DigestInit_ex(ctx, sha256Md(), nullptr); }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete: unique_ptr needs the full type to delete it. A moved-from
// Sha256 has no Impl left, so it may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

std::array<uint8_t, 32> Sha256::Digest() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
  // Finalising ends the context's use, so it is started again here. A second Digest without an
  // Update in between returns the hash of empty input, not the first result again.
  EVP_DigestInit_ex(impl_->ctx, sha256Md(), nullptr);
  return out;
}

std::string Sha256::HexDigest() {
  const auto d = Digest();
  return HexEncode(d);
}

std::string Sha256Hex(std::string_view data) {
  return Sha256Sum(data).Hex();
}

Sha256Digest Sha256Sum(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return Sha256Digest(h.Digest());
}

// Adds the file to whatever h has already taken in and returns the number of bytes read. After a
// failure or a cancel, h keeps the part read so far, so its digest is then of no use.
Result<int64_t> Sha256FeedFile(Sha256& h, const std::filesystem::path& path, std::stop_token stop) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(SysErrorOf("open", path, errno));
  std::vector<char> buf(1 << 20);
  int64_t total = 0;
  while (in) {
    if (stop.stop_requested()) return Fail(Error("cancelled"));
    // The last read usually comes up short and sets the stream's fail state, yet gcount still
    // tells how much arrived. A file of 2.5 MiB gives two full blocks and one of half a MiB, and
    // then the loop ends.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n > 0) {
      h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
      total += n;
    }
  }
  // Reaching the end of the file also stops the loop; only bad() marks a real read error.
  if (in.bad()) return Fail(Errorf("read {}: I/O error", path.string()));
  return total;
}

Result<std::string> Sha256File(const std::filesystem::path& path, std::stop_token stop) {
  Sha256 h;
  if (auto n = Sha256FeedFile(h, path, stop); !n) return Fail(n.error());
  return h.HexDigest();
}

// out must hold at least twice as many chars as there are bytes; nothing here checks it. The high
// half comes first: 0xAF gives 10 and 15, so "af".
void HexEncodeInto(std::span<const uint8_t> bytes, std::span<char> out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  HexEncodeInto(bytes, out);
  return out;
}

// Takes upper and lower case digits. "4a" gives 4 and 10, so 4 << 4 | 10 = 74, the byte 'J'. Empty
// input gives an empty string.
Result<std::string> HexDecode(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return Fail(Error("encoding/hex: odd length hex string"));
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      // Names the first bad character of the pair.
      const char bad = hi < 0 ? hex[i] : hex[i + 1];
      return Fail(Errorf("encoding/hex: invalid byte: U+{:04X} {}", static_cast<unsigned char>(bad),
                         std::string("'") + bad + "'"));
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

namespace {
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
}  // namespace

// Wrong sizes, a key OpenSSL rejects and a signature that does not match all return false; the
// caller cannot tell them apart.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig) {
  if (publicKey.size() != kEd25519PublicKeySize || sig.size() != kEd25519SignatureSize) {
    return false;
  }
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing, and the message goes in whole in one
  // call. EVP_DigestVerify can also return a negative value on error, hence the comparison with 1.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, bytes(sig), sig.size(), bytes(message), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != kEd25519SeedSize) return Fail(Error("ed25519: bad private key length"));
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size());
  if (key == nullptr) return Fail(Error("ed25519: cannot load the private key"));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(kEd25519SignatureSize, '\0');
  // Goes in as the room in sig and comes back as the length written, which is checked below.
  size_t len = sig.size();
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                 bytes(message), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok || len != kEd25519SignatureSize) return Fail(Error("ed25519: signing failed"));
  return sig;
}

// The public key follows from the seed alone, so it need not be stored beside it.
Result<std::string> Ed25519PublicFromSeed(std::string_view seed) {
  if (seed.size() != kEd25519SeedSize) return Fail(Error("ed25519: bad private key length"));
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size());
  if (key == nullptr) return Fail(Error("ed25519: cannot load the private key"));
  std::string pub(kEd25519PublicKeySize, '\0');
  size_t len = pub.size();
  const bool ok =
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &len) == 1;
  EVP_PKEY_free(key);
  if (!ok || len != kEd25519PublicKeySize) return Fail(Error("ed25519: cannot derive public key"));
  return pub;
}

Result<std::string> Ed25519NewSeed() {
  std::string seed(kEd25519SeedSize, '\0');
  // RAND_bytes returns 1 only on success; with any other result the buffer must not be used as a
  // key.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) !=
      1) {
    return Fail(Error("ed25519: no random bytes"));
  }
  return seed;
}

}  // namespace tl
