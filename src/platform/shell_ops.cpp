/*
 * Decides which shell requests of the page are acceptable and turns their JSON arguments into
 * typed values; it carries out no operation itself. The name check and the argument checks are
 * separate, so a caller needs both. A checker returns either the usable value or the refusal text
 * as its error. The URL check rests on a scheme list, the path check on the file system. No state
 * is kept between calls.
 */
#include "platform/shell_ops.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace kanvo::platform {

bool is_page_operation(std::string_view name) {
  return std::find(kPageOperationNames.begin(), kPageOperationNames.end(), name) != kPageOperationNames.end();
}

std::string operation_not_allowed(std::string_view name) {
  return fmt::format("shell operation {} is not allowed", name);
}

Result<bool> always_on_top_value(const Json& args) {
  const Json* value = json_get(args, "value");
  if (!value || !value->is_boolean()) return fail("window.set_always_on_top needs a boolean value");
  return value->get<bool>();
}

Result<RequestedSize> requested_window_size(const Json& args) {
  const auto width = json_u64(args, "width");
  const auto height = json_u64(args, "height");
  // The range test comes before the casts, so both values fit an int. 16384 passes, while 0 and
  // 16385 are refused with the same text as a missing member.
  if (!width || !height || *width == 0 || *height == 0 || *width > 16384 || *height > 16384) {
    return fail("window.set_size needs a positive width and height");
  }
  return RequestedSize{static_cast<int>(*width), static_cast<int>(*height)};
}

Result<std::string> clipboard_text_value(const Json& args) {
  const auto text = json_str(args, "text");
  if (!text) return fail("clipboard.write_text needs a text");
  return std::string(*text);
}

Result<std::string> openable_url(const Json& args) {
  // A missing address becomes empty text, which matches no scheme and is refused below.
  std::string url(json_str(args, "url").value_or(""));
  if (!opener_url_allowed(url)) return fail_fmt("不允许打开这个地址：{}", url);
  return url;
}

std::string open_path_refused(std::string_view path) { return fmt::format("不允许打开这个路径：{}", path); }

Result<std::filesystem::path> revealable_item(const Json& args) {
  const std::string requested(json_str(args, "path").value_or(""));
  std::error_code ec;
  // Resolves links and dot segments and needs the item to exist. A zero byte is refused first
  // because system calls would stop at it and look up a shorter path. When this test fails, ec
  // stays clear, which is why emptiness is tested too.
  auto item = requested.starts_with('/') && requested.find('\0') == std::string::npos
                  ? std::filesystem::canonical(std::filesystem::path(requested), ec)
                  : std::filesystem::path();
  if (item.empty() || ec) return fail_fmt("要定位的文件不存在：{}", requested);
  return item;
}

bool opener_url_allowed(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("mailto:") || lower.starts_with("tel:") || lower.starts_with("http://") ||
         lower.starts_with("https://");
}

std::string extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (const char c : extension) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // bytes above 127.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // In brackets a pattern character stands for itself: "a*" becomes "*.[aA][*]".
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kanvo::platform
