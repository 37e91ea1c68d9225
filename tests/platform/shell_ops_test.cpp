/*
 * Exercises the checks that stand between a page's request and the desktop: each helper takes a
 * string or a JSON object and answers with a value, a yes or no, or an error text. The tests pass
 * literal input and share no state, so their order does not matter. Error texts are compared
 * whole, so a change of wording fails here.
 */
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

// The table and checks every shell (the window and the test harness) answers with.
TEST(PageOperations, NamesAndArgumentChecks) {
  EXPECT_TRUE(is_page_operation("dialog.open"));
  EXPECT_FALSE(is_page_operation("window.set_title"));
  EXPECT_EQ(operation_not_allowed("window.set_title"), "shell operation window.set_title is not allowed");

  EXPECT_EQ(always_on_top_value(Json{{"value", true}}).value(), true);
  // The number 1 is not taken for true.
  EXPECT_EQ(always_on_top_value(Json{{"value", 1}}).error(), "window.set_always_on_top needs a boolean value");

  const auto size = requested_window_size(Json{{"width", 420}, {"height", 655}});
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 420);
  // Zero, a negative value, 16385 and a missing height all end in the same message.
  for (const Json& bad : {Json{{"width", 0}, {"height", 1}}, Json{{"width", 16385}, {"height", 1}}, Json{{"width", -1}, {"height", 1}},
                          Json{{"width", 1}}}) {
    EXPECT_EQ(requested_window_size(bad).error(), "window.set_size needs a positive width and height") << bad;
  }

  EXPECT_EQ(clipboard_text_value(Json{{"text", "复制"}}).value(), "复制");
  EXPECT_FALSE(clipboard_text_value(Json{{"text", 1}}).has_value());
  EXPECT_EQ(openable_url(Json{{"url", "https://a.example"}}).value(), "https://a.example");
  EXPECT_EQ(openable_url(Json{{"url", "file:///etc"}}).error(), "不允许打开这个地址：file:///etc");
  EXPECT_EQ(open_path_refused("/home/u"), "不允许打开这个路径：/home/u");
  EXPECT_EQ(revealable_item(Json{{"path", "relative"}}).error(), "要定位的文件不存在：relative");
  EXPECT_EQ(revealable_item(Json{{"path", "/"}}).value(), std::filesystem::path("/"));
}

TEST(DialogFilters, ExtensionsMatchInAnyCase) {
  // Letters become a pair in brackets, while digits and dots stay. A star is bracketed too, so
  // "a*" matches a literal star rather than anything.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"png", "*.[pP][nN][gG]"}, {"mp4", "*.[mM][pP]4"}, {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"}, {"a*", "*.[aA][*]"},
  };
  for (const auto& [ext, pattern] : cases) EXPECT_EQ(extension_pattern(ext), pattern) << ext;
}

}  // namespace
}  // namespace kanvo::platform
