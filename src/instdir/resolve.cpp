/*
 * Takes the executable's path from the platform layer, resolves links, makes it absolute and
 * returns its parent.
 */
#include "base/quote.hpp"
#include "instdir/instdir.hpp"
#include "platform/process.hpp"

namespace tl::instdir {

Result<std::filesystem::path> Resolve() {
  auto exe = platform::ExecutablePath();
  if (!exe) return Fail(Wrapf(exe.error(), "cannot locate my own executable: {}", exe.error()));
  std::filesystem::path p = *exe;
  std::error_code ec;
  // Failure here is tolerated and the unresolved path is used; absolute resets ec, so the check
  // below sees its result alone.
  if (auto resolved = std::filesystem::canonical(p, ec); !ec) p = resolved;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) {
    const Error cause(ec.message());
    return Fail(Wrapf(cause, "cannot make {} absolute: {}", Quote(p.string()), cause));
  }
  return abs.parent_path();
}

}  // namespace tl::instdir
