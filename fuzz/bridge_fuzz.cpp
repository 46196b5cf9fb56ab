// The page's messages to the controller, as the page (or whatever reached the bridge) sends
// them: every message, of any shape and for any method with any arguments, gets exactly one
// answer, a JSON object that settles the page's promise, and every snapshot sent on the way is a
// JSON object too. The controller is a real App on an install folder of its own, with a settings
// schema, no release (its manifest address answers nothing) and no file manager to start.
//
// Input: messages of the bridge script, one a line.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "fuzz_check.hpp"
#include "shell/bridge.hpp"

namespace tl::app {
// The launcher pauses seconds between attempts at an unreachable server and looks again by itself
// while offline; a fuzzed message must get its answer without waiting for either.
class AppTestPeer {
 public:
  static void DoNotWait(App& app) {
    app.retryPause_ = [](std::chrono::milliseconds, std::stop_token stop) {
      return !stop.stop_requested();
    };
    app.recheckPause_ = [](std::chrono::milliseconds, std::stop_token) { return false; };
  }
};
}  // namespace tl::app

using tl::fuzz::Broken;
using tl::fuzz::Require;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchema = R"({"schema_version": 1, "groups": [
  {"id": "video", "label": {"en": "Video"}, "fields": [
    {"key": "display/window/size/mode", "type": "enum", "store": "override.cfg",
     "default": 0, "options": [{"value": 0}, {"value": 3}]},
    {"key": "display/window/vsync/enabled", "type": "bool", "store": "override.cfg"},
    {"key": "video/fps_cap", "type": "int", "store": "settings.cfg", "default": 60,
     "min": 30, "max": 240},
    {"key": "video/gamma", "type": "float", "store": "settings.cfg", "default": 1.0,
     "min": 0.5, "max": 2.0}]},
  {"id": "controls", "fields": [
    {"key": "input/jump", "type": "key", "store": "settings.cfg", "default": "Space"}]}]})";

constexpr std::string_view kSettingsCfg = "[video]\n\nfps_cap=144\ngamma=1.2\n";

tl::Json parseAnswer(const std::string& text, std::string_view what) {
  try {
    return tl::Json::parse(text);
  } catch (const std::exception& e) {
    Broken(std::string(what) + " is not JSON: " + e.what() + ": " + text);
  }
}

class CheckingContext : public tl::shell::WindowContext {
 public:
  void Emit(std::string_view event, std::string json) override {
    Require(event == "snapshot", "an event other than the snapshot");
    Require(parseAnswer(json, "a snapshot").is_object(), "a snapshot that is not an object");
  }
  void OpenURL(const std::string&) override {}
  void Quit() override {}
};

struct Controller {
  fs::path inst = tl::fuzz::ScratchDir() / "bridge";
  CheckingContext ctx;
  std::unique_ptr<tl::app::App> app;

  Controller() {
    fs::create_directories(inst / "game");
    tl::fuzz::WriteScratchFile(inst / "game" / "settings_schema.json", kSchema);
    // The folder commands start the system's file manager; here there is none to find.
    const fs::path noPrograms = tl::fuzz::ScratchDir() / "no-programs";
    fs::create_directories(noPrograms);
    ::setenv("PATH", noPrograms.c_str(), 1);
    app = std::make_unique<tl::app::App>(inst, inst / "TamberlynPatcher", "0.1.0",
                                         "http://127.0.0.1:1/manifest.json", nullptr);
    tl::app::AppTestPeer::DoNotWait(*app);
    app->Startup(ctx);
    app->WaitIdle();
  }
  ~Controller() {
    app->Shutdown(ctx);
    app.reset();
  }
};

void checkAnswer(const std::string& answer) {
  const tl::Json a = parseAnswer(answer, "an answer");
  Require(a.is_object() && a.contains("ok") && a["ok"].is_boolean(), "an answer without ok");
  if (a["ok"].get<bool>()) {
    Require(a.contains("result") && a["result"].is_string(), "a success without its result");
    Require(a.contains("seq") && a["seq"].is_number_unsigned(), "a success without its seq");
    parseAnswer(a["result"].get<std::string>(), "a result");
  } else {
    Require(a.contains("error") && a["error"].is_string() &&
                !a["error"].get_ref<const std::string&>().empty(),
            "a failure without its error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Controller c;
  // What the last input saved must not steer this one.
  tl::fuzz::WriteScratchFile(c.inst / "game" / "settings.cfg", kSettingsCfg);
  std::error_code ignored;
  fs::remove(c.inst / "game" / "override.cfg", ignored);

  std::string_view input = tl::fuzz::AsText(data, size);
  for (int n = 0; !input.empty() && n < 16; ++n) {
    const size_t nl = input.find('\n');
    const std::string_view text = input.substr(0, nl);
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    const tl::shell::BridgeMessage m = tl::shell::ParseBridgeMessage(text);
    const std::string answer = m.Op == "call" ? tl::shell::Dispatch(*c.app, m.Method, m.Args, 7)
                                              : tl::shell::AnswerUnknownMessage(m);
    checkAnswer(answer);
    // Commands return at once; what they started ends before the next message, so that an
    // input replays the same way every time.
    c.app->WaitIdle();
  }
  return 0;
}
