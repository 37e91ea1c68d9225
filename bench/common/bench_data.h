// Each benchmark of this program works in a data folder of its own below the scratch folder
// that main() makes, so their generated databases never meet.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <stdlib.h>

#include "base/result.h"

namespace kanvo::bench {

inline void use_bench_data_dir(std::string_view name) {
  const char* scratch = std::getenv("KANVO_BENCH_SCRATCH");
  const std::filesystem::path dir = std::filesystem::path(scratch != nullptr ? scratch : "/tmp") / name;
  setenv("LOCALAPPDATA", dir.c_str(), 1);
}

// A new folder "<prefix>-XXXXXX" below the scratch folder (KANVO_BENCH_SCRATCH, else /tmp).
inline std::optional<std::filesystem::path> make_scratch_folder(std::string_view prefix) {
  const char* scratch = std::getenv("KANVO_BENCH_SCRATCH");
  std::string pattern =
      (std::filesystem::path(scratch != nullptr ? scratch : "/tmp") / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Set-up steps of a benchmark cannot fail quietly: a failure ends the program with its message.
inline void must(const Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    std::abort();
  }
}

}  // namespace kanvo::bench
