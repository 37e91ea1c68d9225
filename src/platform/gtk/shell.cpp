// The main window and its web view, the loop, and the few things the rest of the process asks
// of the window: events for the page, its GUI loop for commands, show and quit.
#include "platform/gtk/shell.h"

#include <future>

#include "platform/gtk/shell_state.h"
#include "platform/page_protocol.h"

namespace kanvo::platform::gtk {

// Null until run() has built the window. The functions below that can be called earlier test for
// null and then do nothing or report failure.
std::atomic<ShellState*> g_state{nullptr};

namespace {

constexpr const char* kHandlerName = "kanvo";

std::string start_url(const ShellState& state) {
  return fmt::format("{}/{}", kAppOrigin, state.options.context.config->window.start_page);
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  // Closing hides the window; the application keeps running until it is asked to quit.
  gtk_widget_hide(widget);
  // TRUE stops GTK's default handling, which would destroy the window and leave state.window and
  // state.view pointing at dead widgets.
  return TRUE;
}

// TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default.
// Requests for a new window are ignored whatever their address, while navigations are judged by
// their URI, and a null URI is refused unless is_app_page accepts it.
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
    if (!is_app_page(uri) && !(uri && std::string_view(uri) == "about:blank")) {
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

// Test origins replace the configured one rather than adding to it, so a test run's page does not
// list both.
std::vector<std::string> service_origins(const ShellState& state) {
  if (!state.options.test_service_origins.empty()) return state.options.test_service_origins;
  return {state.options.context.config->service_origin};
}

// Returns a reference the caller owns; build_web_view releases it once the web view holds its own.
WebKitUserContentManager* page_content(const ShellState& state) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detail after "::" must equal kHandlerName, or messages from the page reach no handler.
  // Connecting before registering leaves no moment in which a message could arrive unheard.
  g_signal_connect(content, "script-message-with-reply-received::kanvo", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
#ifdef KANVO_TEST_BUILD
  const bool test_marker = state.options.automation;
#else
  const bool test_marker = false;
#endif
  // Injected at document start, so the marker's values exist before the page's own scripts run,
  // and in the top frame only, so embedded frames do not get them.
  WebKitUserScript* marker =
      webkit_user_script_new(marker_script(test_marker, state.options.asset_base_url, service_origins(state)).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                             nullptr);
  webkit_user_content_manager_add_script(content, marker);
  webkit_user_script_unref(marker);
  return content;
}

// Fills state.web_context and then state.view. The scheme, its security flags and automation are
// set on the context first, because the view is created on that context and build_window loads the
// start page right after.
void build_web_view(ShellState& state) {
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
  // Treating the scheme as secure puts the page on a par with https, which some web features
  // require; the CORS flag lets requests to the scheme take part in cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (state.options.automation) allow_automation(state);

  WebKitUserContentManager* content = page_content(state);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
      "media-playback-requires-user-gesture", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // The context, the content manager and the automation flag are construct-only properties, so
  // they have to be given here and cannot be changed on the finished view.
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
  connect_file_drops(state.view);
}

// Needs state.options only, and leaves both state.view and state.window set. Signal handlers are
// connected before the page starts loading, so the first navigation already passes through
// on_decide_policy.
void build_window(ShellState& state) {
  build_web_view(state);
  const auto& win = state.options.context.config->window;
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state.window);
  const std::string title(win.title);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, win.width, win.height);
  GdkGeometry hints{};
  hints.min_width = win.min_width;
  hints.min_height = win.min_height;
  // Only the fields named by the mask count, so the zeroes left in the other hints set no limits.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, win.resizable);
  gtk_window_set_decorated(window, win.decorations);
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  webkit_web_view_load_uri(state.view, start_url(state).c_str());
  // The page is loading by now even if the window is configured to start hidden.
  if (win.visible) gtk_widget_show_all(state.window);
}

class GtkCallingWindow final : public CallingWindow {
 public:
  // Returns only after the step has run, so the step may capture the caller's locals by reference.
  // It fails without running the step while no window has been published.
  Status run_on_gui(std::function<void()> step) override {
    if (!g_state.load()) return fail("no window to run on");
    // On the loop's own thread the step runs in place: queueing it and then waiting would block
    // the very loop that has to run it.
    if (g_main_context_is_owner(g_main_context_default())) {
      step();
      return ok();
    }
    // Shared because std::function needs a copyable callable and std::promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    on_main_thread([step = std::move(step), done] {
      step();
      done->set_value();
    });
    finished.wait();
    return ok();
  }

  Status start_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end) override {
    return start_gtk_file_drag(std::move(files), std::move(picture), std::move(on_end));
  }
};

}  // namespace

// The order matters: the window is complete before g_state is published, so other threads see
// either null or a finished state, and publication precedes the set-up step, which may call
// has_main_window or show_main_window. A failing set-up step returns its message without entering
// the loop.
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
  // Blocks until gtk_main_quit, which request_quit queues.
  gtk_main();
  return 0;
}

// The script is built on the calling thread and captured by value; only its evaluation moves to
// the main thread. An event that arrives there before the state is published is dropped, not kept
// for later.
void emit_event(std::string name, std::string payload_json) {
  on_main_thread([script = emit_script(name, payload_json)] {
    ShellState* state = g_state.load();
    if (!state || !state->view) return;
    // Length -1 means the script is null-terminated. No callback is given, so a script error in
    // the page is not reported back to the sender.
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::shared_ptr<CallingWindow> main_calling_window() { return std::make_shared<GtkCallingWindow>(); }

bool has_main_window() {
  ShellState* state = g_state.load();
  return state && state->window;
}

// Handles a window that was hidden, minimised or merely covered: showing comes first, since a
// hidden window cannot be brought forward, then it is restored and raised with focus requested.
void show_main_window() {
  ShellState* state = g_state.load();
  if (!state || !state->window) return;
  gtk_widget_show(state->window);
  gtk_window_deiconify(GTK_WINDOW(state->window));
  gtk_window_present(GTK_WINDOW(state->window));
}

// gtk_main_quit acts on the innermost running loop, so it has to run on the main thread and after
// gtk_main has started.
void request_quit() {
  on_main_thread([] { gtk_main_quit(); });
}

}  // namespace kanvo::platform::gtk
