#include "base/digest.hpp"

namespace tl {

std::optional<Sha256Digest> Sha256Digest::FromHex(std::string_view hex) {
  if (hex.size() != 2 * Bytes{}.size()) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes out;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return Sha256Digest(out);
}

std::string_view Sha256Digest::HexInto(std::array<char, 64>& buf) const {
  if (!set_) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes_.size(); ++i) {
    buf[2 * i] = kDigits[bytes_[i] >> 4];
    buf[2 * i + 1] = kDigits[bytes_[i] & 15];
  }
  return {buf.data(), buf.size()};
}

std::string Sha256Digest::Hex() const {
  std::array<char, 64> buf;
  return std::string(HexInto(buf));
}

}  // namespace tl
