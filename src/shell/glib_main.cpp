/*
 * Runs closures on the thread that iterates the default GLib main context. PostToMain moves a task
 * to the heap and an idle source runs and frees it, whereas signal sources borrow the closure
 * inside their TerminationWatch.
 */
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>

#include "shell/main_loop.hpp"

namespace tl::shell {
namespace {

gboolean RunTask(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source after one run makes GLib call FreeTask, as does destroying it unrun.
  return G_SOURCE_REMOVE;
}

void FreeTask(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

gboolean OnSignal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void PostToMain(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new std::function<void()>(std::move(task)),
                  FreeTask);
}

void DrainMain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct MainLoop::Impl {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~Impl() { g_main_loop_unref(loop); }
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}
MainLoop::~MainLoop() = default;

void MainLoop::Run() {
  g_main_loop_run(impl_->loop);
}

void MainLoop::Quit() {
  g_main_loop_quit(impl_->loop);
}

void OpenWithDesktop(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) g_clear_error(&err);
}

TerminationWatch::TerminationWatch(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)) {
  // The sources hold the address of onSignal_, so the destructor must remove them before that
  // member dies.
  term_ = g_unix_signal_add(SIGTERM, OnSignal, &onSignal_);
  int_ = g_unix_signal_add(SIGINT, OnSignal, &onSignal_);
}

TerminationWatch::~TerminationWatch() {
  if (term_ != 0) g_source_remove(term_);
  if (int_ != 0) g_source_remove(int_);
}

}  // namespace tl::shell
