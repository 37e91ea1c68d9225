/*
 * Picks a media type from the last dot onwards in a path, ignoring ASCII case, and falls back to
 * plain bytes; the file itself is not opened.
 */
#include "platform/mime_type.h"

#include <array>
#include <string>
#include <utility>

#include "base/text.h"

namespace kanvo::platform {

std::string_view mime_type_for(std::string_view path) {
  // Keys are lower case and keep their dot, because the lookup compares them with a lowered suffix
  // that starts at the dot.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes = {{
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},     {".webp", "image/webp"},      {".ico", "image/x-icon"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},        {".mp4", "video/mp4"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},       {".txt", "text/plain"},
      {".mov", "video/quicktime"},   {".webm", "video/webm"},      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},         {".flac", "audio/flac"},      {".ogg", "audio/ogg"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and its slash
  // at 5, so it gets the fallback.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string ext = ascii_lower(path.substr(dot));
    for (const auto& [known, type] : kTypes) {
      if (ext == known) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace kanvo::platform
