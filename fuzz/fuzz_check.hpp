// What the fuzz targets share: a property check that stops the run with its reason, and one
// scratch folder per process for the targets that must go through real files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string_view>

namespace tl::fuzz {

// A broken property is a crash for libFuzzer (which keeps the input as a reproducer) and a
// failed replay for CTest.
[[noreturn]] void Broken(std::string_view what,
                         std::source_location where = std::source_location::current());
inline void Require(bool ok, std::string_view what,
                    std::source_location where = std::source_location::current()) {
  if (!ok) Broken(what, where);
}

// A folder of its own under the system's temporary folder, made on first use and removed with
// its content when the process ends normally.
const std::filesystem::path& ScratchDir();

// Writes bytes to path plainly (no flush to the disk: a fuzz run writes thousands of files).
void WriteScratchFile(const std::filesystem::path& path, std::string_view bytes);

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tl::fuzz
