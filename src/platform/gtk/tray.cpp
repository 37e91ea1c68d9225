// The tray icon with its menu, and the application icon of the window.
#include "frontend/app_icon.h"
#include "platform/gtk/shell_state.h"
#include "shell/window_setup.h"

namespace kanvo::platform::gtk {

// Decodes the embedded PNG for the window icon, and builds the tray indicator with its menu from
// the same image written to disk. setup_system_tray stores the menu callback in the shared
// ShellState, and each menu item carries its own id, so one captureless handler can pass any
// choice on to that callback. Both setup functions dereference g_state, so it must be set first,
// and set_window_icon also needs the window to exist.
GdkPixbuf* app_icon_pixbuf() {
  const auto png = frontend::app_icon_png();
  // The stream borrows the PNG bytes without copying; that works because decoding finishes before
  // this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

Status set_window_icon() {
  ShellState* state = g_state.load();
  GdkPixbuf* icon = app_icon_pixbuf();
  if (!icon) return fail("解码应用图标失败。");
  gtk_window_set_icon(GTK_WINDOW(state->window), icon);
  // The window holds its own reference, so the one from app_icon_pixbuf is given back here.
  g_object_unref(icon);
  return ok();
}

Status setup_system_tray(std::function<void(std::string_view item_id)> on_menu) {
  ShellState* state = g_state.load();
  // The indicator takes its picture from a file: the embedded icon is written next to the data.
  const auto icon_path = state->options.data_dir / "icons" / "kanvo-tray.png";
  std::error_code ec;
  std::filesystem::create_directories(icon_path.parent_path(), ec);
  const auto png = frontend::app_icon_png();
  GError* error = nullptr;
  // An existing directory leaves ec clear, so only a real failure stops here. In that case error
  // is still null, and the message comes from ec.
  if (ec || !g_file_set_contents(icon_path.c_str(), reinterpret_cast<const char*>(png.data()),
                                 static_cast<gssize>(png.size()), &error)) {
    std::string message = ec ? ec.message() : (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail_fmt("写入托盘图标失败：{}", message);
  }
  state->on_tray_menu = std::move(on_menu);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const auto& entry : shell::kTrayMenu) {
    const std::string text(entry.text);
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    // The id is copied because a string_view need not end in a zero byte; g_free releases the copy
    // along with the item.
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
  const std::string id(shell::kTrayId);
  state->tray = app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  const std::string tooltip(shell::kTrayTooltip);
  app_indicator_set_title(state->tray, tooltip.c_str());
  app_indicator_set_icon_full(state->tray, icon_path.c_str(), tooltip.c_str());
  app_indicator_set_menu(state->tray, GTK_MENU(menu));
  // A middle click on the indicator then acts like choosing this item.
  if (show_item) app_indicator_set_secondary_activate_target(state->tray, show_item);
  // A new indicator starts passive, so activating it last shows it with icon and menu already in
  // place.
  app_indicator_set_status(state->tray, APP_INDICATOR_STATUS_ACTIVE);
  return ok();
}

}  // namespace kanvo::platform::gtk
