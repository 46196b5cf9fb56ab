// The page's calls by name: each entry checks its arguments and answers JSON, so that a shell
// only forwards calls.
#include <unordered_map>

#include "app/app.hpp"
#include "base/quote.hpp"

namespace tl::app {
namespace {

using Handler = std::function<Result<OrderedJson>(App&, const Json& args)>;

// Handlers call this before they touch args[0] or args[1], so those indexes are in range. Call has
// made sure by then that args is an array, so its size is a count of positional arguments.
Status expectArgs(std::string_view method, const Json& args, size_t n) {
  if (args.size() != n) {
    return Fail(Errorf("{}: expected {} argument(s), got {}", method, n, args.size()));
  }
  return {};
}

// A command without result answers null.
Handler command(std::string_view name, void (App::*fn)()) {
  // The lambda keeps a view of the name, not a copy. The table passes string literals, which live
  // as long as the program; a temporary string here would leave the view dangling.
  return [name, fn](App& app, const Json& args) -> Result<OrderedJson> {
    if (auto st = expectArgs(name, args, 0); !st) return Fail(st.error());
    (app.*fn)();
    // The method returns void, so null says only that it returned, not that the work it stands for
    // succeeded.
    return OrderedJson();
  };
}

// Built on the first call and constant afterwards, so lookups need no lock. The name inside each
// entry serves the error text alone and has to be kept equal to its key by hand.
const std::unordered_map<std::string_view, Handler>& table() {
  static const std::unordered_map<std::string_view, Handler> t = {
      {"GetSnapshot",
       [](App& app, const Json& args) -> Result<OrderedJson> {
         if (auto st = expectArgs("GetSnapshot", args, 0); !st) return Fail(st.error());
         return ToJson(app.GetSnapshot());
       }},
      {"CheckForUpdates", command("CheckForUpdates", &App::CheckForUpdates)},
      {"StartSync", command("StartSync", &App::StartSync)},
      {"CancelSync", command("CancelSync", &App::CancelSync)},
      {"VerifyAndRepair", command("VerifyAndRepair", &App::VerifyAndRepair)},
      {"Play", command("Play", &App::Play)},
      {"GetSettings",
       [](App& app, const Json& args) -> Result<OrderedJson> {
         if (auto st = expectArgs("GetSettings", args, 0); !st) return Fail(st.error());
         return ToJson(app.GetSettings());
       }},
      {"SaveSettings",
       [](App& app, const Json& args) -> Result<OrderedJson> {
         if (auto st = expectArgs("SaveSettings", args, 2); !st) return Fail(st.error());
         if (!args[0].is_object()) {
           return Fail(Error("SaveSettings: the values must be a JSON object"));
         }
         if (!args[1].is_object()) {
           return Fail(Error("SaveSettings: the fingerprint must be a JSON object"));
         }
         // Both arguments are copied into maps before the app is called, so a bad fingerprint
         // entry refuses the whole call with nothing saved.
         std::map<std::string, settings::Value> values;
         for (const auto& [key, value] : args[0].items()) values[key] = value;
         settings::Fingerprint print;
         for (const auto& [path, text] : args[1].items()) {
           if (!text.is_string()) {
             return Fail(
                 Errorf("SaveSettings: the fingerprint of {} must be a string", Quote(path)));
           }
           print[path] = text.get<std::string>();
         }
         return ToJson(app.SaveSettings(values, print));
       }},
      {"SetDownloadLimit",
       [](App& app, const Json& args) -> Result<OrderedJson> {
         if (auto st = expectArgs("SetDownloadLimit", args, 1); !st) return Fail(st.error());
         // The type is tested first, so 1.5 or "5" never reaches get. An unsigned value above the
         // signed range turns negative in the conversion and is refused too: 9223372036854775808
         // becomes -9223372036854775808.
         if (!args[0].is_number_integer() || args[0].get<int64_t>() < 0) {
           return Fail(
               Error("SetDownloadLimit: the limit must be a whole number of bytes per second, 0 or "
                     "more"));
         }
         // An error here can come after the new limit has taken effect: the app applies it first
         // and then fails to write the settings file.
         if (auto st = app.SetDownloadLimit(args[0].get<int64_t>()); !st) return Fail(st.error());
         return OrderedJson();
       }},
      {"OpenLogsFolder", command("OpenLogsFolder", &App::OpenLogsFolder)},
      {"OpenInstallFolder", command("OpenInstallFolder", &App::OpenInstallFolder)},
      {"OpenURL",
       [](App& app, const Json& args) -> Result<OrderedJson> {
         if (auto st = expectArgs("OpenURL", args, 1); !st) return Fail(st.error());
         if (!args[0].is_string()) return Fail(Error("OpenURL: the URL must be a string"));
         if (auto st = app.OpenURL(args[0].get<std::string>()); !st) return Fail(st.error());
         return OrderedJson();
       }},
  };
  return t;
}

}  // namespace

Result<OrderedJson> App::Call(std::string_view method, const Json& args) {
  const auto& t = table();
  const auto it = t.find(method);
  if (it == t.end()) return Fail(Errorf("unknown method {}", method));
  // This has to precede the handler: an object with one member also has size 1 and would pass the
  // argument count, then be indexed by position.
  if (!args.is_array()) return Fail(Errorf("{}: arguments must be a JSON array", method));
  return it->second(*this, args);
}

}  // namespace tl::app
