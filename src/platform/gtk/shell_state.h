// Private to the window's files: the one shell state, the hop to the GUI loop, the pending
// answer of a page call and the table of shell operations the page may call.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "bridge/bridge.h"
#include "platform/gtk/shell.h"

namespace kanvo::platform::gtk {

struct ShellState {
  explicit ShellState(ShellOptions opts) : options(std::move(opts)) {}
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* tray = nullptr;
  std::function<void(std::string_view)> on_tray_menu;
  // Test builds: answers the open dialog takes instead of showing itself (JSON texts).
  std::deque<std::string> dialog_answers;
  // Test builds: dialogs of the agent API waiting for the next automation answer.
  std::deque<std::function<void(const std::string&)>> dialog_waiters;
  WebKitWebContext* web_context = nullptr;
  bool dragging_files = false;
};

// Set on the main thread before the loop runs and kept for the life of the process, so
// emit_event and request_quit may read it from any thread once published.
extern std::atomic<ShellState*> g_state;

// Runs `fn` on the main loop's thread (at once when already there).
void on_main_thread(std::function<void()> fn);

// One page call waiting for its answer. The answer may come from any thread; the reply object
// is only touched on the main thread. A call dropped without an answer still settles.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  void answer(bridge::Answer answer);
  // A shell operation's outcome: the result's JSON text, or its message.
  void answer(Result<std::string> outcome);

 private:
  void settle(std::string envelope);

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

// A shell operation answers through the pending reply, at once or when its dialog closes.
using PageOperation = void (*)(ShellState& state, const Json& args, const std::shared_ptr<PendingReply>& reply);

struct PageOperationEntry {
  std::string_view name;
  PageOperation run;
};

// Adapts an operation that answers at once to the table's form.
template <Result<std::string> (*Operation)(ShellState&, const Json&)>
void answered(ShellState& state, const Json& args, const std::shared_ptr<PendingReply>& reply) {
  reply->answer(Operation(state, args));
}

// The operations of the window, clipboard, opener and dialogs.
std::span<const PageOperationEntry> window_operations();
// The automation hooks; empty outside test builds.
std::span<const PageOperationEntry> test_operations();
// The entry for `name`, the hooks only while the window is driven by automation.
const PageOperationEntry* find_page_operation(std::string_view name, bool automation);

// Application scheme and the page's calls (transport.cpp).
void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer);

// Dialogs and drops (dialogs.cpp).
void open_dialog(ShellState& state, const Json& args, const std::shared_ptr<PendingReply>& reply);
void reveal_item(ShellState& state, const Json& args, const std::shared_ptr<PendingReply>& reply);
void connect_file_drops(WebKitWebView* view);
void emit_drag_event(std::string_view type, const std::vector<std::string>& paths, double x, double y);

// Files dragged out of the window (file_drag.cpp); GUI loop only.
Status start_gtk_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end);
// The drag in progress as the automated tests see it, and its cancellation (false: none).
Json file_drag_report();
bool cancel_file_drag();

// Lets WebKitWebDriver drive the window (test_hooks.cpp).
void allow_automation(ShellState& state);

// The embedded icon as a picture (tray.cpp).
GdkPixbuf* app_icon_pixbuf();

}  // namespace kanvo::platform::gtk
