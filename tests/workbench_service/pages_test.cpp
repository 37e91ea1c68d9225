// The page handlers over a fixture kit: which file each request path serves, the refusals,
// the content types and the icon carried in the binary.
#include "workbench_service/pages.h"

#include <gtest/gtest.h>

#include "base/helpers.h"
#include "support/temp_app_dir.h"
#include "support/unprivileged.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

// Calls three page handlers directly, with no server running, and compares status, content type
// and body with fixture files read straight from disk. The serve helper picks the handler and
// derives its public folder from a kit folder. An empty optional means that the path is not the
// handler's own, while a path it owns but cannot serve gets a JSON refusal. The tests share only
// constants, and two of them pass another kit folder to show what does not depend on the fixtures.
const fs::path kKit = fs::path(KANVO_SOURCE_DIR) / "tests" / "workbench_service" / "fixtures" / "kit";
constexpr std::string_view kInvalid = R"({"ok":false,"error":"invalid_asset_path"})";
constexpr std::string_view kMissing = R"({"ok":false,"error":"asset_not_found"})";
constexpr std::string_view kJson = "application/json; charset=utf-8";

enum class Page { Workbench, Cover, Handwrite };

// The public folder is derived from the kit on each call, so a test can change the kit for one
// request without affecting the others.
std::optional<agent_api::BytesAnswer> serve(Page page, std::string_view path, const fs::path& kit = kKit) {
  switch (page) {
    case Page::Workbench:
      return asset(workbench_public_dir(kit), path);
    case Page::Cover:
      return cover_template_asset(cover_template_public_dir(kit), path);
    case Page::Handwrite:
      return handwrite_preview_asset(handwrite_preview_public_dir(kit), path);
  }
  // Every enumerator returns inside the switch; this line only gives the function a value on the
  // path after it.
  return std::nullopt;
}

// The result is dereferenced unchecked, so the path must name an existing regular file of the
// fixture kit.
std::string kit_file(const fs::path& relative) { return *read_regular_file(kKit / relative); }

// The size is passed explicitly because PNG data contains zero bytes, and a string built from the
// pointer alone would end at the first one.
std::string embedded_icon() {
  const auto png = workbench_app_icon_png();
  return std::string(reinterpret_cast<const char*>(png.data()), png.size());
}

// Backslashes count as slashes, so js\app.js serves js/app.js and \etc\hostname is refused like
// /etc/hostname. A path that tries to leave its folder gets 400, while a missing file, a folder or
// an empty asset name gets 404. On the handwrite page two dots inside a name are already enough
// for 400, as in a..b.png.
TEST(WorkbenchPages, PathsServeTheirFiles) {
  const fs::path workbench = "tools/editing-workbench/public";
  const fs::path cover = "skills/kanvo-cover-skill/assets";
  const fs::path handwrite = "skills/kanvo-handwrite-motion-skill/assets";
  struct Case {
    Page page;
    std::string path;
    std::uint16_t status;
    std::string content_type;
    std::string body;
  };
  const std::string index = kit_file(workbench / "index.html");
  const std::string all_covers = kit_file(cover / "theme-previews/all-covers.html");
  const std::string html = "text/html; charset=utf-8";
  const std::string octets = "application/octet-stream";
  // The length 41 keeps a zero byte inside one path: 38 characters up to app.js, the zero byte,
  // then "/x". Without the length the string would end after app.js and name a real file, which is
  // served with 200. On the cover page a blank remainder counts as empty and gives the default
  // page, but "%20" is taken literally and gives 404.
  const std::vector<Case> cases = {
      {Page::Workbench, "/kanvo/", 200, html, index},
      {Page::Workbench, "/kanvo/task_20250101", 200, html, index},
      {Page::Workbench, "/ai-editing/workbench/", 200, html, index},
      {Page::Workbench, "/ai-editing/workbench", 200, html, index},
      {Page::Workbench, "/ai-editing/workbench/assets/js\\app.js", 200, "application/javascript; charset=utf-8",
       kit_file(workbench / "js/app.js")},
      {Page::Workbench, "/ai-editing/workbench/assets/../notes.txt", 400, std::string(kJson), std::string(kInvalid)},
      {Page::Workbench, "/ai-editing/workbench/assets//etc/hostname", 400, std::string(kJson), std::string(kInvalid)},
      {Page::Workbench, "/ai-editing/workbench/assets/\\etc\\hostname", 400, std::string(kJson),
       std::string(kInvalid)},
      {Page::Workbench, "/ai-editing/workbench/assets/", 404, std::string(kJson), std::string(kMissing)},
      {Page::Workbench, "/ai-editing/workbench/assets/js", 404, std::string(kJson), std::string(kMissing)},
      // Never decoded: "%2e%2e" names a folder of that name inside the page folder.
      {Page::Workbench, "/ai-editing/workbench/assets/%2e%2e/notes.txt", 404, std::string(kJson),
       std::string(kMissing)},
      {Page::Workbench, std::string("/ai-editing/workbench/assets/js/app.js\0/x", 41), 404, std::string(kJson),
       std::string(kMissing)},
      {Page::Workbench, "/ai-editing/workbench/assets/clip.MP4", 200, octets, kit_file(workbench / "clip.MP4")},
      {Page::Workbench, "/ai-editing/workbench/assets/favicon.ico", 200, octets, kit_file(workbench / "favicon.ico")},
      {Page::Workbench, "/ai-editing/workbench/assets/README", 200, octets, kit_file(workbench / "README")},
      {Page::Workbench, "/ai-editing/workbench/assets/app-icon.png", 200, "image/png", embedded_icon()},
      {Page::Cover, "/kanvo/cover-templates/", 200, html, all_covers},
      {Page::Cover, "/kanvo/cover-templates/all-covers.html", 200, html, all_covers},
      {Page::Cover, "/kanvo/cover-templates/%20", 404, std::string(kJson), std::string(kMissing)},
      {Page::Cover, "/kanvo/cover-templates/ \t", 200, html, all_covers},
      {Page::Cover, "/kanvo/cover-templates/abc/preview.png", 200, "image/png",
       kit_file(cover / "cover-templates/abc/preview.png")},
      {Page::Cover, "/kanvo/cover-templates/assets/cover-templates/abc\\preview.png", 200, "image/png",
       kit_file(cover / "cover-templates/abc/preview.png")},
      {Page::Cover, "/kanvo/cover-templates/assets/custom-cover-templates/u1/cover.png", 200, "image/png",
       kit_file(cover / "custom-cover-templates/u1/cover.png")},
      {Page::Cover, "/kanvo/custom-cover-templates/u1/cover.png", 200, "image/png",
       kit_file(cover / "custom-cover-templates/u1/cover.png")},
      {Page::Cover, "/kanvo/custom-cover-templates/../x", 400, std::string(kJson), std::string(kInvalid)},
      {Page::Handwrite, "/kanvo/handwrite-preview/", 200, html, kit_file(handwrite / "preview.html")},
      {Page::Handwrite, "/kanvo/handwrite-preview/app.css", 200, "text/css; charset=utf-8",
       kit_file(handwrite / "app.css")},
      {Page::Handwrite, "/kanvo/handwrite-preview/a..b.png", 400, std::string(kJson), std::string(kInvalid)},
      {Page::Handwrite, "/kanvo/handwrite-preview/app-icon.png", 404, std::string(kJson), std::string(kMissing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = serve(c.page, c.path);
    // This has to be an ASSERT, because the lines below dereference the answer. The trace names
    // the path, as one loop covers the whole table.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->content_type, c.content_type);
    EXPECT_EQ(answer->body, c.body);
  }
}

// A prefix matches only at a slash, so "workbenchx" is not the workbench. "/ai-editing/workbench"
// is served without its final slash, but "/kanvo", "/kanvo/cover-templates" and
// "/kanvo/handwrite-preview" are left alone by the handlers asked here.
TEST(WorkbenchPages, OtherPathsAreNotTheirs) {
  EXPECT_FALSE(serve(Page::Workbench, "/ai-editing/workbenchx").has_value());
  EXPECT_FALSE(serve(Page::Workbench, "/kanvo").has_value());
  EXPECT_FALSE(serve(Page::Cover, "/kanvo/cover-templates").has_value());
  EXPECT_FALSE(serve(Page::Cover, "/kanvo/").has_value());
  EXPECT_FALSE(serve(Page::Handwrite, "/kanvo/handwrite-preview").has_value());
}

// The PNG header is decoded by hand, so the embedded bytes are checked without an image library
// and without trusting the handler under test.
TEST(WorkbenchPages, TheIconComesFromTheBinaryEvenWithoutAKit) {
  const std::string icon = embedded_icon();
  // Stops the test on a short icon, since the lines below index into the header.
  ASSERT_GT(icon.size(), 24u);
  // The first byte of a PNG signature is not a letter, so the comparison starts at index 1.
  EXPECT_EQ(icon.substr(1, 3), "PNG");
  // 1024 × 1024, 8-bit RGBA.
  const auto be32 = [&](std::size_t at) {
    // Without the casts a byte of 0x80 or more could be negative as a plain char and would set all
    // the higher bits. For 1024 the bytes are 0, 0, 4, 0, and 4 << 8 gives 1024.
    return (static_cast<unsigned char>(icon[at]) << 24) | (static_cast<unsigned char>(icon[at + 1]) << 16) |
           (static_cast<unsigned char>(icon[at + 2]) << 8) | static_cast<unsigned char>(icon[at + 3]);
  };
  // The signature takes 8 bytes, and the first chunk's length and type take 4 each, so the width
  // starts at 16, the height at 20, and the bit depth and colour type are at 24 and 25.
  EXPECT_EQ(be32(16), 1024u);
  EXPECT_EQ(be32(20), 1024u);
  EXPECT_EQ(icon[24], 8);
  EXPECT_EQ(icon[25], 6);
  const fs::path nowhere = "/nonexistent/kit";
  const auto answer = serve(Page::Workbench, "/ai-editing/workbench/assets/app-icon.png", nowhere);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, icon);
  // The page itself is read from the kit, so the same absent folder that still serves the icon
  // gives 404 here.
  EXPECT_EQ(serve(Page::Workbench, "/kanvo/", nowhere)->status, 404);
}

// Only the extension of the last path component counts, compared without regard to case: "a.JPEG"
// is a JPEG, but "dir.png/readme" has no extension. Anything not recognised, including ".htm" and
// ".mjs", falls back to octet-stream.
TEST(WorkbenchPages, ContentTypes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.JS", "application/javascript; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
      {"a.Html", "text/html; charset=utf-8"},            {"a.json", "application/json; charset=utf-8"},
      {"a.svg", "image/svg+xml"},                        {"a.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},                           {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},                            {"a.webp", "image/webp"},
      {"a.htm", "application/octet-stream"},             {"a.mjs", "application/octet-stream"},
      {"a.woff2", "application/octet-stream"},           {"README", "application/octet-stream"},
      {"a.p\xffng", "application/octet-stream"},         {"dir.png/readme", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(static_content_type(name), type) << name;
}

// An existing file that cannot be opened is not reported as missing: the status stays 200, the
// body is empty and the type still follows from the name.
TEST(WorkbenchPages, AFileThatCannotBeReadIsAnEmptyPage) {
  // Root reads every file.
  kanvo::testing::run_unprivileged([](const fs::path& folder) {
    // The temporary folder acts as the kit, so the file must lie where the workbench handler looks
    // inside that same kit.
    const fs::path page = workbench_public_dir(folder) / "locked.js";
    kanvo::testing::write_file(page, "x");
    // Permissions are removed only after the write, since the file could not be filled afterwards.
    fs::permissions(page, fs::perms::none);
    const auto answer = serve(Page::Workbench, "/ai-editing/workbench/assets/locked.js", folder);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(answer->content_type, "application/javascript; charset=utf-8");
  });
}

}  // namespace
}  // namespace kanvo::workbench_service
