// The desktop window under a real (virtual) display: the embedded page loads from the custom
// scheme, calls round-trip, the first snapshot reaches the page, SIGTERM closes the window, a run
// that ends behind another window asks for the player. Run by CTest under xvfb-run; skips without
// a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/assets.hpp"
#include "shell/fake_bound.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/testsupport.hpp"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef None
#undef Status

namespace tl::shell {
namespace {

using test::FakeBound;

bool HaveDisplay() {
  return std::getenv("DISPLAY") != nullptr;
}

// Runs fn on the main loop every interval until it answers false; the answer is the source's
// id, for removing it before the objects fn refers to go away.
guint Every(unsigned ms, std::function<bool()> fn) {
  auto* f = new std::function<bool()>(std::move(fn));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer d) -> gboolean {
        return (*static_cast<std::function<bool()>*>(d))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      f, [](gpointer d) { delete static_cast<std::function<bool()>*>(d); });
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

GtkWindow* OurWindow() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

TEST(GtkWindow, ShowsThePageWhichGetsTheFirstSnapshotAndCalls) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  if (!PageBuilt()) GTEST_SKIP() << "the page was not built";
  const std::string first =
      R"({"phase":"checking","install_dir":"/probe/install","launcher_version":"7.7.7-first"})";
  const std::string second =
      R"({"phase":"ready","install_dir":"/probe/install","launcher_version":"7.7.8-second",)"
      R"("installed_version":"1.2.3","settings_ready":true})";

  FakeBound bound;
  // A stale answer on purpose: the newer snapshot is emitted while the call runs, so it reaches
  // the page before the answer does. The page must still end on the newer one.
  bound.On("GetSnapshot", [&](const Json&) -> Result<OrderedJson> {
    bound.ctx()->Emit("snapshot", second);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return OrderedJson::parse(first);
  });
  bound.On("Echo", [](const Json& args) -> Result<OrderedJson> { return OrderedJson(args); });
  // The first snapshot goes out at once from another thread, most likely before the page's
  // script exists: the page must get it all the same.
  std::thread early;
  bound.onStartup = [&](WindowContext& ctx) {
    early = std::thread([&ctx, first] { ctx.Emit("snapshot", first); });
  };

  std::string probe = tl::test::ReadText(TL_SHELL_TEST_DIR "/probe.js");
  probe.replace(probe.rfind("__EXPECT__"), 10, "\"7.7.8-second\"");
  std::string report;
  std::string wmClass;
  bool windowChecked = false;
  GtkShell shell(WindowOptions{});
  EXPECT_FALSE(shell.Present());
  std::filesystem::path shot = std::filesystem::path(TL_SHELL_ARTIFACT_DIR) / "gtk-window.png";
  std::filesystem::remove(shot);
  std::thread camera;
  shell.SetTestProbe(probe, [&](const std::string& r) {
    report = r;
    // A screenshot of the whole display, kept with the build as evidence of what was drawn.
    camera = std::thread([&] {
      // The class as the X server holds it, which is what a desktop groups windows by.
      wmClass = CommandOutput("xprop -name Tamberlyn WM_CLASS");
      std::string cmd = "import -window root '" + shot.string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      bound.ctx()->Quit();
    });
  });

  guint ticker = Every(50, [&] {
    if (!windowChecked && OurWindow() != nullptr) {
      GtkWindow* w = OurWindow();
      EXPECT_STREQ(gtk_window_get_title(w), "Tamberlyn");
      GdkPixbuf* icon = gtk_window_get_icon(w);
      EXPECT_NE(icon, nullptr) << "the window has no icon of its own";
      if (icon != nullptr) {
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
      }
      int width = 0, height = 0;
      gtk_window_get_default_size(w, &width, &height);
      EXPECT_EQ(width, 1080);
      EXPECT_EQ(height, 700);
      EXPECT_TRUE(shell.Present());
      windowChecked = true;
    }
    return true;
  });
  bool watchdogFired = false;
  guint watchdog = Every(60000, [&] {
    watchdogFired = true;
    ADD_FAILURE() << "the page did not report within a minute";
    bound.ctx()->Quit();
    return false;
  });

  Status ran = shell.Run(bound);
  g_source_remove(ticker);
  if (!watchdogFired) g_source_remove(watchdog);
  ASSERT_TRUE(ran.has_value());
  if (early.joinable()) early.join();
  if (camera.joinable()) camera.join();
  EXPECT_FALSE(shell.Present());
  EXPECT_EQ(bound.startups, 1);
  EXPECT_EQ(bound.shutdowns, 1);
  EXPECT_TRUE(windowChecked);
  ASSERT_FALSE(report.empty()) << "the page never reported";
  EXPECT_EQ(wmClass, "WM_CLASS(STRING) = \"shell_gtk_window_test\", \"Tamberlyn\"\n");

  Json r = Json::parse(report);
  EXPECT_EQ(r["href"], "tamberlyn://app/index.html");
  EXPECT_EQ(r["mounted"], true) << "the module script did not run";
  EXPECT_EQ(r["firstSnapshot"], first);
  EXPECT_NE(r["text"].get<std::string>().find("7.7.8-second"), std::string::npos) << r["text"];
  EXPECT_NE(r["text"].get<std::string>().find("/probe/install"), std::string::npos);
  EXPECT_EQ(r["lang"], "th");
  EXPECT_EQ(r["storage"], true);
  EXPECT_EQ(r["echo"], (Json{{"ok", true}, {"value", R"([1,"ไทย",true,{"n":null}])"}}));
  EXPECT_EQ(r["unknown"],
            (Json{{"ok", false}, {"isError", true}, {"message", "unknown method NoSuchMethod"}}));
  EXPECT_EQ(r["malformed"]["ok"], false);
  EXPECT_GE(bound.CallsOf("GetSnapshot"), 1);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST(GtkWindow, SigtermClosesTheWindowLikeTheCloseButton) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  FakeBound bound;
  bool sent = false;
  bound.onStartup = [&](WindowContext&) {
    Every(100, [&] {
      if (OurWindow() == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(OurWindow()))) return true;
      sent = true;
      std::raise(SIGTERM);
      return false;
    });
  };
  GtkShell shell(WindowOptions{});
  ASSERT_TRUE(shell.Run(bound).has_value());
  EXPECT_TRUE(sent);
  EXPECT_EQ(bound.shutdowns, 1);
  EXPECT_EQ(OurWindow(), nullptr);
}

// The hint as the X server holds it, which is what a taskbar reads.
bool UrgentInX(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  XWMHints* hints = XGetWMHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk));
  if (hints == nullptr) return false;
  bool urgent = (hints->flags & XUrgencyHint) != 0;
  XFree(hints);
  return urgent;
}

TEST(GtkWindow, ARunThatEndsBehindAnotherWindowAsksForThePlayerUntilItComesBack) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  using Stage = Work::Stage;
  FakeBound bound;
  GtkShell shell(WindowOptions{});
  GtkWindow* ours = nullptr;
  GtkWidget* other = nullptr;
  bool urgentBehind = false;
  bool clearedInFront = false;
  bool calmInFront = false;
  int step = 0;
  int settle = 0;
  bool ticking = true;
  // One step a tick: each waits for what the one before asked of the window.
  guint ticker = Every(50, [&] {
    WindowContext* ctx = bound.ctx();
    if (ctx == nullptr) return true;
    switch (step) {
      case 0:
        ours = OurWindow();
        if (ours == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(ours))) return true;
        ctx->ShowWork({.At = Stage::Running, .DoneBytes = 50, .TotalBytes = 100});
        other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(other), "Other");
        gtk_widget_show_all(other);
        gtk_window_present(GTK_WINDOW(other));
        break;
      case 1:
        if (!gtk_window_is_active(GTK_WINDOW(other)) || gtk_window_is_active(ours)) return true;
        EXPECT_FALSE(UrgentInX(ours)) << "asked while the run still went on";
        ctx->ShowWork({.At = Stage::Finished});
        break;
      case 2:
        if (!UrgentInX(ours)) return true;
        urgentBehind = true;
        gtk_window_present(ours);
        break;
      case 3:
        if (!gtk_window_is_active(ours) || UrgentInX(ours)) return true;
        clearedInFront = true;
        ctx->ShowWork({.At = Stage::Running, .DoneBytes = 1, .TotalBytes = 2});
        ctx->ShowWork({.At = Stage::Failed});
        break;
      case 4:
        // The reports were handled a tick ago; a few more leave time for a hint to reach X.
        if (++settle < 4) return true;
        calmInFront = !UrgentInX(ours) && gtk_window_is_active(ours);
        ctx->Quit();
        ticking = false;
        return false;
    }
    ++step;
    return true;
  });
  bool watchdogFired = false;
  guint watchdog = Every(30000, [&] {
    watchdogFired = true;
    ADD_FAILURE() << "stuck at step " << step;
    bound.ctx()->Quit();
    return false;
  });
  Status ran = shell.Run(bound);
  if (ticking) g_source_remove(ticker);
  if (!watchdogFired) g_source_remove(watchdog);
  if (other != nullptr) gtk_widget_destroy(other);
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(urgentBehind) << "a run that ended behind another window did not ask";
  EXPECT_TRUE(clearedInFront) << "the hint stayed once the player came back";
  EXPECT_TRUE(calmInFront) << "a run that ended in front asked all the same";
}

TEST(GtkWindow, RunsOnce) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  FakeBound bound;
  bound.onStartup = [](WindowContext& ctx) { ctx.Quit(); };
  GtkShell shell(WindowOptions{});
  ASSERT_TRUE(shell.Run(bound).has_value());
  EXPECT_FALSE(shell.Run(bound).has_value());
  EXPECT_EQ(bound.startups, 1);
}

}  // namespace
}  // namespace tl::shell
