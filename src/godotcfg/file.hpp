// One file of the engine's ConfigFile text format in memory, with its reader and its atomic writer.
// Sections and key lines survive a rewrite, comments and blank lines between them do not; every
// raw value the launcher does not set passes through byte for byte, also when it spans lines
// (but not one the file ends inside of, which no reader takes back).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_caps.hpp"
#include "godotcfg/value.hpp"

namespace tl::godotcfg {

// Not safe for use by two threads at once; every caller loads its own.
class File {
 public:
  // Raw value text after the "=", trimmed; nullopt when the section or key is missing.
  std::optional<std::string> Raw(std::string_view section, std::string_view key) const;
  // decode of the raw text; nullopt when the section or key is missing.
  std::optional<Value> Get(std::string_view section, std::string_view key) const;
  // Refuses, changing nothing, a value that the engine or the reader could not take back: a
  // float that is not finite, or a line longer than kMaxLine.
  [[nodiscard]] Status Set(std::string_view section, std::string_view key, const Value& value);
  // In ascending byte order; empty when the section is missing.
  std::vector<std::string> Keys(std::string_view section) const;
  const std::vector<std::string>& Sections() const { return sections_; }
  std::string Bytes() const;
  // Replaces the file at path atomically (".tmp" sibling, flush, rename).
  [[nodiscard]] Status Save(const std::filesystem::path& path) const;

  // Makes the section current for the reader: created empty and appended when missing.
  void ensure(std::string_view section);

 private:
  friend Result<File> Parse(std::string_view text);
  void setRaw(std::string_view section, std::string_view key, std::string raw);

  // Section names in the order first seen or created; "" holds keys that precede any header.
  std::vector<std::string> sections_;
  // std::less<> orders std::string by unsigned byte value, which is the order keys are written in.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> values_;
};

File New();

inline constexpr size_t kMaxLine = 1 << 20;
// The engine's settings files are a few KiB; the cap keeps a stray huge file out of memory.
inline constexpr size_t kMaxFile = static_cast<size_t>(kMaxConfigFileBytes);

// The one read of a configuration file's bytes: nullopt when it does not exist; an error when it
// is not a regular file or is larger than kMaxFile.
[[nodiscard]] Result<std::optional<std::string>> ReadBytes(const std::filesystem::path& path);

// A key line with the lines its value continues on (an open bracket, brace, parenthesis or
// quoted string) may be at most kMaxLine bytes long, its last line end included.
[[nodiscard]] Result<File> Parse(std::string_view text);

// ReadBytes, then Parse; a missing file loads as an empty File.
[[nodiscard]] Result<File> Load(const std::filesystem::path& path);

// "display/window/size/mode" -> ("display", "window/size/mode"); a key without "/" names both
// the section and the key.
std::pair<std::string, std::string> SplitKey(std::string_view key);

}  // namespace tl::godotcfg
