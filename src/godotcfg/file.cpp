#include "godotcfg/file.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/fileio.hpp"
#include "godotcfg/replace.hpp"
#include "platform/fs.hpp"
#include "platform/stdio_file.hpp"

namespace tl::godotcfg {
namespace {

constexpr size_t kReadChunk = 64 << 10;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

File New() {
  return File{};
}

void File::ensure(std::string_view section) {
  if (values_.find(section) != values_.end()) return;
  values_.emplace(std::string(section), std::map<std::string, std::string, std::less<>>{});
  sections_.emplace_back(section);
}

void File::setRaw(std::string_view section, std::string_view key, std::string raw) {
  ensure(section);
  values_.find(section)->second.insert_or_assign(std::string(key), std::move(raw));
}

void File::Set(std::string_view section, std::string_view key, const Value& value) {
  setRaw(section, key, Encode(value));
}

std::optional<std::string> File::Raw(std::string_view section, std::string_view key) const {
  auto s = values_.find(section);
  if (s == values_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::optional<Value> File::Get(std::string_view section, std::string_view key) const {
  auto raw = Raw(section, key);
  if (!raw) return std::nullopt;
  return decode(*raw);
}

std::vector<std::string> File::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  auto s = values_.find(section);
  if (s == values_.end()) return keys;
  for (const auto& [k, v] : s->second) keys.push_back(k);
  return keys;
}

std::string File::Bytes() const {
  std::string out;
  auto writeSection = [&](const std::string& name) {
    const auto& keys = values_.find(name)->second;
    if (keys.empty()) return;
    if (!out.empty()) out += '\n';
    if (!name.empty()) out += "[" + name + "]\n\n";
    for (const auto& [k, v] : keys) out += k + "=" + v + "\n";
  };
  // Keys of the empty-named section have no header, so they read back into the right section
  // only when they come before every header; written anywhere else they would join the section
  // above them on the next load.
  if (values_.contains("")) writeSection("");
  for (const auto& name : sections_) {
    if (!name.empty()) writeSection(name);
  }
  return out;
}

Result<File> Load(const std::filesystem::path& path) {
  File f = New();
  std::unique_ptr<std::FILE, FileCloser> in(platform::OpenStdio(path, "rb"));
  if (!in) {
    const int err = errno;
    if (err == ENOENT) return f;
    return Fail(SysErrorOf("open", path, err));
  }
  std::string section;
  auto takeLine = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') return;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = trim(line.substr(1, line.size() - 2));
      f.ensure(section);
      return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    f.setRaw(section, trim(line.substr(0, eq)), std::string(trim(line.substr(eq + 1))));
  };

  std::string buf(kReadChunk, '\0');
  std::string pending;  // the start of a line that continues in the next chunk
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    std::string_view chunk(buf.data(), n);
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const size_t take = nl == std::string_view::npos ? chunk.size() : nl;
      // A line together with its line feed must fit in 1 MiB.
      if (pending.size() + take >= kMaxLine) {
        return Fail(Errorf("read {}: line longer than {} bytes", path.string(), kMaxLine));
      }
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        takeLine(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        takeLine(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (n < buf.size()) break;
  }
  if (std::ferror(in.get())) return Fail(SysErrorOf("read", path, errno));
  if (!pending.empty()) takeLine(pending);
  return f;
}

std::error_code renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return platform::RenameReplacing(from, to);
}

Status replaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target,
                   const RenameFn& rename) {
  if (!rename(tmp, target)) return {};
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  const std::error_code ec = rename(tmp, target);
  if (!ec) return {};
  // With the target gone, the temporary file holds the only copy of the content.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ignored))) {
    std::filesystem::remove(tmp, ignored);
  }
  const Error cause = SysError("rename", tmp, ec);
  return Fail(Wrapf(cause, "cannot replace {}: {}", target.string(), cause));
}

Status File::Save(const std::filesystem::path& path) const {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Fail(SysError("mkdir", path.parent_path(), ec));
  }
  auto tmp = path;
  tmp += ".tmp";
  if (auto st = platform::WriteFileSynced(tmp, Bytes()); !st) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return st;
  }
  return replaceFile(tmp, path, renameFile);
}

std::pair<std::string, std::string> SplitKey(std::string_view key) {
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos) return {std::string(key), std::string(key)};
  return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

}  // namespace tl::godotcfg
