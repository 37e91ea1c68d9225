// The task folder of an analysis file and the lookup of the newest draft folder of a name.
#include "video_template_library/video_template_job.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "video_template_library/video_template_request.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

// A folder directly above the file that is named "output", in whatever case, is skipped, and its
// parent is the task folder; with another name, that folder itself is the answer, so "outputs" is
// kept. When nothing is left above, as for "output/a.json" or "a.json", the result is nullopt and
// not an empty path.
TEST(TaskDirFromAnalysisPath, PathArithmeticOnly) {
  struct Case {
    fs::path analysis;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"/tasks/T/output/video_template_analysis.json", fs::path("/tasks/T")},
      {"/tasks/T/OutPut/a.json", fs::path("/tasks/T")},
      {"/tasks/T/outputs/a.json", fs::path("/tasks/T/outputs")},
      {"/tasks/T/a.json", fs::path("/tasks/T")},
      {"output/a.json", std::nullopt},
      {"a.json", std::nullopt},
      {"/a.json", fs::path("/")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_dir_from_video_template_analysis_path(c.analysis), c.expected) << c.analysis;
  }
}

class DetectLatestDraftTest : public kanvo::testing::TempAppDirTest {
 protected:
  fs::path out() const { return root() / "drafts"; }
  void folder(const std::string& name, std::int64_t seconds) {
    fs::create_directories(out() / name);
    // The time goes through from_sys because the file clock may count from another epoch than the
    // system clock. Calling folder() again for an existing name just moves its time.
    fs::last_write_time(out() / name, fs::file_time_type::clock::from_sys(
                                          std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }
};

TEST_F(DetectLatestDraftTest, NewestFolderOfTheName) {
  folder("N", 1000);
  folder("N_2", 3000);
  folder("Nx", 9000);       // not the name followed by "_"
  folder("n_9", 9000);      // another case
  // Written now, so newer than the folders' 1970 times: it would win if plain files counted.
  write_file(out() / "N_3", "a file");
  folder("Other", 9999);
  auto found = detect_latest_draft_dir(out(), "N");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "N_2");
  EXPECT_EQ(found->path, out() / "N_2");

  // Moves "N" from 1000 to 5000, past the 3000 of "N_2"; the bare name competes with the suffixed
  // ones.
  folder("N", 5000);
  EXPECT_EQ(detect_latest_draft_dir(out(), "N")->name, "N");
  EXPECT_FALSE(detect_latest_draft_dir(out(), ""));
  EXPECT_FALSE(detect_latest_draft_dir(out(), "Missing"));
  EXPECT_FALSE(detect_latest_draft_dir(root() / "nowhere", "N"));
}

TEST_F(DetectLatestDraftTest, OnATieTheLaterListedWins) {
  folder("D_a", 2000);
  folder("D_b", 2000);
  folder("D_c", 2000);
  std::string last;
  // Listing order is unspecified, so the expected winner is read from the same unchanged folder
  // instead of being assumed to be "D_c".
  for (const auto& entry : fs::directory_iterator(out())) last = entry.path().filename().string();
  const auto found = detect_latest_draft_dir(out(), "D");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, last);
}

}  // namespace
}  // namespace kanvo::video_template_library
