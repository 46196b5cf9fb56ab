#include "patch/state.hpp"

#include "base/crypto.hpp"
#include "base/fileio.hpp"
#include "base/install_names.hpp"
#include "base/quote.hpp"
#include "manifest/manifest.hpp"
#include "patch/sync.hpp"
#include "platform/fs.hpp"

namespace tl::patch {

namespace fs = std::filesystem;

fs::path Work(const fs::path& installDir) {
  return installDir / kToolFolderName;
}
fs::path StatePath(const fs::path& installDir) {
  return Work(installDir) / "state.json";
}
fs::path TmpPath(const fs::path& installDir) {
  return Work(installDir) / "tmp";
}
fs::path BackupPath(const fs::path& installDir) {
  return Work(installDir) / "backup";
}
fs::path journalPath(const fs::path& installDir) {
  return Work(installDir) / "swap.json";
}

const StateFile* State::Lookup(std::string_view path) const {
  for (const auto& f : Files) {
    if (f.Path == path) return &f;
  }
  return nullptr;
}

OrderedJson ToJson(const State& s) {
  OrderedJson files = OrderedJson::array();
  for (const auto& f : s.Files) {
    files.push_back(OrderedJson{
        {"path", f.Path}, {"size", f.Size}, {"mtime_unix", f.MTimeUnix}, {"sha256", f.SHA256}});
  }
  OrderedJson j;
  j["schema_version"] = s.SchemaVersion;
  j["installed_version"] = s.InstalledVersion;
  PutNonEmpty(j, "channel", s.Channel);
  PutNonEmpty(j, "released_at", s.ReleasedAt);
  j["files"] = std::move(files);
  PutNonEmpty(j, "manifest_url", s.ManifestURL);
  if (!s.Shortcuts.empty()) j["shortcuts"] = s.Shortcuts;
  PutNonEmpty(j, "launcher_version", s.LauncherVersion);
  return j;
}

Result<std::string> EncodeState(const State& s) {
  try {
    // Strict: a text that is not UTF-8 is an encoding error, not a silently altered path.
    return ToJson(s).dump(2) + "\n";
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
}

Status State::Save(const fs::path& installDir) {
  SchemaVersion = kStateSchemaVersion;
  auto bytes = EncodeState(*this);
  if (!bytes) return Fail(bytes.error());
  if (auto st = EnsureRealDirs(installDir, Work(installDir)); !st) return st;
  return writeFileAtomic(StatePath(installDir), *bytes);
}

namespace {

Result<State> decodeState(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(Error("state is not a JSON object"));
  State s;
  s.SchemaVersion = 0;
  for (const Status& st :
       {ReadInt(*doc, "schema_version", s.SchemaVersion),
        ReadString(*doc, "installed_version", s.InstalledVersion),
        ReadString(*doc, "channel", s.Channel), ReadString(*doc, "released_at", s.ReleasedAt),
        ReadString(*doc, "manifest_url", s.ManifestURL),
        ReadString(*doc, "launcher_version", s.LauncherVersion)}) {
    if (!st) return Fail(st.error());
  }
  if (const Json* files = FindKey(*doc, "files"); files && !files->is_null()) {
    if (!files->is_array()) return Fail(Error("files is not an array"));
    s.Files.reserve(files->size());
    for (const Json& item : *files) {
      if (item.is_null()) {
        s.Files.emplace_back();
        continue;
      }
      if (!item.is_object()) return Fail(Error("a file record is not an object"));
      StateFile f;
      for (const Status& st :
           {ReadString(item, "path", f.Path), ReadInt(item, "size", f.Size),
            ReadInt(item, "mtime_unix", f.MTimeUnix), ReadString(item, "sha256", f.SHA256)}) {
        if (!st) return Fail(st.error());
      }
      s.Files.push_back(std::move(f));
    }
  }
  if (const Json* sc = FindKey(*doc, "shortcuts"); sc && !sc->is_null()) {
    if (!sc->is_array()) return Fail(Error("shortcuts is not an array"));
    for (const Json& v : *sc) {
      if (!v.is_string()) return Fail(Error("a shortcut is not a text"));
      s.Shortcuts.push_back(v.get<std::string>());
    }
  }
  return s;
}

}  // namespace

State LoadState(const fs::path& installDir) {
  auto text = ReadRegularFile(StatePath(installDir), kMaxStateFileBytes);
  if (!text) return State{};
  auto s = decodeState(*text);
  if (!s || s->SchemaVersion != kStateSchemaVersion) return State{};
  // Records name the files a later swap deletes: one outside the manifest's path rule would
  // steer that delete anywhere.
  std::erase_if(s->Files, [](const StateFile& f) {
    auto st = manifest::ValidPath(f.Path);
    if (!st) patchLog().Printf("plan: dropped the record of {}: {}", Quote(f.Path), st.error());
    return !st;
  });
  return std::move(*s);
}

Status writeFileAtomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Fail(SysError("mkdir", path.parent_path(), ec));
  }
  return WriteFileAtomic(path, bytes);
}

Result<FileDigest> HashFile(const fs::path& path) {
  Sha256 h;
  auto n = Sha256FeedFile(h, path);
  if (!n) return Fail(n.error());
  return FileDigest{h.HexDigest(), *n};
}

std::optional<FileStat> statFile(const fs::path& path) {
  auto info = platform::StatPath(path);
  if (!info || !info->regular) return std::nullopt;
  return FileStat{info->size, info->mtimeUnix};
}

}  // namespace tl::patch
