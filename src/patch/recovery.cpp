// What happens around a swap: rolling an interrupted one back at start-up, clearing the download
// folder after a successful run, pruning old backups, and naming version folders.
#include <unordered_set>

#include "base/fileio.hpp"
#include "patch/journal.hpp"
#include "patch/swap.hpp"
#include "patch/sync.hpp"
#include "platform/fs.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

namespace {

// Drops the records of the given paths from state.json. A record must not vouch for a file the
// rollback replaced: if the swap had already saved the new state, the restored file may match
// the new record's size and time to the second while holding the old content.
Status forgetRecords(const fs::path& installDir, const std::vector<journalItem>& entries) {
  State state = LoadState(installDir);
  std::unordered_set<std::string_view> touched;
  for (const auto& e : entries) touched.insert(e.Path);
  const auto before = state.Files.size();
  std::erase_if(state.Files, [&](const StateFile& f) { return touched.contains(f.Path); });
  if (state.Files.size() == before) return {};
  if (auto st = state.Save(installDir); !st) {
    return Fail(Wrapf(st.error(), "cannot write state.json: {}", st.error()));
  }
  return {};
}

}  // namespace

RecoveryReport RecoverInterruptedSwap(const fs::path& installDir) {
  const fs::path jpath = journalPath(installDir);
  auto text = ReadFile(jpath);
  if (!text) return {};
  auto j = decodeJournal(*text);
  if (!j) {
    std::error_code ignored;
    fs::remove(jpath, ignored);
    return {0,
            Fail(Wrapf(j.error(), "swap journal is unreadable, falling back to a full verify: {}",
                       j.error()))};
  }

  int restored = 0;
  for (const auto& e : j->Entries) {
    if (e.BackupRel.empty()) continue;
    const fs::path backup = LocalPath(BackupPath(installDir), e.BackupRel);
    // Not there: the swap stopped before moving this file aside.
    if (!platform::StatPath(backup)) continue;
    const fs::path target = LocalPath(installDir, e.Path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return {restored, Fail(SysError("mkdir", target.parent_path(), ec))};
    fs::remove(target, ec);
    if ((ec = platform::RenameReplacing(backup, target))) {
      const Error cause =
          Errorf("rename {} {}: {}", backup.string(), target.string(), ec.message());
      return {restored, Fail(Wrapf(cause, "cannot restore {}: {}", e.Path, cause))};
    }
    ++restored;
  }

  // Before the journal goes, so that a failure here is tried again at the next start.
  if (auto st = forgetRecords(installDir, j->Entries); !st) return {restored, st};

  std::error_code ec;
  fs::remove(jpath, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return {restored, Fail(SysError("remove", jpath, ec))};
  }
  return {restored, {}};
}

void Syncer::cleanup(const Plan& plan) {
  std::unordered_set<std::string> keep;
  for (const auto& item : plan.Download) keep.insert(item.File.SHA256 + ".part");
  const fs::path tmp = TmpPath(InstallDir);
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    if (!keep.contains(it->path().filename().string())) stale.push_back(it->path());
  }
  for (const auto& p : stale) {
    std::error_code ignored;
    fs::remove(p, ignored);
  }
  std::error_code ignored;
  fs::remove(tmp, ignored);
}

void PruneBackups(const fs::path& installDir, std::string_view version) {
  const std::string keep = sanitiseVersion(version);
  std::error_code ec;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(BackupPath(installDir), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string() != keep) old.push_back(it->path());
  }
  for (const auto& p : old) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there starts none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

bool keptAsIs(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '+';
}

}  // namespace

std::string sanitiseVersion(std::string_view version) {
  if (version.empty()) return "none";
  std::string out;
  for (size_t i = 0; i < version.size();) {
    const unsigned char c = static_cast<unsigned char>(version[i]);
    if (c < 0x80) {
      out.push_back(keptAsIs(version[i]) ? version[i] : '_');
      ++i;
    } else {
      out.push_back('_');
      const size_t len = utf8SequenceLength(version, i);
      i += len > 0 ? len : 1;
    }
  }
  for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..")) {
    std::string next;
    for (size_t i = 0; i < out.size();) {
      if (out.compare(i, 2, "..") == 0) {
        next.push_back('_');
        i += 2;
      } else {
        next.push_back(out[i++]);
      }
    }
    out = std::move(next);
  }
  if (out.size() > 64) out.resize(64);
  return out;
}

}  // namespace tl::patch
