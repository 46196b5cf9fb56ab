#include "settings/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/crypto.hpp"
#include "base/fileio.hpp"
#include "godotcfg/file.hpp"
#include "platform/stdio_file.hpp"
#include "settings/coerce.hpp"

namespace tl::settings {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// "<size>:<sha256>" of the file's content, "" when the file is missing.
Result<std::string> fileFingerprint(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> in(platform::OpenStdio(path, "rb"));
  if (!in) {
    const int err = errno;
    if (err == ENOENT) return std::string();
    return Fail(SysErrorOf("open", path, err));
  }
  Sha256 hash;
  int64_t size = 0;
  std::string buf(64 << 10, '\0');
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    hash.Update(std::string_view(buf.data(), n));
    size += static_cast<int64_t>(n);
    if (n < buf.size()) break;
  }
  if (std::ferror(in.get())) return Fail(SysErrorOf("read", path, errno));
  return std::to_string(size) + ":" + hash.HexDigest();
}

Result<godotcfg::File> loadFile(const std::filesystem::path& path) {
  auto f = godotcfg::Load(path);
  if (!f) return Fail(Wrapf(f.error(), "cannot read {}: {}", path.string(), f.error()));
  return f;
}

}  // namespace

std::filesystem::path Paths::pathFor(std::string_view store) const {
  return store == "override.cfg" ? Override() : Settings();
}

OrderedJson ToJson(const Values& v) {
  OrderedJson o = OrderedJson::object();
  OrderedJson& values = o["values"] = OrderedJson::object();
  for (const auto& [k, val] : v.Map) values[k] = OrderedJson(val);
  OrderedJson& print = o["fingerprint"] = OrderedJson::object();
  for (const auto& [path, text] : v.Print) print[path] = text;
  return o;
}

Result<Fingerprint> fingerprint(const std::filesystem::path& gameDir) {
  const Paths p{gameDir};
  Fingerprint out;
  for (const auto& path : {p.Settings(), p.Override()}) {
    auto text = fileFingerprint(path);
    if (!text) return Fail(text.error());
    out[path.string()] = std::move(*text);
  }
  return out;
}

Result<Values> Read(const std::filesystem::path& gameDir, const Schema& schema) {
  const Paths p{gameDir};
  Values out;
  out.Map = schema.Defaults();
  auto settingsFile = loadFile(p.Settings());
  if (!settingsFile) return Fail(settingsFile.error());
  auto overrideFile = loadFile(p.Override());
  if (!overrideFile) return Fail(overrideFile.error());
  for (const Group& g : schema.Groups) {
    for (const Field& f : g.Fields) {
      const godotcfg::File& file = f.Store == "override.cfg" ? *overrideFile : *settingsFile;
      auto [section, key] = godotcfg::SplitKey(f.Key);
      if (auto v = file.Get(section, key)) out.Map[f.Key] = Coerce(*v, f);
    }
  }
  // Taken after the values so that a change the game makes meanwhile shows as a difference.
  auto print = fingerprint(gameDir);
  if (!print) return Fail(print.error());
  out.Print = std::move(*print);
  return out;
}

Status Write(const std::filesystem::path& gameDir, const Schema& schema,
             const std::map<std::string, Value>& values, const std::optional<Fingerprint>& print) {
  const Paths p{gameDir};
  if (print) {
    auto now = fingerprint(gameDir);
    if (!now) return Fail(now.error());
    for (const auto& [path, text] : *print) {
      auto it = now->find(path);
      if (text != (it == now->end() ? std::string() : it->second)) return Fail(ErrFilesChanged);
    }
  }
  for (const char* store : {"settings.cfg", "override.cfg"}) {
    const auto path = p.pathFor(store);
    auto file = loadFile(path);
    if (!file) return Fail(file.error());
    bool changed = false;
    for (const Group& g : schema.Groups) {
      for (const Field& f : g.Fields) {
        if (f.Store != store) continue;
        auto v = values.find(f.Key);
        if (v == values.end()) continue;
        auto [section, key] = godotcfg::SplitKey(f.Key);
        file->Set(section, key, Coerce(v->second, f));
        changed = true;
      }
    }
    if (!changed) continue;
    if (auto st = file->Save(path); !st) {
      return Fail(Wrapf(st.error(), "cannot write {}: {}", path.string(), st.error()));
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
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const auto path = file->Get("debug", "file_logging/log_path");
  const auto enabled = file->Get("debug", "file_logging/enable_file_logging");
  if (path && *path == Value(slashed) && enabled && *enabled == Value(true)) return {};
  if (logPath.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(logPath.parent_path(), ec);
    if (ec) return Fail(SysError("mkdir", logPath.parent_path(), ec));
  }
  file->Set("debug", "file_logging/enable_file_logging", true);
  file->Set("debug", "file_logging/log_path", slashed);
  return file->Save(p.Override());
}

}  // namespace tl::settings
