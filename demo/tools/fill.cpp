// Writes files of pseudo-random bytes that depend only on their seed text, so that the demo's
// releases are made afresh on every machine, byte for byte the same, instead of being committed.
// Usage: tamberlyn-demo-fill DIR PATH SIZE SEED [PATH SIZE SEED]...
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// FNV-1a over the seed text, then splitmix64 for the stream: fast and stable everywhere.
uint64_t seedOf(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

uint64_t next(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool fill(const fs::path& file, uint64_t size, std::string_view seed) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  uint64_t state = seedOf(seed);
  std::vector<char> buf(1 << 16);
  for (uint64_t done = 0; done < size;) {
    for (size_t i = 0; i < buf.size(); i += 8) {
      const uint64_t v = next(state);
      for (size_t b = 0; b < 8; ++b) buf[i + b] = static_cast<char>(v >> (8 * b));
    }
    const uint64_t n = std::min<uint64_t>(buf.size(), size - done);
    out.write(buf.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::fputs("usage: tamberlyn-demo-fill DIR PATH SIZE SEED [PATH SIZE SEED]...\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  for (int i = 2; i + 2 < argc; i += 3) {
    const std::string_view sizeText = argv[i + 1];
    uint64_t size = 0;
    const char* end = sizeText.data() + sizeText.size();
    if (auto [p, ec] = std::from_chars(sizeText.data(), end, size); ec != std::errc() || p != end) {
      std::fprintf(stderr, "tamberlyn-demo-fill: %s is not a size\n", argv[i + 1]);
      return 2;
    }
    if (!fill(dir / argv[i], size, argv[i + 2])) {
      std::fprintf(stderr, "tamberlyn-demo-fill: cannot write %s in %s\n", argv[i], argv[1]);
      return 1;
    }
  }
  return 0;
}
