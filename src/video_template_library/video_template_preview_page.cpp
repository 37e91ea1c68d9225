// The review page of a video-template analysis; see video_template_preview.h.
#include <array>
#include <utility>

#include "base/json.h"
#include "video_template_library/video_template_preview.h"

#ifndef KANVO_PREVIEW_PAGE_PATH
#error "KANVO_PREVIEW_PAGE_PATH must be set by the build"
#endif

// The page template is kept as its own HTML file and embedded whole at build time.
__asm__(".section .rodata\n.balign 16\nkanvo_preview_page_start:\n.incbin \"" KANVO_PREVIEW_PAGE_PATH
        "\"\nkanvo_preview_page_end:\n.previous\n");
// Declared as arrays of unknown size so that the names themselves give the addresses of the two
// labels; declared as pointers, they would take the first bytes of the page for an address.
extern "C" const char kanvo_preview_page_start[];
extern "C" const char kanvo_preview_page_end[];

namespace kanvo::video_template_library {

namespace {

constexpr std::string_view kErrorPageHead = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>视频模板预览</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #e9eef5; font: 14px/1.6 -apple-system, "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; }
.card { background: #fff; border: 1px solid #d6deea; border-radius: 12px; padding: 20px 24px; max-width: 520px;
  margin: 16px; word-break: break-all; }
h1 { margin: 0 0 8px; font-size: 18px; color: #d0192b; }
p { margin: 0; color: #1f2a37; }
</style>
</head>
<body>
<div class="card"><h1>无法打开预览</h1><p>)";
constexpr std::string_view kErrorPageTail = "</p></div>\n</body>\n</html>\n";

std::string error_page(std::string_view message) {
  std::string page(kErrorPageHead);
  page += html_escape(message);
  page += kErrorPageTail;
  return page;
}

}  // namespace

std::string_view preview_page_template() {
  // The embedded bytes have no NUL added at their end, so the length must come from the distance
  // between the two labels.
  return {kanvo_preview_page_start, static_cast<std::size_t>(kanvo_preview_page_end - kanvo_preview_page_start)};
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Output is not looked at again, so the ampersand of an entity just written is not escaped a
    // second time: a<b&c becomes a&lt;b&amp;c.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string script_json(const Json& value) {
  const std::string compact = to_compact(value);
  std::string out;
  out.reserve(compact.size());
  for (char c : compact) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

PageAnswer build_response(std::string_view query) {
  auto loaded = load_enriched_analysis(query);
  if (!loaded) return {400, error_page(loaded.error())};
  // One pass over the template: analysis text that happens to hold a placeholder word stays as
  // it is, and no replacement is ever scanned again.
  const std::array<std::pair<std::string_view, std::string>, 3> replacements = {{
      {"__ANALYSIS_JSON__", script_json(loaded->analysis)},
      {"__ANALYSIS_FILE_JSON__", script_json(Json(loaded->display_file))},
      {"__ANALYSIS_FILE__", html_escape(loaded->display_file)},
  }};
  const std::string_view page = preview_page_template();
  std::string html;
  // A starting size only; escaping may lengthen the file name, and the string then grows as usual.
  html.reserve(page.size() + replacements[0].second.size() + 2 * loaded->display_file.size());
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t mark = page.find("__ANALYSIS_", at);
    if (mark == std::string_view::npos) break;
    html.append(page, at, mark - at);
    at = mark;
    bool replaced = false;
    for (const auto& [placeholder, text] : replacements) {
      // No placeholder is a prefix of another (after __ANALYSIS_FILE_ one goes on with J, the
      // other with an underscore), so the order of the array does not affect which one matches.
      if (page.substr(mark).starts_with(placeholder)) {
        html += text;
        at += placeholder.size();
        replaced = true;
        break;
      }
    }
    // An unknown word with the same beginning is kept as text. Stepping one character past the
    // mark stops find from returning the same position for ever.
    if (!replaced) {
      html += page[mark];
      ++at;
    }
  }
  // After the break this is the text behind the last mark; if the loop ran to the end of the page
  // it is empty.
  html.append(page.substr(std::min(at, page.size())));
  return {200, std::move(html)};
}

}  // namespace kanvo::video_template_library
