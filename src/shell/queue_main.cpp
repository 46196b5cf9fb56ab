// The main loop of the Windows build, which has no GLib: a queue of tasks the main thread waits
// on. Only the browser shell runs on it; it has no window messages to pump.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/detached.hpp"
#include "shell/main_loop.hpp"

namespace tl::shell {
namespace {

struct Queue {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
};

Queue& MainQueue() {
  static Queue* queue = new Queue;  // outlives every thread that may still post
  return *queue;
}

// The next task, waiting for one when wait is set; an empty function when there is none.
std::function<void()> Take(bool wait) {
  Queue& q = MainQueue();
  std::unique_lock lock(q.mu);
  if (wait) q.ready.wait(lock, [&] { return !q.tasks.empty(); });
  if (q.tasks.empty()) return {};
  std::function<void()> task = std::move(q.tasks.front());
  q.tasks.pop_front();
  return task;
}

std::mutex watchMu;
std::function<void()>* activeWatch = nullptr;  // guarded by watchMu

void PostSignal() {
  std::lock_guard lock(watchMu);
  if (activeWatch != nullptr) PostToMain(*activeWatch);
}

// Runs on a thread the system starts for the event; the work goes to the main thread.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  PostSignal();
  return TRUE;
}

}  // namespace

void PostToMain(std::function<void()> task) {
  Queue& q = MainQueue();
  {
    std::lock_guard lock(q.mu);
    q.tasks.push_back(std::move(task));
  }
  q.ready.notify_one();
}

void DrainMain() {
  while (std::function<void()> task = Take(false)) task();
}

void OpenWithDesktop(const std::string& url) {
  (void)platform::OpenWithSystem(url);
}

struct MainLoop::Impl {
  bool quit = false;  // main thread only
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}
MainLoop::~MainLoop() = default;

void MainLoop::Run() {
  impl_->quit = false;
  while (!impl_->quit) Take(true)();
}

void MainLoop::Quit() {
  impl_->quit = true;
}

TerminationWatch::TerminationWatch(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)) {
  {
    std::lock_guard lock(watchMu);
    activeWatch = &onSignal_;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TerminationWatch::~TerminationWatch() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard lock(watchMu);
  activeWatch = nullptr;
}

}  // namespace tl::shell
