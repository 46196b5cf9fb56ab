// Incompressible test content that every run makes the same (xorshift from a seed).
#pragma once

#include <cstdint>
#include <string>

namespace tl::test {

inline std::string NoiseBytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

}  // namespace tl::test
