// The GTK-free half of the window's conversation with its page: which pages may call, how a
// posted call is read, and the scripts that carry the shell's marker and events into the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::platform {

// The scheme and origin of the pages the shell serves.
inline constexpr std::string_view kAppScheme = "kanvo";
inline constexpr std::string_view kAppOrigin = "kanvo://localhost";

// True only for an address on the application's own origin ("kanvo://localhost/…").
bool is_app_page(const char* uri);

enum class PageCallKind { Invoke, Shell };

// One message the page posted: a backend command or a shell operation, with its arguments.
struct PageCall {
  PageCallKind kind = PageCallKind::Invoke;
  std::string name;
  Json args;  // an object when the page sent none
};

inline constexpr std::string_view kMalformedCall = "malformed call";

// Reads {"kind": "invoke"|"shell", "name": text, "args": value}; anything else is kMalformedCall.
Result<PageCall> read_page_call(std::string_view message_json);

// Script delivering one event; the payload travels as JSON text, which the page parses.
std::string emit_script(std::string_view event, std::string_view payload_json);

// Script that tells the page it runs in this shell, where local files are served and which
// base URLs the maker's service has.
std::string marker_script(bool test, std::string_view asset_base, const std::vector<std::string>& service_origins);

// The event's payload for a drag over ("enter", "over"), away ("leave") or a drop onto the window.
Json drag_event_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);

}  // namespace kanvo::platform
