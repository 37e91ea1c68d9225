#include "platform/shell_ops.h"

#include <gtest/gtest.h>

namespace kanvo::platform {
namespace {

TEST(OpenerScope, OnlyWebMailAndPhoneAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:a@b.c", true},          {"tel:+8612345", true},       {"file:///etc/passwd", false},
      {"/etc/passwd", false},          {"javascript:alert(1)", false}, {"ftp://x", false},
      {"", false},                     {"httpx://x", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_url_allowed(url), allowed) << url;
}

TEST(DialogFilters, ExtensionsMatchInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"png", "*.[pP][nN][gG]"}, {"mp4", "*.[mM][pP]4"}, {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"}, {"a*", "*.[aA][*]"},
  };
  for (const auto& [ext, pattern] : cases) EXPECT_EQ(extension_pattern(ext), pattern) << ext;
}

}  // namespace
}  // namespace kanvo::platform
