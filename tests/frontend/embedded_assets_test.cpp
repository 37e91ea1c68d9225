/*
 * Checks what the application serves to its own page: the built-in files, the window and identity
 * settings, the content security policy and the icon. The asset tests each build the table afresh,
 * look entries up by path and decompress them to compare size or text. The policy tests go from
 * the plain header builder, fed with fixed origins, up to page_csp, which works from a context
 * built on the real table. The start page's lack of inline scripts, the empty hash lists and the
 * policy depend on one another, so a change to one may call for changes in the others.
 */
#include "frontend/embedded_assets.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "frontend/app_config.h"
#include "frontend/app_context.h"
#include "frontend/app_icon.h"

namespace kanvo::frontend {
namespace {

TEST(EmbeddedAssets, HoldTheFrontEndFilesAndEachDecompressesToItsSize) {
  const auto table = build_embedded_asset_table();
  std::set<std::string> paths;
  int scripts = 0;
  int styles = 0;
  for (const auto& asset : table.entries()) {
    SCOPED_TRACE(std::string(asset.path));
    paths.emplace(asset.path);
    auto bytes = decompress(asset);
    // Stops here on a failed decompression, since the size check below dereferences the result.
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), asset.original_size);
    // Only the folder and the ending are matched, so the bundle's file name may change between
    // builds without breaking the test.
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".js")) ++scripts;
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".css")) ++styles;
  }
  // A second script or style file under /assets/ fails here, so splitting the bundle means
  // changing these counts.
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  for (const char* expected :
       {"/index.html", "/icon.png", "/background.jpg", "/kanvo-hero.jpg", "/kanvo-banner.gif", "/velarinologo.png",
        "/ai-recommended-themes/ai-standard-hei.png", "/ai-recommended-themes/ai-standard-song.png",
        "/ai-recommended-themes/ai-zhixin.png", "/ai-recommended-themes/ai-youqiti.png",
        "/voice/voice_huoshan_2.0/zh_female_vv_uranus_bigtts.mp3",
        "/voice/voice_huoshan_2.0/ICL_uranus_zh_female_kefuwanjun_tob.mp3"}) {
    EXPECT_TRUE(paths.contains(expected)) << expected;
  }
  // The count includes the two voice files named in the list above. Adding or removing a sample in
  // that folder changes it.
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                          [](const std::string& p) { return p.starts_with("/voice/voice_huoshan_2.0/"); }),
            20);
  // No hashes are expected because the start page carries no inline script that the policy would
  // have to allow.
  EXPECT_TRUE(table.global_script_hashes().empty());
  EXPECT_TRUE(table.page_script_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, StartPageHasNoInlineScriptOrStyle) {
  const auto table = build_embedded_asset_table();
  const auto* page = table.find("/index.html");
  ASSERT_NE(page, nullptr);
  const auto html = decompress(*page).value();
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>墨岚</title>"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"referrer\" content=\"no-referrer\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  // Matches each opening script tag up to its first closing bracket, so the two attribute checks
  // below apply to every tag by itself, wherever the attributes stand in it.
  const std::regex script("<script[^>]*>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    EXPECT_NE(it->str().find(" src=\"/assets/"), std::string::npos) << it->str();
    EXPECT_NE(it->str().find("crossorigin"), std::string::npos) << it->str();
  }
}

TEST(EmbeddedAssets, LookupIsByExactPath) {
  const auto table = build_embedded_asset_table();
  struct Case {
    std::string name;
    std::string path;
    bool found;
  };
  // The path is compared as it stands: nothing strips a query, folds case, adds a slash or maps
  // "/" to the start page. A caller that wants such a mapping has to do it before the lookup.
  const std::vector<Case> cases = {
      {"exact", "/index.html", true},      {"no leading slash", "index.html", false},
      {"other case", "/INDEX.html", false}, {"trailing slash", "/index.html/", false},
      {"query kept", "/index.html?x=1", false}, {"root", "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.find(c.path) != nullptr, c.found) << c.name;
  }
}

TEST(EmbeddedAssets, CorruptDataIsAFailureNotGarbage) {
  const unsigned char junk[] = {0xff, 0xfe, 0x00, 0x01};
  // The entry claims 10 original bytes over 4 bytes of junk. The failure must come back as an
  // error that ends with the asset's path, not as a short or empty buffer.
  const EmbeddedAsset asset{"/broken.js", junk, 10};
  auto bytes = decompress(asset);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "解压内置文件失败：/broken.js");
}

TEST(AppConfig, WindowAndIdentity) {
  const auto& config = app_config();
  EXPECT_EQ(config.identity.product_name, "墨岚Kanvo");
  EXPECT_EQ(config.identity.identifier, "com.molan.tevani");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "墨岚Kanvo");
  EXPECT_EQ(config.window.width, 660);
  EXPECT_EQ(config.window.height, 655);
  EXPECT_EQ(config.window.min_width, 420);
  EXPECT_EQ(config.window.min_height, 655);
  EXPECT_TRUE(config.window.decorations);
  EXPECT_TRUE(config.service_origin.starts_with("https://"));
}

TEST(AppConfig, ContentSecurityPolicyHeader) {
  const std::vector<std::string> assets = {"http://127.0.0.1:4000"};
  const std::vector<std::string> hashes = {"abc="};
  struct Case {
    std::string name;
    std::vector<std::string> assets;
    std::vector<std::string> hashes;
    std::string header;
  };
  // A hash lands in default-src because the policy has no script-src, and browsers then judge
  // scripts by default-src: "abc=" becomes 'sha256-abc='. The asset origin joins only img-src and
  // media-src, right after 'self'. Directives come out in alphabetical order, and the whole string
  // is compared, so order and spacing count.
  const std::vector<Case> cases = {
      {"no asset road, no hashes", {}, {},
       "base-uri 'self'; connect-src 'self' https://svc.example; default-src 'self'; font-src 'self' data:; "
       "frame-ancestors 'none'; img-src 'self' https: data:; media-src 'self' https: blob:; object-src 'none'; "
       "style-src 'self' 'unsafe-inline'"},
      {"asset road and a hash", assets, hashes,
       "base-uri 'self'; connect-src 'self' https://svc.example; default-src 'self' 'sha256-abc='; "
       "font-src 'self' data:; frame-ancestors 'none'; img-src 'self' http://127.0.0.1:4000 https: data:; "
       "media-src 'self' http://127.0.0.1:4000 https: blob:; object-src 'none'; style-src 'self' 'unsafe-inline'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csp_header(production_csp("https://svc.example", c.assets), c.hashes), c.header) << c.name;
  }
}

// A test build's stand-in service replaces the maker's origin for connections and joins the
// picture and media sources; without one the page gets the production policy.
TEST(AppConfig, TestServiceOriginsInThePagePolicy) {
  const AppContext context = build_app_context(build_embedded_asset_table());
  const std::vector<std::string> assets = {"http://127.0.0.1:4000"};
  const std::vector<std::string> origins = {"http://127.0.0.1:5", "http://127.0.0.1:6"};
  const std::string plain = page_csp(context, "/index.html", assets);
  // The closing semicolon in the searched text proves that nothing follows the service origin in
  // connect-src.
  EXPECT_NE(plain.find("connect-src 'self' " + context.config->service_origin + ";"), std::string::npos) << plain;
  const std::string test = page_csp(context, "/index.html", assets, origins);
  // The test origins take the service origin's place in connect-src but are appended at the end of
  // img-src and media-src, after the sources already there.
  for (const std::string expected :
       {"connect-src 'self' http://127.0.0.1:5 http://127.0.0.1:6;",
        "img-src 'self' http://127.0.0.1:4000 https: data: http://127.0.0.1:5 http://127.0.0.1:6;",
        "media-src 'self' http://127.0.0.1:4000 https: blob: http://127.0.0.1:5 http://127.0.0.1:6;"}) {
    EXPECT_NE(test.find(expected), std::string::npos) << expected << "\n" << test;
  }
  // Searches the whole header, so the real service origin may not remain in any directive.
  EXPECT_EQ(test.find(context.config->service_origin), std::string::npos) << test;
}

TEST(AppIcon, IsA512SquareRgbaPng) {
  const auto png = app_icon_png();
  // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
  // checksum), 33 bytes together, so the reads at offsets up to 25 below stay in range.
  ASSERT_GT(png.size(), 33U);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // PNG stores its numbers with the high byte first. Each byte is widened to 32 unsigned bits
  // before the shift, because a byte of 0x80 or more moved up 24 places would not fit a signed
  // int.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  // The width starts at 16, after the signature, chunk length and chunk type (8 + 4 + 4), and the
  // height follows at 20.
  EXPECT_EQ(be32(16), 512U);
  EXPECT_EQ(be32(20), 512U);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type RGBA
}

}  // namespace
}  // namespace kanvo::frontend
