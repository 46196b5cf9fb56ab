#include "godotcfg/file.hpp"

#include <cmath>

#include "base/sys_error.hpp"
#include "godotcfg/replace.hpp"
#include "platform/fs.hpp"
#include "platform/stdio_file.hpp"

namespace tl::godotcfg {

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

Status File::Set(std::string_view section, std::string_view key, const Value& value) {
  // The engine reads -inf as 0 and glues "inf" to the next key's name; inf and nan it would read,
  // but no setting means them and the page cannot even show them, so none of the three is written.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    return Fail(Errorf("{} is not a finite number; the settings files hold finite numbers only",
                       encodeFloat(value.get<double>())));
  }
  std::string raw = Encode(value);
  // What the reader would refuse must never be written: the file would no longer load.
  if (key.size() + 1 + raw.size() + 1 > kMaxLine || section.size() + 3 > kMaxLine) {
    return Fail(Errorf("the value is {} bytes long, more than a line of {} bytes can hold",
                       raw.size(), kMaxLine));
  }
  setRaw(section, key, std::move(raw));
  return {};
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
