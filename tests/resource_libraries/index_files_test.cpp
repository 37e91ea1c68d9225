// Reading and writing the two index files, and publishing their paths in agent-context.json.
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_libraries/bgm_library.h"
#include "resource_libraries/library_fixture.h"
#include "resource_libraries/packaging_resource_library.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Adds nothing to the shared fixture and serves to group these tests under a name of their own.
class IndexFilesTest : public testing::ResourceLibraryTest {};

// A complete item with valid values. Cases that need a bad item write one out and keep kResource
// intact, so that the fault lies in one place.
constexpr std::string_view kItem =
    R"({"bgm_id":"bgm_1","name":"a.mp3","file_name":"a.mp3","file_path":"/m/a.mp3","size_bytes":3,)"
    R"("sha256":"ab","enabled":true,"imported_at":5})";
constexpr std::string_view kResource =
    R"({"bgm_ref":"p:music:1","name":"n","material_id":"m","resource_id":"r","music_id":"1","duration_ms":2,"nested_depth":0})";

// Builds an index with one item and one package holding one resource. The arguments are pasted in
// unchecked, and `tail` lands after the closing brace, where only white space is allowed. The
// package is disabled because true is the default: a false read back must have come from the file.
std::string music_index(std::string_view item, std::string_view resource, std::string_view tail = "") {
  return fmt::format(R"({{"schema_version":3,"updated_at":1,"items":[{}],"resource_packages":[)"
                     R"({{"package_id":"p","name":"P","source_type":"user","enabled":false,"preset_path":"/p",)"
                     R"("imported_at":4,"resources":[{}]}}]}}{})",
                     item, resource, tail);
}

// Reading is all or nothing. One bad field anywhere, even deep inside a resource, makes the whole
// index read as the default, and no valid part is kept. Whole numbers must be written as integers,
// so 1e3 is refused although its value is whole. A repeated key is refused rather than letting the
// last one win.
TEST_F(IndexFilesTest, MusicIndexReadsStrictlyOrAsTheDefault) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"valid", music_index(kItem, kResource), true},
      {"trailing white space", music_index(kItem, kResource, " \n\t"), true},
      {"item without enabled", music_index(R"({"bgm_id":"b","name":"a","file_name":"a","file_path":"/a",)"
                                           R"("size_bytes":3,"sha256":"ab","imported_at":5})",
                                           kResource),
       false},
      {"null field", music_index(R"({"bgm_id":null,"name":"a","file_name":"a","file_path":"/a","size_bytes":3,)"
                                 R"("sha256":"ab","enabled":true,"imported_at":5})",
                                 kResource),
       false},
      {"updated_at 1.5", R"({"updated_at":1.5})", false},
      {"updated_at 1e3", R"({"updated_at":1e3})", false},
      {"negative size", music_index(R"({"bgm_id":"b","name":"a","file_name":"a","file_path":"/a","size_bytes":-3,)"
                                    R"("sha256":"ab","enabled":true,"imported_at":5})",
                                    kResource),
       false},
      {"key twice at the top", R"({"updated_at":1,"updated_at":2})", false},
      {"key twice in a resource",
       music_index(kItem, R"({"bgm_ref":"x","bgm_ref":"y","name":"n","material_id":"m","resource_id":"r",)"
                          R"("music_id":"1","nested_depth":0})"),
       false},
      {"text after the object", music_index(kItem, kResource, " x"), false},
      {"second object", music_index(kItem, kResource, "{}"), false},
      {"invalid UTF-8", music_index(R"({"bgm_id":"b","name":"\xff","file_name":"a","file_path":"/a","size_bytes":3,)"
                                    R"("sha256":"ab","enabled":true,"imported_at":5})",
                                    kResource),
       false},
      {"top-level array", "[]", false},
      {"resource without nested_depth",
       music_index(kItem, R"({"bgm_ref":"x","name":"n","material_id":"m","resource_id":"r","music_id":"1"})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(resource_libraries::bgm_index_path(), c.text);
    const auto index = resource_libraries::read_bgm_index();
    if (c.readable) {
      // Asserted before indexing, since an index refused by mistake would come back with empty
      // lists.
      ASSERT_EQ(index.items.size(), 1u);
      EXPECT_EQ(index.items[0].size_bytes, 3u);
      ASSERT_EQ(index.resource_packages.size(), 1u);
      EXPECT_FALSE(index.resource_packages[0].enabled);
      EXPECT_EQ(index.resource_packages[0].resources[0].duration_ms, 2u);
    } else {
      // Comparing with a default-built index covers its fields together, so a half-filled result
      // fails too.
      EXPECT_EQ(index, resource_libraries::BgmLibraryIndex{});
    }
  }
}

TEST_F(IndexFilesTest, MissingIndexesReadAsDefaultsAndCreateNothing) {
  const auto music = resource_libraries::read_bgm_index();
  EXPECT_EQ(music.schema_version, 3u);
  EXPECT_EQ(music.updated_at, 0u);
  EXPECT_TRUE(music.items.empty());
  EXPECT_TRUE(music.resource_packages.empty());
  EXPECT_EQ(resource_libraries::read_packaging_index(), resource_libraries::PackagingResourceIndex{});
  // Reading must have no side effect: not even the app data folder may appear.
  EXPECT_FALSE(fs::exists(app_data()));
}

TEST_F(IndexFilesTest, AbsentKeysTakeTheirDefaults) {
  // Leaves out the package's `source_type`, `enabled` and `resources` and the index's
  // `schema_version`. An item isn't treated so mildly: without `enabled` it makes the index
  // unreadable, as the case in MusicIndexReadsStrictlyOrAsTheDefault shows.
  write_file(resource_libraries::bgm_index_path(),
             R"({"resource_packages":[{"package_id":"p","name":"P","preset_path":"/p","imported_at":4}]})");
  const auto music = resource_libraries::read_bgm_index();
  ASSERT_EQ(music.resource_packages.size(), 1u);
  EXPECT_EQ(music.resource_packages[0].source_type, "user");
  EXPECT_TRUE(music.resource_packages[0].enabled);
  EXPECT_EQ(music.schema_version, 3u);

  // `source_type` is given here because the packaging index has no default for it, unlike the
  // music index above.
  write_file(resource_libraries::packaging_index_path(),
             R"({"packages":[{"package_id":"p","name":"P","source_type":"user","preset_path":"/p","imported_at":4,)"
             R"("resources":[{"resource_ref":"r","kind":"sticker","name":"s","material_id":"m","nested_depth":1}]}]})");
  const auto packaging = resource_libraries::read_packaging_index();
  ASSERT_EQ(packaging.packages.size(), 1u);
  const auto& package = packaging.packages[0];
  EXPECT_EQ(package.cover_path, "");
  EXPECT_TRUE(package.counts.empty());
  EXPECT_TRUE(package.enabled);
  ASSERT_EQ(package.resources.size(), 1u);
  EXPECT_EQ(package.resources[0].volume, 1.0);
  EXPECT_TRUE(package.resources[0].enabled);
  EXPECT_EQ(package.resources[0].draft_path, "");
}

TEST_F(IndexFilesTest, PackagingIndexRefusesWhatTheMusicIndexRefuses) {
  // A missing required key, a negative count, null for a string, a repeated key and text after the
  // object. Each is enough to have the whole index read as the default.
  const std::vector<std::string> texts = {
      R"({"packages":[{"package_id":"p","name":"P","preset_path":"/p","imported_at":4}]})",  // no source_type
      R"({"packages":[{"package_id":"p","name":"P","source_type":"user","preset_path":"/p","imported_at":4,"counts":{"sound":-1}}]})",
      R"({"packages":[{"package_id":"p","name":"P","source_type":"user","preset_path":"/p","imported_at":4,"cover_path":null}]})",
      R"({"packages":[],"packages":[]})",
      R"({"packages":[]} [])",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write_file(resource_libraries::packaging_index_path(), text);
    EXPECT_EQ(resource_libraries::read_packaging_index(), resource_libraries::PackagingResourceIndex{});
  }
  // An integer is accepted where a fraction is allowed, so 2 reads as 2.0. The reverse doesn't
  // hold: the music index refuses 1.5 for an integer field.
  write_file(resource_libraries::packaging_index_path(),
             R"({"packages":[{"package_id":"p","name":"P","source_type":"user","preset_path":"/p","imported_at":4,)"
             R"("resources":[{"resource_ref":"r","kind":"sound","name":"s","material_id":"m","nested_depth":1,"volume":2}]}]})");
  EXPECT_EQ(resource_libraries::read_packaging_index().packages.at(0).resources.at(0).volume, 2.0);
}

// `imported_at` is what the write sorts items by, so the tests choose it freely. The other fields
// follow from the id, which keeps records apart.
resource_libraries::BgmLibraryItem item(std::string id, std::uint64_t imported_at) {
  return {.bgm_id = id, .name = id + ".mp3", .file_name = id + ".mp3", .file_path = "/music/files/" + id + ".mp3",
          .size_bytes = 10, .sha256 = "00" + id, .enabled = true, .imported_at = imported_at};
}

// The id joins source type and import time, the two things packages are sorted by, so an expected
// order can be read off the ids.
resource_libraries::PackagingResourcePackage package(std::string source_type, std::uint64_t imported_at) {
  resource_libraries::PackagingResourcePackage p;
  p.package_id = fmt::format("{}-{}", source_type, imported_at);
  p.name = p.package_id;
  p.source_type = std::move(source_type);
  p.preset_path = "/presets/" + p.package_id;
  p.imported_at = imported_at;
  return p;
}

TEST_F(IndexFilesTest, IndexFilesMatchTheirGoldenText) {
  resource_libraries::BgmLibraryIndex music;
  // Deliberately not the current version: the write has to replace it with 3.
  music.schema_version = 1;
  // Import times 5, 9 and 5 must be written as B, A, C: newest first, with A and C in the order
  // given.
  music.items = {item("A", 5), item("B", 9), item("C", 5)};
  resource_libraries::JianyingBgmPackage p{.package_id = "bgm:user:1", .name = "包", .source_type = "user",
                                           .enabled = false, .preset_path = "/presets/包", .imported_at = 7, .resources = {}};
  p.resources.push_back({.bgm_ref = "bgm:user:1:music:42", .name = "Song", .material_id = "m1", .resource_id = "r",
                         .music_id = "42", .duration_ms = 1, .nested_depth = 0});
  music.resource_packages = {p};
  ASSERT_TRUE(resource_libraries::write_bgm_index(music));
  const fs::path fixtures = fs::path(KANVO_SOURCE_DIR) / "tests" / "resource_libraries" / "fixtures";
  // Paths in the records are fixed text rather than places under the temporary root, and the time
  // of writing is the fixture's fixed one, so the golden file doesn't depend on the machine or the
  // day.
  EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), read_file(fixtures / "bgm-library.golden.json"));
  // The caller's index holds what was written.
  EXPECT_EQ(music.schema_version, 3u);
  // The write takes the index by reference and updates it: version, time and item order are now
  // those in the file. Callers can build a response from the same object without reading it back.
  EXPECT_EQ(music.updated_at, testing::kFixedNow);
  EXPECT_EQ(music.items[0].bgm_id, "B");

  resource_libraries::PackagingResourceIndex packaging;
  auto pk = package("user", 3);
  pk.cover_path = "/presets/cover.png";
  pk.enabled = false;
  pk.counts = {{"sticker", 1}, {"sound", 1}};
  pk.resources.push_back({.resource_ref = "user-3:sound:a", .kind = "sound", .name = "叮", .material_id = "a",
                          .resource_id = "r", .effect_id = "", .text_material_id = "", .duration_ms = 500,
                          .nested_depth = 0, .draft_path = "root", .volume = 1.0, .enabled = true});
  // Differs from the first resource in kind, depth, volume and `enabled`, so a field that was
  // written as a constant would show up in the golden text.
  pk.resources.push_back({.resource_ref = "user-3:sticker:b", .kind = "sticker", .name = "sticker 2",
                          .material_id = "b", .resource_id = "", .effect_id = "e", .text_material_id = "",
                          .duration_ms = 0, .nested_depth = 1, .draft_path = "root.drafts[0]", .volume = 0.5,
                          .enabled = false});
  packaging.packages = {pk};
  ASSERT_TRUE(resource_libraries::write_packaging_index(packaging));
  EXPECT_EQ(read_file(resource_libraries::packaging_index_path()),
            read_file(fixtures / "packaging-resource-index.golden.json"));
}

// The two indexes have different sorting rules. Music items go newest first with ties left in
// place, while music packages aren't sorted at all. Packaging packages go by source type and then
// newest first.
TEST_F(IndexFilesTest, WritesOrderItemsAndPackagesStably) {
  resource_libraries::BgmLibraryIndex music;
  music.items = {item("A", 5), item("B", 9), item("C", 5)};
  // The older package comes first and its id sorts last, so sorting by time or by id would swap
  // the two.
  music.resource_packages = {{.package_id = "z", .name = "z", .preset_path = "/z", .imported_at = 1},
                             {.package_id = "a", .name = "a", .preset_path = "/a", .imported_at = 9}};
  ASSERT_TRUE(resource_libraries::write_bgm_index(music));
  const auto stored = resource_libraries::read_bgm_index();
  ASSERT_EQ(stored.items.size(), 3u);
  EXPECT_EQ(stored.items[0].bgm_id, "B");
  EXPECT_EQ(stored.items[1].bgm_id, "A");
  EXPECT_EQ(stored.items[2].bgm_id, "C");
  EXPECT_EQ(stored.resource_packages[0].package_id, "z");  // the caller's order
  EXPECT_EQ(stored.resource_packages[1].package_id, "a");

  resource_libraries::PackagingResourceIndex packaging;
  packaging.packages = {package("user", 10), package("builtin", 1), package("user", 20), package("builtin", 7),
                        package("Zeta", 0)};
  ASSERT_TRUE(resource_libraries::write_packaging_index(packaging));
  std::vector<std::string> order;
  for (const auto& p : resource_libraries::read_packaging_index().packages) order.push_back(p.package_id);
  // Source types compare by bytes, which puts the capital in Zeta ahead of builtin and user
  // although that package has the lowest import time. Within a type, 7 comes before 1 and 20
  // before 10.
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta-0", "builtin-7", "builtin-1", "user-20", "user-10"}));
}

TEST_F(IndexFilesTest, UnknownKeysSurviveNoWrite) {
  write_file(resource_libraries::bgm_index_path(), R"({"schema_version":2,"extra":1,"items":[],"future":{"a":1}})");
  auto index = resource_libraries::read_bgm_index();
  // The file is written anew from the typed index, which has no place for keys it doesn't know.
  // Whatever else the old file held is gone after this call.
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  const Json written = Json::parse(read_file(resource_libraries::bgm_index_path()));
  EXPECT_FALSE(written.contains("extra"));
  EXPECT_FALSE(written.contains("future"));
  EXPECT_EQ(written["schema_version"], 3);
}

TEST_F(IndexFilesTest, TwoWritesWithinOneSecondStoreOneTime) {
  resource_libraries::BgmLibraryIndex index;
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  const auto first = resource_libraries::read_bgm_index().updated_at;
  // The fixture's time stands still, so both writes see the same second. The stored time must be
  // exactly that, with no step added to tell the writes apart.
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  EXPECT_EQ(resource_libraries::read_bgm_index().updated_at, first);
  EXPECT_EQ(first, testing::kFixedNow);
}

TEST_F(IndexFilesTest, AnUnreadableIndexIsKeptAsideBeforeTheWrite) {
  // Valid JSON, but the item lacks required keys, so the index reads as the default with no items.
  const std::string broken = R"({"items":[{"bgm_id":"lost"}]})";
  write_file(resource_libraries::bgm_index_path(), broken);
  auto index = resource_libraries::read_bgm_index();
  // Writing that default back would erase the user's entries. The write therefore first keeps the
  // old bytes beside the index, under a name ending in the time of writing.
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  const fs::path aside = bgm_root() / fmt::format("bgm-library.json.invalid-{}", testing::kFixedNow);
  EXPECT_EQ(read_file(aside), broken);
  EXPECT_TRUE(resource_libraries::read_bgm_index().items.empty());
  // A readable index is replaced without a second copy.
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  int kept = 0;
  // The comparison yields true or false, which adds 1 or 0 for each file in the folder.
  for (const auto& entry : fs::directory_iterator(bgm_root())) kept += entry.path().filename().native().find(".invalid-") != std::string::npos;
  EXPECT_EQ(kept, 1);

  write_file(resource_libraries::packaging_index_path(), "{\"packages\":[}");
  resource_libraries::PackagingResourceIndex packaging;
  // No read comes before this write, so the write itself must find out that the file on disk is
  // unreadable.
  ASSERT_TRUE(resource_libraries::write_packaging_index(packaging));
  EXPECT_EQ(read_file(packaging_root() / fmt::format("packaging-resource-index.json.invalid-{}", testing::kFixedNow)),
            "{\"packages\":[}");
}

TEST_F(IndexFilesTest, AFailedRenameLeavesTheOldIndex) {
  resource_libraries::BgmLibraryIndex index;
  index.items = {item("A", 5)};
  ASSERT_TRUE(resource_libraries::write_bgm_index(index));
  const std::string before = read_file(resource_libraries::bgm_index_path());
  // Called with the step an atomic write is about to take; returning an error makes that step
  // fail. Only Commit fails here, so the new text has been prepared but must not replace the old
  // file. The hook stays in place for the packaging write further down.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  index.items.push_back(item("B", 9));
  auto written = resource_libraries::write_bgm_index(index);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("写入 BGM 索引失败：")) << written.error();
  // Still the index with A alone, byte for byte: a failed write leaves the previous file whole.
  EXPECT_EQ(read_file(resource_libraries::bgm_index_path()), before);

  resource_libraries::PackagingResourceIndex packaging;
  auto failed = resource_libraries::write_packaging_index(packaging);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写入包装资源索引失败：")) << failed.error();
}

TEST_F(IndexFilesTest, FolderFailuresNameTheirStep) {
  // A plain file sits where the folder should be, so creating the folder fails before an index is
  // written. Each library's message must name that step rather than the index write.
  write_file(app_data() / "ai-resources" / "bgm", "a file in the way");
  write_file(app_data() / "ai-resources" / "packaging", "a file in the way");
  resource_libraries::BgmLibraryIndex music;
  auto failed = resource_libraries::write_bgm_index(music);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("创建 BGM 资源目录失败：")) << failed.error();
  resource_libraries::PackagingResourceIndex packaging;
  failed = resource_libraries::write_packaging_index(packaging);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("创建包装资源目录失败：")) << failed.error();
  // The paths are published only after an index has been written, so the agent context never
  // points to an index whose write failed.
  EXPECT_FALSE(fs::exists(agent_context()));
}

TEST_F(IndexFilesTest, WritesPublishTheIndexPathsInTheAgentContext) {
  const std::string music_path = display_path(resource_libraries::bgm_index_path());
  const std::string packaging_path = display_path(resource_libraries::packaging_index_path());
  // The expected context when nothing usable was there before: one path and no other keys.
  const Json only_music = {{"paths", {{"user_bgm_index_file", music_path}}}};
  struct Case {
    std::string name;
    std::optional<std::string> before;
    Json after;
  };
  // A context that is missing, not JSON or no object is replaced by a fresh one. In an object only
  // `paths` is touched: a value of the wrong type there gives way to an object, other entries in
  // it stay, and an old index path is overwritten.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, only_music},
      {"invalid", "{not json", only_music},
      {"array", "[1,2]", only_music},
      {"paths a string", R"({"z":1,"paths":"x","a":{"y":2,"b":1}})",
       {{"a", {{"b", 1}, {"y", 2}}}, {"paths", {{"user_bgm_index_file", music_path}}}, {"z", 1}}},
      {"other paths kept", R"({"paths":{"preset_dir":"/p","user_bgm_index_file":"old"}})",
       {{"paths", {{"preset_dir", "/p"}, {"user_bgm_index_file", music_path}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that doesn't exist is no error, so the first round may run this too. It also
    // clears the previous case's result.
    fs::remove(agent_context());
    if (c.before) write_file(agent_context(), *c.before);
    resource_libraries::BgmLibraryIndex index;
    ASSERT_TRUE(resource_libraries::write_bgm_index(index));
    const std::string text = read_file(agent_context());
    EXPECT_EQ(text, to_pretty(c.after) + "\n");  // keys in byte order at every level
    // Readable and writable by the owner alone, both for a new context and for one that replaces
    // an existing file.
    EXPECT_EQ(fs::status(agent_context()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }

  resource_libraries::PackagingResourceIndex packaging;
  // The context left by the last music case is still there, so this write must add its own key
  // beside the music path instead of starting over.
  ASSERT_TRUE(resource_libraries::write_packaging_index(packaging));
  const Json both = Json::parse(read_file(agent_context()));
  EXPECT_EQ(both["paths"]["user_bgm_index_file"], music_path);
  EXPECT_EQ(both["paths"]["packaging_resource_index_file"], packaging_path);
}

TEST_F(IndexFilesTest, ResponsesSortKeysAndKeepTheIndexOrder) {
  resource_libraries::BgmLibraryIndex music;
  music.items = {item("A", 5), item("B", 9)};
  // Has to come before the response: the write sorts `music` in place, which is why B is the first
  // item below although A was put in first.
  ASSERT_TRUE(resource_libraries::write_bgm_index(music));
  const Json answer = resource_libraries::bgm_response(music);
  // The opening brace, the quoted key and the colon make 14 characters, so this checks that
  // index_file is the first key.
  EXPECT_EQ(to_compact(answer).substr(0, 14), R"({"index_file":)");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index_file", "items", "library_dir", "ok", "resource_packages"}));
  EXPECT_EQ(answer["index_file"], display_path(bgm_root() / "bgm-library.json"));
  EXPECT_EQ(answer["library_dir"], display_path(bgm_root()));
  EXPECT_EQ(answer["items"][0]["bgm_id"], "B");
  EXPECT_EQ(answer["items"][0].begin().key(), "bgm_id");
  // Keys are sorted inside the items as well: bgm_id is followed by enabled.
  EXPECT_EQ(std::next(answer["items"][0].begin()).key(), "enabled");

  resource_libraries::PackagingResourceIndex packaging;
  auto pk = package("user", 3);
  // The package isn't written first, so the response is built from the index in memory. Fields
  // left out here show their defaults in the text.
  pk.resources.push_back({.resource_ref = "r", .kind = "sound", .name = "n", .material_id = "m"});
  packaging.packages = {pk};
  const std::string text = to_compact(resource_libraries::packaging_response(packaging));
  EXPECT_TRUE(text.starts_with(R"({"index_file":)")) << text;
  EXPECT_NE(text.find(R"("ok":true,"packages":[{"counts":{},"cover_path":"","enabled":true,)"), std::string::npos) << text;
  // The closing brace in the search text makes `volume` the last key of a resource, and the
  // default must appear as 1.0 rather than 1.
  EXPECT_NE(text.find(R"("volume":1.0})"), std::string::npos) << text;
}

// The packaging index is written straight from its records: the bytes must be those of the
// JSON writer, and the answer the same values as the index, whatever the texts and numbers.
TEST_F(IndexFilesTest, PackagingIndexTextAndAnswerMatchTheJsonWriter) {
  namespace pkg = resource_libraries;
  pkg::PackagingResourcePackage odd = package("user", 7);
  // Characters that JSON has to escape: a quote, a backslash, a line break and a control byte. The
  // cover path adds a byte that is never valid in UTF-8, and one count is the largest 64-bit
  // value, which a signed number couldn't hold.
  odd.name = "引号\"反斜杠\\换行\n控制\x01";
  odd.cover_path = std::string("bad \xff utf-8");
  odd.counts = {{"sound", 2}, {"flower_text", 18446744073709551615ull}};
  odd.enabled = false;
  // Values on which two number writers easily differ: the sign of -0.0, a large and a small power
  // of ten, and the double next above 3, which needs 17 digits. JSON has no NaN, so the direct
  // writer must put down whatever the JSON writer does for it.
  const double volumes[] = {0.5, -0.0, 0.0, 1e20, 3.0000000000000004, 1e-7, std::nan("")};
  // The index varies the other fields: odd ones get a text material, and 0, 3 and 6 are disabled.
  // Resource 0 also has a duration and depth of 0, so zeros are covered.
  for (std::size_t i = 0; i < std::size(volumes); ++i) {
    odd.resources.push_back({.resource_ref = "r" + std::to_string(i), .kind = "sound", .name = "n\t" + std::to_string(i),
                             .material_id = "m", .text_material_id = i % 2 ? "t" : "", .duration_ms = i * 1000,
                             .nested_depth = i, .draft_path = "root.drafts[0]", .volume = volumes[i],
                             .enabled = i % 3 != 0});
  }
  pkg::PackagingResourcePackage bare = package("builtin", 1);
  struct Case {
    const char* name;
    pkg::PackagingResourceIndex index;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"no resources", {.schema_version = 3, .updated_at = 5, .packages = {bare}}},
      {"odd texts and numbers", {.schema_version = 3, .updated_at = 9, .packages = {odd, bare}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // packaging_index_text builds its text without going through a JSON tree; the tree version is
    // the reference it must equal byte for byte.
    EXPECT_EQ(pkg::packaging_index_text(c.index), to_pretty(pkg::packaging_index_json(c.index)));
    EXPECT_EQ(to_compact(pkg::packaging_response(c.index)["packages"]),
              to_compact(Json(pkg::packaging_index_json(c.index))["packages"]));
    // A copy, because the write changes the index it is given and `c` is const. The expected text
    // below is taken from this copy after the write: by then it has the new time, and in the last
    // case the builtin package has moved ahead of the user one.
    pkg::PackagingResourceIndex written = c.index;
    ASSERT_TRUE(pkg::write_packaging_index(written));
    // The file is the index text plus one line break at its end, which packaging_index_text itself
    // doesn't add.
    EXPECT_EQ(read_file(pkg::packaging_index_path()), to_pretty(pkg::packaging_index_json(written)) + "\n");
  }
}

}  // namespace
}  // namespace kanvo
