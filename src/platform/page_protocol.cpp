/*
 * Turns a message posted by the page into a typed call, and native values into script source or
 * JSON for the page. No state is kept between calls, and read_page_call does not check the
 * sender's address; that is is_app_page's separate job.
 */
#include "platform/page_protocol.h"

#include <fmt/format.h>

namespace kanvo::platform {

bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  // The origin must end where the path starts: "kanvo://localhost.evil/" is another host.
  return text.starts_with(kAppOrigin) && text.size() > kAppOrigin.size() && text[kAppOrigin.size()] == '/';
}

Result<PageCall> read_page_call(std::string_view message_json) {
  auto parsed = parse_json(message_json, JsonDuplicates::LastWins);
  if (!parsed || !parsed->is_object()) return fail(std::string(kMalformedCall));
  const Json* kind = json_get(*parsed, "kind");
  const Json* name = json_get(*parsed, "name");
  if (!kind || !kind->is_string() || !name || !name->is_string()) return fail(std::string(kMalformedCall));
  PageCall call;
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (kind_text == "invoke") call.kind = PageCallKind::Invoke;
  else if (kind_text == "shell") call.kind = PageCallKind::Shell;
  else return fail(std::string(kMalformedCall));
  call.name = name->get<std::string>();
  auto args = parsed->find("args");
  // Only a missing key becomes an empty object; an explicit null or an array passes through
  // unchanged.
  call.args = args != parsed->end() ? std::move(*args) : Json::object();
  return call;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  // The guard drops the event quietly while the page has not defined its receiver.
  std::string script = "window.__kanvoEmit && window.__kanvoEmit(";
  append_json_string(script, event);
  script += ", ";
  // Quoted as a string literal, so {"a":1} arrives as text, not as an object.
  append_json_string(script, payload_json);
  script += ");";
  return script;
}

std::string marker_script(bool test, std::string_view asset_base, const std::vector<std::string>& service_origins) {
  std::string base;
  append_json_string(base, asset_base);
  // Doubled braces are fmt's escape for literal ones. The origins array is frozen separately
  // because Object.freeze is shallow.
  return fmt::format(
      "Object.defineProperty(window, '__KANVO_SHELL__', {{value: Object.freeze({{transport: 'webkit', test: {}, "
      "assetBase: {}, serviceOrigins: Object.freeze({})}}), writable: false, configurable: false}});",
      test ? "true" : "false", base, to_compact(Json(service_origins)));
}

Json drag_event_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
  Json payload = Json::object();
  payload["type"] = std::string(type);
  // "enter" and "drop" carry paths and position, "over" the position alone, "leave" neither.
  if (type == "enter" || type == "drop") payload["paths"] = paths;
  if (type != "leave") payload["position"] = Json{{"x", x}, {"y", y}};
  return payload;
}

}  // namespace kanvo::platform
