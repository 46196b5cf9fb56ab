// The answers of the settings screen's two calls, and their JSON for the page: every reason is a
// message key of the page's catalogue.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "settings/schema.hpp"
#include "settings/store.hpp"

namespace tl::app {

struct SettingsPayload {
  bool Available = false;
  std::string Reason;   // "settings.no_schema" or "settings.unreadable" when not available
  bool Locked = false;  // the game runs and owns its configuration files
  std::shared_ptr<const settings::Schema> Schema;
  std::map<std::string, settings::Value> Values;
  settings::Fingerprint Print;
  std::string Installed;  // the installed game version
};

struct SaveResult {
  bool OK = false;
  std::string Code;
  std::optional<SettingsPayload> Reloaded;  // only with "settings.changed_on_disk"
};

OrderedJson ToJson(const SettingsPayload& p);
OrderedJson ToJson(const SaveResult& r);

}  // namespace tl::app
