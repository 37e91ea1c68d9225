// The set-up step that runs once when the event loop is ready, and the tray's menu: what the
// shell decides, with the desktop reached through SetupPorts so that tests can stand in.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string_view>

#include "base/result.h"

namespace kanvo::shell {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "墨岚 Kanvo ";

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// The tray menu, in order.
inline constexpr std::array<TrayMenuItem, 2> kTrayMenu = {{
    {"show_main_window", "显示窗口"},
    {"quit_app", "退出墨岚 Kanvo "},
}};

enum class TrayAction { ShowWindow, Quit, Ignore };

// What choosing a tray menu entry does.
TrayAction tray_menu_action(std::string_view item_id);

// The desktop and the subsystems as the set-up step reaches them.
struct SetupPorts {
  std::function<bool()> has_main_window;
  std::function<Status()> set_window_icon;
  std::function<Status()> setup_system_tray;
  // Adds the material library folder, then the thumbnail folder, to the page's file scope.
  std::function<Status()> allow_sucai_libraries_dir;
  std::function<Status()> allow_sucai_thumbnails_dir;
  // Seeding of the music and packaging-resource libraries; only their failure is used.
  std::function<Status()> seed_bgm_library;
  std::function<Status()> seed_packaging_resources;
  std::function<void()> start_agent_api;
};

// Window icon, tray, the two scope additions (each fatal), the two seedings (a failure is one
// line on `err`), then the agent API.
Status run_setup_step(const SetupPorts& ports, std::ostream& err);

}  // namespace kanvo::shell
