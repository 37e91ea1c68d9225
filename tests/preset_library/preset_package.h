// ZIP preset packages for the import and download tests, made from folders on disk.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "zip/writer.h"

namespace kanvo::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
};

// The package's bytes: every file below `dir` (none when empty) under `prefix`, then `extra`
// entries as given.
inline std::string preset_package_bytes(const std::filesystem::path& scratch, const std::filesystem::path& dir,
                                        const std::string& prefix, const std::vector<ZipEntry>& extra = {}) {
  namespace fs = std::filesystem;
  std::vector<ZipEntry> entries;
  if (!dir.empty()) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      entries.push_back({prefix + entry.path().lexically_relative(dir).generic_string(), read_file(entry.path())});
    }
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  fs::create_directories(scratch.parent_path());
  {
    auto file = zip::File::create(scratch);
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    zip::Writer writer(std::move(*file), {});
    for (const ZipEntry& entry : entries) {
      EXPECT_TRUE(writer.start_entry(entry.name).has_value());
      EXPECT_TRUE(writer.write(std::span<const char>(entry.bytes.data(), entry.bytes.size())).has_value());
    }
    EXPECT_TRUE(writer.finish().has_value());
  }
  return read_file(scratch);
}

// The same package written at `archive`.
inline void write_preset_package(const std::filesystem::path& archive, const std::filesystem::path& dir,
                                 const std::string& prefix, const std::vector<ZipEntry>& extra = {}) {
  preset_package_bytes(archive, dir, prefix, extra);
}

}  // namespace kanvo::testing
