// The settings schema that the game ships (settings_schema.json): which settings the launcher
// shows, how they are named and grouped, what values they take and where each one is stored.
// Validation is lenient per field (an unusable field is skipped with a log line) and strict only
// for the whole.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/logsink.hpp"

namespace tl::settings {

using Value = Json;
// Language code ("th", "en") to text; absent when the file gives none.
using Labels = std::optional<std::map<std::string, std::string>>;

struct Option {
  settings::Value Value;
  Labels Label;
};

struct Preset {
  settings::Value Value;
  settings::Value PairValue;  // null when absent
  Labels Label;
};

struct Field {
  std::string Key;
  std::string Type;
  std::string Store;
  std::string Apply;
  Labels Label;
  Labels Hint;
  settings::Value Default;  // null when absent
  std::optional<double> Min;
  std::optional<double> Max;
  std::optional<double> Step;
  std::vector<Option> Options;
  std::vector<Preset> Presets;
  std::string Widget;
  std::string Pair;
  std::string Action;
};

struct Group {
  std::string ID;
  Labels Label;
  std::string AvailableFrom;
  std::vector<settings::Field> Fields;
};

// Immutable once parsed; safe to share between threads.
struct Schema {
  int64_t SchemaVersion = 0;
  std::vector<Group> Groups;
  std::optional<std::map<std::string, std::string>> Stores;

  // Every field of every group, group by group, in order.
  std::vector<settings::Field> Fields() const;
  std::optional<settings::Field> Field(std::string_view key) const;
  // Every field's default brought into shape by Coerce.
  std::map<std::string, settings::Value> Defaults() const;
};

inline constexpr int64_t kKnownSchemaVersion = 1;

[[nodiscard]] Result<Schema> LoadSchema(const std::filesystem::path& path);
[[nodiscard]] Result<Schema> ParseSchema(std::string_view bytes);

bool knownType(std::string_view type);

// The schema as the page receives it: the file's keys, empty optional parts left out.
OrderedJson ToJson(const Schema& s);
OrderedJson ToJson(const Group& g);
OrderedJson ToJson(const Field& f);

// Installs the namespace's log sink; until then log lines are discarded. Call once at start-up,
// before any background work.
void SetLogger(LogSink sink);

}  // namespace tl::settings
