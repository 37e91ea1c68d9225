/*
 * Checks that a path's media type follows from its extension, with application/octet-stream as the
 * fallback.
 */
#include "platform/mime_type.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kanvo::platform {
namespace {

TEST(MimeType, MediaTypeFollowsTheExtension) {
  // Case is ignored, so .PNG counts as .png. The dot in /dir.d/file belongs to a directory and
  // gives the file no extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},          {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},   {"/icon.png", "image/png"},
      {"/background.jpg", "image/jpeg"},     {"/kanvo-banner.gif", "image/gif"},
      {"/voice/a.mp3", "audio/mpeg"},        {"/UPPER.PNG", "image/png"},
      {"/no-extension", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace kanvo::platform
