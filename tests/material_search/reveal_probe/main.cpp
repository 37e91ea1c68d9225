// reveal_probe MODE FOLDER: run under dbus-run-session by the reveal test. Reveals a file in
// FOLDER twenty times through the material search's file-browser port, then checks what the
// desktop was asked and that no child process was left unreaped. MODE "file-manager" owns
// org.freedesktop.FileManager1 on the session bus (on a connection of its own) and records
// the URIs of ShowItems; MODE "no-file-manager" leaves the name unowned, so each reveal opens
// the folder with the desktop's default application, a recorder script. Exits 0 when all is
// as expected; the problems go to standard error.
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/paths.h"
#include "material_search/sucai_search.h"

namespace {

namespace fs = std::filesystem;
constexpr int kReveals = 20;

std::vector<std::string> g_uris;

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
</interface></node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) != "ShowItems") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) g_uris.emplace_back(uri);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Spins the default main context until `done` holds or `seconds` pass.
template <class Done>
bool spin_until(Done done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

bool own_file_manager_name() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* own = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!own) {
    g_clear_error(&error);
    return false;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, &error);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The registration holds its own reference to the interface; the node info is ours to drop.
  const bool registered = info && g_dbus_connection_register_object(own, "/org/freedesktop/FileManager1",
                                                                    info->interfaces[0], &vtable, nullptr, nullptr,
                                                                    &error) != 0;
  if (info) g_dbus_node_info_unref(info);
  g_clear_error(&error);
  if (!registered) return false;
  static bool acquired = false;
  g_bus_own_name_on_connection(own, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                               [](GDBusConnection*, const gchar*, gpointer) { acquired = true; }, nullptr, nullptr,
                               nullptr);
  return spin_until([] { return acquired; }, 10);
}

// Children of this process that ended but were never waited for.
int zombie_children() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (state == "Z" && parent == self) ++zombies;
  }
  return zombies;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The desktop's default application for folders is a script that records its arguments.
fs::path install_recorder(const fs::path& root) {
  const fs::path log = root / "opened.log";
  const fs::path script = root / "recorder.sh";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string() << "'; done\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  std::ofstream(root / "data" / "applications" / "kanvo-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %U\nMimeType=inode/directory;\n";
  std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\ninode/directory=kanvo-recorder.desktop\n";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  return log;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const fs::path root = argv[2];
  const fs::path file = root / "clips; $(id) -x" / "shown file.mp4";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "v";
  const fs::path log = install_recorder(root);

  std::string problems;
  if (mode == "file-manager" && !own_file_manager_name()) problems += "could not own the file manager's name\n";

  auto port = kanvo::material_search::make_file_browser_reveal();
  for (int i = 0; i < kReveals; ++i) {
    if (auto shown = port->reveal(file); !shown) problems += "reveal failed: " + shown.error() + "\n";
  }
  if (mode == "file-manager") {
    if (!spin_until([] { return g_uris.size() >= kReveals; }, 20)) problems += "the file manager was not asked\n";
    for (const auto& uri : g_uris) {
      if (uri != kanvo::file_uri(file)) problems += "asked to show " + uri + "\n";
    }
    if (!lines_of(log).empty()) problems += "a folder was opened although the file manager answered\n";
  } else {
    // Every reveal falls back to opening the folder once the bus says nobody owns the name.
    if (!spin_until([&] { return lines_of(log).size() >= kReveals; }, 30)) problems += "the folders were not opened\n";
    for (const auto& line : lines_of(log)) {
      if (line != file.parent_path().string()) problems += "opened " + line + "\n";
    }
  }
  // Give a child that just ended the moment the system needs to report it.
  spin_until([] { return false; }, 1);
  if (const int zombies = zombie_children(); zombies != 0) problems += std::to_string(zombies) + " zombie children\n";
  std::fputs(problems.c_str(), stderr);
  return problems.empty() ? 0 : 1;
}
