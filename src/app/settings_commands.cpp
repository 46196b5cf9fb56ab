// The settings screen's calls: the schema, values and fingerprint for the page, and the save that
// refuses while the game runs or after the game changed its files.
#include "app/settings_commands.hpp"

#include "app/app.hpp"

namespace tl::app {

OrderedJson ToJson(const SettingsPayload& p) {
  OrderedJson j;
  j["available"] = p.Available;
  PutNonEmpty(j, "reason", p.Reason);
  j["locked"] = p.Locked;
  if (p.Schema) j["schema"] = settings::ToJson(*p.Schema);
  if (!p.Values.empty()) {
    OrderedJson values = OrderedJson::object();
    for (const auto& [key, value] : p.Values) values[key] = OrderedJson(value);
    j["values"] = std::move(values);
  }
  if (!p.Print.empty()) {
    OrderedJson print = OrderedJson::object();
    for (const auto& [path, text] : p.Print) print[path] = text;
    j["fingerprint"] = std::move(print);
  }
  PutNonEmpty(j, "installed_version", p.Installed);
  return j;
}

OrderedJson ToJson(const SaveResult& r) {
  OrderedJson j;
  j["ok"] = r.OK;
  PutNonEmpty(j, "code", r.Code);
  if (r.Reloaded) j["reloaded"] = ToJson(*r.Reloaded);
  return j;
}

SettingsPayload App::GetSettings() {
  SettingsPayload out;
  {
    std::lock_guard lock(mu_);
    out.Locked = gameRunningLocked();
    out.Installed = snap_.InstalledVersion;
  }
  const settings::Paths paths{gameDir_};
  auto loaded = settings::LoadSchema(paths.Schema());
  if (!loaded) {
    // The screen says why; a game without a schema is not worth a log line.
    return SettingsPayload{.Reason = "settings.no_schema", .Locked = out.Locked};
  }
  auto loadedSchema = std::make_shared<const settings::Schema>(std::move(*loaded));
  {
    std::lock_guard lock(mu_);
    schema_ = loadedSchema;
  }
  auto values = settings::Read(gameDir_, *loadedSchema);
  if (!values) {
    logf("settings: cannot read the config files: {}", values.error());
    return SettingsPayload{.Reason = "settings.unreadable", .Locked = out.Locked};
  }
  out.Available = true;
  out.Schema = std::move(loadedSchema);
  out.Values = std::move(values->Map);
  out.Print = std::move(values->Print);
  return out;
}

SaveResult App::SaveSettings(const std::map<std::string, settings::Value>& values,
                             const settings::Fingerprint& fingerprint) {
  cancelRecheck();
  bool running = false;
  std::shared_ptr<const settings::Schema> current;
  {
    std::lock_guard lock(mu_);
    running = gameRunningLocked();
    current = schema_;
  }
  if (running) return SaveResult{.Code = "settings.game_running"};
  // The schema the page was built from, never a fresh load: the page's keys belong to it.
  if (!current) return SaveResult{.Code = "settings.no_schema"};

  if (auto st = settings::Write(gameDir_, *current, values, fingerprint); !st) {
    if (Is(st.error(), settings::ErrFilesChanged)) {
      SettingsPayload fresh = GetSettings();
      logf("settings: refused a write over values the game had changed");
      return SaveResult{.Code = "settings.changed_on_disk", .Reloaded = std::move(fresh)};
    }
    logf("settings: write failed: {}", st.error());
    return SaveResult{.Code = "settings.write_failed"};
  }
  logf("settings: saved {} values", values.size());
  return SaveResult{.OK = true};
}

}  // namespace tl::app
