/*
 * Turns tray entry ids into actions and runs the set-up ports in a fixed order. A failed icon,
 * tray or scope step returns at once, so the agent API is not started; a failed seeding is only
 * reported.
 */
#include "shell/window_setup.h"

#include <fmt/format.h>

namespace kanvo::shell {

TrayAction tray_menu_action(std::string_view item_id) {
  if (item_id == "quit_app") return TrayAction::Quit;
  if (item_id == "show_main_window") return TrayAction::ShowWindow;
  // An unknown id is ignored and is no error.
  return TrayAction::Ignore;
}

Status run_setup_step(const SetupPorts& ports, std::ostream& err) {
  // Without a main window the icon step is skipped.
  if (ports.has_main_window()) {
    if (auto icon = ports.set_window_icon(); !icon) return icon;
  }
  for (const auto* step : {&ports.setup_system_tray, &ports.allow_sucai_libraries_dir,
                           &ports.allow_sucai_thumbnails_dir}) {
    if (auto done = (*step)(); !done) return done;
  }
  if (auto seeded = ports.seed_bgm_library(); !seeded) {
    err << fmt::format("初始化默认 BGM 资源失败：{}\n", seeded.error());
  }
  if (auto seeded = ports.seed_packaging_resources(); !seeded) {
    err << fmt::format("初始化默认音效花字资源失败：{}\n", seeded.error());
  }
  err.flush();
  ports.start_agent_api();
  return ok();
}

}  // namespace kanvo::shell
