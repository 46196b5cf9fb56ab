// The main loop the shells run on the process's main thread, and the ways other threads hand work
// to it. GLib's on Linux (glib_main.cpp); a plain task queue where there is no GLib
// (queue_main.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tl::shell {

// Any thread. Runs task on the thread that iterates the default main context, after the tasks
// posted before it. A task that never runs is freed with the context.
void PostToMain(std::function<void()> task);

// Main thread. Runs the tasks that are already due without waiting for more.
void DrainMain();

// Main thread. Hands url to the desktop's default handler; its failure is not reported, as the
// browser's own failures are not either.
void OpenWithDesktop(const std::string& url);

// A loop over the main thread's tasks. Quit from a task (PostToMain) so that a Quit asked for
// before Run starts still ends it.
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Main thread only: Run returns after Quit.
  void Run();
  void Quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While it exists, SIGTERM and SIGINT (on Windows: Ctrl+C, Ctrl+Break and the console closing)
// run onSignal on the main thread instead of ending the process. Main thread only.
class TerminationWatch {
 public:
  explicit TerminationWatch(std::function<void()> onSignal);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  std::function<void()> onSignal_;
  unsigned term_ = 0;
  unsigned int_ = 0;
};

}  // namespace tl::shell
