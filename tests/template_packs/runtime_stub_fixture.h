// A fresh data folder whose PATH finds no tools, with the runtime stub installed on demand as
// ffmpeg or ffprobe in the data folder's ffmpeg runtime.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_app_dir.h"

namespace kanvo::template_packs::testing {

class RuntimeStubTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    std::filesystem::create_directories(root() / "empty");
    set_path((root() / "empty").string());
  }
  void TearDown() override {
    path_env_.reset();
    TempAppDirTest::TearDown();
  }

  void set_path(const std::string& value) {
    path_env_.reset();
    path_env_.emplace("PATH", value);
  }

  // The stub as `tool`, answering in `mode` (see tests/support/runtime_stub).
  std::filesystem::path install_stub(const std::string& tool, const std::string& mode) {
    const std::filesystem::path bin = app_data() / "runtime" / "ffmpeg" / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(KANVO_RUNTIME_STUB, bin / tool, std::filesystem::copy_options::overwrite_existing);
    kanvo::testing::write_file(bin / (tool + ".mode"), mode);
    return bin / tool;
  }

 private:
  std::optional<kanvo::testing::ScopedEnv> path_env_;
};

}  // namespace kanvo::template_packs::testing
