// A private folder for targets that read files, made once per process and emptied between
// inputs, so one input's files never meet the next one's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kanvo::fuzz {

inline const std::filesystem::path& scratch_root() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kanvo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Folders the application computes (HOME, its data folder) land inside it too.
    ::setenv("HOME", (pattern + "/home").c_str(), 1);
    ::setenv("LOCALAPPDATA", (pattern + "/appdata").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    std::atexit([] { std::error_code ignored; std::filesystem::remove_all(scratch_root(), ignored); });
    return std::filesystem::path(pattern);
  }();
  return root;
}

// A fresh, empty folder below the scratch root for one input.
inline std::filesystem::path fresh_folder(std::string_view name) {
  const std::filesystem::path folder = scratch_root() / name;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  return folder;
}

inline void write_bytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace kanvo::fuzz
