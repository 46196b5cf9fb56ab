// The sha256 texts of file records that hold no hash because the text was not one. A record has
// room for the 32 bytes of a hash only, yet validation reports such a text in its own order and
// words; Parse, which alone sees the texts, keeps them for it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.hpp"
#include "manifest/manifest.hpp"

namespace tl::manifest {

struct RefusedHash {
  size_t file;  // the record's place in install.files
  std::string text;
};

// Manifest::Validate, with the texts the file records could not hold; when a place is listed
// more than once, the last text given for it counts.
[[nodiscard]] Status validate(const Manifest& m, std::span<const RefusedHash> refused);

}  // namespace tl::manifest
