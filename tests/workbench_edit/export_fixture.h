// Task folders for the export tests: W6's small task saved for real, plan files beside it with
// chosen modification times, and the analysis file the export is given.
#pragma once

#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "support/inline_json.h"
#include "support/temp_app_dir.h"
#include "workbench_edit/save_state.h"
#include "workbench_service/task_registry.h"

namespace kanvo::workbench_edit::testing {

namespace fs = std::filesystem;
using kanvo::testing::json;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

inline fs::path small_task_fixture() {
  return fs::path(KANVO_SOURCE_DIR) / "tests" / "workbench_edit" / "fixtures" / "small_task";
}

// Sets a file's modification time to whole seconds plus nanoseconds.
inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ExportTaskTest : public kanvo::testing::TempAppDirTest {
 protected:
  static constexpr std::int64_t kAnalysisTime = 1'700'000'000;

  void SetUp() override {
    TempAppDirTest::SetUp();
    task_ = root() / "task";
    fs::copy(small_task_fixture(), task_, fs::copy_options::recursive);
    analysis_ = task_ / "output" / "video_template_analysis.json";
    write_file(analysis_, "{}");
    set_mtime(analysis_, kAnalysisTime);
  }

  // The fixture's save, with changes to its body; the answer's value.
  Json save(Json body = Json()) {
    if (body.is_null()) body = save_body();
    body["task_dir"] = path_text(task_);
    const auto answer = workbench_edit::save_state(body.dump(), workbench_service::editing_workbench_task_index_path());
    EXPECT_EQ(answer.status, 200) << answer.value;
    return answer.value;
  }
  Json save_body() const { return json(read_file(task_ / "save_body.json")); }

  // A file below the task with its modification time `offset` seconds from the analysis.
  void write_plan(const std::string& relative, const Json& value, std::int64_t offset = 0) {
    write_file(task_ / relative, value.dump());
    set_mtime(task_ / relative, kAnalysisTime + offset);
  }

  fs::path task_;
  fs::path analysis_;
};

}  // namespace kanvo::workbench_edit::testing
