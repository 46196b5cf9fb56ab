// Replacing the launcher's own executable when the manifest names another launcher version.
#include <cstdio>

#include "app/app.hpp"
#include "app/exec.hpp"
#include "base/crypto.hpp"
#include "base/fileio.hpp"
#include "patch/state.hpp"
#include "platform/stdio_file.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::app {

void App::doSelfUpdate(std::shared_ptr<const manifest::Manifest> m) {
  const auto& target = m->Launcher;
  logf("self-update: {} -> {}", version, target.Version);
  update([](Snapshot& s) { s.Phase = "self_updating"; });

  const auto tmp = patch::TmpPath(installDir);
  std::error_code ec;
  std::filesystem::create_directories(tmp, ec);
  if (ec) return selfUpdateFailed(*m, SysError("mkdir", tmp, ec));
  const auto staged = tmp / ("patcher-" + target.SHA256 + ".part");
  if (auto st = downloadVerified(target.URL, staged, target.SHA256); !st) {
    return selfUpdateFailed(*m, st.error());
  }
  // Where executables carry a permission to run, the new launcher needs it to be started below.
  std::filesystem::permissions(staged,
                               std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add, ec);
  if (auto st = selfupdate::Swap(selfPath, staged.string()); !st) {
    return selfUpdateFailed(*m, st.error());
  }
  logf("self-update: restarting as {}", target.Version);
  if (auto st = execStart(selfPath, {"--after-update", version}, installDir); !st) {
    logf("self-update: cannot restart: {}", st.error());
  }
  if (auto* c = ctx.load()) c->Quit();
}

Status App::downloadVerified(const std::string& url, const std::filesystem::path& dest,
                             const std::string& hash) {
  std::FILE* out = nullptr;
  Sha256 digest;
  auto res = client.Get(
      {url}, {},
      [&](const HttpResponseHead& head) -> Status {
        if (head.status != 200) return Fail(Errorf("{} answered {}", url, head.statusText));
        out = platform::OpenStdio(dest, "w+b");
        if (out == nullptr) return Fail(SysErrorOf("open", dest, errno));
        return {};
      },
      [&](std::span<const char> piece) -> Status {
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
          return Fail(SysErrorOf("write", dest, errno));
        }
        digest.Update(std::string_view(piece.data(), piece.size()));
        return {};
      });
  if (!res) {
    if (out != nullptr) {
      std::fclose(out);
      std::error_code ignored;
      std::filesystem::remove(dest, ignored);
    }
    return Fail(res.error());
  }
  if (std::fclose(out) != 0) return Fail(SysErrorOf("close", dest, errno));
  const std::string got = digest.HexDigest();
  if (got != hash) {
    std::error_code ignored;
    std::filesystem::remove(dest, ignored);
    return Fail(Errorf("downloaded {} but its sha256 is {}, expected {}", url, got, hash));
  }
  return {};
}

void App::selfUpdateFailed(const manifest::Manifest& m, const tl::Error& err) {
  logf("self-update: failed, continuing as {}: {}", version, err);
  patch::State st;
  {
    std::lock_guard lock(mu);
    st = state.value_or(patch::State{});
  }
  patch::Plan p = patch::BuildPlan(m, installDir, st, false);
  {
    std::lock_guard lock(mu);
    plan = p;
  }
  settle(p, m);
}

}  // namespace tl::app
