#include "platform/gtk/shell.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "frontend/app_icon.h"
#include "platform/folder_opener.h"
#include "platform/mime_type.h"
#include "platform/shell_ops.h"
#include "base/paths.h"
#include "shell/window_setup.h"
#include "base/json.h"
#include "base/text.h"

namespace kanvo::platform::gtk {
namespace {

constexpr const char* kHandlerName = "kanvo";

struct ShellState {
  explicit ShellState(ShellOptions opts) : options(std::move(opts)) {}
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  std::function<void(std::string_view)> on_tray_menu;
  // Test builds: answers the open dialog takes instead of showing itself (JSON texts).
  std::deque<std::string> dialog_answers;
  WebKitWebContext* web_context = nullptr;
};

// Set on the main thread before the loop runs and kept for the life of the process, so
// emit_event and request_quit may read it from any thread once published.
std::atomic<ShellState*> g_state{nullptr};

// Runs `fn` on the main loop's thread (at once when already there).
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  return text.starts_with(kAppOrigin) && text.size() > kAppOrigin.size() && text[kAppOrigin.size()] == '/';
}

std::string start_url(const ShellState& state) {
  return fmt::format("{}/{}", kAppOrigin, state.options.context.config->window.start_page);
}

// ---- application scheme -------------------------------------------------------------

void finish_scheme_request(WebKitURISchemeRequest* request, guint status, std::string body, std::string_view type,
                           const std::string* csp) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  ShellState* state = g_state.load();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  if (path == "/") path = "/index.html";
  const frontend::EmbeddedAsset* asset = is_app_uri(uri) ? state->options.context.assets.find(path) : nullptr;
  if (!asset) {
    finish_scheme_request(request, 404, "Not Found", "text/plain", nullptr);
    return;
  }
  auto bytes = frontend::decompress(*asset);
  if (!bytes) {
    finish_scheme_request(request, 500, bytes.error(), "text/plain; charset=utf-8", nullptr);
    return;
  }
  const auto type = platform::mime_type_for(path);
  if (type == "text/html") {
    std::vector<std::string> asset_sources;
    if (!state->options.asset_origin.empty()) asset_sources.push_back(state->options.asset_origin);
    const std::string csp = frontend::page_csp(state->options.context, path, asset_sources);
    finish_scheme_request(request, 200, std::move(*bytes), type, &csp);
  } else {
    finish_scheme_request(request, 200, std::move(*bytes), type, nullptr);
  }
}

// ---- command transport --------------------------------------------------------------

std::string ok_envelope(std::string_view value_json) { return fmt::format("{{\"ok\":true,\"value\":{}}}", value_json); }

std::string error_envelope(std::string_view message) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["error"] = std::string(message);
  return to_compact(envelope);
}

// One page call waiting for its answer. The answer may come from any thread; the reply object
// is only touched on the main thread. A call dropped without an answer still settles.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_.load()) settle(error_envelope("command ended without an answer"));
  }

  void answer(Result<std::string> outcome) {
    settle(outcome ? ok_envelope(*outcome) : error_envelope(outcome.error()));
  }

 private:
  void settle(std::string envelope) {
    if (answered_.exchange(true)) return;
    on_main_thread([reply = reply_, js = js_, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

Result<std::string> shell_operation(ShellState& state, const std::string& name, const Json& args);
void open_dialog(ShellState& state, const Json& args, std::shared_ptr<PendingReply> pending);
void reveal_item(const Json& args, std::shared_ptr<PendingReply> pending);

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer) {
  ShellState* state = g_state.load();
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  // Only pages of the application's own origin may call anything.
  if (!is_app_uri(webkit_web_view_get_uri(state->view))) {
    pending->answer(fail("calls are accepted only from the application's own pages"));
    return TRUE;
  }
  char* text = jsc_value_to_json(message, 0);
  auto parsed = parse_json(text ? text : "", JsonDuplicates::LastWins);
  g_free(text);
  const Json* kind = parsed ? json_get(*parsed, "kind") : nullptr;
  const Json* name = parsed ? json_get(*parsed, "name") : nullptr;
  if (!kind || !kind->is_string() || !name || !name->is_string()) {
    pending->answer(fail("malformed call"));
    return TRUE;
  }
  const Json* args = json_get(*parsed, "args");
  const Json arguments = args ? *args : Json::object();
  const std::string command = name->get<std::string>();
  if (kind->get<std::string>() == "invoke") {
    const bool known = state->options.transport &&
                       state->options.transport(command, to_compact(arguments),
                                                [pending](Result<std::string> outcome) { pending->answer(std::move(outcome)); });
    if (!known) pending->answer(fail_fmt("Command {} not found", command));
  } else if (kind->get<std::string>() == "shell" && command == "dialog.open") {
    open_dialog(*state, arguments, pending);
  } else if (kind->get<std::string>() == "shell" && command == "opener.reveal_item_in_dir") {
    reveal_item(arguments, pending);
  } else if (kind->get<std::string>() == "shell") {
    pending->answer(shell_operation(*state, command, arguments));
  } else {
    pending->answer(fail("malformed call"));
  }
  return TRUE;
}

// ---- shell operations of the page ------------------------------------------------------

// The page's open dialog: files or a folder, one or several; answers the chosen path(s) or
// null when cancelled. It answers from the dialog's response, never blocking the loop.
void open_dialog(ShellState& state, const Json& args, std::shared_ptr<PendingReply> pending) {
  const bool directory = json_bool(args, "directory").value_or(false);
  const bool multiple = json_bool(args, "multiple").value_or(false);
#ifdef KANVO_TEST_BUILD
  if (state.options.automation && !state.dialog_answers.empty()) {
    std::string answer = std::move(state.dialog_answers.front());
    state.dialog_answers.pop_front();
    pending->answer(std::move(answer));
    return;
  }
#endif
  const std::string title(json_str(args, "title").value_or(directory ? "选择文件夹" : "选择文件"));
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(state.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (const auto start = json_str(args, "defaultPath")) {
    const std::string folder(*start);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }
  if (const Json* filters = json_arr(args, "filters")) {
    for (const auto& filter : *filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, std::string(json_str(filter, "name").value_or("")).c_str());
      if (const Json* extensions = json_arr(filter, "extensions")) {
        for (const auto& ext : *extensions) {
          if (ext.is_string()) {
            gtk_file_filter_add_pattern(gtk_filter, extension_pattern(ext.get<std::string>()).c_str());
          }
        }
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
  }
  auto* holder = new std::shared_ptr<PendingReply>(std::move(pending));
  g_object_set_data_full(G_OBJECT(dialog), "kanvo-pending", holder,
                         [](gpointer data) { delete static_cast<std::shared_ptr<PendingReply>*>(data); });
  g_object_set_data(G_OBJECT(dialog), "kanvo-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
                     auto* waiting = static_cast<std::shared_ptr<PendingReply>*>(
                         g_object_get_data(G_OBJECT(native), "kanvo-pending"));
                     const bool several = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(native), "kanvo-multiple")) != 0;
                     Json chosen = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       Json paths = Json::array();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* it = files; it; it = it->next) {
                         paths.push_back(utf8_lossy(static_cast<const char*>(it->data)));
                       }
                       g_slist_free_full(files, g_free);
                       if (several) chosen = paths;
                       else if (!paths.empty()) chosen = paths.front();
                     }
                     (*waiting)->answer(to_compact(chosen));
                     g_object_unref(native);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows a file or folder selected in the file browser; answers once the browser was asked.
void reveal_item(const Json& args, std::shared_ptr<PendingReply> pending) {
  const std::string requested(json_str(args, "path").value_or(""));
  std::error_code ec;
  const auto item = requested.starts_with('/') && requested.find('\0') == std::string::npos
                        ? std::filesystem::canonical(std::filesystem::path(requested), ec)
                        : std::filesystem::path();
  if (item.empty() || ec) {
    pending->answer(fail_fmt("要定位的文件不存在：{}", requested));
    return;
  }
  reveal_in_file_browser(item, [pending](Status shown) {
    if (shown) pending->answer(std::string("null"));
    else pending->answer(fail_fmt("定位文件失败：{}", shown.error()));
  });
}

// Tells the page about a drag over or a drop onto the window.
void emit_drag_event(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
  Json payload = Json::object();
  payload["type"] = std::string(type);
  if (type == "enter" || type == "drop") payload["paths"] = paths;
  if (type != "leave") payload["position"] = Json{{"x", x}, {"y", y}};
  emit_event(std::string(kDragDropEvent), to_compact(payload));
}

Result<std::string> window_size_json(ShellState& state, bool physical) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(state.window), &width, &height);
  const int scale = physical ? gtk_widget_get_scale_factor(state.window) : 1;
  return fmt::format("{{\"width\":{},\"height\":{}}}", width * scale, height * scale);
}

Result<std::string> shell_operation(ShellState& state, const std::string& name, const Json& args) {
  GtkWindow* window = GTK_WINDOW(state.window);
  if (name == "window.hide") {
    gtk_widget_hide(state.window);
    return "null";
  }
  if (name == "window.minimize") {
    gtk_window_iconify(window);
    return "null";
  }
  if (name == "window.set_always_on_top") {
    const Json* value = json_get(args, "value");
    if (!value || !value->is_boolean()) return fail("window.set_always_on_top needs a boolean value");
    gtk_window_set_keep_above(window, value->get<bool>());
    return "null";
  }
  if (name == "window.scale_factor") {
    return fmt::format("{}", gtk_widget_get_scale_factor(state.window));
  }
  if (name == "window.inner_size") {
    return window_size_json(state, true);
  }
  if (name == "window.set_size") {
    const auto width = json_u64(args, "width");
    const auto height = json_u64(args, "height");
    if (!width || !height || *width == 0 || *height == 0 || *width > 16384 || *height > 16384) {
      return fail("window.set_size needs a positive width and height");
    }
    gtk_window_resize(window, static_cast<int>(*width), static_cast<int>(*height));
    return "null";
  }
  if (name == "window.start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(state.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag the window with");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    return "null";
  }
  if (name == "clipboard.write_text") {
    const auto text = json_str(args, "text");
    if (!text) return fail("clipboard.write_text needs a text");
    const std::string copy(*text);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(), static_cast<gint>(copy.size()));
    return "null";
  }
  if (name == "opener.open_url") {
    const std::string url(json_str(args, "url").value_or(""));
    if (!opener_url_allowed(url)) return fail_fmt("不允许打开这个地址：{}", url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return fail_fmt("打开链接失败：{}", message);
    }
    return "null";
  }
  if (name == "opener.open_path") {
    const std::string path(json_str(args, "path").value_or(""));
    const auto allowed = state.options.open_path_scope ? state.options.open_path_scope->resolve_entry(path)
                                                       : std::nullopt;
    if (!allowed) return fail_fmt("不允许打开这个路径：{}", path);
    if (auto opened = open_with_system(file_uri(*allowed)); !opened) {
      return fail_fmt("打开路径失败：{}", opened.error());
    }
    return "null";
  }
#ifdef KANVO_TEST_BUILD
  if (state.options.automation) {
    if (name == "test.dialog_answer") {
      const Json* answer = json_get(args, "answer");
      state.dialog_answers.push_back(to_compact(answer ? *answer : Json()));
      return "null";
    }
    if (name == "test.inject_drop") {
      std::vector<std::string> paths;
      if (const Json* list = json_arr(args, "paths")) {
        for (const auto& p : *list) {
          if (p.is_string()) paths.push_back(p.get<std::string>());
        }
      }
      emit_drag_event("drop", paths, 10, 10);
      return "null";
    }
    if (name == "test.clipboard_text") {
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      Json out = text ? Json(std::string(text)) : Json();
      g_free(text);
      return to_compact(out);
    }
    if (name == "test.window_state") {
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      Json out = Json::object();
      out["title"] = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
      out["width"] = width;
      out["height"] = height;
      out["visible"] = static_cast<bool>(gtk_widget_get_visible(state.window));
      out["decorated"] = static_cast<bool>(gtk_window_get_decorated(window));
      out["resizable"] = static_cast<bool>(gtk_window_get_resizable(window));
      // GDK's own record of the window's state; without a window manager only changes made
      // while the window is hidden reach it (they go into the hints it is mapped with).
      GdkWindow* gdk_window = gtk_widget_get_window(state.window);
      out["keep_above"] = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ABOVE) != 0;
      return to_compact(out);
    }
    if (name == "test.emit_from_worker") {
      const Json* payload = json_get(args, "payload");
      std::thread([event = std::string(json_str(args, "event").value_or("resource-download-progress")),
                   body = to_compact(payload ? *payload : Json())] { emit_event(event, body); })
          .detach();
      return "null";
    }
    if (name == "test.screenshot") {
      // What the window shows on the screen, as the X server has it.
      const auto path = json_str(args, "path");
      GdkWindow* gdk_window = gtk_widget_get_window(state.window);
      if (!path || !gdk_window) return fail("test.screenshot needs a path and a shown window");
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                   gdk_window_get_height(gdk_window));
      if (!shot) return fail("the window could not be read");
      GError* error = nullptr;
      const std::string target(*path);
      const bool saved = gdk_pixbuf_save(shot, target.c_str(), "png", &error, nullptr);
      g_object_unref(shot);
      if (!saved) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(std::move(message));
      }
      return "null";
    }
    if (name == "test.tray_menu") {
      // The tray host is absent under Xvfb; this runs the menu's own handler.
      const auto id = json_str(args, "id");
      if (!id || !state.on_tray_menu) return fail("test.tray_menu needs an id and a tray");
      state.on_tray_menu(*id);
      return "null";
    }
    if (name == "test.close_window") {
      // The same request the window manager sends when the user closes the window.
      gtk_window_close(window);
      return "null";
    }
  }
#endif
  return fail_fmt("shell operation {} is not allowed", name);
}

// ---- window and web view ------------------------------------------------------------------

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  // Closing hides the window; the application keeps running until it is asked to quit.
  gtk_widget_hide(widget);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The main frame stays on the application's own origin; nothing else may load there.
    if (!is_app_uri(uri) && !(uri && std::string_view(uri) == "about:blank")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Only editable fields keep WebKit's menu (copy and paste); "Reload" would reset the page.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
  }
  return false;
}

bool g_dragging_files = false;

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  emit_drag_event(g_dragging_files ? "over" : "enter", {}, x, y);
  g_dragging_files = true;
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  if (!carries_files(context) || !g_dragging_files) return;
  g_dragging_files = false;
  emit_drag_event("leave", {}, 0, 0);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer) {
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** it = uris; it && *it; ++it) {
    if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
      paths.push_back(utf8_lossy(path));
      g_free(path);
    }
  }
  g_strfreev(uris);
  g_dragging_files = false;
  emit_drag_event("drop", paths, x, y);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

std::string marker_script(bool test, const std::string& asset_base) {
  Json base = asset_base;
  return fmt::format(
      "Object.defineProperty(window, '__KANVO_SHELL__', {{value: Object.freeze({{transport: 'webkit', test: {}, "
      "assetBase: {}}}), writable: false, configurable: false}});",
      test ? "true" : "false", to_compact(base));
}

GdkPixbuf* app_icon_pixbuf() {
  const auto png = frontend::app_icon_png();
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_state.load()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const auto& identity = g_state.load()->options.context.config->identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(identity.package_name).c_str());
  webkit_application_info_set_version(info, 0, 2, 32);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

void build_window(ShellState& state) {
  const auto& config = *state.options.context.config;
  const auto data_root = state.options.data_dir / "webview";
  const std::string data_dir = (data_root / "data").string();
  const std::string cache_dir = (data_root / "cache").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  state.web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(state.web_context, scheme.c_str(), on_app_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (state.options.automation) {
    webkit_web_context_set_automation_allowed(state.web_context, TRUE);
    g_signal_connect(state.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::kanvo", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
#ifdef KANVO_TEST_BUILD
  const bool test_marker = state.options.automation;
#else
  const bool test_marker = false;
#endif
  WebKitUserScript* marker =
      webkit_user_script_new(marker_script(test_marker, state.options.asset_base_url).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, marker);
  webkit_user_script_unref(marker);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
      "media-playback-requires-user-gesture", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", state.options.automation ? TRUE : FALSE,
                                            nullptr));
#ifdef KANVO_TEST_BUILD
  // Test runs keep the page's console in the application's own output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(state.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // File drops are the page's events; other drags (text, links) stay WebKit's own.
  g_signal_connect(state.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(state.view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(state.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(state.view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

  const auto& win = config.window;
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state.window);
  const std::string title(win.title);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, win.width, win.height);
  GdkGeometry hints{};
  hints.min_width = win.min_width;
  hints.min_height = win.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, win.resizable);
  gtk_window_set_decorated(window, win.decorations);
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  webkit_web_view_load_uri(state.view, start_url(state).c_str());
  if (win.visible) gtk_widget_show_all(state.window);
}

std::string emit_script(const std::string& name, const std::string& payload_json) {
  Json name_text = name;
  Json payload_text = payload_json;
  return fmt::format("window.__kanvoEmit && window.__kanvoEmit({}, {});", to_compact(name_text),
                     to_compact(payload_text));
}

}  // namespace

Result<int> run(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("failed to initialise GTK: no display could be opened");
  }
  // The state lives as long as the process: threads may still push events while it ends.
  auto* state = new ShellState(std::move(options));
  build_window(*state);
  g_state.store(state);
  if (state->options.setup) {
    if (auto done = state->options.setup(); !done) return fail(std::move(done.error()));
  }
  gtk_main();
  return 0;
}

void emit_event(std::string name, std::string payload_json) {
  on_main_thread([script = emit_script(name, payload_json)] {
    ShellState* state = g_state.load();
    if (!state || !state->view) return;
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

class GtkCallingWindow final : public CallingWindow {
 public:
  Status run_on_gui(std::function<void()> step) override {
    if (!g_state.load()) return fail("no window to run on");
    if (g_main_context_is_owner(g_main_context_default())) {
      step();
      return ok();
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    on_main_thread([step = std::move(step), done] {
      step();
      done->set_value();
    });
    finished.wait();
    return ok();
  }
};

}  // namespace

std::shared_ptr<CallingWindow> main_calling_window() { return std::make_shared<GtkCallingWindow>(); }

bool has_main_window() {
  ShellState* state = g_state.load();
  return state && state->window;
}

Status set_window_icon() {
  ShellState* state = g_state.load();
  GdkPixbuf* icon = app_icon_pixbuf();
  if (!icon) return fail("解码应用图标失败。");
  gtk_window_set_icon(GTK_WINDOW(state->window), icon);
  g_object_unref(icon);
  return ok();
}

void show_main_window() {
  ShellState* state = g_state.load();
  if (!state || !state->window) return;
  gtk_widget_show(state->window);
  gtk_window_deiconify(GTK_WINDOW(state->window));
  gtk_window_present(GTK_WINDOW(state->window));
}

Status setup_system_tray(std::function<void(std::string_view item_id)> on_menu) {
  ShellState* state = g_state.load();
  // The indicator takes its picture from a file: the embedded icon is written next to the data.
  const auto icon_path = state->options.data_dir / "icons" / "kanvo-tray.png";
  std::error_code ec;
  std::filesystem::create_directories(icon_path.parent_path(), ec);
  const auto png = frontend::app_icon_png();
  GError* error = nullptr;
  if (ec || !g_file_set_contents(icon_path.c_str(), reinterpret_cast<const char*>(png.data()),
                                 static_cast<gssize>(png.size()), &error)) {
    std::string message = ec ? ec.message() : (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail_fmt("写入托盘图标失败：{}", message);
  }
  state->on_tray_menu = std::move(on_menu);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const auto& entry : kTrayMenu) {
    const std::string text(entry.text);
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data_full(G_OBJECT(item), "kanvo-item-id", g_strdup(std::string(entry.id).c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer) {
                       ShellState* current = g_state.load();
                       const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "kanvo-item-id"));
                       if (current && current->on_tray_menu && id) current->on_tray_menu(id);
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (entry.id == "show_main_window") show_item = item;
  }
  gtk_widget_show_all(menu);
  const std::string id(kTrayId);
  state->tray = app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  const std::string tooltip(kTrayTooltip);
  app_indicator_set_title(state->tray, tooltip.c_str());
  app_indicator_set_icon_full(state->tray, icon_path.c_str(), tooltip.c_str());
  app_indicator_set_menu(state->tray, GTK_MENU(menu));
  if (show_item) app_indicator_set_secondary_activate_target(state->tray, show_item);
  app_indicator_set_status(state->tray, APP_INDICATOR_STATUS_ACTIVE);
  return ok();
}

void request_quit() {
  on_main_thread([] { gtk_main_quit(); });
}

}  // namespace kanvo::platform::gtk
