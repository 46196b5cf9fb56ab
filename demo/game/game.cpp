/*
 * Collects what the demo game shows, writes its log and exchanges files with whoever steers it.
 * Gather runs once at start, and its GameInfo then feeds the log lines, the window and the JSON
 * report. Problems with the version, the settings or the log file do not stop the game: each has a
 * fallback or is kept as text to show. Control is polled again and again by the window or headless
 * loop, while Crash ends the process from wherever it is called.
 */
#include "game.hpp"

#include <cstdlib>

#include "base/json.hpp"
#include "platform/env.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"
#include "settings/schema.hpp"
#include "settings/store.hpp"

namespace tl::demo {

namespace {

// A file that cannot be read, bad JSON, and a missing or empty version all end as "unknown", so
// callers never see an empty string.
std::string versionOf(const fs::path& installDir) {
  auto text = ReadFile(installDir / "version.json");
  if (!text) return "unknown";
  auto doc = ParseJson(*text);
  std::string version;
  if (!doc || !ReadString(*doc, "version", version) || version.empty()) return "unknown";
  return version;
}

// Strings are taken as they are because dump() would put quotes around them; other values use
// their JSON form, such as 60 or true.
std::string textOf(const Json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace

// version.json lies in the parent of the game folder, the schema in the game folder itself. When
// the schema or the values fail to load, the result carries settingsProblem and no settings, with
// version and server already filled in.
GameInfo Gather(const fs::path& gameDir) {
  GameInfo info;
  info.version = versionOf(gameDir.parent_path());
  info.server = platform::GetEnv("TAMBERLYN_SERVER");
  // The game reads its own settings the way the launcher does: through the schema it ships.
  auto schema = settings::LoadSchema(gameDir / "settings_schema.json");
  if (!schema) {
    info.settingsProblem = schema.error().message();
    return info;
  }
  auto values = settings::Read(gameDir, *schema);
  if (!values) {
    info.settingsProblem = values.error().message();
    return info;
  }
  for (const auto& field : schema->Fields()) {
    // Walking the schema rather than the map keeps schema order; a field without an entry in the
    // map is left out.
    auto it = values->Map.find(field.Key);
    if (it != values->Map.end()) info.settings.emplace_back(field.Key, textOf(it->second));
  }
  return info;
}

// When the file cannot be opened, file_ stays null and write() falls back to standard error, but
// path() still answers the path asked for.
GameLog::GameLog(const std::string& path) : path_(path) {
  if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr && !path.empty()) {
    std::fprintf(stderr, "demo game: cannot write the log %s; logging to standard error\n",
                 path.c_str());
  }
}

GameLog::~GameLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void GameLog::write(const std::string& line) {
  std::FILE* out = file_ != nullptr ? file_ : stderr;
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

Control::Control(const fs::path& gameDir) : dir_(gameDir) {
  // A variable that is set but empty counts as unset: the game folder stays the control folder and
  // Report writes nothing.
  if (auto dir = platform::LookupEnv("TAMBERLYN_DEMO_CONTROL"); dir && !dir->empty()) {
    dir_ = *dir;
    explicit_ = true;
  }
}

Request Control::Poll() {
  std::error_code ec;
  // A crash outranks a quit asked for at the same moment.
  if (fs::remove(dir_ / "crash.request", ec)) return Request::kCrash;
  if (fs::remove(dir_ / "quit.request", ec)) return Request::kQuit;
  return Request::kNone;
}

void Control::Report(const GameInfo& info, const GameLog& log, bool window) const {
  if (!explicit_) return;
  OrderedJson doc;
  doc["pid"] = platform::ProcessId();
  doc["version"] = info.version;
  doc["server"] = info.server;
  doc["log_file"] = log.path();
  doc["window"] = window;
  doc["settings"] = OrderedJson::object();
  for (const auto& [key, value] : info.settings) doc["settings"][key] = value;
  (void)WriteFileAtomic(dir_ / "demo-game.json", doc.dump(2));
}

// std::exit does not unwind the stack, so a GameLog local to main is not destroyed here; the lines
// survive because write() flushes each one.
void Crash(GameLog& log, const std::string& why) {
  log.Line("SCRIPT ERROR: {}", why);
  log.Line("   at: _on_crash_requested (res://demo/main.gd:42)");
  log.Line("ERROR: the demo game crashed on purpose (exit code {})", kCrashExitCode);
  std::exit(kCrashExitCode);
}

}  // namespace tl::demo
