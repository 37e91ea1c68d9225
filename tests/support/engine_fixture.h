// A temporary application: data folder, a resource folder holding the stub Python core, and a
// PATH that holds only Debian's python3 (plus whatever a test adds).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/app_handle.h"
#include "base/json.h"
#include "support/temp_app_dir.h"

namespace kanvo::testing {

// An executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class EngineTest : public TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(bin());
    fs::create_symlink("/usr/bin/python3", bin() / "python3");
    path_env_.emplace("PATH", bin().string());
    ffmpeg_env_.emplace("KANVO_FFMPEG", std::nullopt);
    app_.resource_dir = root() / "resources_root";
    app_.executable_path = root() / "install" / "kanvo";
    fs::create_directories(*app_.resource_dir);
  }

  std::filesystem::path bin() const { return root() / "bin"; }
  std::filesystem::path runtime() const { return app_data() / "runtime"; }
  std::filesystem::path shipped_core() const { return *app_.resource_dir / "kanvo-python-core"; }

  // Copies the stub core into the resource folder.
  void install_stub_core() {
    std::filesystem::copy(KANVO_SOURCE_DIR "/tests/support/engine_stub", shipped_core(),
                          std::filesystem::copy_options::recursive);
  }

  // Copies `program` (a built tool) into a fresh folder with the stub core beside it, as a
  // portable installation, and returns the copy's path.
  std::filesystem::path install_beside_stub_core(const std::filesystem::path& program) {
    const std::filesystem::path folder = root() / "portable";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(program, folder / program.filename());
    std::filesystem::copy(KANVO_SOURCE_DIR "/tests/support/engine_stub", folder / "kanvo-python-core",
                          std::filesystem::copy_options::recursive);
    return folder / program.filename();
  }

  // Writes a plan that tells the stub what to do and returns its path.
  std::filesystem::path plan(const Json& behaviour) {
    auto path = root() / ("plan-" + std::to_string(plan_count_++) + ".json");
    write_file(path, to_compact(behaviour));
    return path;
  }

  AppHandle app_;

 private:
  std::optional<ScopedEnv> path_env_;
  std::optional<ScopedEnv> ffmpeg_env_;
  int plan_count_ = 0;
};

}  // namespace kanvo::testing
