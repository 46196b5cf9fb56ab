// A SHA-256 value held as its 32 bytes. The file records of a large install are tens of
// thousands, each of which would otherwise carry its hash as a 64-character text on the heap.
#pragma once

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

class Sha256Digest {
 public:
  using Bytes = std::array<uint8_t, 32>;

  // No digest: what a record holds whose hash was never given or was not one.
  constexpr Sha256Digest() = default;
  explicit constexpr Sha256Digest(const Bytes& bytes) : bytes_(bytes), set_(true) {}

  // Exactly 64 lower-case hex digits, the form the manifest and state.json write; nothing for
  // any other text.
  static std::optional<Sha256Digest> FromHex(std::string_view hex);

  bool Empty() const { return !set_; }
  const Bytes& bytes() const { return bytes_; }
  // The 64 lower-case hex digits; empty text when there is no digest.
  std::string Hex() const;
  // The same written into buf, without a string on the heap: a view of buf's digits.
  std::string_view HexInto(std::array<char, 64>& buf) const;

  // No digest equals only no digest.
  bool operator==(const Sha256Digest&) const = default;
  auto operator<=>(const Sha256Digest&) const = default;

 private:
  Bytes bytes_{};
  bool set_ = false;
};

}  // namespace tl

template <>
struct std::hash<tl::Sha256Digest> {
  // The bytes of a digest are already evenly spread.
  size_t operator()(const tl::Sha256Digest& d) const noexcept {
    size_t h;
    std::memcpy(&h, d.bytes().data(), sizeof h);
    return h;
  }
};

template <>
struct fmt::formatter<tl::Sha256Digest> : fmt::formatter<std::string_view> {
  auto format(const tl::Sha256Digest& d, fmt::format_context& ctx) const {
    std::array<char, 64> buf;
    return fmt::formatter<std::string_view>::format(d.HexInto(buf), ctx);
  }
};
