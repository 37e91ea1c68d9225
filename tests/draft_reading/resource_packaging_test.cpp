/*
 * Runs small material objects through collect_and_package_paths and checks what it leaves in the
 * shared context and on disk. Each path found is classified as remote, built in, missing,
 * ambiguous and so on, or its source is copied below the base folder under a name made from its
 * digest. The outcome is a diagnostic record per path, plus a resource entry per distinct source
 * that lists its references. The fixture parses the text, keeps the object and walks it with an
 * empty starting pointer. Its context accumulates over calls within a test, so tests with several
 * cases reset the parts they count.
 */
#include "draft_reading/resource_packaging.h"

#include <gtest/gtest.h>

#include "draft_reading/resource_digest.h"
#include "json_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::draft_reading {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using testing::json_of;

// The search resumes after the inserted text, so a replacement that contains the searched text
// isn't expanded again. The searched text must not be empty: an empty one matches at every
// position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A template's preset copy (the base folder) with its draft folder, and media files elsewhere.
class Packaging : public ::testing::Test {
 protected:
  // The draft folder lies inside the base folder, while the media lie beside it, so packaging a
  // media file has to bring it into the base folder. The same a.png name exists directly in media
  // and below a cache path, with different content.
  void SetUp() override {
    base_ = tmp_.path() / "tpl/demo";
    media_ = tmp_.path() / "media";
    context_.base_dir = base_;
    context_.draft_dir = base_ / "preset_draft";
    // This also creates the base folder, as the draft folder's parent.
    fs::create_directories(context_.draft_dir);
    write_file(media_ / "clip.MOV", "movie bytes");
    write_file(media_ / "a.png", "png bytes");
    write_file(media_ / "noext", "raw bytes");
    write_file(media_ / "beat.wav", "wav bytes");
    write_file(media_ / "notes.txt", "txt bytes");
    write_file(media_ / "JianyingPro/User Data/Cache/effect/123/a.png", "cached");
    write_file(context_.draft_dir / "rel/r.png", "relative");
  }

  // Runs one material through the walk; "@MEDIA@" in the text stands for the media folder.
  Status walk(std::string_view bucket, std::string_view material_text) {
    // The folder's path is inserted without escaping, so it must hold no character that JSON would
    // need escaped. The parsed object stays in the fixture, which lets a test walk it again with
    // another context.
    material_ = json_of(replace_all(std::string(material_text), "@MEDIA@", media_.string()));
    const std::string id(string_field_or(material_, "id"));
    // The same object is passed twice and the pointer starts empty, so source fields in the
    // records are JSON pointers from the material's root, such as "/path".
    return collect_and_package_paths(material_, material_, "", bucket, id, context_);
  }

  static std::string_view string_field_or(const Json& j, const char* key) {
    return json_str(j, key).value_or("");
  }

  // value() throws when the digest fails, so a bad source fails the test here instead of yielding
  // an empty digest to compare.
  std::string digest_of(const fs::path& p) { return digest_path(p).value(); }

  TempDir tmp_;
  fs::path base_;
  fs::path media_;
  PackagingContext context_;
  Json material_;
};

TEST_F(Packaging, ClassifiesEachPathByTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    const char* bucket;
    // Null when the text is put together in the loop below, which is done for the cases that need
    // one of the long editor paths.
    const char* material;
    const char* source_field;
    const char* status;
    const char* evidence;  // "" when none
  };
  // In this ordinary literal four backslashes become two in the JSON text, and one after parsing.
  // The raw literal below needs just two for the same result.
  const char* cache = "C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\JianyingPro\\\\User Data\\\\Cache\\\\effect\\\\123\\\\a.png";
  const std::string app = R"(C:\\Users\\u\\AppData\\Local\\JianyingPro\\Apps\\6.0\\Resources\\x.png)";
  // For fonts, the id "7001" and the integer 5 count as a built-in resource; "none", " 0 ", an
  // empty text, 0 and the float 5.0 don't. For effects "0" is no id but "00" is, so the text is
  // not compared by numeric value. The bucket matters as well: the same cache path with effect_id
  // "123" is built in under effects but ambiguous under videos. An id on the object that holds the
  // path goes before one on the material: "5" is used, not "9". " local" with its blank isn't
  // taken as the local category.
  const std::vector<Case> cases = {
      {"https in capitals with blanks", "videos", R"({"id":"m","path":"  HTTPS://x.example/a.mp4 "})", "/path", "remote", ""},
      {"http", "videos", R"({"id":"m","path":"http://x/a.mp4"})", "/path", "remote", ""},
      {"data URI", "images", R"({"id":"m","cover_path":"data:image/png;base64,AAA"})", "/cover_path", "remote", ""},
      {"placeholder in any case", "videos", R"({"id":"m","path":"/x/##_PresetPath_PLACEHOLDER_/a.png"})", "/path", "template_placeholder", ""},
      {"font without font_resource_id", "texts",
       R"({"id":"m","content":"{\"styles\":[{\"font\":{\"path\":\"/f/a.ttf\"}}],\"text\":\"Hi\"}"})",
       "/content/$json/styles/0/font/path", "external_font", ""},
      {"font_resource_id digits", "texts",
       R"({"id":"m","font_resource_id":"7001","content":"{\"styles\":[{\"font\":{\"path\":\"/f/a.ttf\"}}]}"})",
       "/content/$json/styles/0/font/path", "built_in_id", "font_resource_id"},
      {"font_resource_id number", "texts", R"({"id":"m","font_resource_id":5,"font_path":"/f/a.ttf"})", "/font_path", "built_in_id", "font_resource_id"},
      {"font_resource_id none", "texts", R"({"id":"m","font_resource_id":"none","font_path":"/f/a.ttf"})", "/font_path", "external_font", ""},
      {"font_resource_id 0 text", "texts", R"({"id":"m","font_resource_id":" 0 ","font_path":"/f/a.ttf"})", "/font_path", "external_font", ""},
      {"font_resource_id empty", "texts", R"({"id":"m","font_resource_id":"","font_path":"/f/a.ttf"})", "/font_path", "external_font", ""},
      {"font_resource_id number 0", "texts", R"({"id":"m","font_resource_id":0,"font_path":"/f/a.ttf"})", "/font_path", "external_font", ""},
      {"font_resource_id needs a font pointer", "texts", R"({"id":"m","font_resource_id":"7001","path":"/nonexistent/a.png"})", "/path", "missing", ""},
      {"font_resource_id float", "texts", R"({"id":"m","font_resource_id":5.0,"font_path":"/f/a.ttf"})", "/font_path", "external_font", ""},
      {"editor's own resource", "videos", nullptr, "/path", "built_in_id", "jianying_app_resource"},
      {"editor's folder without Resources, font pointer", "texts",
       R"({"id":"m","font_path":"C:\\Users\\u\\AppData\\Local\\JianyingPro\\Apps\\6.0\\x.ttf"})", "/font_path", "external_font", ""},
      {"fonts bucket", "fonts", R"({"id":"m","path":"/f/a.ttf"})", "/path", "external_font", ""},
      {"cache path with effect_id", "effects", nullptr, "/path", "built_in_id", "effect_id"},
      {"cache path in videos", "videos", nullptr, "/path", "ambiguous", ""},
      {"effect_id 00 counts", "effects", nullptr, "/path", "built_in_id", "effect_id"},
      {"effect_id 0 does not", "effects", nullptr, "/path", "ambiguous", ""},
      {"id on the holding object wins", "effects",
       R"({"id":"m","resource_id":"9","extra":[{"effect_id":"5","file_path":"/x/a.png"}]})", "/extra/0/file_path", "built_in_id", "effect_id"},
      {"id on the material", "effects", R"({"id":"m","resource_id":"9","extra":[{"file_path":"/x/a.png"}]})", "/extra/0/file_path", "built_in_id", "resource_id"},
      {"nested draft's effect is ambiguous", "drafts", nullptr, "/draft/materials/effects/0/path", "ambiguous", ""},
      {"music with music_id", "audios", R"({"id":"m","type":"music","music_id":"55","category_name":" local","path":"/a/x.mp3"})", "/path", "built_in_id", "music_id"},
      {"extract_music id not used", "audios", R"({"id":"m","type":"other","music_id":"55","path":"/nope/x.mp3"})", "/path", "missing", ""},
      {"sticker from the platform", "stickers", R"({"id":"m","type":"sticker","source_platform":"+1","path":"/a/s.png"})", "/path", "built_in_id", "source_platform_and_type"},
      {"sound from the platform", "audios", R"({"id":"m","type":"sound","source_platform":1,"path":"/a/s.mp3"})", "/path", "built_in_id", "source_platform_and_type"},
      {"platform without managed type", "stickers", R"({"id":"m","type":"x","source_platform":1,"path":"/nope/s.png"})", "/path", "missing", ""},
      {"missing file", "videos", R"({"id":"m","path":"/nonexistent/kanvo/a.mp4"})", "/path", "missing", ""},
      {"file URL is a plain name", "videos", R"({"id":"m","path":"file:///nonexistent/a.mp4"})", "/path", "missing", ""},
      {"device is not packaged", "videos", R"({"id":"m","path":"/dev/zero"})", "/path", "missing", ""},
      {"NUL in a path", "videos", R"({"id":"m","path":"/tmp/a\u0000b"})", "/path", "missing", ""},
  };
  for (const auto& c : cases) {
    std::string material;
    // The choice goes by evidence first, then by bucket, then by name. Two case names pick the
    // effect_id "00" or "0" and others get "123", so renaming those two changes the data they
    // test.
    if (c.material != nullptr) {
      material = c.material;
    } else if (std::string_view(c.evidence) == "jianying_app_resource") {
      material = R"({"id":"m","path":")" + app + R"("})";
    } else if (std::string_view(c.bucket) == "drafts") {
      material = std::string(R"({"id":"D","draft":{"materials":{"effects":[{"effect_id":"1","path":")") + cache + R"("}]}}})";
    } else {
      const char* id = std::string_view(c.name) == "effect_id 00 counts" ? "00"
                       : std::string_view(c.name) == "effect_id 0 does not" ? "0"
                                                                              : "123";
      material = std::string(R"({"id":"m","effect_id":")") + id + R"(","path":")" + cache + R"("})";
    }
    // Only the diagnostics are reset; the resources are kept so that the check after the loop
    // covers all the cases at once.
    context_.diagnostics = Json::array();
    // The walk succeeds even for missing or ambiguous paths: those are reported as records, not as
    // errors.
    ASSERT_TRUE(walk(c.bucket, material)) << c.name;
    // Exactly one record also shows that ids, types and other members beside the path produce none
    // of their own.
    ASSERT_EQ(context_.diagnostics.size(), 1u) << c.name << " " << context_.diagnostics.dump();
    const Json& d = context_.diagnostics[0];
    EXPECT_EQ(d["status"], c.status) << c.name;
    EXPECT_EQ(d["source_field"], c.source_field) << c.name;
    EXPECT_EQ(d["material_bucket"], c.bucket) << c.name;
    // A case without evidence must leave the member out, not store an empty text.
    if (*c.evidence != '\0') EXPECT_EQ(d.value("evidence", ""), c.evidence) << c.name;
    else EXPECT_FALSE(d.contains("evidence")) << c.name;
  }
  EXPECT_TRUE(context_.resources.empty());
}

TEST_F(Packaging, DiagnosticRecordsCarryTheirExtraMembers) {
  // Members are visited in key order, not in the order written, so the record for cover_path
  // precedes the one for path.
  ASSERT_TRUE(walk("videos", R"({"id":"m","path":" https://x/a.mp4 ","cover_path":"/nonexistent/c.png"})"));
  ASSERT_TRUE(walk("texts", R"({"id":"t","font_path":"/f/a.ttf"})"));
  ASSERT_TRUE(walk("videos", R"({"id":"c","path":"/x/JianyingPro/User Data/Cache/a.png"})"));
  // The remote record keeps the blanks around the address as given and has no level. The missing
  // one has a level and a flag but no message; the font and cache records have both a level and a
  // message.
  EXPECT_EQ(context_.diagnostics, json_of(R"([
    {"material_bucket":"videos","material_id":"m","missing":true,"level":"warning",
     "original_path":"/nonexistent/c.png","source_field":"/cover_path","status":"missing"},
    {"material_bucket":"videos","material_id":"m","original_path":" https://x/a.mp4 ","source_field":"/path","status":"remote"},
    {"level":"warning","material_bucket":"texts","material_id":"t",
     "message":"字体文件不随模板打包；缺少 font_resource_id 时，目标电脑需要安装同名字体。",
     "original_path":"/f/a.ttf","source_field":"/font_path","status":"external_font"},
    {"level":"warning","material_bucket":"videos","material_id":"c",
     "message":"剪映缓存路径缺少可确认的资源 ID，已跳过打包。",
     "original_path":"/x/JianyingPro/User Data/Cache/a.png","source_field":"/path","status":"ambiguous"}])"));
}

// Written as text, the diagnostics are the compact text of the records the list gets: every kind
// of record, empty ids, and texts that need escapes.
TEST_F(Packaging, DiagnosticsAsTextAreTheRecordsCompactText) {
  // These nine materials give 13 records: two each from m, m2, t and p, and one from each of the
  // other five. Cover_Path counts as a path key despite its capitals.
  const std::vector<std::pair<const char*, const char*>> materials = {
      {"videos", R"({"id":"m","path":" https://x/a.mp4 ","cover_path":"/nonexistent/c.png"})"},
      {"videos", R"({"id":"m2","path":"@MEDIA@/clip.MOV","cover_path":"@MEDIA@/clip.MOV"})"},
      {"texts", R"({"id":"t","font_path":"/f/a.ttf","content":"{\"styles\":[{\"font\":{\"path\":\"/f/\\\"q\\\".ttf\"}}]}"})"},
      {"texts", R"({"id":"t2","font_resource_id":"7","font_path":"/f/a.ttf"})"},
      {"videos", R"({"id":"c","path":"/x/JianyingPro/User Data/Cache/a.png"})"},
      {"effects", R"({"id":"","effect_id":"12","path":"/x/JianyingPro/User Data/Cache/a.png"})"},
      {"videos", R"({"id":"p","path":"/x/##_presetpath_placeholder_/a.png","Cover_Path":"/tab\there/\u00e9\u0001.png"})"},
      {"stickers", R"({"id":"s","type":"sticker","source_platform":1,"path":"/a/s.png"})"},
      {"images", R"({"id":"r","path":"rel/r.png"})"},
  };
  // A base folder of its own keeps this context's packaged files apart from the fixture's. The
  // draft folder is shared, so rel/r.png resolves alike in both runs.
  PackagingContext as_text{tmp_.path() / "tpl/text", context_.draft_dir, {}, Json::array(), Json::array()};
  // The opening bracket comes from the caller, as does the closing one. The first record after it
  // gets no comma, as the comparison with the compact list requires.
  std::string text = "[";
  as_text.diagnostics_text = &text;
  for (const auto& [bucket, material] : materials) {
    ASSERT_TRUE(walk(bucket, material)) << material;
    // This relies on walk having just parsed the material into the fixture; in the other order it
    // would record the previous one.
    ASSERT_TRUE(collect_and_package_paths(material_, material_, "", bucket, string_field_or(material_, "id"), as_text))
        << material;
  }
  text += ']';
  // With a text set, records go there instead of to the list, not to both.
  EXPECT_TRUE(as_text.diagnostics.empty());
  ASSERT_EQ(context_.diagnostics.size(), 13u);
  EXPECT_EQ(text, to_compact(context_.diagnostics));
  // Records after other text are separated by commas.
  std::string more = "x";
  as_text.diagnostics_text = &more;
  ASSERT_TRUE(walk("videos", R"({"id":"q","path":"/nonexistent/a","cover_path":"/nonexistent/b"})"));
  ASSERT_TRUE(collect_and_package_paths(material_, material_, "", "videos", "q", as_text));
  // The fixture's list already held 13 records, so the two new ones are at 13 and 14. The text
  // ends in "x" rather than a bracket, so a comma precedes the first record too.
  EXPECT_EQ(more, "x," + to_compact(context_.diagnostics[13]) + "," + to_compact(context_.diagnostics[14]));
}

// JSON held in a text is read whatever white space opens it; a text opening with anything else
// is never read as JSON.
TEST_F(Packaging, JsonInTextsIsFoundAfterAnyLeadingWhiteSpace) {
  // Tabs, line breaks, the no-break space and wide Unicode blanks such as U+3000 count as white
  // space, but the control characters U+0001 and U+001C don't. Empty and blank texts are passed
  // over without a record.
  ASSERT_TRUE(walk("videos", R"({"id":"m",
      "a":"\t\r\n {\"path\":\"/nonexistent/a\"}",
      "b":"\u3000\u00a0\u2009[{\"cover_path\":\"/nonexistent/b\"}] \u3000",
      "c":"{\"path\":\"/nonexistent/c\"}",
      "d":"x{\"path\":\"/nonexistent/d\"}",
      "e":"\u00e9{\"path\":\"/nonexistent/e\"}",
      "f":"\u0001{\"path\":\"/nonexistent/f\"}",
      "g":"\u001c[{\"path\":\"/nonexistent/g\"}]",
      "h":"","i":" ","j":"\u3000"})"));
  std::vector<std::string> fields;
  for (const Json& d : context_.diagnostics) fields.push_back(d["source_field"].get<std::string>());
  // The $json step marks where the pointer enters JSON held in a text; what follows is relative to
  // that inner document.
  EXPECT_EQ(fields, (std::vector<std::string>{"/a/$json/path", "/b/$json/0/cover_path", "/c/$json/path"}));
}

TEST_F(Packaging, ValuesThatAreNotPathsRecordNothing) {
  // A path key needs a non-blank text: null, a number, an object, an array and blanks are ignored,
  // and the object under file_path isn't searched for its own path. Paths under name or in a plain
  // list don't count because of their keys. Text that opens like JSON but doesn't parse is skipped
  // without failing the walk.
  ASSERT_TRUE(walk("videos", R"({"id":"m","path":null,"cover_path":5,"file_path":{"path":"/x"},
                                 "a_path":["/x"],"b_path":"   ","name":"/nonexistent/a.png",
                                 "list":["/nonexistent/b.png"],"bad_json":"{not json \"path\":1"})"));
  EXPECT_TRUE(context_.diagnostics.empty()) << context_.diagnostics.dump();
}

TEST_F(Packaging, LocalFilesArePackagedByDigestAndKind) {
  struct Case {
    const char* bucket;
    const char* file;
    const char* kind;
    const char* ext;  // "" for none
  };
  // The effects bucket decides the kind even for a .png. Elsewhere a known extension goes before
  // the bucket, so beat.wav is audio under material_animations. With an unknown extension the
  // bucket decides: notes.txt is audio under audios, image under stickers and other under
  // canvases. Extensions are lowered, so .MOV becomes .mov.
  const std::vector<Case> cases = {
      {"videos", "clip.MOV", "video", ".mov"},
      {"images", "noext", "image", ""},
      {"material_animations", "beat.wav", "audio", ".wav"},
      {"audios", "notes.txt", "audio", ".txt"},
      {"drafts", "a.png", "image", ".png"},
      {"stickers", "notes.txt", "image", ".txt"},
      {"effects", "a.png", "effect", ".png"},
      {"canvases", "notes.txt", "other", ".txt"},
  };
  for (const auto& c : cases) {
    // A new context restarts the numbering at resource_0001. Its draft folder is read from the old
    // context, which works because the new value is complete before it is assigned.
    context_ = PackagingContext{base_, context_.draft_dir, {}, Json::array(), Json::array()};
    const fs::path source = media_ / c.file;
    ASSERT_TRUE(walk(c.bucket, R"({"id":"m","path":"@MEDIA@/)" + std::string(c.file) + R"("})")) << c.file;
    const std::string digest = digest_of(source);
    // Only the first 16 hex digits of the digest go into the file name; the full digest is in the
    // sha256 member.
    const std::string package_path =
        std::string("Resources/_ai_package/") + c.kind + "/" + digest.substr(0, 16) + c.ext;
    ASSERT_EQ(context_.resources.size(), 1u) << c.file;
    EXPECT_EQ(context_.resources[0], json_of(R"({"id":"resource_0001","is_directory":false,
        "references":[{"material_bucket":")" + std::string(c.bucket) + R"(","material_id":"m","source_field":"/path"}],
        "package_path":")" + package_path + R"(","sha256":")" + digest + R"(","size":)" +
        std::to_string(fs::file_size(source)) + "}"))
        << c.file;
    EXPECT_EQ(read_file(base_ / package_path), read_file(source)) << c.file;
    EXPECT_EQ(context_.diagnostics[0]["status"], "local_packaged");
    EXPECT_EQ(context_.diagnostics[0]["package_path"], package_path);
  }
}

TEST_F(Packaging, OneSourceIsPackagedOnceForManyReferences) {
  ASSERT_TRUE(walk("videos", R"({"id":"m1","path":"@MEDIA@/clip.MOV"})"));
  // The text differs from the first, but it resolves to the same file. It therefore adds a
  // reference to the existing resource instead of a new entry, and the next new source gets number
  // 2.
  ASSERT_TRUE(walk("videos", R"({"id":"m2","path":"@MEDIA@/../media/clip.MOV"})"));
  ASSERT_TRUE(walk("images", R"({"id":"m3","path":"@MEDIA@/a.png"})"));
  ASSERT_EQ(context_.resources.size(), 2u);
  EXPECT_EQ(context_.resources[0]["references"], json_of(R"([
      {"material_bucket":"videos","material_id":"m1","source_field":"/path"},
      {"material_bucket":"videos","material_id":"m2","source_field":"/path"}])"));
  EXPECT_EQ(context_.resources[1]["id"], "resource_0002");
  ASSERT_EQ(context_.diagnostics.size(), 3u);
  EXPECT_EQ(context_.diagnostics[0]["package_path"], context_.diagnostics[1]["package_path"]);
  // Only the packaged files remain: no temporary copies.
  std::size_t files = 0;
  // The bool adds 0 or 1, so folders aren't counted. The two files expected are the packaged
  // clip.MOV and a.png.
  for (const auto& e : fs::recursive_directory_iterator(base_ / "Resources")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

// A path text met again is answered as at its first mention, packaged or missing.
TEST_F(Packaging, RepeatedPathTextsAreAnsweredAlike) {
  // Both materials name the same two texts, one packaged and one missing. The second must get its
  // own records and reference without adding a resource.
  for (const char* id : {"m1", "m2"}) {
    ASSERT_TRUE(walk("videos", R"({"id":")" + std::string(id) + R"(","path":"@MEDIA@/clip.MOV",
                                   "cover_path":"/nonexistent/c.png"})"));
  }
  ASSERT_EQ(context_.resources.size(), 1u);
  EXPECT_EQ(context_.resources[0]["references"], json_of(R"([
      {"material_bucket":"videos","material_id":"m1","source_field":"/path"},
      {"material_bucket":"videos","material_id":"m2","source_field":"/path"}])"));
  std::vector<std::string> statuses;
  for (const Json& d : context_.diagnostics) statuses.push_back(d["material_id"].get<std::string>() + " " +
                                                                d["status"].get<std::string>());
  // Within each material cover_path comes first, by key order, so the packaged records sit at
  // positions 1 and 3.
  EXPECT_EQ(statuses, (std::vector<std::string>{"m1 missing", "m1 local_packaged", "m2 missing", "m2 local_packaged"}));
  EXPECT_EQ(context_.diagnostics[1]["package_path"], context_.diagnostics[3]["package_path"]);
}

TEST_F(Packaging, EqualContentFromTwoSourcesSharesOneFile) {
  write_file(media_ / "copy.MOV", "movie bytes");
  // Resources are counted per source, files per content: equal bytes, kind and extension lead to
  // the same package path, yet the two sources keep separate entries and ids.
  ASSERT_TRUE(walk("videos", R"({"id":"a","path":"@MEDIA@/clip.MOV","cover_path":"@MEDIA@/copy.MOV"})"));
  ASSERT_EQ(context_.resources.size(), 2u);
  EXPECT_EQ(context_.resources[0]["package_path"], context_.resources[1]["package_path"]);
  EXPECT_EQ(context_.resources[1]["id"], "resource_0002");
}

TEST_F(Packaging, CachePathOfExtractedMusicAndLocalAudioArePackaged) {
  const std::string cached = "@MEDIA@/JianyingPro/User Data/Cache/effect/123/a.png";
  // The extract_music type lets a cache path be packaged that would be ambiguous in a videos
  // material. In the next material the category "LOCAL", matched whatever its case, outweighs
  // music_id "55", which alone would make the music built in.
  ASSERT_TRUE(walk("audios", R"({"id":"x","type":"extract_music","path":")" + cached + R"("})"));
  ASSERT_TRUE(walk("audios", R"({"id":"l","type":"music","music_id":"55","category_name":"LOCAL","path":"@MEDIA@/beat.wav"})"));
  ASSERT_EQ(context_.diagnostics.size(), 2u);
  EXPECT_EQ(context_.diagnostics[0]["status"], "local_packaged");
  EXPECT_EQ(context_.diagnostics[1]["status"], "local_packaged");
}

TEST_F(Packaging, RelativePathsResolveAgainstTheDraftFolder) {
  ASSERT_TRUE(walk("images", R"({"id":"r","path":"rel/r.png","cover_path":"a.png"})"));
  ASSERT_EQ(context_.diagnostics.size(), 2u);
  EXPECT_EQ(context_.diagnostics[0]["status"], "missing");  // cover_path: no a.png in the draft folder
  EXPECT_EQ(context_.diagnostics[1]["status"], "local_packaged");
  EXPECT_EQ(context_.diagnostics[1]["original_path"], "rel/r.png");
  // The digest of the content "relative" shows that the file was taken from the draft folder, and
  // that cover_path, visited first, used up no resource.
  EXPECT_EQ(context_.resources[0]["sha256"], sha256_hex("relative"));
}

TEST_F(Packaging, FolderSourceIsCopiedWhole) {
  write_file(media_ / "pack/a.txt", "abc");
  write_file(media_ / "pack/sub/b.txt", "de");
  // A folder gets the kind other here and no extension. Its size is the sum of its files, 3 + 2 =
  // 5, and its digest covers the stream "a.txtabcsub/b.txtde".
  ASSERT_TRUE(walk("material_animations", R"({"id":"f","path":"@MEDIA@/pack"})"));
  ASSERT_EQ(context_.resources.size(), 1u);
  const Json& r = context_.resources[0];
  const std::string digest = digest_of(media_ / "pack");
  EXPECT_EQ(r["is_directory"], true);
  EXPECT_EQ(r["size"], 5);
  EXPECT_EQ(r["sha256"], digest);
  EXPECT_EQ(r["package_path"], "Resources/_ai_package/other/" + digest.substr(0, 16));
  EXPECT_EQ(read_file(base_ / r["package_path"].get<std::string>() / "sub/b.txt"), "de");
}

TEST_F(Packaging, DangerousFoldersEndTheWalkWithAMessage) {
  struct Case {
    const char* name;
    std::function<std::string()> make;  // answers the folder path to name
    const char* prefix;
  };
  // Copying the base folder, or its parent, into a package folder inside it would make the copy
  // contain its own target. Such sources are refused with a message that differs from the one for
  // link loops.
  const std::vector<Case> cases = {
      {"link loop",
       [&] {
         write_file(media_ / "loop/x.txt", "x");
         fs::create_directory_symlink(media_ / "loop", media_ / "loop/again");
         return (media_ / "loop").string();
       },
       "资源目录包含指回自身的链接："},
      {"folder holding the package folder", [&] { return base_.string(); }, "资源目录包含模板资源包目录，已停止打包："},
      {"template folder above it", [&] { return base_.parent_path().string(); }, "资源目录包含模板资源包目录，已停止打包："},
  };
  for (const auto& c : cases) {
    context_ = PackagingContext{base_, context_.draft_dir, {}, Json::array(), Json::array()};
    const auto st = walk("videos", R"({"id":"m","path":")" + c.make() + R"("})");
    // Unlike a missing file, which only leaves a record, these folders make the whole walk answer
    // an error.
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().starts_with(c.prefix)) << c.name << ": " << st.error();
  }
}

TEST_F(Packaging, CopyFailureEndsTheWalk) {
  fs::create_directories(base_ / "Resources");
  // A regular file takes the name of the package folder, so the folders below it can't be created.
  // The source itself is readable, which leaves the target side as the only cause of the error.
  write_file(base_ / "Resources/_ai_package", "a file where the folder belongs");
  const auto st = walk("videos", R"({"id":"m","path":"@MEDIA@/clip.MOV"})");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("创建资源目录失败：")) << st.error();
}

}  // namespace
}  // namespace kanvo::draft_reading
