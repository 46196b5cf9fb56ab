// The contract between a window shell and the controller it hosts. A shell shows the embedded
// page, binds exactly one object to it and hands that object a window context in its hooks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tl::shell {

// The controller's long work as a window may show it outside the page: on its taskbar button,
// and by asking for the player's attention when a run ends.
struct Work {
  enum class Stage {
    Idle,      // nothing to show: starting, checking, playing, a refusal
    Running,   // a download, install or repair runs
    Pending,   // resting with an update to install; a run that stops here was paused
    Finished,  // resting with nothing left to install
    Failed,    // a download, install or repair failed
  };
  Stage At = Stage::Idle;
  // Of the running step, when known; 0 of 0 otherwise.
  int64_t DoneBytes = 0;
  int64_t TotalBytes = 0;
};

// What the controller may ask of the window. Any thread may call these at any time; the shell
// marshals them onto its own UI thread.
class WindowContext {
 public:
  virtual ~WindowContext() = default;
  // Sends a named event with one argument, given as JSON text, to the page.
  virtual void Emit(std::string_view event, std::string json) = 0;
  // Hands an address to the system's default browser.
  virtual void OpenURL(const std::string& url) = 0;
  // Closes the window; the shell's Run then returns.
  virtual void Quit() = 0;
  // The work as of the snapshot just emitted, after every one. A window with nowhere to show it
  // ignores it.
  virtual void ShowWork(const Work&) {}
};

// The one object bound to the page. Call runs on one of the shell's threads and may be entered
// by several at once.
class Bound {
 public:
  virtual ~Bound() = default;
  // args is the JSON array of the call's arguments. The result is the JSON answer; an error
  // becomes the page promise's rejection with the error's text. Unknown methods and bad
  // arguments are errors too: every call answers.
  virtual Result<OrderedJson> Call(std::string_view method, const Json& args) = 0;
  virtual void Startup(WindowContext& ctx) = 0;
  virtual void Shutdown(WindowContext& ctx) = 0;
};

struct WindowOptions {
  std::string Title = "Tamberlyn";
  int Width = 1080;
  int Height = 700;
  int MinWidth = 940;
  int MinHeight = 620;
  // Names what the page stores across runs (the install folder) for a shell whose page
  // address could otherwise change from run to run; empty: nothing to keep.
  std::string StorageKey;
};

}  // namespace tl::shell
