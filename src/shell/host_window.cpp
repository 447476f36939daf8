#include "shell/host_window.h"

#include <chrono>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "tovrik/version.h"

namespace tovrik::shell {

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

bool same_origin(const char* uri, const std::string& origin) {
  if (uri == nullptr) return false;
  const std::string u(uri);
  return u.size() > origin.size() && u.compare(0, origin.size(), origin) == 0 &&
         u[origin.size()] == '/';
}

// The script world that alone can reach the bridge's message handler. Handlers of the page's
// own world are visible to every frame of the page, whatever its origin (another loopback port,
// data:, a sandboxed srcdoc); no page script runs in this world, and the relay below is put
// into top frames only.
constexpr const char* kBridgeWorld = "tovrik-bridge";

// Marks a top page of our own origin as running in the desktop host, before any page script.
// URL patterns carry no port, so the script checks the whole origin itself.
std::string host_marker_script(const std::string& origin) {
  return "if (location.origin === " + nlohmann::json(origin).dump() +
         ") window.__TOVRIK_HOST__ = Object.freeze({ version: '" + kVersion + "', product: '" +
         kProductName + "' });";
}

// In the bridge world of a top page of our origin: relays the page's calls to the handler and
// its answers back, both as messages the window posts to itself. A frame can post to the top
// window too, but its message then comes from the frame's window, not the page's own, and is
// ignored. Window messages stay inside the web process; a MessagePort's messages travel through
// another process and reach a busy page only a frame later. Each answer comes twice: the host
// also evaluates __tovrikBridgeAnswer in this world, which reaches a page busy drawing sooner
// than the script message's own reply; the first one of a call is passed on.
std::string bridge_relay_script(const std::string& origin) {
  return "(() => {\n"
         "  const ORIGIN = " + nlohmann::json(origin).dump() + ";\n"
         "  if (location.origin !== ORIGIN || window.top !== window) return;\n"
         "  const handler = window.webkit.messageHandlers.tovrik;\n"
         "  const open = new Set();\n"
         "  const answer = (reply) => {\n"
         "    if (!open.delete(reply.id)) return;\n"
         "    postMessage({ 'tovrik-bridge-reply': reply }, ORIGIN);\n"
         "  };\n"
         "  window.__tovrikBridgeAnswer = (id, ok, value) => answer(ok ? { id, ok, value } : { id, ok, error: value });\n"
         "  addEventListener('message', async (event) => {\n"
         "    if (event.source !== window || event.origin !== ORIGIN) return;\n"
         "    const call = event.data && event.data['tovrik-bridge-call'];\n"
         "    if (!call || typeof call !== 'object' || !Number.isSafeInteger(call.id) || open.has(call.id)) return;\n"
         "    open.add(call.id);\n"
         "    try {\n"
         "      const value = await handler.postMessage({ id: call.id, cmd: String(call.cmd), args: String(call.args) });\n"
         "      answer({ id: call.id, ok: true, value: value ?? null });\n"
         "    } catch (err) {\n"
         "      const error = typeof err === 'string' ? err : String(err && err.message !== undefined ? err.message : err);\n"
         "      answer({ id: call.id, ok: false, error });\n"
         "    }\n"
         "  });\n"
         "})();\n";
}

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source,
                          const char* world) {
  // Narrowed to our port by the scripts themselves.
  const char* allow_list[] = {"http://127.0.0.1/*", nullptr};
  WebKitUserScript* script = world == nullptr
      ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr)
      : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                         allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  g_idle_add(run_posted, new std::function<void()>(std::move(fn)));
}

struct HostWindow::Impl {
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bridge::Dispatcher* dispatcher = nullptr;
  bool first_load_logged = false;

  bool view_is_ours() const { return same_origin(webkit_web_view_get_uri(view), options.origin); }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->view_is_ours() || self->dispatcher == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "host bridge not available");
      return TRUE;
    }
    std::string command;
    nlohmann::json args;
    double call_id = -1;  // the relay's number for the call, echoed in the early answer
    if (jsc_value_is_object(value)) {
      JSCValue* id = jsc_value_object_get_property(value, "id");
      if (jsc_value_is_number(id)) call_id = jsc_value_to_double(id);
      g_object_unref(id);
      JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
      JSCValue* raw = jsc_value_object_get_property(value, "args");
      if (jsc_value_is_string(cmd)) {
        char* text = jsc_value_to_string(cmd);
        command = text;
        g_free(text);
      }
      if (jsc_value_is_string(raw)) {
        char* text = jsc_value_to_string(raw);
        args = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
      }
      g_object_unref(cmd);
      g_object_unref(raw);
    }
    if (command.empty() || args.is_discarded()) {
      webkit_script_message_reply_return_error_message(reply, "malformed host call");
      return TRUE;
    }
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    self->dispatcher->dispatch(command, args, [self, context, reply, call_id](bridge::Outcome outcome) {
      // Answers from worker threads come back to the UI thread first.
      run_on_main([self, context, reply, call_id, outcome = std::move(outcome)] {
        if (call_id >= 0 && call_id <= 9007199254740991.0 && self->view_is_ours()) {
          // Text that is not UTF-8 (a path in an error) is replaced rather than thrown on here.
          constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
          const std::string text =
              outcome.ok ? outcome.value.dump(-1, ' ', false, kReplace) : outcome.error;
          const std::string script = "window.__tovrikBridgeAnswer && window.__tovrikBridgeAnswer(" +
                                     std::to_string(static_cast<int64_t>(call_id)) + ", " +
                                     (outcome.ok ? "true" : "false") + ", " +
                                     nlohmann::json(text).dump(-1, ' ', false, kReplace) + ");";
          webkit_web_view_evaluate_javascript(self->view, script.c_str(), -1, kBridgeWorld, nullptr,
                                              nullptr, nullptr, nullptr);
        }
        if (outcome.ok) {
          const std::string json = outcome.value.dump();
          JSCValue* result = jsc_value_new_string(context, json.c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
        } else {
          webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    });
    return TRUE;
  }

  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const bool ours = same_origin(webkit_web_view_get_uri(view), self->options.origin);
    const bool wanted = WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) ||
                        WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                        WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
    if (ours && wanted) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - kProcessStart).count();
    if (!self->first_load_logged) {
      self->first_load_logged = true;
      spdlog::info("first page loaded after {} ms: {}", ms, webkit_web_view_get_uri(view));
    }
  }

  static void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }
};

HostWindow::HostWindow(WindowOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto& o = impl_->options;

  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", o.data_dir.c_str(), "base-cache-directory", o.cache_dir.c_str(),
      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  impl_->content = webkit_user_content_manager_new();
  add_top_frame_script(impl_->content, host_marker_script(o.origin), nullptr);
  add_top_frame_script(impl_->content, bridge_relay_script(o.origin), kBridgeWorld);
  g_signal_connect(impl_->content, "script-message-with-reply-received::tovrik",
                   G_CALLBACK(Impl::on_message), impl_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(impl_->content, "tovrik",
                                                                          kBridgeWorld);

  impl_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", impl_->content, nullptr));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, o.mock_capture_devices);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(impl_->view, "permission-request", G_CALLBACK(Impl::on_permission), impl_.get());
  g_signal_connect(impl_->view, "load-changed", G_CALLBACK(Impl::on_load_changed), impl_.get());

  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(impl_->window, "main");
  gtk_window_set_title(GTK_WINDOW(impl_->window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(impl_->window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->view));
  g_signal_connect(impl_->window, "destroy", G_CALLBACK(Impl::on_destroy), nullptr);

  webkit_web_view_load_uri(impl_->view, (o.origin + o.start_path).c_str());
}

HostWindow::~HostWindow() = default;

void HostWindow::attach(bridge::Dispatcher* dispatcher) { impl_->dispatcher = dispatcher; }

void HostWindow::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  const std::string script = "window.__tovrikHostEvent && window.__tovrikHostEvent(" +
                             nlohmann::json(event).dump() + ", " + payload.dump() + ");";
  Impl* impl = impl_.get();
  run_on_main([impl, script] {
    if (!impl->view_is_ours()) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void HostWindow::show() { gtk_widget_show_all(impl_->window); }

}  // namespace tovrik::shell
