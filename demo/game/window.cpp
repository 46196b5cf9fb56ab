// The demo game's small window: what it was started with, and its two controls.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "game.hpp"
#include "platform/env.hpp"

namespace tl::demo {

namespace {

// Lives on RunWindow's stack, and the signal handlers and timer below keep its address. They may
// therefore run only while RunWindow is in gtk_main. The log and the control are borrowed from the
// caller.
struct WindowState {
  GameLog* log;
  Control* control;
  int code = 0;
};

// Puts the name in column 0 and the value in column 1 of the given line; the grid takes over both
// labels.
GtkWidget* row(GtkGrid* grid, int line, const std::string& name, const std::string& value) {
  GtkWidget* key = gtk_label_new(name.c_str());
  gtk_widget_set_halign(key, GTK_ALIGN_START);
  gtk_style_context_add_class(gtk_widget_get_style_context(key), "dim-label");
  GtkWidget* val = gtk_label_new(value.c_str());
  gtk_widget_set_halign(val, GTK_ALIGN_START);
  gtk_grid_attach(grid, key, 0, line, 1, 1);
  gtk_grid_attach(grid, val, 1, line, 1, 1);
  return val;
}

// Crash ends the process from inside the click handler, so gtk_main never returns on this path.
void onCrash(GtkButton*, gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  Crash(*st->log, "the player pressed Crash");
}

// gtk_main_quit only asks the loop to end; RunWindow then continues after gtk_main and cleans up.
void onClose(GtkButton*, gpointer data) {
  static_cast<WindowState*>(data)->log->Line("closed with the Close button");
  gtk_main_quit();
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowState*>(data)->log->Line("window closed");
  gtk_main_quit();
  // TRUE stops GTK's default answer to a close, which is to destroy the window; RunWindow destroys
  // it itself once the loop has ended.
  return TRUE;
}

// GLib calls this from the main loop rather than in signal context, so it may log and call GTK
// directly, where the headless run has to go through a flag.
gboolean onStopSignal(gpointer data) {
  static_cast<WindowState*>(data)->log->Line("asked to stop by a signal");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean onPoll(gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  switch (st->control->Poll()) {
    case Request::kQuit:
      st->log->Line("asked to close through {}", (st->control->dir() / "quit.request").string());
      gtk_main_quit();
      // Removing the timer keeps it from consuming another request while the loop is ending.
      return G_SOURCE_REMOVE;
    case Request::kCrash:
      Crash(*st->log, "crash requested through " + (st->control->dir() / "crash.request").string());
    case Request::kNone:
      break;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The environment is checked first, so without a display GTK is not touched. gtk_init_check
// reports failure where gtk_init would end the program, which lets main fall back to the headless
// run.
bool OpenDisplay(int& argc, char**& argv) {
  const bool display =
      !platform::GetEnv("DISPLAY").empty() || !platform::GetEnv("WAYLAND_DISPLAY").empty();
  return display && gtk_init_check(&argc, &argv);
}

int RunWindow(const GameInfo& info, GameLog& log, Control& control) {
  WindowState st{&log, &control};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tamberlyn (demo game)");
  // A height of -1 leaves the height to what the contents ask for.
  gtk_window_set_default_size(GTK_WINDOW(window), 460, -1);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), &st);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* title = gtk_label_new(nullptr);
  const std::string markup = fmt::format(
      "<span size='x-large' weight='bold'>Tamberlyn {}</span>\n"
      "A stand-in game for trying out the launcher.",
      info.version);
  gtk_label_set_markup(GTK_LABEL(title), markup.c_str());
  gtk_widget_set_halign(title, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 16);
  // Counts the rows used so far, since the Settings row is optional. Gather gives either a problem
  // or settings, so the settings start at row 2, right after Server and Log file.
  int line = 0;
  row(GTK_GRID(grid), line++, "Server", info.server.empty() ? "(none given)" : info.server);
  row(GTK_GRID(grid), line++, "Log file", log.path().empty() ? "(standard error)" : log.path());
  if (!info.settingsProblem.empty()) row(GTK_GRID(grid), line++, "Settings", info.settingsProblem);
  for (const auto& [key, value] : info.settings) row(GTK_GRID(grid), line++, key, value);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  // Without horizontal scrolling the window is at least as wide as the grid; a long settings list
  // scrolls vertically instead of stretching the window.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 280);
  gtk_container_add(GTK_CONTAINER(scroll), grid);
  // The list is the only child packed to expand, so extra height goes to it while the title and
  // buttons keep theirs.
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  GtkWidget* crash = gtk_button_new_with_label("Crash");
  gtk_style_context_add_class(gtk_widget_get_style_context(crash), "destructive-action");
  g_signal_connect(crash, "clicked", G_CALLBACK(onCrash), &st);
  GtkWidget* close = gtk_button_new_with_label("Close");
  g_signal_connect(close, "clicked", G_CALLBACK(onClose), &st);
  gtk_container_add(GTK_CONTAINER(buttons), crash);
  gtk_container_add(GTK_CONTAINER(buttons), close);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

  g_unix_signal_add(SIGTERM, onStopSignal, &st);
  g_unix_signal_add(SIGINT, onStopSignal, &st);
  // Request files are looked for every 200 ms, on the same thread as the buttons, so Control and
  // the log need no locking.
  g_timeout_add(200, onPoll, &st);

  log.Line("window open");
  // GTK 3 widgets start hidden, so the whole tree has to be shown, not just the window.
  gtk_widget_show_all(window);
  gtk_main();
  // onDelete kept the window alive, so every way out of the loop reaches this point with it still
  // to destroy; its children go with it.
  gtk_widget_destroy(window);
  return st.code;
}

}  // namespace tl::demo
