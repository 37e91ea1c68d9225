// The desktop shell on Linux (GTK 3 + WebKitGTK): the main window with its web view, the
// application scheme that serves the embedded files, the command transport from the page and
// events pushed to it. This header carries no GTK types.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "bridge/calling_window.h"
#include "frontend/app_context.h"
#include "platform/asset_scope.h"

namespace kanvo::platform::gtk {

// Answer of one command; may be called from any thread, exactly once.
using CommandReply = std::function<void(bridge::Answer)>;

// Hands one page call (command name, arguments as the page sent them) to the dispatcher.
// Returns false when the name is not a command; the shell then rejects with "Command {} not found".
using CommandTransport = std::function<bool(const std::string& name, Json args, CommandReply reply)>;

struct ShellOptions {
  frontend::AppContext context;
  // The application data folder; the web view keeps its local storage below it.
  std::filesystem::path data_dir;
  CommandTransport transport;
  // Runs once on the main thread when the window exists, before the loop runs.
  std::function<Status()> setup;
  // Where the page loads local files from ("http://127.0.0.1:<port>/<token>/"), and that
  // origin for the content-security policy; empty when the asset road could not start.
  std::string asset_base_url;
  std::string asset_origin;
  // The files and folders the page may open with the system (opener.open_path).
  std::shared_ptr<const AssetScope> open_path_scope;
  // Lets WebKitWebDriver drive the window (test builds only).
  bool automation = false;
  // A test build's stand-in service (KANVO_TEST_SERVICE_ORIGIN): these replace the maker's
  // origin in the page's policy and in the marker's service list.
  std::vector<std::string> test_service_origins;
};

// Runs the event loop until the application is asked to quit; returns the exit status, or a
// message when the loop cannot start or the set-up step fails.
Result<int> run(ShellOptions options);

// Desktop operations of the set-up step and the tray; main thread only, once run() has
// built the window (the set-up step runs then).
bool has_main_window();
Status set_window_icon();
// The tray icon with its tooltip and menu; `on_menu` gets the chosen entry's id. A middle
// click shows the window directly (the tray host reports no left click).
Status setup_system_tray(std::function<void(std::string_view item_id)> on_menu);
// Shows, unminimises and focuses the main window.
void show_main_window();

// The main window as the commands that need it see it: its steps run on the GUI loop.
std::shared_ptr<CallingWindow> main_calling_window();

// The open-file dialog of the main window for callers off the GUI loop (the agent API).
std::shared_ptr<FilePickerPort> main_window_file_picker();

// Pushes an event to the page; safe from any thread.
void emit_event(std::string name, std::string payload_json);

// Asks the running loop to end with status 0; safe from any thread.
void request_quit();

}  // namespace kanvo::platform::gtk
