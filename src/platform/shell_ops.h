// The GTK-free rules of the page's shell operations: which URLs the opener may hand to the
// system, and how dialog filters become file patterns.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::platform {

// Every shell operation the page may call, in the window and in the test harness alike;
// anything else is refused with operation_not_allowed.
inline constexpr std::array<std::string_view, 12> kPageOperationNames = {
    "window.hide",          "window.minimize",        "window.set_always_on_top", "window.scale_factor",
    "window.inner_size",    "window.set_size",        "window.start_dragging",    "clipboard.write_text",
    "opener.open_url",      "opener.open_path",       "opener.reveal_item_in_dir", "dialog.open",
};

bool is_page_operation(std::string_view name);
std::string operation_not_allowed(std::string_view name);

// The argument checks of the operations that take arguments, with their refusal texts.
Result<bool> always_on_top_value(const Json& args);
struct RequestedSize {
  int width = 0;
  int height = 0;
};
Result<RequestedSize> requested_window_size(const Json& args);
Result<std::string> clipboard_text_value(const Json& args);
// The URL when the opener may hand it to the system.
Result<std::string> openable_url(const Json& args);
std::string open_path_refused(std::string_view path);
// The canonical path of the item to show: an existing absolute path.
Result<std::filesystem::path> revealable_item(const Json& args);

// mailto:, tel:, http:// and https:// only (scheme letters in any case).
bool opener_url_allowed(std::string_view url);

// "png" -> "*.[pP][nN][gG]": GTK's patterns are case-sensitive, the filters are not.
std::string extension_pattern(std::string_view extension);

// The event the page receives for a drag over or a drop onto the window.
inline constexpr std::string_view kDragDropEvent = "kanvo://drag-drop";

}  // namespace kanvo::platform
