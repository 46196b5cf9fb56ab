#include "settings/store.hpp"

#include <algorithm>
#include <vector>

#include "base/crypto.hpp"
#include "base/sys_error.hpp"
#include "godotcfg/file.hpp"
#include "platform/stdio_file.hpp"
#include "settings/coerce.hpp"

namespace tl::settings {
namespace {

// "<size>:<sha256>" of a file's bytes, "" when there is no file.
std::string printOf(const std::optional<std::string>& bytes) {
  // A missing file and an empty one stay distinct: the first gives "", the second "0:" followed by
  // the hash of no bytes.
  if (!bytes) return {};
  return std::to_string(bytes->size()) + ":" + Sha256Hex(*bytes);
}

// One configuration file as read once: its fingerprint and its parse come from the same bytes,
// so a change that lands after the read shows as a difference instead of slipping in unseen.
struct OnDisk {
  std::filesystem::path path;
  std::optional<std::string> bytes;  // none when the file does not exist
  std::string print;

  Result<godotcfg::File> parse() const {
    // A missing file parses as an empty one, so Read falls back to defaults and Write can set
    // values in it.
    if (!bytes) return godotcfg::New();
    auto f = godotcfg::Parse(*bytes);
    if (!f) return Fail(Wrapf(f.error(), "cannot read {}: {}", path.string(), f.error()));
    return f;
  }
};

Result<OnDisk> readOnce(const std::filesystem::path& path) {
  auto bytes = godotcfg::ReadBytes(path);
  if (!bytes) return Fail(Wrapf(bytes.error(), "cannot read {}: {}", path.string(), bytes.error()));
  OnDisk out{path, std::move(*bytes), {}};
  // Computed from out.bytes, since the local bytes were moved from on the line above.
  out.print = printOf(out.bytes);
  return out;
}

// What a field reads as from a loaded file: its value brought into shape, or nullopt when the
// file does not hold the key or holds a value the field cannot (then the default applies).
std::optional<Value> readField(const godotcfg::File& file, const Field& f) {
  auto [section, key] = godotcfg::SplitKey(f.Key);
  auto v = file.Get(section, key);
  if (!v || !fitsField(*v, f)) return std::nullopt;
  return Coerce(*v, f);
}

}  // namespace

std::filesystem::path Paths::pathFor(std::string_view store) const {
  return store == "override.cfg" ? Override() : Settings();
}

OrderedJson ToJson(const Values& v) {
  OrderedJson o = OrderedJson::object();
  // Filled completely before "fingerprint" is added, because inserting a key into an ordered
  // object can move its members and invalidate this reference.
  OrderedJson& values = o["values"] = OrderedJson::object();
  for (const auto& [k, val] : v.Map) values[k] = OrderedJson(val);
  OrderedJson& print = o["fingerprint"] = OrderedJson::object();
  for (const auto& [path, text] : v.Print) print[path] = text;
  return o;
}

Result<Fingerprint> fingerprint(const std::filesystem::path& gameDir) {
  const Paths p{gameDir};
  Fingerprint out;
  // The keys are built with path.string() exactly as in Read and Write; another spelling of the
  // same path would not match in Write.
  for (const auto& path : {p.Settings(), p.Override()}) {
    auto bytes = godotcfg::ReadBytes(path);
    if (!bytes) return Fail(bytes.error());
    out[path.string()] = printOf(*bytes);
  }
  return out;
}

Result<Values> Read(const std::filesystem::path& gameDir, const Schema& schema) {
  const Paths p{gameDir};
  auto settingsDisk = readOnce(p.Settings());
  if (!settingsDisk) return Fail(settingsDisk.error());
  auto overrideDisk = readOnce(p.Override());
  if (!overrideDisk) return Fail(overrideDisk.error());
  auto settingsFile = settingsDisk->parse();
  if (!settingsFile) return Fail(settingsFile.error());
  auto overrideFile = overrideDisk->parse();
  if (!overrideFile) return Fail(overrideFile.error());
  Values out;
  out.Map = schema.Defaults();
  for (const Field& f : schema.Fields()) {
    const godotcfg::File& file = f.Store == "override.cfg" ? *overrideFile : *settingsFile;
    if (auto v = readField(file, f)) out.Map[f.Key] = std::move(*v);
  }
  out.Print[p.Settings().string()] = settingsDisk->print;
  out.Print[p.Override().string()] = overrideDisk->print;
  return out;
}

Status Write(const std::filesystem::path& gameDir, const Schema& schema,
             const std::map<std::string, Value>& values, const std::optional<Fingerprint>& print) {
  const Paths p{gameDir};
  std::vector<OnDisk> disk;
  for (const auto& path : {p.Settings(), p.Override()}) {
    auto d = readOnce(path);
    if (!d) return Fail(d.error());
    disk.push_back(std::move(*d));
  }
  if (print) {
    for (const auto& [path, text] : *print) {
      auto it = std::find_if(disk.begin(), disk.end(),
                             [&](const OnDisk& d) { return d.path.string() == path; });
      if (text != (it == disk.end() ? std::string() : it->print)) return Fail(ErrFilesChanged);
    }
  }
  struct Target {
    godotcfg::File file;
    bool changed = false;
  };
  std::vector<Target> targets;
  for (const OnDisk& d : disk) {
    auto f = d.parse();
    if (!f) return Fail(f.error());
    targets.push_back(Target{std::move(*f)});
  }
  // Every value is set before any file is saved, so a value the files cannot hold leaves both
  // files as they were.
  for (const Field& f : schema.Fields()) {
    auto v = values.find(f.Key);
    if (v == values.end()) continue;
    Target& t = f.Store == "override.cfg" ? targets[1] : targets[0];
    auto [section, key] = godotcfg::SplitKey(f.Key);
    Value wanted = Coerce(v->second, f);
    // The page sends back every value it shows; a key the file holds is rewritten only when the
    // player changed what it reads as. Otherwise a save would put the launcher's reading in place
    // of the game's own text: a clamped number, the default for a value the field cannot hold.
    if (t.file.Raw(section, key) && wanted == readField(t.file, f).value_or(Coerce(f.Default, f))) {
      continue;
    }
    if (auto st = t.file.Set(section, key, wanted); !st) {
      return Fail(Wrapf(st.error(), "cannot save {}: {}", f.Key, st.error()));
    }
    t.changed = true;
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].changed) continue;
    if (auto st = targets[i].file.Save(disk[i].path); !st) {
      return Fail(Wrapf(st.error(), "cannot write {}: {}", disk[i].path.string(), st.error()));
    }
  }
  return {};
}

Status SetEngineLogPath(const std::filesystem::path& gameDir,
                        const std::filesystem::path& logPath) {
  const Paths p{gameDir};
  auto file = godotcfg::Load(p.Override());
  if (!file) return Fail(file.error());
  std::string slashed = logPath.string();
  // Done before the comparison below, so that logs\engine.log matches a stored logs/engine.log and
  // repeated calls cause no rewrite.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const auto path = file->Get("debug", "file_logging/log_path");
  const auto enabled = file->Get("debug", "file_logging/enable_file_logging");
  // Both keys must already match. With the right path but logging switched off, the code goes on
  // and sets both.
  if (path && *path == Value(slashed) && enabled && *enabled == Value(true)) return {};
  // The folder is created before override.cfg is touched, so a failure here leaves the
  // configuration unchanged. A bare file name has no parent to create.
  if (logPath.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(logPath.parent_path(), ec);
    if (ec) return Fail(SysError("mkdir", logPath.parent_path(), ec));
  }
  if (auto st = file->Set("debug", "file_logging/enable_file_logging", true); !st) return st;
  if (auto st = file->Set("debug", "file_logging/log_path", slashed); !st) return st;
  return file->Save(p.Override());
}

}  // namespace tl::settings
