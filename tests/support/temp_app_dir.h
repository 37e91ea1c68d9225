// Gives each test a fresh temporary folder that stands in for HOME and the application
// data folder, so no test ever touches the real home folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kanvo::testing {

// Sets an environment variable for the lifetime of the object and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Fixture: HOME and LOCALAPPDATA point into a fresh temporary folder; XDG_DATA_HOME is unset.
// app_data() is the folder the application computes from them.
class TempAppDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return tmp_->path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path local_app_data() const { return root() / "localappdata"; }
  std::filesystem::path app_data() const { return local_app_data() / "com.molan.tevani"; }

 private:
  std::optional<TempDir> tmp_;
  std::optional<ScopedEnv> home_env_;
  std::optional<ScopedEnv> local_env_;
  std::optional<ScopedEnv> xdg_env_;
};

// Writes bytes to a file, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace kanvo::testing
