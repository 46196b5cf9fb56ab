#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>

#include "shell/bridge.hpp"
#include "shell/gtk/call_pool.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/window_icon.hpp"
#include "shell/main_loop.hpp"
#include "shell/taskbar_signal.hpp"

namespace tl::shell {
namespace {

constexpr const char* kBridgeHandler = "tl";
constexpr const char* kProbeHandler = "tlprobe";
constexpr size_t kCallThreads = 4;
// The page's background (its --bg), painted by the window before the page has a frame.
constexpr const char* kPageBackground = "#0a0e11";
constexpr const char* kProgramClass = "Tamberlyn";

// Drawn from the vector icon; a system without gdk-pixbuf's SVG loader keeps the theme's icon
// rather than failing to open the window.
void SetWindowIcon(GtkWindow* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return;
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  const auto* bytes = reinterpret_cast<const guchar*>(kWindowIconSvg);
  bool wrote = gdk_pixbuf_loader_write(loader, bytes, sizeof kWindowIconSvg - 1, nullptr);
  // Closed even after a failed write: an unclosed loader complains when it is freed.
  bool drawn = gdk_pixbuf_loader_close(loader, nullptr) && wrote;
  GdkPixbuf* icon = drawn ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) gtk_window_set_icon(window, icon);
  g_object_unref(loader);
}

void PaintWindowBackground(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kPageBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

std::string TakeString(char* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// GVariant strings must be valid UTF-8; a stray byte must not cost the page its event.
GVariant* StringVariant(const std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    return g_variant_new_string(s.c_str());
  }
  return g_variant_new_take_string(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
}

// A call's reply handle. Created, used and released on the main thread only: a worker hands it
// on to PostToMain by moving, never by copying.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// Answers with a JSON string rather than a boolean or an object: a string crosses to the page
// unchanged whatever it holds.
void Answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(js, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

// The window's state and the controller's window context. The GTK fields are main-thread
// only; the WindowContext methods may be called from any thread and only post to the main
// thread.
struct GtkShell::Ui final : WindowContext, std::enable_shared_from_this<Ui> {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Bound* bound = nullptr;
  CallPool* pool = nullptr;
  // The latest event of each name handed to the page, with its number, for a document that
  // starts later.
  std::map<std::string, std::pair<std::string, uint64_t>> delivered;
  // Numbers the events as they are emitted (any thread).
  std::atomic<uint64_t> seq{0};
  std::function<void(const std::string&)> onProbe;
  TaskbarSignal workSignal;
  std::atomic<bool> open{false};
  std::atomic<bool> ran{false};

  void Emit(std::string_view event, std::string json) override {
    uint64_t n = ++seq;
    PostToMain([self = shared_from_this(), event = std::string(event), json = std::move(json), n] {
      self->Deliver(event, json, n);
    });
  }
  void OpenURL(const std::string& url) override {
    PostToMain([self = shared_from_this(), url] {
      if (self->window != nullptr) OpenWithDesktop(url);
    });
  }
  // The same path as the close button, so the window closes one way only.
  void Quit() override {
    PostToMain([self = shared_from_this()] { self->Close(); });
  }
  void ShowWork(const Work& work) override {
    PostToMain([self = shared_from_this(), work] { self->Signal(work); });
  }

  // The desktops share no standard for a progress bar on a window's button, so only the
  // attention is shown: the urgency hint, which stays until the player comes to the window.
  void Signal(const Work& work) {
    if (window == nullptr) return;
    bool active = gtk_window_is_active(GTK_WINDOW(window));
    if (workSignal.Next(work, active).Attention) {
      gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
    }
  }

  void Close() {
    if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
  }

  void Deliver(const std::string& event, const std::string& json, uint64_t n) {
    if (view == nullptr) return;
    delivered[event] = {json, n};
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "e", StringVariant(event));
    g_variant_dict_insert_value(&args, "d", StringVariant(json));
    // A number, not a boolean: the web view refuses boolean arguments and the call never runs.
    g_variant_dict_insert_value(&args, "n", g_variant_new_double(static_cast<double>(n)));
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__tlDeliver) window.__tlDeliver(e, d, n);", -1, g_variant_dict_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void OnBridgeMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string text = jsc_value_is_string(value) ? TakeString(jsc_value_to_string(value)) : "";
    BridgeMessage m = ParseBridgeMessage(text);
    JSCContext* js = jsc_value_get_context(value);
    if (m.Op == "latest") {
      OrderedJson all = OrderedJson::object();
      for (const auto& [event, sent] : delivered) {
        all[event] = {{"data", sent.first}, {"seq", sent.second}};
      }
      std::string text = all.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      Answer(reply, js, AnswerOk(text, seq));
      return;
    }
    if (m.Op != "call" || pool == nullptr) {
      Answer(reply, js, AnswerUnknownMessage(m));
      return;
    }
    auto pending = std::make_shared<PendingReply>(reply, js);
    pool->Submit([self = shared_from_this(), m = std::move(m), pending]() mutable {
      std::string envelope = Dispatch(*self->bound, m.Method, m.Args, self->seq);
      PostToMain([pending = std::move(pending), envelope = std::move(envelope)] {
        Answer(pending->reply, pending->js, envelope);
      });
    });
  }
};

namespace {

gboolean OnBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<GtkShell::Ui*>(data)->OnBridgeMessage(value, reply);
  return TRUE;
}

gboolean OnProbeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                        gpointer data) {
  auto* ui = static_cast<GtkShell::Ui*>(data);
  if (ui->onProbe) ui->onProbe(TakeString(jsc_value_to_string(value)));
  return FALSE;
}

// A crashed page would leave the window blank for good; the page asks for its state afresh.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_load_uri(view, kPageUrl);
}

void OnActiveChanged(GtkWindow* window, GParamSpec*, gpointer) {
  if (gtk_window_is_active(window)) gtk_window_set_urgency_hint(window, FALSE);
}

void OnDestroy(GtkWidget*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

void AddScript(WebKitUserContentManager* content, const std::string& source) {
  const char* const onPage[] = {"tamberlyn://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, onPage, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

GtkShell::GtkShell(WindowOptions options)
    : options_(std::move(options)), ui_(std::make_shared<Ui>()) {}

GtkShell::~GtkShell() = default;

void GtkShell::SetTestProbe(std::string script, std::function<void(const std::string&)> onReport) {
  probeScript_ = std::move(script);
  onProbe_ = std::move(onReport);
}

bool GtkShell::Present() {
  if (!ui_->open) return false;
  PostToMain([ui = ui_] {
    if (ui->window != nullptr) gtk_window_present(GTK_WINDOW(ui->window));
  });
  return true;
}

Status GtkShell::Run(Bound& bound) {
  if (ui_->ran.exchange(true)) return Fail(Error("the window has already run"));
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail(Error("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  }
  // The window class lets a desktop group the window and match it to a launcher entry. Named
  // after start-up, which sets it from the program's name; the instance name stays that name.
  gdk_set_program_class(kProgramClass);
  Ui& ui = *ui_;
  ui.bound = &bound;
  ui.onProbe = onProbe_;

  WebKitWebContext* web = webkit_web_context_new();
  RegisterPageScheme(web);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  AddScript(content, BridgeScript({{"kind", "webkit"}, {"handler", kBridgeHandler}}));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tl", G_CALLBACK(+OnBridgeMessage),
                   &ui);
  if (!probeScript_.empty()) {
    AddScript(content, probeScript_);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kProbeHandler,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tlprobe",
                     G_CALLBACK(+OnProbeMessage), &ui);
  }

  ui.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                         "user-content-manager", content, nullptr));
  g_signal_connect(ui.view, "decide-policy", G_CALLBACK(+KeepViewOnPage), nullptr);
  g_signal_connect(ui.view, "web-process-terminated", G_CALLBACK(+OnWebProcessTerminated), nullptr);
  // The page's own background from the first frame: until the document paints, the view and the
  // window behind it would otherwise show the theme's light default, a flash on every start.
  GdkRGBA background{};
  gdk_rgba_parse(&background, kPageBackground);
  webkit_web_view_set_background_color(ui.view, &background);

  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ui.window), options_.Title.c_str());
  SetWindowIcon(GTK_WINDOW(ui.window));
  gtk_window_set_default_size(GTK_WINDOW(ui.window), options_.Width, options_.Height);
  GdkGeometry hints{};
  hints.min_width = options_.MinWidth;
  hints.min_height = options_.MinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(ui.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  PaintWindowBackground(ui.window);
  gtk_container_add(GTK_CONTAINER(ui.window), GTK_WIDGET(ui.view));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(ui.window, "destroy", G_CALLBACK(+OnDestroy), loop);
  g_signal_connect(ui.window, "notify::is-active", G_CALLBACK(+OnActiveChanged), nullptr);

  webkit_web_view_load_uri(ui.view, kPageUrl);
  gtk_widget_show_all(ui.window);

  CallPool pool(kCallThreads);
  ui.pool = &pool;
  ui.open = true;
  {
    TerminationWatch signals([&ui] { ui.Close(); });
    bound.Startup(ui);
    g_main_loop_run(loop);
  }
  // The window and its view are gone (destroyed with the window).
  ui.open = false;
  ui.window = nullptr;
  ui.view = nullptr;
  ui.pool = nullptr;
  pool.Stop();
  bound.Shutdown(ui);
  // Replies of calls that finished meanwhile release their handles here.
  DrainMain();
  g_main_loop_unref(loop);
  g_object_unref(content);
  g_object_unref(web);
  return {};
}

}  // namespace tl::shell
