// The shell operations the page may call, as one table: the window's own controls, the
// clipboard, the system opener and the dialogs. Anything not in the table is refused.
#include <algorithm>
#include <array>

#include "base/paths.h"
#include "platform/folder_opener.h"
#include "platform/gtk/shell_state.h"
#include "platform/shell_ops.h"

namespace kanvo::platform::gtk {
namespace {

using Outcome = Result<std::string>;

GtkWindow* main_window(ShellState& state) { return GTK_WINDOW(state.window); }

// A successful outcome is JSON text, so operations with nothing to report return the literal null;
// a bare empty string would not parse as JSON.
Outcome hide(ShellState& state, const Json&) {
  gtk_widget_hide(state.window);
  return "null";
}

Outcome minimize(ShellState& state, const Json&) {
  gtk_window_iconify(main_window(state));
  return "null";
}

// GTK only passes this wish to the window manager, so success means that the argument was valid
// and the request was made, not that the window is now on top.
Outcome set_always_on_top(ShellState& state, const Json& args) {
  const auto value = always_on_top_value(args);
  if (!value) return fail(value.error());
  gtk_window_set_keep_above(main_window(state), *value);
  return "null";
}

Outcome scale_factor(ShellState& state, const Json&) {
  return fmt::format("{}", gtk_widget_get_scale_factor(state.window));
}

// Answers in device pixels: GTK reports logical ones, so 800x600 at scale factor 2 becomes
// {"width":1600,"height":1200}. The doubled braces in the format are literal braces.
Outcome inner_size(ShellState& state, const Json&) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(main_window(state), &width, &height);
  const int scale = gtk_widget_get_scale_factor(state.window);
  return fmt::format("{{\"width\":{},\"height\":{}}}", width * scale, height * scale);
}

// The size goes to GTK unscaled, in logical pixels, unlike the answer of inner_size: at scale
// factor 2 a window resized to 800x600 is reported there as 1600x1200.
Outcome set_size(ShellState& state, const Json& args) {
  const auto size = requested_window_size(args);
  if (!size) return fail(size.error());
  gtk_window_resize(main_window(state), size->width, size->height);
  return "null";
}

// A page call carries no GDK event to start a move from, so the pointer's current root coordinates
// stand in for it. Button 1 is the one the window manager expects to be held during the move.
Outcome start_dragging(ShellState& state, const Json&) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(state.window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer to drag the window with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(main_window(state), 1, x, y, GDK_CURRENT_TIME);
  return "null";
}

Outcome write_clipboard_text(ShellState&, const Json& args) {
  const auto text = clipboard_text_value(args);
  if (!text) return fail(text.error());
  const std::string& copy = *text;
  // The length is passed in bytes, not characters, which matters for multi-byte UTF-8. GTK keeps
  // its own copy, so the text may go away after the call.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(), static_cast<gint>(copy.size()));
  return "null";
}

Outcome open_url(ShellState&, const Json& args) {
  const auto url = openable_url(args);
  if (!url) return fail(url.error());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail_fmt("打开链接失败：{}", message);
  }
  return "null";
}

// The page's path is only a request: what gets opened is the entry that the scope resolved, not
// the text as sent. Without a configured scope every path is refused.
Outcome open_path(ShellState& state, const Json& args) {
  const std::string path(json_str(args, "path").value_or(""));
  const auto allowed =
      state.options.open_path_scope ? state.options.open_path_scope->resolve_entry(path) : std::nullopt;
  if (!allowed) return fail(open_path_refused(path));
  if (auto opened = open_with_system(file_uri(*allowed)); !opened) {
    return fail_fmt("打开路径失败：{}", opened.error());
  }
  return "null";
}

// Most entries go through answered<>, which replies as soon as the function returns. reveal_item
// and open_dialog stand here directly because they receive the pending reply itself and can settle
// it later.
constexpr std::array kWindowOperations = {
    PageOperationEntry{"window.hide", answered<hide>},
    PageOperationEntry{"window.minimize", answered<minimize>},
    PageOperationEntry{"window.set_always_on_top", answered<set_always_on_top>},
    PageOperationEntry{"window.scale_factor", answered<scale_factor>},
    PageOperationEntry{"window.inner_size", answered<inner_size>},
    PageOperationEntry{"window.set_size", answered<set_size>},
    PageOperationEntry{"window.start_dragging", answered<start_dragging>},
    PageOperationEntry{"clipboard.write_text", answered<write_clipboard_text>},
    PageOperationEntry{"opener.open_url", answered<open_url>},
    PageOperationEntry{"opener.open_path", answered<open_path>},
    PageOperationEntry{"opener.reveal_item_in_dir", reveal_item},
    PageOperationEntry{"dialog.open", open_dialog},
};

// The table answers exactly the operations every shell grants, in the same order.
constexpr bool names_match() {
  // Comparing the sizes first keeps the loop's index within both arrays. An added, removed or
  // reordered operation therefore stops the build until both lists agree.
  if (kWindowOperations.size() != kPageOperationNames.size()) return false;
  for (std::size_t i = 0; i < kWindowOperations.size(); ++i) {
    if (kWindowOperations[i].name != kPageOperationNames[i]) return false;
  }
  return true;
}
static_assert(names_match(), "the window's operations differ from kPageOperationNames");

// The returned pointer refers into the table itself, so it stays valid only as long as the table
// does; the tables searched here are constants that live as long as the process.
const PageOperationEntry* find_in(std::span<const PageOperationEntry> table, std::string_view name) {
  const auto it = std::find_if(table.begin(), table.end(), [name](const auto& entry) { return entry.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::span<const PageOperationEntry> window_operations() { return kWindowOperations; }

const PageOperationEntry* find_page_operation(std::string_view name, bool automation) {
  // The window's own operations are searched first, so a test hook with the same name could not
  // replace one. Without automation the hooks are not searched at all, and their names come back
  // as null like unknown ones.
  if (const auto* entry = find_in(window_operations(), name)) return entry;
  return automation ? find_in(test_operations(), name) : nullptr;
}

}  // namespace kanvo::platform::gtk
