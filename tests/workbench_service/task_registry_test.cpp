/*
 * Checks the registry that maps task ids to folders, kept as one JSON file in a temporary data
 * folder. An open request is checked, its folder is resolved to a canonical path, an id is made
 * from the folder's name, and the entry is merged into the file. Lookups and the recent list read
 * that file back. Several tests write the file by hand to show how odd or damaged contents are
 * treated. Times and fallback ids come from a replaceable clock, which has to be set before an
 * open and cleared afterwards.
 */
#include "workbench_service/task_registry.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/text.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

constexpr std::string_view kBase = "http://127.0.0.1:17651";

using testing::json;

// Freezes the time at a whole number of seconds, so timestamps and ids built from the time can be
// compared exactly.
void set_clock(std::uint64_t seconds) {
  set_clock_for_testing([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
}

std::string open_body(const fs::path& dir) { return Json{{"task_dir", path_text(dir)}}.dump(); }

// Gives each test a temporary data folder and a clock that stands still at 1700000000 until the
// test moves it.
class TaskRegistryTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    set_clock(1'700'000'000);
  }
  void TearDown() override {
    // An empty function removes the fixed time, which would otherwise carry over into tests that
    // run later in the same process.
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }

  fs::path index() const { return editing_workbench_task_index_path(); }

  // The folders go below "tasks" because the root folder itself holds the data folder, and opening
  // such a folder is refused as too wide.
  fs::path make_dir(const fs::path& relative) {
    const fs::path dir = root() / "tasks" / relative;
    fs::create_directories(dir);
    return dir;
  }

  // Opens a folder and gives the task id, failing the test on any other answer.
  std::string open(const fs::path& dir) {
    const JsonAnswer answer = open_response(open_body(dir), kBase, index());
    EXPECT_EQ(answer.status, 200) << answer.value.dump();
    // A refusal has no task_id; the default turns that into an empty id, so the failed status
    // check above is reported instead of an exception.
    return answer.value.value("task_id", "");
  }

  // The file is parsed again on each call, so a check sees what is on disk at that moment. It must
  // exist, so an open or a write has to come first.
  Json registry() const { return json(read_file(index())); }
};

// Asking for the path has no side effect on disk; the folder appears only when an entry is
// written.
TEST_F(TaskRegistryTest, IndexPathIsInTheDataFolderAndNotCreated) {
  EXPECT_EQ(index(), app_data() / "ai-editing-workbench" / "tasks.json");
  EXPECT_FALSE(fs::exists(index().parent_path()));
}

TEST(SanitizeTaskId, KeepsUrlSafeAsciiAndFoldsSeparators) {
  // This test does not use the fixture, so it sets and clears the clock itself. The seconds show
  // up in the ids of names that leave no usable character.
  set_clock(1'234'567'890);
  struct Case {
    const char* input;
    const char* expected;
  };
  // A separator adds an underscore only if the result does not already end in one, while an
  // underscore in the input is always kept. So "a _ b" gives "a_" for the space, "a__" for the
  // underscore, nothing for the second space, and ends as "a__b". Other non-ASCII characters are
  // dropped, but Unicode spaces count as separators: U+3000 and U+00A0 together give one
  // underscore. Underscores at both ends are removed, so "cut-05 剪辑" ends as "cut-05".
  const Case cases[] = {
      {"My Task.final", "My_Task_final"},
      {"a..b", "a_b"},
      {"a__b", "a__b"},
      {"a _ b", "a__b"},
      {"__init__", "init"},
      {"cut-05 剪辑", "cut-05"},
      {"剪辑任务", "task_1234567890"},
      {"___", "task_1234567890"},
      {"", "task_1234567890"},
      {"  Trimmed\t", "Trimmed"},
      {"a\u3000\u00a0b", "a_b"},
      {"C:\\x/y#z+w", "C_x_y_z_w"},
      {"a-._b", "a-__b"},
      {"Ünïcode", "ncode"},
      {"a\u200bb", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_task_id(c.input), c.expected) << c.input;
  set_clock_for_testing({});
}

TEST_F(TaskRegistryTest, OpenAnswersEveryKindOfRequest) {
  const fs::path dir = make_dir("My Task");
  write_file(root() / "plain-file", "");
  // Both folders must really exist, so that the cases below refuse them for their width, and so
  // that the link has a target.
  fs::create_directories(home());
  fs::create_directories(app_data());
  fs::create_directory_symlink(home(), root() / "home-link");
  // The refusal repeats the folder as the request gave it. For the link to the home folder that is
  // the link's own path, although the refusal depends on where it leads.
  const auto too_wide = [](const fs::path& folder) {
    return Json{{"ok", false}, {"error", "task_dir_too_wide"}, {"task_dir", path_text(folder)}};
  };
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t status;
    Json expected;
  };
  // A body without a text task_dir is a 400, whatever its JSON type. A text is trimmed first, so a
  // blank one is still a given folder, just one that is not found: it answers 404 with an empty
  // task_dir.
  const Case cases[] = {
      {"EmptyBody", "", 400, json(R"({"ok": false, "error": "missing_task_dir"})")},
      {"EmptyArray", "[]", 400, json(R"({"ok": false, "error": "missing_task_dir"})")},
      {"NumericDir", R"({"task_dir": 5})", 400, json(R"({"ok": false, "error": "missing_task_dir"})")},
      {"NotADirectory", Json{{"task_dir", path_text(root() / "plain-file")}}.dump(), 404,
       Json{{"ok", false}, {"error", "task_dir_not_found"}, {"task_dir", path_text(root() / "plain-file")}}},
      {"Missing", R"({"task_dir": "  /no/such/folder "})", 404,
       json(R"({"ok": false, "error": "task_dir_not_found", "task_dir": "/no/such/folder"})")},
      {"Blank", R"({"task_dir": "   "})", 404, json(R"({"ok": false, "error": "task_dir_not_found", "task_dir": ""})")},
      // Folders that would publish the whole disk, the home folder or the data folder's keys.
      {"FileSystemRoot", R"({"task_dir": "/"})", 400, too_wide("/")},
      {"Home", Json{{"task_dir", path_text(home())}}.dump(), 400, too_wide(home())},
      {"HomeThroughALink", Json{{"task_dir", path_text(root() / "home-link")}}.dump(), 400, too_wide(root() / "home-link")},
      {"HoldsTheDataFolder", Json{{"task_dir", path_text(root())}}.dump(), 400, too_wide(root())},
      {"TheDataFolder", Json{{"task_dir", path_text(app_data())}}.dump(), 400, too_wide(app_data())},
      {"Found", Json{{"task_dir", " " + path_text(dir) + "\n"}}.dump(), 200,
       Json{{"ok", true},
            {"task_id", "My_Task"},
            {"url", "http://127.0.0.1:17651/kanvo/My_Task"},
            {"task_dir", path_text(dir)}}},
  };
  for (const auto& c : cases) {
    const JsonAnswer answer = open_response(c.body, kBase, index());
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.value, c.expected) << c.name;
  }

  // Checked outside the table because the message ends with details of the parse error; only its
  // beginning is fixed.
  const JsonAnswer invalid = open_response("{", kBase, index());
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.value.at("error"), "invalid_json");
  EXPECT_TRUE(invalid.value.at("message").get<std::string>().starts_with("解析打开请求失败：")) << invalid.value;
  EXPECT_EQ(invalid.value.at("ok"), false);

  // The brackets are balanced, so this is valid JSON of the same kind as "[]", which answers
  // missing_task_dir. Getting invalid_json instead shows that the nesting depth is limited, which
  // also keeps such a body from using up the stack.
  std::string deep(100'000, '[');
  deep += std::string(100'000, ']');
  EXPECT_EQ(open_response(deep, kBase, index()).value.at("error"), "invalid_json");
  EXPECT_EQ(open_response("{\"task_dir\": \"\xff\"}", kBase, index()).value.at("error"), "invalid_json");
}

// The id and the stored folder come from the link's target, "real", not from the link's own name.
// The answer only trims the input, so the "/./" at its end comes back unchanged.
TEST_F(TaskRegistryTest, RegistryHoldsTheCanonicalFolderWhileTheAnswerEchoesTheInput) {
  const fs::path dir = make_dir("real");
  fs::create_directory_symlink(dir, root() / "link");
  const std::string given = path_text(root() / "link") + "/./";
  const JsonAnswer answer =
      open_response(Json{{"task_dir", "  " + given}}.dump(), std::string(kBase) + "//", index());
  ASSERT_EQ(answer.status, 200) << answer.value;
  EXPECT_EQ(answer.value.at("task_dir"), given);
  EXPECT_EQ(answer.value.at("task_id"), "real");
  EXPECT_EQ(answer.value.at("url"), "http://127.0.0.1:17651/kanvo/real") << "trailing slashes of the base dropped";
  const Json expected = {{"schema_version", 1},
                         {"updated_at", 1'700'000'000},
                         {"tasks",
                          {{"real",
                            {{"task_dir", path_text(fs::canonical(dir))},
                             {"created_at", 1'700'000'000},
                             {"updated_at", 1'700'000'000}}}}}};
  EXPECT_EQ(registry(), expected);
  // The text is checked as well as the value: the file is indented by two spaces, its keys are in
  // alphabetical order and it ends with a newline.
  const std::string text = read_file(index());
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"tasks\": {")) << text;
  EXPECT_TRUE(text.ends_with("}\n"));
}

TEST_F(TaskRegistryTest, RelativeFolderCountsFromTheWorkingFolder) {
  const fs::path dir = make_dir("rel/Task 1");
  // The working folder belongs to the whole process. It is put back before the first ASSERT, so a
  // failure cannot leave later tests running in the wrong place.
  const fs::path previous = fs::current_path();
  fs::current_path(root() / "tasks");
  const JsonAnswer answer = open_response(R"({"task_dir": "rel/Task 1"})", kBase, index());
  fs::current_path(previous);
  ASSERT_EQ(answer.status, 200) << answer.value;
  EXPECT_EQ(answer.value.at("task_dir"), "rel/Task 1");
  EXPECT_EQ(registry().at("tasks").at("Task_1").at("task_dir"), path_text(fs::canonical(dir)));
}

// The folder already has an entry under its own id, so the second open, 500 seconds later, updates
// that entry instead of adding another. Both the entry and the registry as a whole get the new
// update time.
TEST_F(TaskRegistryTest, ReopeningKeepsIdAndCreationAndRenewsTheUpdate) {
  const fs::path dir = make_dir("clip");
  EXPECT_EQ(open(dir), "clip");
  set_clock(1'700'000'500);
  EXPECT_EQ(open(dir), "clip");
  const Json entry = registry().at("tasks").at("clip");
  EXPECT_EQ(entry.at("created_at"), 1'700'000'000);
  EXPECT_EQ(entry.at("updated_at"), 1'700'000'500);
  EXPECT_EQ(registry().at("tasks").size(), 1u);
  EXPECT_EQ(registry().at("updated_at"), 1'700'000'500);
}

TEST_F(TaskRegistryTest, TwoFoldersOfOneNameGetTheirOwnIds) {
  const fs::path first = make_dir("a/Same");
  const fs::path second = make_dir("b/Same");
  EXPECT_EQ(open(first), "Same");
  const std::string second_text = path_text(fs::canonical(second));
  // The suffix is the low 32 bits of a hash over the canonical path followed by the byte 0xff,
  // written as eight hex digits with leading zeros. It depends only on the path, so reopening the
  // folder finds the same id again.
  const std::string suffix = fmt::format("{:08x}", siphash_1_3(second_text + "\xff") & 0xffffffffu);
  EXPECT_EQ(open(second), "Same_" + suffix);
  EXPECT_EQ(suffix.size(), 8u);
  // Opened again in turn, to show that neither folder takes over the other's id and that the
  // registry stays at two entries.
  EXPECT_EQ(open(first), "Same");
  EXPECT_EQ(open(second), "Same_" + suffix);
  EXPECT_EQ(registry().at("tasks").size(), 2u);
}

// An id is taken only if its entry names another folder as text. Here task_dir is the number 7, so
// the plain id is free, and the entry is written anew without keeping its "note".
TEST_F(TaskRegistryTest, EntryWithoutTextFolderIsNoClashAndIsReplaced) {
  write_file(index(), R"({"tasks": {"Same": {"task_dir": 7, "note": "x"}}})");
  const fs::path dir = make_dir("Same");
  EXPECT_EQ(open(dir), "Same");
  EXPECT_EQ(registry().at("tasks").at("Same"),
            (Json{{"task_dir", path_text(fs::canonical(dir))}, {"created_at", 1'700'000'000}, {"updated_at", 1'700'000'000}}));
}

// The creation time survives a reopen only as a non-negative whole number, so 42 stays. For 1.5,
// -3 and the text "5" the current clock is written instead.
TEST_F(TaskRegistryTest, OnlyAnUnsignedCreationTimeIsKept) {
  const fs::path dir = make_dir("t");
  const std::string dir_text = path_text(fs::canonical(dir));
  struct Case {
    const char* name;
    Json created_at;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"Fraction", 1.5, 1'700'000'000},
      {"Negative", -3, 1'700'000'000},
      {"Text", "5", 1'700'000'000},
      {"Kept", 42, 42},
  };
  for (const auto& c : cases) {
    const Json root = {{"tasks", {{"t", {{"task_dir", dir_text}, {"created_at", c.created_at}}}}}};
    // The registry is overwritten for each case, so no case sees the time that the previous open
    // stored.
    write_file(index(), root.dump());
    EXPECT_EQ(open(dir), "t") << c.name;
    EXPECT_EQ(registry().at("tasks").at("t").at("created_at"), c.expected) << c.name;
  }
}

// Opening one folder must not damage entries of others, even those it could not use itself, such
// as an array or a fractional creation time. The root object, in contrast, is built anew:
// schema_version 9 becomes 1 and "owner" disappears.
TEST_F(TaskRegistryTest, ForeignEntriesStayAsReadAndOtherRootMembersGo) {
  const Json foreign = json(R"({"task_dir": "/elsewhere", "created_at": 1.5, "extra": [1, {"b": 2}]})");
  const Json odd = json(R"([1, 2])");
  write_file(index(), Json{{"schema_version", 9}, {"owner", "x"}, {"tasks", {{"other", foreign}, {"odd", odd}}}}.dump());
  open(make_dir("mine"));
  const Json written = registry();
  EXPECT_EQ(written.at("tasks").at("other"), foreign);
  EXPECT_EQ(written.at("tasks").at("odd"), odd);
  EXPECT_EQ(written.at("schema_version"), 1);
  EXPECT_FALSE(written.contains("owner"));
}

TEST_F(TaskRegistryTest, FoldersWithoutAUsableNameGetFallbackIds) {
  // A body holds only UTF-8, so such a folder is reached through a link; its canonical name
  // counts as kanvo_task.
  const fs::path first = make_dir("bad\xff");
  // The link gives the folder a path that is valid UTF-8, which the request body needs; the
  // canonical path still ends in the invalid byte.
  fs::create_directory_symlink(first, root() / "good");
  EXPECT_EQ(open(root() / "good"), "kanvo_task");
  EXPECT_EQ(registry().at("tasks").at("kanvo_task").at("task_dir"), path_text(fs::canonical(first)));

  const fs::path chinese = make_dir("剪辑任务");
  EXPECT_EQ(open(chinese), "task_1700000000");
  // The id of this folder is made from the time, so one second later it no longer matches the
  // entry of the first open. The three entries are then kanvo_task, task_1700000000 and
  // task_1700000001.
  set_clock(1'700'000'001);
  EXPECT_EQ(open(chinese), "task_1700000001");
  EXPECT_EQ(registry().at("tasks").size(), 3u) << "every open of such a folder adds an entry";

  // A second such folder: kanvo_task is taken, so the id carries the folder's hash.
  const fs::path second = make_dir("other\xff");
  fs::create_directory_symlink(second, root() / "good2");
  // The hash is taken over the path as text, in the form the registry stores, and not over the raw
  // bytes of the name.
  const std::string folder_text = path_text(fs::canonical(second));
  EXPECT_EQ(open(root() / "good2"),
            "kanvo_task_" + fmt::format("{:08x}", siphash_1_3(folder_text + "\xff") & 0xffffffffu));
}

TEST_F(TaskRegistryTest, FailedWriteAnswersRegisterTaskFailed) {
  // A regular file at the folder's path makes creating the folder fail even for root, which
  // removed permissions would not do.
  write_file(app_data() / "ai-editing-workbench", "a file where the folder should be");
  const JsonAnswer answer = open_response(open_body(make_dir("x")), kBase, index());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.value.at("error"), "register_task_failed");
  EXPECT_TRUE(answer.value.at("message").get<std::string>().starts_with("创建目录失败：")) << answer.value;
}

// Each open reads the registry, adds its entry and writes the file back. If two opens could
// overlap, both might start from the same contents and the later write would drop the other's
// entry. The folders are created first, so the threads do nothing but open, and the count is read
// only after every thread has ended.
TEST_F(TaskRegistryTest, ConcurrentOpensLoseNoEntry) {
  std::vector<fs::path> dirs;
  for (int i = 0; i < 20; ++i) dirs.push_back(make_dir(fmt::format("task-{:02}", i)));
  std::vector<std::thread> threads;
  for (const auto& dir : dirs) threads.emplace_back([&, dir] { open_response(open_body(dir), kBase, index()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(registry().at("tasks").size(), 20u);
}

// Readers and writers treat a damaged file differently. Listing reports the parse error and a
// lookup finds nothing, but the next open starts from an empty registry. The entry "one" is
// therefore lost, and only "two" is listed afterwards.
TEST_F(TaskRegistryTest, RegistryCutInTheMiddleListsAsAnErrorAndTheNextOpenRecovers) {
  open(make_dir("one"));
  const std::string whole = read_file(index());
  // Half of the text lacks the closing brace of the root object, so it cannot parse.
  write_file(index(), whole.substr(0, whole.size() / 2));
  const auto listed = list_recent_workbench_tasks(std::nullopt, index());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().starts_with("解析剪辑工作台记录失败：")) << listed.error();
  EXPECT_FALSE(task_dir_from_id(index(), "one").has_value());

  open(make_dir("two"));
  const auto after = list_recent_workbench_tasks(std::nullopt, index());
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u) << "the unreadable registry counted as empty";
  EXPECT_EQ(after->front().task_id, "two");
}

TEST_F(TaskRegistryTest, TaskDirFromIdAcceptsOnlySanitizedIds) {
  const fs::path dir = make_dir("My Task");
  open(dir);
  // Replaces the file that the open above wrote, to add spaces around the stored folder and two
  // entries without a usable one.
  write_file(index(), Json{{"tasks",
                            {{"My_Task", {{"task_dir", "  " + path_text(fs::canonical(dir)) + " "}}},
                             {"num", {{"task_dir", 5}}},
                             {"blank", {{"task_dir", " "}}}}}}
                          .dump());
  struct Case {
    const char* id;
    std::optional<fs::path> expected;
  };
  // An id is trimmed and must then already be in its sanitized form. "My Task" and "_My_Task"
  // would both become "My_Task", but they are not corrected and find nothing, although that entry
  // exists.
  const Case cases[] = {
      {"My_Task", fs::canonical(dir)}, {" My_Task\t", fs::canonical(dir)}, {"My Task", std::nullopt},
      {"num", std::nullopt},           {"blank", std::nullopt},           {"_My_Task", std::nullopt},
      {"missing", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(task_dir_from_id(index(), c.id), c.expected) << c.id;
}

TEST_F(TaskRegistryTest, RecentListSortsByUpdateAndLimits) {
  // There are 25 entries, more than the largest list allowed, so the upper limit shows. The entry
  // t24 has the latest update and must come first at every limit.
  Json tasks = Json::object();
  for (int i = 0; i < 25; ++i) {
    tasks[fmt::format("t{:02}", i)] = {{"task_dir", fmt::format("/w/t{:02}", i)}, {"created_at", i}, {"updated_at", i}};
  }
  write_file(index(), Json{{"tasks", tasks}}.dump());
  struct Case {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::size_t count;
  };
  // Without a limit five entries are given; a given limit is brought into the range 1 to 20, so 0
  // gives 1, 7 stays and 100 gives 20.
  const Case cases[] = {{"Absent", std::nullopt, 5}, {"Zero", 0, 1}, {"Seven", 7, 7}, {"Hundred", 100, 20}};
  for (const auto& c : cases) {
    const auto listed = list_recent_workbench_tasks(c.limit, index());
    ASSERT_TRUE(listed.has_value()) << c.name;
    ASSERT_EQ(listed->size(), c.count) << c.name;
    EXPECT_EQ(listed->front().task_id, "t24") << c.name;
  }
}

// Entries are sorted by update time, newest first, and by id when the times are equal, so "a"
// comes before "b" at 10. A time that is not an unsigned whole number counts as 0, which puts "c"
// with 11.0 last. The title is the folder's last name; "/" and "/w/.." have none, so the id is
// used. The entry "e" has no text folder and is left out, although its time is the highest.
TEST_F(TaskRegistryTest, RecentListEntriesAndTitles) {
  write_file(index(), R"({"tasks": {
    "b": {"task_dir": "/w/Beta", "created_at": 3, "updated_at": 10},
    "a": {"task_dir": "/w/Alpha/", "created_at": -1, "updated_at": 10},
    "c": {"task_dir": "\\\\?\\\\\\?\\/w/Gamma", "updated_at": 11.0},
    "d": {"task_dir": "/", "updated_at": 2},
    "e": {"task_dir": 5, "updated_at": 99},
    "f": {"task_dir": "/w/..", "updated_at": 1},
    "g": {"task_dir": "/w/Delta", "created_at": 4, "updated_at": 12}
  }})");
  // The explicit 20 is needed because six entries are expected and the default limit would stop at
  // five.
  const auto listed = list_recent_workbench_tasks(20, index());
  ASSERT_TRUE(listed.has_value());
  OrderedJson all = OrderedJson::array();
  for (const auto& t : *listed) all.push_back(to_answer_json(t));
  const OrderedJson expected = OrderedJson::parse(R"([
    {"task_id": "g", "task_dir": "/w/Delta", "title": "Delta", "created_at": 4, "updated_at": 12},
    {"task_id": "a", "task_dir": "/w/Alpha/", "title": "Alpha", "created_at": 0, "updated_at": 10},
    {"task_id": "b", "task_dir": "/w/Beta", "title": "Beta", "created_at": 3, "updated_at": 10},
    {"task_id": "d", "task_dir": "/", "title": "d", "created_at": 0, "updated_at": 2},
    {"task_id": "f", "task_dir": "/w/..", "title": "f", "created_at": 0, "updated_at": 1},
    {"task_id": "c", "task_dir": "\\\\?\\\\\\?\\/w/Gamma", "title": "Gamma", "created_at": 0, "updated_at": 0}
  ])");
  EXPECT_EQ(all, expected);
}

// A missing file or a "tasks" that is not an object counts as an empty list, not as an error.
// Bytes that are not UTF-8 and a folder in the file's place are read errors, with a different
// message from the parse error of a cut file.
TEST_F(TaskRegistryTest, RecentListOfMissingEmptyOrOddRegistries) {
  EXPECT_EQ(list_recent_workbench_tasks(std::nullopt, index())->size(), 0u) << "missing";
  write_file(index(), R"({"tasks": []})");
  EXPECT_EQ(list_recent_workbench_tasks(std::nullopt, index())->size(), 0u) << "tasks not an object";
  write_file(index(), "\xff");
  const auto not_text = list_recent_workbench_tasks(std::nullopt, index());
  ASSERT_FALSE(not_text.has_value());
  EXPECT_TRUE(not_text.error().starts_with("读取剪辑工作台记录失败：")) << not_text.error();
  // The file has to go first, because a folder of the same name cannot be created while it exists.
  fs::remove(index());
  fs::create_directories(index());
  const auto folder = list_recent_workbench_tasks(std::nullopt, index());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("读取剪辑工作台记录失败：")) << folder.error();
}

}  // namespace
}  // namespace kanvo::workbench_service
