/*
 * Maps request paths to files in a page folder and returns their bytes with a content type. Each
 * of the three handlers recognises its own prefixes, rewrites the remainder to a path relative to
 * its folder and passes it to one shared function, which checks the path, reads the file and
 * builds the answer. A path outside a handler's prefixes yields nothing, which is different from a
 * 404 answer.
 */
#include "workbench_service/pages.h"

#include <algorithm>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;


agent_api::BytesAnswer invalid_path() {
  return {R"({"ok":false,"error":"invalid_asset_path"})", std::string(kJsonType), 400};
}

agent_api::BytesAnswer not_found() { return {R"({"ok":false,"error":"asset_not_found"})", std::string(kJsonType), 404}; }

// Runs before the checks in serve, so a backslash path is judged in its slash form: "\x" becomes
// "/x" and is refused there.
std::string turned(std::string_view rest) {
  std::string out(rest);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// An exact match of the prefix gives an empty text, not nothing. The result points into path and
// lives only as long as it does.
std::optional<std::string_view> after(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

// Embedded answers app-icon.png from the binary without touching the folder; FromKit treats that
// name like any other file.
enum class Icon { Embedded, FromKit };

agent_api::BytesAnswer serve(const fs::path& public_dir, const std::string& relative, Icon icon) {
  // The test is a plain substring search, so a harmless name such as "a..b.png" is refused too. A
  // leading slash must not get through, because joining an absolute path would discard public_dir.
  if (relative.find("..") != std::string::npos || relative.starts_with('/')) return invalid_path();
  if (icon == Icon::Embedded && relative == "app-icon.png") {
    const auto png = workbench_app_icon_png();
    return {std::string(reinterpret_cast<const char*>(png.data()), png.size()), "image/png", 200};
  }
  // A NUL byte cannot be part of a file name; the system would cut the name there.
  if (relative.find('\0') != std::string::npos) return not_found();
  const fs::path file = public_dir / relative;
  // A secret data file gets the same answer as a missing one, so the reply does not reveal that it
  // exists.
  if (!is_file_following_links(file) || is_secret_data_file(file)) return not_found();
  auto bytes = read_regular_file(file);
  return {bytes ? std::move(*bytes) : std::string(), static_content_type(file), 200};
}

}  // namespace

fs::path workbench_public_dir(const fs::path& kit) { return kit / "tools" / "editing-workbench" / "public"; }
fs::path cover_template_public_dir(const fs::path& kit) { return kit / "skills" / "kanvo-cover-skill" / "assets"; }
fs::path handwrite_preview_public_dir(const fs::path& kit) {
  return kit / "skills" / "kanvo-handwrite-motion-skill" / "assets";
}

std::string static_content_type(const fs::path& path) {
  const std::string extension = path.extension().native();
  // The extension includes its dot, so "name." yields just "." and has no type to look up;
  // substr(1) below relies on this length check.
  if (extension.size() < 2 || !is_valid_utf8(extension)) return "application/octet-stream";
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  if (lowered == "js") return "application/javascript; charset=utf-8";
  if (lowered == "css") return "text/css; charset=utf-8";
  if (lowered == "html") return "text/html; charset=utf-8";
  if (lowered == "json") return "application/json; charset=utf-8";
  if (lowered == "svg") return "image/svg+xml";
  if (lowered == "png") return "image/png";
  if (lowered == "jpg" || lowered == "jpeg") return "image/jpeg";
  if (lowered == "gif") return "image/gif";
  if (lowered == "webp") return "image/webp";
  return "application/octet-stream";
}

std::optional<agent_api::BytesAnswer> asset(const fs::path& public_dir, std::string_view path) {
  // Everything under /kanvo/ gets the index page, including the task addresses that open_response
  // hands out. The cover-template and handwrite handlers share that prefix, so they have to be
  // tried before this one.
  if (path == "/ai-editing/workbench" || path == "/ai-editing/workbench/" || path.starts_with("/kanvo/")) {
    return serve(public_dir, "index.html", Icon::Embedded);
  }
  if (const auto rest = after(path, "/ai-editing/workbench/assets/")) {
    return serve(public_dir, turned(*rest), Icon::Embedded);
  }
  return std::nullopt;
}

std::optional<agent_api::BytesAnswer> cover_template_asset(const fs::path& public_dir, std::string_view path) {
  constexpr std::string_view kAllCovers = "theme-previews/all-covers.html";
  if (const auto rest = after(path, "/kanvo/cover-templates/")) {
    // A bare or blank remainder shows the page with all covers.
    if (trim_unicode(*rest).empty() || *rest == "all-covers.html") {
      return serve(public_dir, std::string(kAllCovers), Icon::FromKit);
    }
    // The longer prefixes are tested before the fallback, so "assets/cover-templates/x.png" and
    // plain "x.png" both lead to cover-templates/x.png.
    if (const auto x = after(*rest, "assets/cover-templates/")) {
      return serve(public_dir, "cover-templates/" + turned(*x), Icon::FromKit);
    }
    if (const auto x = after(*rest, "assets/custom-cover-templates/")) {
      return serve(public_dir, "custom-cover-templates/" + turned(*x), Icon::FromKit);
    }
    return serve(public_dir, "cover-templates/" + turned(*rest), Icon::FromKit);
  }
  if (const auto rest = after(path, "/kanvo/custom-cover-templates/")) {
    return serve(public_dir, "custom-cover-templates/" + turned(*rest), Icon::FromKit);
  }
  return std::nullopt;
}

std::optional<agent_api::BytesAnswer> handwrite_preview_asset(const fs::path& public_dir, std::string_view path) {
  // Must precede the prefix test, which would also match and ask serve for the folder itself.
  if (path == "/kanvo/handwrite-preview/") return serve(public_dir, "preview.html", Icon::FromKit);
  if (const auto rest = after(path, "/kanvo/handwrite-preview/")) return serve(public_dir, turned(*rest), Icon::FromKit);
  return std::nullopt;
}

}  // namespace kanvo::workbench_service
