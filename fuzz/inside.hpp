// Whether a manifest path, joined to a folder the way the engine joins it and normalised, still
// names something below that folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/local_path.hpp"

namespace tl::fuzz {

inline bool StaysInside(const std::filesystem::path& root, std::string_view slashPath) {
  const std::filesystem::path rel =
      LocalPath(root, slashPath).lexically_normal().lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace tl::fuzz
