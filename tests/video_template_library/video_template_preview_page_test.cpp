// The review page of an analysis file: the embedded template, the two embedding helpers and the
// page route with its error page.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"
#include "video_template_library/video_template_preview.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

// Counts matches that do not overlap, as the search resumes behind each hit. The word must not be
// empty: the step would be zero and the loop would not end.
std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// The JSON text the page script assigns to `name`, parsed.
Json script_constant(const std::string& html, const std::string& name) {
  const std::string start = "const " + name + " = ";
  const std::size_t at = html.find(start);
  // A marker value makes the comparison in the calling test fail with a readable text.
  if (at == std::string::npos) return "missing";
  const std::size_t from = at + start.size();
  // The first ";\n" is the end of the statement: valid JSON has no semicolon outside its strings,
  // and inside them a line break must be escaped.
  const std::size_t end = html.find(";\n", from);
  auto parsed = parse_json(std::string_view(html).substr(from, end - from));
  return parsed ? *parsed : Json("not JSON");
}

// The path percent-encoded as a query value ("/" may stay as it is).
std::string query_for(const fs::path& file) { return "analysis_file=" + file_uri(file).substr(7); }

TEST(PreviewPageTemplate, IsOneSelfContainedDocumentWithEachPlaceholderOnce) {
  const std::string_view page = preview_page_template();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string_view::npos);
  EXPECT_NE(page.find("<title>视频模板分析预览</title>"), std::string_view::npos);
  // No placeholder is contained in another: "__ANALYSIS_FILE__" needs two underscores after FILE,
  // where "__ANALYSIS_FILE_JSON__" has one. The counts are therefore independent.
  for (std::string_view placeholder : {"__ANALYSIS_FILE__", "__ANALYSIS_FILE_JSON__", "__ANALYSIS_JSON__"}) {
    EXPECT_EQ(occurrences(page, placeholder), 1u) << placeholder;
  }
  // Nothing is loaded from elsewhere: no external scripts, styles or fonts.
  for (std::string_view outside : {"<script src", "<link", "@import", "url(", "//fonts.", "<iframe"}) {
    EXPECT_EQ(page.find(outside), std::string_view::npos) << outside;
  }
  // This count is the baseline for the embedding test below, which expects it to be still one
  // after data has been filled in.
  EXPECT_EQ(occurrences(page, "</script>"), 1u);
}

TEST(PreviewPageHelpers, EscapeAndScriptJson) {
  // Existing entities get no special treatment: "&amp;" becomes "&amp;amp;". The "<" of the tag
  // must come out as "&lt;", which would fail if "&" were replaced after "<".
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"", ""},
      {R"(<a href="x">'&'</a>)", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},
      {"&lt;", "&amp;lt;"},
      {"中文 plain", "中文 plain"},
  };
  for (const auto& [text, escaped] : escapes) EXPECT_EQ(html_escape(text), escaped) << text;

  EXPECT_EQ(script_json(Json{{"b", "</script><!--"}, {"a", 1}}), R"({"a":1,"b":"\u003c/script>\u003c!--"})");
  EXPECT_EQ(script_json(Json("a<b")), R"("a\u003cb")");
  EXPECT_EQ(script_json(Json()), "null");
}

class PreviewPageTest : public kanvo::testing::TempAppDirTest {};

TEST_F(PreviewPageTest, RouteFailuresGiveTheErrorPage) {
  write_file(root() / "broken.json", "{\"a\": ");
  // The file is not created, so reading it fails, and its name would put raw markup into the page
  // if the error text were not escaped.
  const fs::path odd = root() / "<b>&.json";
  struct Case {
    std::string query;
    std::string message;  // a text ending in "：" is a prefix
  };
  const std::vector<Case> cases = {
      {"", "缺少 analysis_file 参数。"},
      {"other=1", "缺少 analysis_file 参数。"},
      {query_for(odd), "读取分析文件失败："},
      {query_for(root() / "broken.json"), "解析分析 JSON 失败："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const PageAnswer answer = build_response(c.query);
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.html.find("<title>视频模板预览</title>"), std::string::npos);
    EXPECT_NE(answer.html.find("无法打开预览"), std::string::npos);
    // The message is escaped before the search because the page shows it escaped. For the two
    // prefixes, the detail that follows is left open.
    EXPECT_NE(answer.html.find(html_escape(c.message)), std::string::npos) << answer.html;
    EXPECT_EQ(answer.html.find("<script"), std::string::npos);
    EXPECT_EQ(answer.html.find("<b>"), std::string::npos);
  }
}

TEST_F(PreviewPageTest, EmbedsTheAnalysisInertly) {
  const fs::path file = root() / "task" / "output" / "video_template_analysis.json";
  // The subtitle text closes the script element twice; unescaped, it would raise the count of
  // closing tags from one to three.
  const Json analysis = {{"subtitles", {{{"index", 1}, {"text", "</script><script>alert(1)</script>"}}}},
                         {"title", {{"lines", {"<i>标题</i>"}}}}};
  write_file(file, to_pretty(analysis));
  const PageAnswer answer = build_response(query_for(file));
  ASSERT_EQ(answer.status, 200) << answer.html;
  EXPECT_EQ(occurrences(answer.html, "</script>"), 1u);
  EXPECT_EQ(answer.html.find("<i>"), std::string::npos);
  const Json embedded = script_constant(answer.html, "analysis");
  // Comparing the parsed values shows that the escaping is undone by reading the JSON, so the page
  // script gets the original text. Fields are checked singly, so additional ones in the embedded
  // object would not matter.
  EXPECT_EQ(embedded["subtitles"], analysis["subtitles"]);
  EXPECT_EQ(embedded["title"], analysis["title"]);
  EXPECT_EQ(script_constant(answer.html, "analysisFile"), file.string());
  EXPECT_EQ(answer.html.find("__ANALYSIS_"), std::string::npos);
}

TEST_F(PreviewPageTest, PathsAndPlaceholderWordsStayAsTheyAre) {
  struct Case {
    std::string folder;
    std::string text;
  };
  // Filling the placeholders one after another over the growing page would also replace such words
  // where they came in with a path or a text. Here they must survive as plain data, whichever
  // value is inserted first.
  const std::vector<Case> cases = {
      {"a&b<c>'\"", "plain"},
      {"x__ANALYSIS_JSON__y", "__ANALYSIS_FILE__ and __ANALYSIS_FILE_JSON__ and __ANALYSIS_JSON__"},
      {"__ANALYSIS_FILE_JSON__", "\"quoted\" __ANALYSIS_FILE__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path file = root() / c.folder / "video_template_analysis.json";
    write_file(file, to_pretty(Json{{"template_name", c.text}}));
    const PageAnswer answer = build_response(query_for(file));
    ASSERT_EQ(answer.status, 200) << answer.html;
    // The same path appears twice in different encodings: HTML-escaped as the visible text, and as
    // a JSON string in the script, which parses back to the raw path.
    EXPECT_NE(answer.html.find("id=\"analysisPath\">" + html_escape(file.string()) + "</div>"), std::string::npos);
    EXPECT_EQ(script_constant(answer.html, "analysisFile"), file.string());
    EXPECT_EQ(script_constant(answer.html, "analysis")["template_name"], c.text);
  }
}

}  // namespace
}  // namespace kanvo::video_template_library
