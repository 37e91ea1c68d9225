/*
 * Checks how task documents are read from disk. A single file becomes one JSON value or nothing, a
 * task folder yields its plan from the first candidate file that parses, and a plan yields the
 * path of a source recording. Each test runs a table of named cases, with the files written into
 * temporary folders.
 */
#include "workbench_service/task_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;

using testing::json;

// Keeps "nothing" apart from a JSON null: an empty optional stays empty, while a null document
// becomes the text "null".
std::optional<std::string> compact(const std::optional<Json>& value) {
  return value ? std::optional(to_compact(*value)) : std::nullopt;
}

// The whole file must be exactly one value: white space after it is accepted, but a second value
// or stray text rejects everything. The 600 nested arrays are well formed, so they are refused for
// their depth alone.
TEST(ReadJson, GivesOneValueOfARegularUtf8FileOrNothing) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Object", R"({"a": [1, 2.5]})", R"({"a":[1,2.5]})"},
      {"TrailingWhiteSpace", "[1] \n\t", "[1]"},
      {"Scalar", "null", "null"},
      {"TrailingGarbage", "{} x", std::nullopt},
      {"TwoValues", "{}{}", std::nullopt},
      {"InvalidUtf8", "\"\xff\"", std::nullopt},
      {"Empty", "", std::nullopt},
      {"NestedTooDeep", std::string(600, '[') + std::string(600, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, c.bytes);
    EXPECT_EQ(compact(read_json(dir.path() / c.name)), c.expected) << c.name;
  }
  // Opening a FIFO that has no writer normally blocks, so a reader that did not rule out such
  // files would hang the test. Mode 0600 lets the owner read it, so the refusal is not a matter of
  // permissions.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_json(dir.path() / "fifo").has_value()) << "a FIFO is neither waited on nor read";
  // This device never reaches an end, so reading until end of file would not return.
  EXPECT_FALSE(read_json("/dev/zero").has_value());
  EXPECT_FALSE(read_json(dir.path()).has_value()) << "a folder";
  EXPECT_FALSE(read_json(dir.path() / "missing").has_value());
}

// A candidate that does not parse is skipped, but the first one that parses ends the search even
// if it has no generation_plan. The result is that member when present, whatever its type,
// otherwise the whole document: {"kind": "whole"} is returned as it is, and the valid plan in the
// next file is not looked at.
TEST(LoadPlan, TheFirstParsingCandidateDecides) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"None", {}, std::nullopt},
      {"NoneParses", {{"output/video_template_plan.json", "{"}, {"video_template_analysis.json", "x"}}, std::nullopt},
      {"InvalidFirstValidSecond",
       {{"output/video_template_plan.json", "{"},
        {"output/video_template_analysis.json", R"({"generation_plan": {"a": 1}})"}},
       R"({"a":1})"},
      {"FirstWithoutPlanHidesTheSecond",
       {{"output/video_template_plan.json", R"({"kind": "whole"})"},
        {"output/video_template_analysis.json", R"({"generation_plan": {"a": 1}})"}},
       R"({"kind":"whole"})"},
      {"PlanIsText", {{"output/video_template_plan.json", R"({"generation_plan": "text"})"}}, R"("text")"},
      {"PlanIsNull", {{"output/video_template_plan.json", R"({"generation_plan": null})"}}, "null"},
      {"ArrayDocument", {{"output/video_template_plan.json", "[1]"}}, "[1]"},
      {"FlatLayoutPlanBeforeAnalysis",
       {{"video_template_plan.json", R"({"p": 1})"}, {"video_template_analysis.json", R"({"q": 2})"}}, R"({"p":1})"},
      {"FlatAnalysisLast", {{"video_template_analysis.json", R"({"generation_plan": [2]})"}}, "[2]"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the files of one case from becoming candidates in the next.
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.path() / name, text);
    EXPECT_EQ(compact(load_plan(dir.path())), c.expected) << c.name;
  }
}

// The presence of file_path decides, not its usefulness: with file_path 5 or null the valid path
// beside it is ignored and the result is nothing. Only when file_path is absent does path count.
// White space is trimmed, and a blank text gives nothing.
TEST(SourcePathFromPlan, TakesTrimmedFilePathElsePath) {
  struct Case {
    const char* name;
    const char* plan;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"FilePath", R"({"source_video": {"file_path": " /m/a.mp4 ", "path": "/m/b.mp4"}})", "/m/a.mp4"},
      {"PathWhenFilePathAbsent", R"({"source_video": {"path": "\t/m/b.mp4"}})", "/m/b.mp4"},
      {"NonTextFilePathHidesPath", R"({"source_video": {"file_path": 5, "path": "/m/b.mp4"}})", std::nullopt},
      {"NullFilePathHidesPath", R"({"source_video": {"file_path": null, "path": "/m/b.mp4"}})", std::nullopt},
      {"Blank", R"({"source_video": {"file_path": "  "}})", std::nullopt},
      {"SourceNotAnObject", R"({"source_video": "/m/a.mp4"})", std::nullopt},
      {"OtherKey", R"({"source_audio": {"file_path": "/m/a.mp3"}})", std::nullopt},
      {"PlanNotAnObject", R"(["source_video"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(source_path_from_plan(json(c.plan), "source_video"), c.expected) << c.name;
  // The member name comes from the caller, so the document that gave nothing for source_video
  // gives its path here.
  EXPECT_EQ(source_path_from_plan(json(R"({"source_audio": {"file_path": "/m/a.mp3"}})"), "source_audio"), "/m/a.mp3");
}

}  // namespace
}  // namespace kanvo::workbench_service
