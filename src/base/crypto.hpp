// SHA-256 and Ed25519 over OpenSSL 3 (hardware-accelerated hashing, RFC 8032 signatures).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/error.hpp"

namespace tl {

// Streaming SHA-256. Not thread-safe; one per stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(std::string_view data);
  // 64 lower-case hex digits; the object is reset afterwards.
  std::string HexDigest();
  std::array<uint8_t, 32> Digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string Sha256Hex(std::string_view data);
Sha256Digest Sha256Sum(std::string_view data);

// SHA-256 of a file's contents as 64 lower-case hex digits, read in 1 MiB pieces; stops early
// with the given error when the token is cancelled.
Result<std::string> Sha256File(const std::filesystem::path& path, std::stop_token stop = {});

// Streams a file's contents into h in 1 MiB pieces and returns how many bytes it read.
Result<int64_t> Sha256FeedFile(Sha256& h, const std::filesystem::path& path,
                               std::stop_token stop = {});

std::string HexEncode(std::span<const uint8_t> bytes);
// The same into out, which holds exactly two characters a byte, with nothing on the heap.
void HexEncodeInto(std::span<const uint8_t> bytes, std::span<char> out);
// Decodes hex of either letter case; empty optional-like failure as an Error.
Result<std::string> HexDecode(std::string_view hex);

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;
inline constexpr size_t kEd25519SeedSize = 32;

// RFC 8032 Ed25519 verification; false for a key or signature of the wrong size.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig);

// Signing for the studio's release tool and tests: the 32-byte seed is the private key.
Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message);
Result<std::string> Ed25519PublicFromSeed(std::string_view seed);
// A new random 32-byte seed.
Result<std::string> Ed25519NewSeed();

}  // namespace tl
