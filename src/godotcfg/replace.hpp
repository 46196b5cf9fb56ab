// The last step of File::Save, apart so that tests can make the renames fail.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "base/error.hpp"

namespace tl::godotcfg {

using RenameFn =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

std::error_code renameFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames tmp over target; when that fails, deletes target and renames once more. When the
// second rename fails too, tmp is kept if target is gone (it then holds the only copy of the
// content) and removed otherwise.
[[nodiscard]] Status replaceFile(const std::filesystem::path& tmp,
                                 const std::filesystem::path& target, const RenameFn& rename);

}  // namespace tl::godotcfg
