/*
 * Reports a failed property on stderr and aborts, and keeps the scratch folder in a function-local
 * static. Failures while making the folder or writing a file take the same path through Require.
 * An abort runs no static destructors, so the folder then stays on disk.
 */
#include "fuzz_check.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "platform/env.hpp"

namespace tl::fuzz {
namespace {

class Scratch {
 public:
  Scratch() {
    std::random_device rd;
    const std::filesystem::path base = platform::TempDir();
    for (;;) {
      path_ = base / ("tl-fuzz-" + std::to_string(rd()));
      std::error_code ec;
      // False without an error means the name already exists, so another number is drawn; a real
      // error stops the run instead of looping forever.
      if (std::filesystem::create_directory(path_, ec)) break;
      Require(!ec, "cannot create a scratch folder");
    }
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

void Broken(std::string_view what, std::source_location where) {
  std::fprintf(stderr, "%s:%u: property broken: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::filesystem::path& ScratchDir() {
  static const Scratch scratch;
  return scratch.path();
}

void WriteScratchFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only then.
  out.close();
  Require(!out.fail(), "cannot write a scratch file");
}

}  // namespace tl::fuzz
