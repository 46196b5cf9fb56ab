// The check flow: recover, load the state, fetch and prove the manifest, inspect the folder,
// replace the launcher if asked, plan, check the space, and settle — or say why not.
#include <unordered_set>

#include "app/app.hpp"
#include "app/phase.hpp"
#include "base/crypto.hpp"
#include "base/quote.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "instdir/instdir.hpp"
#include "manifest/fetch.hpp"
#include "manifest/keys.hpp"
#include "patch/recovery.hpp"
#include "patch/replay.hpp"
#include "patch/verified.hpp"

namespace tl::app {
namespace {

constexpr int kForeignFileLimit = 5;

// The message key of a refused manifest: a replayed release says which kind of replay it is.
const char* refusalCode(const Error& err) {
  if (Is(err, patch::ErrOlderRelease)) return "err.older_release";
  if (Is(err, patch::ErrOtherChannel)) return "err.other_channel";
  if (Is(err, manifest::ErrUntrusted)) return "err.untrusted";
  // Null tells boot that the failure is no refusal, so it shows the phase "offline" with
  // "err.offline" instead of "untrusted".
  return nullptr;
}

// The message key of a manifest that did not arrive: what the player can do about it differs
// between a network that wants a sign-in, a PC whose clock is wrong, a server in trouble, a server
// that answered but has no release at that address, and a connection that is simply not there.
const char* offlineCode(const Error& err) {
  if (Is(err, manifest::ErrCaptivePortal)) return "err.captive_portal";
  if (const auto* f = As<HttpFailure>(err)) {
    switch (f->Cause) {
      case HttpFailure::Kind::CertExpired:
      case HttpFailure::Kind::CertNotYetValid:
        return "err.tls_clock";
      case HttpFailure::Kind::CertUntrusted:
        return "err.tls_untrusted";
      case HttpFailure::Kind::CertWrongHost:
        return "err.tls_host";
      case HttpFailure::Kind::InsecureRedirect:
        return "err.insecure_redirect";
      case HttpFailure::Kind::Status:
        if (f->Status == 429 || f->Status >= 500) return "err.server";
        if (f->Status == 404 || f->Status == 410) return "err.manifest_missing";
        break;
      default:
        break;
    }
  }
  return "err.offline";
}

}  // namespace

Result<manifest::Fetched> App::fetchManifest(const patch::State& installed, std::stop_token stop) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    url = manifestURL_;
  }
  manifest::FetchPolicy policy;
  policy.Pause = retryPause_;
  policy.Log = [this](std::string_view line) { logf("{}", line); };
  policy.Stop = std::move(stop);
  auto fetched = manifest::FetchVerified(client_, url, manifest::TrustedKeysText(), policy);
  if (!fetched) return Fail(fetched.error());
  auto replay = patch::CheckNotReplayed(installed, fetched->Manifest);
  if (!replay.Outcome) return Fail(replay.Outcome.error());
  if (!replay.Note.empty()) logf("manifest: {}", replay.Note);
  return fetched;
}

// Versions are compared for inequality, not order: a launcher at 1.4 facing a manifest that lists
// 1.3 also wants replacing. A manifest without a launcher version or URL asks for nothing.
bool App::selfUpdateWanted(const manifest::Manifest& m) const {
  return !m.Launcher.Version.empty() && !m.Launcher.URL.empty() && m.Launcher.Version != version_;
}

void App::boot() {
  struct Done {
    App* app;
    // Set when the check ends offline: the look again is scheduled once this check no longer
    // counts as running, or it could meet it and give up.
    std::optional<tl::Error> recheck;
    ~Done() {
      { CheckDone ended{app}; }
      if (!recheck) return;
      try {
        app->scheduleRecheck(*recheck);
      } catch (...) {
        // Without a thread to wait on, the player's Retry is what is left.
      }
    }
  } done{this};

  if (auto rec = patch::RecoverInterruptedSwap(installDir_); !rec.Outcome) {
    logf("recovery: {}", rec.Outcome.error());
  } else if (rec.Restored > 0) {
    logf("recovery: rolled {} file(s) back after an interrupted update", rec.Restored);
  }

  auto st = std::make_shared<const patch::State>(patch::LoadState(installDir_));
  {
    std::lock_guard lock(mu_);
    if (!st->ManifestURL.empty()) manifestURL_ = st->ManifestURL;
    state_ = st;
  }
  update([&](Snapshot& s) { ShowInstalled(s, *st); });

  auto fetched = fetchManifest(*st, quit_.get_token());
  if (!fetched) {
    const auto& err = fetched.error();
    logf("manifest: {}", err);
    const char* refused = refusalCode(err);
    update([&](Snapshot& s) {
      s.Phase = refused ? kPhaseUntrusted : kPhaseOffline;
      s.Error = ErrorOf(refused ? refused : offlineCode(err), err);
    });
    if (!refused) done.recheck = err;
    return;
  }
  acceptManifest(std::move(*fetched), std::move(st));
}

void App::acceptManifest(manifest::Fetched fetched, std::shared_ptr<const patch::State> st) {
  manifest::SaveCopies(patch::Work(installDir_), fetched.Document, fetched.Signature);
  auto m = std::make_shared<const manifest::Manifest>(std::move(fetched.Manifest));
  std::string digest = Sha256Hex(fetched.Document);
  // The text is on disk now; held through the plan, it was the largest thing in memory there.
  std::string().swap(fetched.Document);
  {
    std::lock_guard lock(mu_);
    manifest_ = m;
    manifestDigest_ = std::move(digest);
    recheckRound_ = 0;
  }
  logf("manifest: version {}, {} files, {} B", Quote(m->Version), m->Install.Files.size(),
       m->Install.TotalSize);

  std::string current;
  {
    std::lock_guard lock(mu_);
    current = manifestURL_;
  }
  if (!m->NextManifestURL.empty() && m->NextManifestURL != current) {
    logf("manifest: future lookups move to {}", Quote(m->NextManifestURL));
    auto moved = std::make_shared<patch::State>(*st);
    moved->ManifestURL = m->NextManifestURL;
    (void)moved->Save(installDir_);
    st = std::move(moved);
    std::lock_guard lock(mu_);
    state_ = st;
  }

  const auto env = instdir::CurrentEnv();
  auto findings = instdir::Classify(PathToUtf8(installDir_), patch::LongestPath(*m), env);
  if (auto names = instdir::ForeignFiles(installDir_, kForeignFileLimit);
      names && !names->empty()) {
    // File names reach the page, which takes only UTF-8.
    for (auto& name : *names) name = SanitizeUtf8(name);
    findings.push_back(instdir::Finding{.Level = instdir::Level::Warn,
                                        .Code = "loc.foreign_files",
                                        .Args = Json{{"names", *names}}});
  }
  update([&](Snapshot& s) {
    s.Findings = findings;
    s.AvailableVersion = m->Version;
    s.Notes = m->Notes;
    s.Announcement = m->Announcement;
    s.GuestAllowed = m->GuestAllowed;
    if (!m->Server.Host.empty()) s.Server = fmt::format("{}:{}", m->Server.Host, m->Server.Port);
  });

  if (instdir::Blocked(findings)) {
    logf("location: refusing to install into {}", QuotePath(installDir_));
    update([](Snapshot& s) { s.Phase = kPhaseBlocked; });
    return;
  }
  bool diskFull = false;
  if (auto st2 = instdir::ProbeWritable(installDir_); !st2) {
    logf("location: {}", st2.error());
    // The folder takes files but the volume has no room: that stops a download, never a game
    // that is up to date, and the space check below tells which.
    diskFull = Is(st2.error(), ErrDiskFull);
    if (!diskFull) {
      update([&](Snapshot& s) {
        s.Phase = kPhaseNotWritable;
        s.Error = ErrorOf("err.not_writable", st2.error());
      });
      return;
    }
  }

  if (selfUpdateWanted(*m) && diskFull) {
    logf("self-update: {} is listed, but the disk has no room for it", Quote(m->Launcher.Version));
  } else if (selfUpdateWanted(*m)) {
    if (afterUpdate_.empty()) {
      doSelfUpdate(m);
      return;
    }
    // The launcher just installed is not the one the manifest lists: replacing it again would
    // restart forever. The game is what the player came for.
    logf(
        "self-update: replaced {} but still at {} where the manifest lists {}; not replacing "
        "again",
        Quote(afterUpdate_), version_, Quote(m->Launcher.Version));
  }
  planAndSettle(*m, *st, diskFull);
}

std::shared_ptr<const patch::State> App::recordVerified(const manifest::Manifest& m,
                                                        const patch::State& st, patch::Plan& p) {
  auto verified = patch::VerifiedState(m, installDir_, st, p);
  if (!verified) return nullptr;
  if (auto saved = verified->Save(installDir_); saved) {
    logf("plan: the install matches {}; recorded in state.json", Quote(m.Version));
  } else {
    // Kept for this run all the same; the next start verifies again.
    logf("plan: the install matches {}, but cannot write state.json: {}", Quote(m.Version),
         saved.error());
  }
  // The files it still names are gone already: the state just made no longer lists them.
  p.Delete.clear();
  auto next = std::make_shared<const patch::State>(std::move(*verified));
  {
    std::lock_guard lock(mu_);
    state_ = next;
  }
  update([&](Snapshot& s) { ShowInstalled(s, *next); });
  return next;
}

void App::planAndSettle(const manifest::Manifest& m, const patch::State& st, bool diskFull) {
  patch::Plan p = patch::BuildPlan(m, installDir_, st, false);
  logf("plan: {} to download ({} B), {} up to date, {} to delete", p.Download.size(),
       p.DownloadBytes, p.Keep.size(), p.Delete.size());
  recordVerified(m, st, p);
  const int64_t downloadBytes = p.DownloadBytes;
  const int64_t totalBytes = p.TotalBytes;
  const bool upToDate = p.UpToDate();
  // What an earlier sync left in part files is not fetched, nor room needed for it, again.
  const int64_t held = downloadBytes > 0 ? patch::HeldBytes(installDir_, p) : 0;
  std::vector<std::string> folders;
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& item : p.Download) {
      const std::string_view path = item.File.Path;
      const size_t slash = path.rfind('/');
      const std::string_view folder = slash == std::string_view::npos ? "" : path.substr(0, slash);
      if (seen.insert(folder).second) folders.emplace_back(folder);
    }
  }
  {
    // Moved, not copied: a large install's plan is megabytes.
    std::lock_guard lock(mu_);
    plan_ = std::make_shared<const patch::Plan>(std::move(p));
  }

  // Every folder the download is to land in, before a byte of it is fetched: a folder refusing
  // files would otherwise be found by the swap, after all of them.
  if (auto probed = instdir::ProbeFolders(installDir_, folders); !probed) {
    logf("location: {}", probed.error());
    if (!Is(probed.error(), ErrDiskFull)) {
      update([&](Snapshot& s) {
        s.Phase = kPhaseNotWritable;
        s.Error = ErrorOf("err.not_writable", probed.error());
      });
      return;
    }
    diskFull = true;
  }

  auto free = instdir::FreeSpace(installDir_);
  // A quota the volume's figure does not show still leaves no room.
  const int64_t freeBytes = free && !diskFull ? *free : 0;
  const int64_t need = instdir::NeedForDownload(downloadBytes - held);
  update([&](Snapshot& s) {
    s.DownloadBytes = downloadBytes;
    s.TotalBytes = totalBytes;
    s.HeldBytes = held;
    s.FreeBytes = freeBytes;
    s.NeedBytes = need;
  });
  if (downloadBytes > 0 && (diskFull || (free && freeBytes < need))) {
    logf("space: need {} B, have {} B", need, freeBytes);
    update([&](Snapshot& s) {
      s.Phase = kPhaseNoSpace;
      s.Error =
          UIError{.Code = "err.no_space", .Args = OrderedJson{{"need", need}, {"free", freeBytes}}};
    });
    return;
  }
  settle(upToDate, m);
}

}  // namespace tl::app
