// What the automated tests of the real window need and users never get: hooks the page may
// call only in test builds driven by WebKitWebDriver, and the automation session itself.
#include <array>
#include <thread>

#include "platform/gtk/shell_state.h"

namespace kanvo::platform::gtk {

#ifdef KANVO_TEST_BUILD
namespace {

using Outcome = Result<std::string>;

// The next open dialog answers this instead of showing itself; a dialog of the agent API
// that is already waiting takes it at once.
Outcome dialog_answer(ShellState& state, const Json& args) {
  const Json* answer = json_get(args, "answer");
  std::string text = to_compact(answer ? *answer : Json());
  if (!state.dialog_waiters.empty()) {
    auto waiter = std::move(state.dialog_waiters.front());
    state.dialog_waiters.pop_front();
    waiter(text);
  } else {
    state.dialog_answers.push_back(std::move(text));
  }
  return "null";
}

// How many dialogs of the agent API wait for an automation answer.
Outcome dialog_waiters(ShellState& state, const Json&) { return std::to_string(state.dialog_waiters.size()); }

Outcome inject_drop(ShellState&, const Json& args) {
  std::vector<std::string> paths;
  if (const Json* list = json_arr(args, "paths")) {
    for (const auto& p : *list) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  }
  emit_drag_event("drop", paths, 10, 10);
  return "null";
}

Outcome clipboard_text(ShellState&, const Json&) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  Json out = text ? Json(std::string(text)) : Json();
  g_free(text);
  return to_compact(out);
}

Outcome window_state(ShellState& state, const Json&) {
  GtkWindow* window = GTK_WINDOW(state.window);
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

Outcome emit_from_worker(ShellState&, const Json& args) {
  const Json* payload = json_get(args, "payload");
  std::thread([event = std::string(json_str(args, "event").value_or("resource-download-progress")),
               body = to_compact(payload ? *payload : Json())] { emit_event(event, body); })
      .detach();
  return "null";
}

// What the window shows on the screen, as the X server has it.
Outcome screenshot(ShellState& state, const Json& args) {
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

// The tray host is absent under Xvfb; this runs the menu's own handler.
Outcome tray_menu(ShellState& state, const Json& args) {
  const auto id = json_str(args, "id");
  if (!id || !state.on_tray_menu) return fail("test.tray_menu needs an id and a tray");
  state.on_tray_menu(*id);
  return "null";
}

// The same request the window manager sends when the user closes the window.
Outcome close_window(ShellState& state, const Json&) {
  gtk_window_close(GTK_WINDOW(state.window));
  return "null";
}

// The drag out of the window in progress: source widget, targets, URIs, actions, picture size.
Outcome file_drag(ShellState&, const Json&) { return to_compact(file_drag_report()); }

// Ends the drag in progress as GTK does when it is cancelled.
Outcome cancel_drag(ShellState&, const Json&) {
  if (!cancel_file_drag()) return fail("no file drag is in progress");
  return "null";
}

constexpr std::array kTestOperations = {
    PageOperationEntry{"test.dialog_answer", answered<dialog_answer>},
    PageOperationEntry{"test.dialog_waiters", answered<dialog_waiters>},
    PageOperationEntry{"test.inject_drop", answered<inject_drop>},
    PageOperationEntry{"test.clipboard_text", answered<clipboard_text>},
    PageOperationEntry{"test.window_state", answered<window_state>},
    PageOperationEntry{"test.emit_from_worker", answered<emit_from_worker>},
    PageOperationEntry{"test.screenshot", answered<screenshot>},
    PageOperationEntry{"test.tray_menu", answered<tray_menu>},
    PageOperationEntry{"test.close_window", answered<close_window>},
    PageOperationEntry{"test.file_drag", answered<file_drag>},
    PageOperationEntry{"test.cancel_file_drag", answered<cancel_drag>},
};

}  // namespace

std::span<const PageOperationEntry> test_operations() { return kTestOperations; }
#else
std::span<const PageOperationEntry> test_operations() { return {}; }
#endif

namespace {

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return g_state.load()->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const auto& identity = g_state.load()->options.context.config->identity;
  const auto& version = g_state.load()->options.context.version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(identity.package_name).c_str());
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

}  // namespace

void allow_automation(ShellState& state) {
  webkit_web_context_set_automation_allowed(state.web_context, TRUE);
  g_signal_connect(state.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

}  // namespace kanvo::platform::gtk
