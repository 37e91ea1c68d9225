// The handwrite preview API over a task folder with scene images and annotation files.
#include "workbench_service/handwrite_preview.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_app_dir.h"
#include "workbench_service/task_registry.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

using testing::json;

// Each test starts from the same task folder, registered as hw_1, so the API can be asked by
// task_id or by task_dir. The folder mixes three listable scenes with files that must be left out,
// each for a different reason.
class HandwritePreviewTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because root() and the index path below depend on the
    // temporary folder it prepares.
    TempAppDirTest::SetUp();
    task_ = root() / "task";
    // The upper-case extension checks that images are matched without regard to case while the
    // name is reported as stored.
    write_file(task_ / "Scene.PNG", "scene png");
    write_file(task_ / "Scene.annotation.json", R"({"stroke": 1})");
    // A dot inside the stem: just the last extension may be cut, giving the scene "a.b" and the
    // annotation a.b.annotation.json.
    write_file(task_ / "a.b.jpeg", "jpeg");
    write_file(task_ / "a.b.annotation.json", "[1]");
    write_file(task_ / "B.png", "b png");
    write_file(task_ / "B.annotation.json", "{}");
    write_file(task_ / "plain.jpg", "no annotation");
    write_file(task_ / "broken.png", "broken annotation");
    // An annotation that exists but does not parse drops its scene from the listing instead of
    // failing the whole request.
    write_file(task_ / "broken.annotation.json", "{");
    write_file(task_ / "notes.gif", "not a scene");
    write_file(task_ / "sub" / "deep.png", "not listed");
    write_file(task_ / "sub" / "deep.annotation.json", "{}");
    // The byte 0xFF can't occur in UTF-8, so this name has no valid JSON text form; the pair is
    // complete otherwise and is still left out.
    write_file(task_ / std::string("odd\xff.png"), "skipped");
    write_file(task_ / std::string("odd\xff.annotation.json"), "{}");
    // Without this entry, task_id=hw_1 would not resolve and the requests below would answer 404.
    write_file(editing_workbench_task_index_path(), Json{{"tasks", {{"hw_1", {{"task_dir", path_text(task_)}}}}}}.dump());
  }
  fs::path index() const { return editing_workbench_task_index_path(); }
  std::string by_dir() const { return "task_dir=" + path_text(task_); }

  fs::path task_;
};

// Bytes order upper case before lower case: B (0x42), S (0x53), a (0x61). A sort that ignored case
// would put a.b first and fail here.
TEST_F(HandwritePreviewTest, ScenesListAnnotatedImagesInByteOrder) {
  const JsonAnswer answer = handwrite_preview_scenes_response("task_id=hw_1", index());
  ASSERT_EQ(answer.status, 200) << answer.value;
  EXPECT_EQ(answer.value["task_id"], "hw_1");
  // The answer carries the canonical folder, so the expectation resolves links in the temporary
  // path too.
  EXPECT_EQ(answer.value["task_dir"], path_text(fs::canonical(task_)));
  // An annotation may hold any of the JSON shapes used here: config is an empty object for B, an
  // object for Scene and an array for a.b, each passed on unchanged.
  EXPECT_EQ(answer.value["scenes"], json(R"([
      {"name": "B", "image_name": "B.png", "annotation_name": "B.annotation.json", "config": {}},
      {"name": "Scene", "image_name": "Scene.PNG", "annotation_name": "Scene.annotation.json", "config": {"stroke": 1}},
      {"name": "a.b", "image_name": "a.b.jpeg", "annotation_name": "a.b.annotation.json", "config": [1]}])"));
  // Named by folder, the listing is refused; resolution failures pass through.
  EXPECT_EQ(handwrite_preview_scenes_response(by_dir(), index()).value,
            json(R"({"ok": false, "error": "task_id_required"})"));
  // A known folder without an id is a bad request (400), whereas an id that isn't in the index is
  // not found (404).
  EXPECT_EQ(handwrite_preview_scenes_response(by_dir(), index()).status, 400);
  EXPECT_EQ(handwrite_preview_scenes_response("task_id=nope", index()).status, 404);
}

// The check works on the text alone: it trims blanks, keeps the case of what remains, and gives
// nothing for a name with a folder part, a dot name or a suffix outside the list. None of these
// names needs to exist on disk.
TEST_F(HandwritePreviewTest, FileNameCheck) {
  const std::initializer_list<std::string_view> images = {".png", ".jpg", ".jpeg"};
  struct Case {
    std::string name;
    std::optional<std::string> accepted;
  };
  // The embedded zero needs the explicit length 6 (x, zero, and the four characters of .png);
  // built from the bare literal, the string would end after "x" and test a missing suffix instead.
  const std::vector<Case> cases = {
      {" x.png ", "x.png"}, {"X.JPG", "X.JPG"},     {"../x.png", std::nullopt},         {"sub/x.png", std::nullopt},
      {"x.png/", std::nullopt}, {".", std::nullopt}, {"..", std::nullopt},              {"", std::nullopt},
      {"x.gif", std::nullopt},  {"x.annotation.json", std::nullopt}, {std::string("x\xff.png"), std::nullopt},
      {std::string("x\0.png", 6), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handwrite_preview_file_name(c.name, images), c.accepted) << c.name;
  // The caller's suffix list decides what passes: the annotation suffix is refused with the image
  // list above and accepted here, again without regard to case.
  EXPECT_EQ(handwrite_preview_file_name("Scene.ANNOTATION.JSON", {".annotation.json"}), "Scene.ANNOTATION.JSON");
  EXPECT_EQ(handwrite_preview_file_name("x.png", {".annotation.json"}), std::nullopt);
}

// Covers the order of answers: a name that fails the check is 400 whether or not such a file
// exists, and a well-formed name with no file behind it is 404. sub/deep.png and notes.gif do
// exist, yet are refused by name.
TEST_F(HandwritePreviewTest, FileRoute) {
  // Bodies are compared as text, so key order and spacing count here, unlike the comparisons of
  // parsed JSON elsewhere in these tests.
  const std::string invalid = R"({"ok":false,"error":"invalid_file_name"})";
  const std::string missing = R"({"ok":false,"error":"file_not_found"})";
  struct Case {
    std::string query;
    std::uint16_t status;
    std::string content_type;
    std::string body;
  };
  const std::string json_type = "application/json; charset=utf-8";
  // Names are percent-decoded before they are checked: %20B.png%20 becomes " B.png " and is
  // trimmed to B.png, while ..%2Fx.png becomes ../x.png and is refused. Serving a file also works
  // by task_dir, which the scene listing does not allow.
  const std::vector<Case> cases = {
      {"task_id=hw_1&name=B.png", 200, "image/png", "b png"},
      {"task_id=hw_1&name=%20B.png%20", 200, "image/png", "b png"},
      {by_dir() + "&name=a.b.jpeg", 200, "image/jpeg", "jpeg"},
      {"task_id=hw_1&name=..%2Fx.png", 400, json_type, invalid},
      {"task_id=hw_1&name=sub%2Fdeep.png", 400, json_type, invalid},
      {"task_id=hw_1&name=x.annotation.json", 400, json_type, invalid},
      {"task_id=hw_1&name=notes.gif", 400, json_type, invalid},
      {"task_id=hw_1", 400, json_type, invalid},
      {"task_id=hw_1&name=gone.png", 404, json_type, missing},
      {"task_id=nope&name=B.png", 404, json_type, R"({"error":"task_id_not_found","ok":false,"task_id":"nope"})"},
  };
  // A folder with an image name passes the name check, so the file lookup itself has to tell it
  // from a regular file and answer 404.
  fs::create_directories(task_ / "folder.png");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const agent_api::BytesAnswer answer = handwrite_preview_file_response(c.query, index());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.content_type);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_EQ(handwrite_preview_file_response("task_id=hw_1&name=folder.png", index()).status, 404);
}

// Saving accepts either task_dir or task_id, and the next listing must show what was saved.
TEST_F(HandwritePreviewTest, SaveThenList) {
  const auto save = [&](const Json& body) { return save_handwrite_preview_response(body.dump(), index()); };
  const JsonAnswer saved = save(Json{{"task_dir", path_text(task_)},
                                     {"annotation_name", " Scene.ANNOTATION.JSON "},
                                     {"config", {{"speed", 2}, {"名字", "一"}}}});
  ASSERT_EQ(saved.status, 200) << saved.value;
  // The blanks around the name are gone but its case is kept, so the file is written under the
  // spelling the client sent.
  const fs::path written = fs::canonical(task_) / "Scene.ANNOTATION.JSON";
  EXPECT_EQ(saved.value, (Json{{"ok", true}, {"path", path_text(written)}}));
  EXPECT_EQ(read_file(written), "{\n  \"speed\": 2,\n  \"名字\": \"一\"\n}\n");

  ASSERT_EQ(save(Json{{"task_id", "hw_1"}, {"annotation_name", "Scene.annotation.json"}, {"config", {{"k", true}}}})
                .status,
            200);
  const Json scenes = handwrite_preview_scenes_response("task_id=hw_1", index()).value["scenes"];
  // Index 1 is Scene, since B sorts before it; the stroke value from the set-up has been replaced
  // as a whole, not merged with the new key.
  EXPECT_EQ(scenes[1]["config"], json(R"({"k": true})"));

  struct Refusal {
    std::string body;
    std::uint16_t status;
    std::string error;  // a prefix for the parse error
  };
  const std::string dir = path_text(task_);
  // Each body breaks one condition and keeps the rest valid, so the error names the check that
  // stopped it. The config must be an object when saving: an array is refused here although the
  // listing passes on an array already on disk.
  const std::vector<Refusal> refusals = {
      {"", 400, "请求 JSON 无效："},
      {Json{{"task_id", "hw_1"}, {"annotation_name", "x.json"}, {"config", Json::object()}}.dump(), 400,
       "invalid_annotation_name"},
      {Json{{"task_id", "hw_1"}, {"annotation_name", 5}, {"config", Json::object()}}.dump(), 400,
       "invalid_annotation_name"},
      {Json{{"task_id", "hw_1"}, {"annotation_name", "../x.annotation.json"}, {"config", Json::object()}}.dump(), 400,
       "invalid_annotation_name"},
      {Json{{"task_id", "hw_1"}, {"annotation_name", "x.annotation.json"}, {"config", Json::array()}}.dump(), 400,
       "invalid_annotation_config"},
      {Json{{"task_id", "hw_1"}, {"annotation_name", "x.annotation.json"}}.dump(), 400, "invalid_annotation_config"},
      {Json{{"task_id", "nope"}, {"annotation_name", "x.annotation.json"}, {"config", Json::object()}}.dump(), 404,
       "task_id_not_found"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.body);
    const JsonAnswer answer = save_handwrite_preview_response(r.body, index());
    EXPECT_EQ(answer.status, r.status);
    EXPECT_EQ(answer.value["ok"], false);
    // The parse error continues with details after the prefix, so the whole text can't be
    // compared.
    EXPECT_TRUE(answer.value["error"].get<std::string>().starts_with(r.error)) << answer.value;
  }
  // Several refused bodies carried this valid name, so its absence shows that they were turned
  // down before anything was written.
  EXPECT_FALSE(fs::exists(task_ / "x.annotation.json"));
}

// Saving must put a new regular file at the link's place. Following the link would write outside
// the task folder, into a file the task does not own.
TEST_F(HandwritePreviewTest, AnAnnotationLinkIsReplacedNotFollowed) {
  const fs::path outside = root() / "outside.json";
  write_file(outside, "untouched");
  fs::create_symlink(outside, task_ / "Link.annotation.json");
  const JsonAnswer saved = save_handwrite_preview_response(
      Json{{"task_id", "hw_1"}, {"annotation_name", "Link.annotation.json"}, {"config", {{"a", 1}}}}.dump(), index());
  ASSERT_EQ(saved.status, 200) << saved.value;
  EXPECT_EQ(read_file(outside), "untouched");
  // Reading the content back is not enough, because a write through the link would read back the
  // same; the entry itself must have stopped being a link.
  EXPECT_FALSE(fs::is_symlink(task_ / "Link.annotation.json"));
  EXPECT_EQ(read_file(task_ / "Link.annotation.json"), "{\n  \"a\": 1\n}\n");
}

}  // namespace
}  // namespace kanvo::workbench_service
