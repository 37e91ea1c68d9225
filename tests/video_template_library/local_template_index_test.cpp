// The catalogue format: strict reading, the exact file form, answers, order and safe replacement.
#include "video_template_library/local_template_index.h"

#include <chrono>
#include <system_error>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "bridge/bridge_args.h"
#include "library_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;
using test::identity_of;

// One record's members as catalogue text, in file order; `drop` leaves a member out and
// `replace` gives one member another raw JSON value.
std::string record_text(const std::string& drop = "", const std::string& replace = "", const std::string& raw = "") {
  // A list of pairs keeps the file order, which a map would sort. The values are raw JSON text, so
  // a test can put in forms that a parsed value could not hold, such as a repeated key or invalid
  // UTF-8.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"slug", "\"a\""},
      {"name", "\"A\""},
      {"template_dir", "\"/t/a\""},
      {"template_config_file", "\"/t/a/a.template.json\""},
      {"tool_dir", "\"/kit\""},
      {"skill_dir", "\"/kit/skills/s\""},
      {"cover_url", "\"c.jpg\""},
      {"preview_url", "\"p.mp4\""},
      {"tags", "[\"x\"]"},
      {"orientation", "\"portrait\""},
      {"duration_ms", "1000"},
      {"template_config", "null"},
      {"template_kind", "\"replica\""},
      {"created_at", "1"},
      {"updated_at", "2"},
  };
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (key == drop) continue;
    // Testing the length instead of the position puts the comma right even when the first member
    // is the one left out.
    if (out.size() > 1) out += ",";
    // With the empty defaults no key matches, so the record comes out complete and unchanged.
    out += "\"" + key + "\":" + (key == replace ? raw : value);
  }
  return out + "}";
}

// The record is pasted in unchecked, so a caller can pass a list or broken text as well.
std::string catalogue_text(const std::string& record) { return "{\"templates\":[" + record + "]}"; }

class LocalTemplateIndexTest : public kanvo::testing::TempAppDirTest {
 protected:
  // The path is written out by hand so that the library's own path function can be compared with
  // it.
  fs::path index_path() const { return app_data() / "video-templates-local" / "index.json"; }

  void TearDown() override {
    // Fault and clock are hooks shared by all tests in the process; left set, they would change
    // the results of later ones.
    set_atomic_write_fault_for_testing({});
    set_clock_for_testing({});
    kanvo::testing::TempAppDirTest::TearDown();
  }
};

TEST_F(LocalTemplateIndexTest, ReaderTakesOnlyOneStrictCatalogue) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t records;
  };
  // One bad member voids the whole catalogue: the last case holds a good record and still yields
  // 0. Numbers must be written as whole and not negative, so 2.0 is refused although its value is
  // whole. In "member twice inside a record", substr(1) cuts off the opening brace, which joins
  // the extra name and the full member list into one object with two names.
  const std::vector<Case> cases = {
      {"valid", catalogue_text(record_text()), 1},
      {"white space after the document", catalogue_text(record_text()) + "\n \t\n", 1},
      {"empty list", "{\"templates\":[]}", 0},
      {"empty object", "{}", 0},
      {"array", "[]", 0},
      {"empty file", "", 0},
      {"invalid UTF-8", catalogue_text(record_text("", "name", "\"\xff\"")), 0},
      {"text after the object", catalogue_text(record_text()) + " {}", 0},
      {"templates twice", "{\"templates\":[],\"templates\":[" + record_text() + "]}", 0},
      {"member twice inside a record", catalogue_text("{\"name\":\"B\"," + record_text().substr(1)), 0},
      {"member twice deeper", catalogue_text(record_text("", "template_config", "{\"k\":1,\"k\":2}")), 0},
      {"no tags", catalogue_text(record_text("tags")), 0},
      {"no duration_ms", catalogue_text(record_text("duration_ms")), 0},
      {"no created_at", catalogue_text(record_text("created_at")), 0},
      {"no updated_at", catalogue_text(record_text("updated_at")), 0},
      {"no slug", catalogue_text(record_text("slug")), 0},
      {"negative duration", catalogue_text(record_text("", "duration_ms", "-1")), 0},
      {"fractional created_at", catalogue_text(record_text("", "created_at", "1.5")), 0},
      {"whole float updated_at", catalogue_text(record_text("", "updated_at", "2.0")), 0},
      {"text in a 64-bit field", catalogue_text(record_text("", "duration_ms", "\"1000\"")), 0},
      {"tag that is not text", catalogue_text(record_text("", "tags", "[1]")), 0},
      {"null tool_dir", catalogue_text(record_text("", "tool_dir", "null")), 0},
      {"record that is a list", catalogue_text("[\"a\"]"), 0},
      {"one bad record of two", "{\"templates\":[" + record_text() + "," + record_text("tags") + "]}", 0},
  };
  for (const auto& c : cases) {
    write_file(index_path(), c.text);
    // Zero stands for an empty catalogue as well as a refused one. The two differ when the file is
    // next written, as the test with the file kept aside shows.
    EXPECT_EQ(read_local_video_template_index().templates.size(), c.records) << c.name;
  }
}

TEST_F(LocalTemplateIndexTest, ReaderDefaultsOfOptionalMembers) {
  // Optional members are absent in two ways here: cover_url is null, while preview_url and
  // orientation are missing. The required ones are present, two of them with the lowest values
  // allowed, an empty tag list and a time of 0.
  const std::string record =
      "{\"slug\":\"a\",\"name\":\"A\",\"template_dir\":\"/t/a\",\"template_config_file\":\"/t/a/a.template.json\","
      "\"cover_url\":null,\"tags\":[],\"duration_ms\":18446744073709551615,\"created_at\":0,\"updated_at\":3,"
      "\"extra\":{\"kept\":false}}";
  write_file(index_path(), catalogue_text(record));
  const auto index = read_local_video_template_index();
  // Stops the test before templates[0] is read from an empty list.
  ASSERT_EQ(index.templates.size(), 1u);
  const auto& r = index.templates[0];
  // A missing text member becomes an empty string. An explicit null in tool_dir is a different
  // matter and voids the catalogue, as the test above checks.
  EXPECT_EQ(r.tool_dir, "");
  EXPECT_EQ(r.skill_dir, "");
  EXPECT_EQ(r.template_kind, "");
  EXPECT_FALSE(r.cover_url);
  EXPECT_FALSE(r.preview_url);
  EXPECT_FALSE(r.orientation);
  EXPECT_TRUE(r.template_config.is_null());
  // The largest 64-bit value has to come back exactly; a detour through a double or a signed
  // number would change it.
  EXPECT_EQ(r.duration_ms, UINT64_MAX);

  // The unknown member is read past and gone after the next write.
  ASSERT_TRUE(write_local_video_template_index(index.templates));
  EXPECT_EQ(read_file(index_path()).find("extra"), std::string::npos);
}

TEST_F(LocalTemplateIndexTest, WrittenCatalogueMatchesGoldenFile) {
  LocalHotTemplateRecord a;
  a.slug = "alpha";
  a.name = "晨间 Vlog";
  a.template_dir = "/data/video-templates-local/alpha";
  a.template_config_file = "/data/video-templates-local/alpha/alpha.template.json";
  a.tool_dir = "/kit";
  a.skill_dir = "/kit/skills/kanvo-video-template-skill";
  a.cover_url = "https://example.invalid/a.jpg";
  a.preview_url = "https://example.invalid/a.mp4";
  a.tags = {"口播", "竖屏"};
  a.orientation = "portrait";
  a.duration_ms = 15000;
  // This configuration must not reach the file, but it must appear in the answer built from the
  // same records.
  a.template_config = Json{{"schema", 1}};
  a.template_kind = "replica";
  a.created_at = 1700000000;
  a.updated_at = 1700000500;
  // The second record leaves tags, duration, kit folders and links at their defaults, so the
  // golden file covers a sparse record next to a full one.
  LocalHotTemplateRecord b;
  b.slug = "beta";
  b.name = "Beta";
  b.template_dir = "/data/video-templates-local/beta";
  b.template_config_file = "/data/video-templates-local/beta/beta.template.json";
  b.template_kind = "standard";
  b.created_at = 1;
  b.updated_at = 2;
  const std::vector<LocalHotTemplateRecord> records = {a, b};

  ASSERT_TRUE(write_local_video_template_index(records));
  const std::string golden = read_file(fs::path(VIDEO_TEMPLATE_LIBRARY_FIXTURES) / "two_records_index.json");
  // The comparison is by bytes, so member order, indentation and the final newline all count.
  EXPECT_EQ(read_file(index_path()), golden);
  // The golden file is the plain two-space form of the JSON library itself.
  EXPECT_EQ(OrderedJson::parse(golden).dump(2) + "\n", golden);
  // The caller's records keep their configuration.
  EXPECT_EQ(records[0].template_config, (Json{{"schema", 1}}));

  const auto back = read_local_video_template_index();
  ASSERT_EQ(back.templates.size(), 2u);
  EXPECT_EQ(back.templates[0].slug, "alpha");
  EXPECT_EQ(back.templates[0].tags, (std::vector<std::string>{"口播", "竖屏"}));
  EXPECT_TRUE(back.templates[0].template_config.is_null());
  EXPECT_FALSE(back.templates[1].cover_url);

  // Answers are compact, in record order, with the configuration only where there is one.
  const auto answer = bridge::answer_text(LocalVideoTemplateListResult{records});
  ASSERT_TRUE(answer);
  // The element is copied out of the temporary document, which is gone after this statement; a
  // reference would dangle. OrderedJson keeps the members in file order, where Json would sort
  // them and spoil the text comparison.
  const auto expected_a = OrderedJson::parse(golden)["templates"][0];
  OrderedJson with_config = OrderedJson::object();
  for (const auto& [key, value] : expected_a.items()) {
    // The configuration goes in just before template_kind, because that is its place in the
    // answer. The other members are copied as they stand in the golden file.
    if (key == "template_kind") with_config["template_config"] = OrderedJson{{"schema", 1}};
    with_config[key] = value;
  }
  // The second record has no configuration, so its golden form is already the expected answer once
  // it is written compactly.
  const std::string expected = "{\"templates\":[" + with_config.dump() + "," +
                               OrderedJson::parse(golden)["templates"][1].dump() + "]}";
  EXPECT_EQ(*answer, expected);
  // A link that is not set is sent as null and not left out; here it comes from the second record.
  EXPECT_NE(answer->find("\"cover_url\":null"), std::string::npos);
}

TEST_F(LocalTemplateIndexTest, EmptyCatalogueAndHotTwin) {
  ASSERT_TRUE(write_local_video_template_index({}));
  EXPECT_EQ(read_file(index_path()), "{\n  \"templates\": []\n}\n");
  // The hot-template catalogue has the same empty form but lies in a folder of its own, so neither
  // write touches the other's file.
  ASSERT_TRUE(write_local_hot_template_index({}));
  EXPECT_EQ(local_hot_template_index_path(), app_data() / "hot-templates-local" / "index.json");
  EXPECT_EQ(read_file(local_hot_template_index_path()), "{\n  \"templates\": []\n}\n");
  EXPECT_EQ(local_video_template_index_path(), index_path());
}

TEST_F(LocalTemplateIndexTest, AnswerFormsOfConfigResult) {
  // The three values are given by position and all differ, so swapped members would change the
  // text.
  const auto answer = bridge::answer_text(HotTemplateConfigResult{"/c.template.json", "/kit", "/kit/skills/s"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "{\"config_path\":\"/c.template.json\",\"tool_dir\":\"/kit\",\"skill_dir\":\"/kit/skills/s\"}");
}

TEST_F(LocalTemplateIndexTest, SortIsStableByUpdatedAtDescending) {
  std::vector<LocalHotTemplateRecord> records;
  // Equal times are interleaved so that an unstable sort could show. f has the largest time and
  // goes first, then b and d with 7, then a, c and g with 5 in input order, then e with 1:
  // "fbdacge". Compared as a signed number, f's time would be -1 and f would sort last.
  const std::vector<std::pair<std::string, std::uint64_t>> input = {
      {"a", 5}, {"b", 7}, {"c", 5}, {"d", 7}, {"e", 1}, {"f", UINT64_MAX}, {"g", 5}};
  for (const auto& [slug, updated] : input) {
    LocalHotTemplateRecord r;
    r.slug = slug;
    r.updated_at = updated;
    records.push_back(r);
  }
  sort_local_template_records(records);
  std::string order;
  for (const auto& r : records) order += r.slug;
  EXPECT_EQ(order, "fbdacge");
}

TEST_F(LocalTemplateIndexTest, InvalidCatalogueIsKeptAsideBeforeReplacement) {
  // The clock is frozen because the seconds become part of the name of the file kept aside.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1750000000));
  set_clock_for_testing([when] { return when; });
  // Three ways to be invalid: well-formed JSON with a required member missing, an empty file and
  // text that breaks off.
  const std::vector<std::string> invalid = {catalogue_text(record_text("tags")), "", "{\"templates\":"};
  for (const auto& text : invalid) {
    // The clock stands still, so without this the name from the previous round would be taken and
    // the next file would get a numbered one.
    fs::remove_all(app_data());
    write_file(index_path(), text);
    ASSERT_TRUE(write_local_video_template_index({test::record_in(app_data(), "n")}));
    // The old text is kept byte for byte, even when it is empty.
    EXPECT_EQ(read_file(index_path().string() + ".invalid-1750000000"), text);
    EXPECT_EQ(read_local_video_template_index().templates.size(), 1u);
  }
  // A second bad file in the same second gets a name of its own.
  write_file(index_path(), "broken again");
  ASSERT_TRUE(write_local_video_template_index({}));
  // The last round of the loop left a file with the plain name, so this one gets "-1" added and
  // does not overwrite it.
  EXPECT_EQ(read_file(index_path().string() + ".invalid-1750000000-1"), "broken again");

  // A valid or missing catalogue leaves nothing beside it.
  fs::remove_all(app_data());
  ASSERT_TRUE(write_local_video_template_index({}));
  // The first write met a missing catalogue, this one meets a valid one.
  ASSERT_TRUE(write_local_video_template_index({test::record_in(app_data(), "n")}));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(index_path().parent_path())) ++entries;
  // The single entry is index.json itself.
  EXPECT_EQ(entries, 1u);
}

TEST_F(LocalTemplateIndexTest, FailedReplacementLeavesTheOldCatalogue) {
  ASSERT_TRUE(write_local_video_template_index({test::record_in(app_data(), "old")}));
  const auto before = identity_of(index_path());
  // Failing at the commit lets the earlier steps run, so the test also covers the clean-up of what
  // they left in the folder.
  set_atomic_write_fault_for_testing([](AtomicWriteStep step) {
    return step == AtomicWriteStep::Commit ? std::make_error_code(std::errc::io_error) : std::error_code();
  });
  const auto written = write_local_video_template_index({test::record_in(app_data(), "new")});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("写入本地视频模板索引失败：")) << written.error();
  // Same bytes and same inode: the old file was not replaced, not even by an equal copy.
  EXPECT_EQ(identity_of(index_path()), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(index_path().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left";

  set_atomic_write_fault_for_testing({});
  // The lambda runs at once and sets the fault right before the write. The fault stays set
  // afterwards until TearDown clears it.
  const auto hot = [&] {
    set_atomic_write_fault_for_testing([](AtomicWriteStep) { return std::make_error_code(std::errc::io_error); });
    return write_local_hot_template_index({});
  }();
  ASSERT_FALSE(hot);
  // The hot-template writer reports the failure with a message of its own, unlike the video one
  // above.
  EXPECT_TRUE(hot.error().starts_with("写入本地模板索引失败：")) << hot.error();
}

TEST_F(LocalTemplateIndexTest, LibraryFolderThatCannotBeCreated) {
  // A plain file already has the folder's name, so the folder cannot be created, whatever the
  // permissions.
  write_file(app_data() / "video-templates-local", "a file");
  write_file(app_data() / "hot-templates-local", "a file");
  const auto video = write_local_video_template_index({});
  ASSERT_FALSE(video);
  EXPECT_TRUE(video.error().starts_with("创建本地视频模板目录失败：")) << video.error();
  const auto hot = write_local_hot_template_index({});
  ASSERT_FALSE(hot);
  EXPECT_TRUE(hot.error().starts_with("创建本地模板目录失败：")) << hot.error();
  // The file in the way is left as it was; the writer does not clear it to make room.
  EXPECT_EQ(read_file(app_data() / "video-templates-local"), "a file");
}

}  // namespace
}  // namespace kanvo::video_template_library
