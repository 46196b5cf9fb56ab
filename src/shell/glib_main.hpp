// The GLib main loop the shells run on the process's main thread, and the ways other threads
// hand work to it.
#pragma once

#include <functional>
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

// While it exists, SIGTERM and SIGINT run onSignal on the main thread instead of ending the
// process. Main thread only.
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
