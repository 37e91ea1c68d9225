/*
 * Checks how a request, given as a query string or as a JSON body, is turned into a task folder
 * and, where a registered id was used, that id. The fixture builds a few folders and a registry
 * file under a temporary root, and each test passes that registry's path to the resolver. The
 * tables pair an input with an Expected, and check compares either folder and id or status and
 * error answer.
 */
#include "workbench_service/task_resolution.h"

#include <cctype>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_app_dir.h"
#include "workbench_service/task_registry.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

using testing::json;

// Percent-encodes a text for a query value.
std::string query_value(std::string_view text) {
  std::string out;
  // Bytes are read as unsigned char because isalnum is undefined for the negative values a plain
  // char can give for UTF-8 text. A blank becomes %20 and a plus %2B, so the two stay apart after
  // decoding.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

class TaskResolutionTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    registered_ = make_dir("reg/My Task");
    other_ = make_dir("other");
    gone_ = make_dir("gone");
    fs::create_directory_symlink(other_, root() / "link");
    // Registered as the registry holds it: a text path that is not canonicalised again.
    write_file(index(), Json{{"tasks",
                              {{"My_Task", {{"task_dir", path_text(registered_) + "/."}}},
                               {"gone", {{"task_dir", path_text(gone_)}}}}}}
                            .dump());
    // Removed only after its path went into the registry, so the id "gone" is known while its
    // folder is missing.
    fs::remove(gone_);
  }

  fs::path index() const { return editing_workbench_task_index_path(); }
  fs::path make_dir(const fs::path& relative) {
    fs::create_directories(root() / relative);
    return root() / relative;
  }

  fs::path registered_, other_, gone_;
};

// A set dir selects the success branch of check; otherwise only status and answer count. The
// tables fill members in order, so {{}, {}, 404, ...} leaves both success members unset.
struct Expected {
  std::optional<fs::path> dir;          // success: the folder
  std::optional<std::string> task_id;   // success: the id
  std::uint16_t status = 200;           // failure
  Json answer;                          // failure
};

// A failed ASSERT leaves only this function, so the calling loop still runs the remaining cases.
void check(const TaskResolution& got, const Expected& want, const std::string& name) {
  if (want.dir) {
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().value;
    // Path equality compares the parts of the text without asking the disk, so a trailing "/."
    // makes two paths differ. This shows that a registered folder comes back exactly as the
    // registry spells it.
    EXPECT_EQ(got->dir, *want.dir) << name;
    EXPECT_EQ(got->task_id, want.task_id) << name;
  } else {
    ASSERT_FALSE(got.has_value()) << name << ": " << got->dir;
    EXPECT_EQ(got.error().status, want.status) << name;
    EXPECT_EQ(got.error().value, want.answer) << name;
  }
}

TEST_F(TaskResolutionTest, QueryFormResolvesIdsAndFolders) {
  const std::string other = path_text(other_);
  const std::string registered_text = path_text(registered_) + "/.";
  struct Case {
    std::string name;
    std::string query;
    Expected want;
  };
  // Outer blanks are trimmed after decoding, inner ones are kept: "+My_Task%20" becomes " My_Task
  // " and then My_Task, while "My+Task" becomes "My Task", which is not registered. An id that is
  // not blank decides alone, even when it is unknown and task_dir is valid.
  const std::vector<Case> cases = {
      {"Id", "task_id=My_Task", {registered_text, "My_Task"}},
      {"IdWithBlanks", "task_id=+My_Task%20&task_dir=" + other, {registered_text, "My_Task"}},
      {"IdWithASpaceIsNeverFound", "task_id=My+Task",
       {{}, {}, 404, json(R"({"ok": false, "error": "task_id_not_found", "task_id": "My Task"})")}},
      {"UnknownIdNeverFallsBack", "task_id=nope&task_dir=" + other,
       {{}, {}, 404, json(R"({"ok": false, "error": "task_id_not_found", "task_id": "nope"})")}},
      {"DeletedRegisteredFolder", "task_id=gone",
       {{}, {}, 404,
        Json{{"ok", false}, {"error", "task_dir_not_found"}, {"task_id", "gone"}, {"task_dir", path_text(gone_)}}}},
      {"BlankIdFallsToFolder", "task_id=%20&task_dir=" + other, {fs::canonical(other_), std::nullopt}},
      {"FolderThroughLink", "task_dir=" + query_value(path_text(root() / "link")), {fs::canonical(other_), {}}},
      {"FolderWithPlusAsBlank", "task_dir=" + query_value(path_text(root() / "reg")) + "/My+Task",
       {fs::canonical(registered_), {}}},
      {"EncodedPlusIsAPlus", "task_dir=" + query_value(path_text(root() / "reg")) + "/My%2BTask",
       {{}, {}, 404, Json{{"ok", false}, {"error", "task_dir_not_found"}, {"task_dir", path_text(root() / "reg/My+Task")}}}},
      {"EmptyQuery", "", {{}, {}, 400, json(R"({"ok": false, "error": "missing_task_id"})")}},
      {"OnlyBlankId", "task_id=", {{}, {}, 400, json(R"({"ok": false, "error": "missing_task_id"})")}},
      {"EmptyFolder", "task_dir=",
       {{}, {}, 404, json(R"({"ok": false, "error": "task_dir_not_found", "task_dir": ""})")}},
      {"FolderIsAFile", "task_dir=" + query_value(path_text(index())),
       {{}, {}, 404, Json{{"ok", false}, {"error", "task_dir_not_found"}, {"task_dir", path_text(index())}}}},
  };
  for (const auto& c : cases) check(task_dir_from_query(c.query, index()), c.want, c.name);
}

TEST_F(TaskResolutionTest, BodyFormReadsOnlyTextMembersAndNamesNothingOnMissingFolders) {
  const std::string other = path_text(other_);
  struct Case {
    std::string name;
    Json body;
    Expected want;
  };
  // A member that is not text counts as absent, so a numeric id hands over to the folder and a
  // numeric folder gives 400. A blank folder is still present and gives 404. Unlike the query
  // form, the 404 for a folder does not repeat its path.
  const std::vector<Case> cases = {
      {"Id", {{"task_id", " My_Task "}}, {path_text(registered_) + "/.", "My_Task"}},
      {"NumericIdIsAbsent", {{"task_id", 5}, {"task_dir", other}}, {fs::canonical(other_), {}}},
      {"UnknownId", {{"task_id", "nope"}, {"task_dir", other}},
       {{}, {}, 404, json(R"({"ok": false, "error": "task_id_not_found", "task_id": "nope"})")}},
      {"DeletedRegisteredFolder", {{"task_id", "gone"}},
       {{}, {}, 404, json(R"({"ok": false, "error": "task_dir_not_found"})")}},
      {"FolderThroughLink", {{"task_dir", " " + path_text(root() / "link") + " "}}, {fs::canonical(other_), {}}},
      {"MissingFolder", {{"task_dir", "/no/such"}},
       {{}, {}, 404, json(R"({"ok": false, "error": "task_dir_not_found"})")}},
      {"BlankFolderCountsAsPresent", {{"task_dir", "  "}},
       {{}, {}, 404, json(R"({"ok": false, "error": "task_dir_not_found"})")}},
      {"NumericFolder", {{"task_dir", 3}}, {{}, {}, 400, json(R"({"ok": false, "error": "missing_task_id"})")}},
      {"NotAnObject", json("[1]"), {{}, {}, 400, json(R"({"ok": false, "error": "missing_task_id"})")}},
  };
  for (const auto& c : cases) check(task_dir_from_request(c.body, index()), c.want, c.name);
}

TEST_F(TaskResolutionTest, RelativeFolderIsReturnedCanonical) {
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which could otherwise return early and leave later tests inside the temporary root.
  fs::current_path(root());
  const auto got = task_dir_from_query("task_dir=other", index());
  fs::current_path(previous);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->dir, fs::canonical(other_));
}

TEST_F(TaskResolutionTest, UnreadableRegistryFindsNoIdButFoldersStillWork) {
  // Cutting the JSON short makes every id unknown instead of raising an error of its own; a folder
  // given directly does not depend on the registry.
  write_file(index(), "{\"tasks\": ");
  EXPECT_EQ(task_dir_from_query("task_id=My_Task", index()).error().value.at("error"), "task_id_not_found");
  EXPECT_TRUE(task_dir_from_query("task_dir=" + query_value(path_text(other_)), index()).has_value());
}

}  // namespace
}  // namespace kanvo::workbench_service
