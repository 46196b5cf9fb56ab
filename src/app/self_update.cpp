// Replacing the launcher's own executable when the manifest names another launcher version.
#include "app/app.hpp"
#include "app/exec.hpp"
#include "app/phase.hpp"
#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/sys_error.hpp"
#include "net/http_download.hpp"
#include "patch/state.hpp"
#include "platform/durable.hpp"
#include "platform/executable.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::app {

// Every failure up to and including the swap goes to selfUpdateFailed, which carries on with the
// running version. Once the swap has succeeded there is no such way back: selfPath_ then holds the
// new launcher, so this process quits whether or not the restart worked.
void App::doSelfUpdate(std::shared_ptr<const manifest::Manifest> m) {
  const auto& target = m->Launcher;
  logf("self-update: {} -> {}", version_, Quote(target.Version));
  update([](Snapshot& s) { s.Phase = kPhaseSelfUpdating; });

  const auto tmp = patch::TmpPath(installDir_);
  std::error_code ec;
  std::filesystem::create_directories(tmp, ec);
  if (ec) return selfUpdateFailed(*m, SysError("mkdir", tmp, ec));
  // The expected hash is part of the name, so staged files of two different launcher builds never
  // share a path.
  const auto staged = tmp / ("patcher-" + target.SHA256 + ".part");
  if (auto st = downloadVerified(target.URL, staged, target.SHA256, target.Size); !st) {
    return selfUpdateFailed(*m, st.error());
  }
  // Where executables carry a permission to run, the new launcher needs it to be started below;
  // swapping in one that cannot start would leave no working launcher.
  if (auto st = platform::MakeExecutable(staged); !st) return selfUpdateFailed(*m, st.error());
  // The new launcher's bytes must be on disk before the rename makes it the launcher.
  if (auto st = platform::FlushFile(staged); !st) return selfUpdateFailed(*m, st.error());
  if (auto st = selfupdate::Swap(selfPath_, staged); !st) {
    return selfUpdateFailed(*m, st.error());
  }
  logf("self-update: restarting as {}", Quote(target.Version));
  // The new process is told which version it replaces. A failed start is only logged, because the
  // swap is already done and the next start from selfPath_ runs the new launcher.
  if (auto st = execStart(selfPath_, {"--after-update", version_}, installDir_); !st) {
    logf("self-update: cannot restart: {}", st.error());
  }
  if (auto* c = ctx_.load()) c->Quit();
}

// Hashes the pieces as they arrive, so the finished file need not be read again. The transfer, the
// byte count and the hash must all pass; otherwise dest is removed before the error is returned.
Status App::downloadVerified(const std::string& url, const std::filesystem::path& dest,
                             const std::string& hash, int64_t size) {
  Sha256 digest;
  auto got =
      DownloadToFile(client_,
                     FileDownload{.Url = url,
                                  .Dest = dest,
                                  .Size = size,
                                  .OnPiece =
                                      [&](std::span<const char> piece) {
                                        digest.Update(std::string_view(piece.data(), piece.size()));
                                      }},
                     {});
  // The removal's own error is dropped so that the caller gets the failure that led to it.
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(dest, ignored);
  };
  if (!got) {
    discard();
    return Fail(got.error());
  }
  if (*got != size) {
    discard();
    return Fail(Errorf("downloaded {} but it ended after {} of its {} bytes", url, *got, size));
  }
  const std::string sum = digest.HexDigest();
  // The comparison is on exact text and HexDigest writes lower-case digits, so the expected hash
  // must be lower case too.
  if (sum != hash) {
    discard();
    return Fail(Errorf("downloaded {} but its sha256 is {}, expected {}", url, sum, hash));
  }
  return {};
}

// Takes the stored state's pointer under mu_ and plans after releasing it. With no state loaded
// yet, an empty one stands in.
void App::selfUpdateFailed(const manifest::Manifest& m, const tl::Error& err) {
  logf("self-update: failed, continuing as {}: {}", version_, err);
  std::shared_ptr<const patch::State> st;
  {
    std::lock_guard lock(mu_);
    st = state_;
  }
  planAndSettle(m, st ? *st : patch::State{});
}

}  // namespace tl::app
