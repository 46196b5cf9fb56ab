/*
 * Joins slash-separated manifest paths to a root, using the system's own separators.
 */
#include "base/local_path.hpp"

#include "base/utf8.hpp"

namespace tl {

std::filesystem::path LocalPath(const std::filesystem::path& root, std::string_view slashPath) {
  return root / PathFromUtf8(slashPath).make_preferred();
}

}  // namespace tl
