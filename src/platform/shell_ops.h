// The GTK-free rules of the page's shell operations: which URLs the opener may hand to the
// system, and how dialog filters become file patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kanvo::platform {

// mailto:, tel:, http:// and https:// only (scheme letters in any case).
bool opener_url_allowed(std::string_view url);

// "png" -> "*.[pP][nN][gG]": GTK's patterns are case-sensitive, the filters are not.
std::string extension_pattern(std::string_view extension);

// The event the page receives for a drag over or a drop onto the window.
inline constexpr std::string_view kDragDropEvent = "kanvo://drag-drop";

}  // namespace kanvo::platform
