/*
 * Gives each test its own folder tree and environment through objects whose destructors undo their
 * work. SetUp makes the folders before pointing variables at them; TearDown goes the other way, so
 * the old values are back before the folder disappears.
 */
#include "support/temp_app_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace kanvo::testing {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, since a later setenv may invalidate the pointer. previous_ stays nullopt for
  // an unset variable, which differs from one set to an empty string.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("kanvo-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // Returns false when the name already exists, so a clash just leads to another attempt.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code perm_ec;
    // permissions() follows links, so without this test a link could change a file outside the
    // folder.
    if (!it->is_symlink(perm_ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, perm_ec);
    }
  }
  fs::remove_all(path_, ec);
}

void TempAppDirTest::SetUp() {
  tmp_.emplace();
  fs::create_directories(home());
  fs::create_directories(local_app_data());
  home_env_.emplace("HOME", home().string());
  local_env_.emplace("LOCALAPPDATA", local_app_data().string());
  // nullopt unsets the variable.
  xdg_env_.emplace("XDG_DATA_HOME", std::nullopt);
}

void TempAppDirTest::TearDown() {
  xdg_env_.reset();
  local_env_.reset();
  home_env_.reset();
  tmp_.reset();
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kanvo::testing
