#include "base/digest.hpp"

#include "base/crypto.hpp"

namespace tl {

namespace {

// The value of each lower-case hex digit; 0xFF for every other byte.
constexpr auto kNibble = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}();

}  // namespace

std::optional<Sha256Digest> Sha256Digest::FromHex(std::string_view hex) {
  Bytes out;
  if (hex.size() != 2 * out.size()) return std::nullopt;
  // Without a branch per digit: the manifest and the state read tens of thousands of these.
  uint8_t bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t hi = kNibble[static_cast<uint8_t>(hex[2 * i])];
    const uint8_t lo = kNibble[static_cast<uint8_t>(hex[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (bad > 0x0F) return std::nullopt;
  return Sha256Digest(out);
}

std::string_view Sha256Digest::HexInto(std::array<char, 64>& buf) const {
  if (!set_) return {};
  HexEncodeInto(bytes_, buf);
  return {buf.data(), buf.size()};
}

std::string Sha256Digest::Hex() const {
  std::array<char, 64> buf;
  return std::string(HexInto(buf));
}

}  // namespace tl
