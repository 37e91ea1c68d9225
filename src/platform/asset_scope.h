// Which local files the page may load: glob patterns over canonical paths, plus folders
// added while the application runs. A request is judged after its path is made canonical,
// so "..", encoded dots and links cannot lead out of an allowed folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bridge/app_handle.h"

namespace kanvo::platform {

// `*` matches within one path segment, `**` any number of whole segments (also none), `?` one
// character; a backslash makes the next character match only itself.
bool glob_match(std::string_view pattern, std::string_view path);

struct AssetScopeRoots {
  std::filesystem::path home;
  std::filesystem::path local_data;  // the folder that holds com.molan.tevani
  std::optional<std::filesystem::path> resources;
  std::filesystem::path working_dir;
};

class AssetScope final : public AssetScopePort {
 public:
  explicit AssetScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  // The application's fixed patterns with their placeholders resolved.
  static std::vector<std::string> application_patterns(const AssetScopeRoots& roots);

  // Everything below `dir` (absolute; need not exist yet), matched as a path prefix so that
  // glob characters in folder names mean nothing.
  Status allow_dir(const std::filesystem::path& dir) override;
  // One file, looked up by its canonical path: a long session may add thousands.
  Status allow_file(const std::filesystem::path& file) override;

  // The canonical path of an existing regular file inside the scope, from a path as the page
  // sent it (percent-encoding already removed).
  std::optional<std::filesystem::path> resolve(std::string_view requested) const;
  // The same for an existing file or folder.
  std::optional<std::filesystem::path> resolve_entry(std::string_view requested) const;

  // The folders the page may open with the system's opener (files and folders below them).
  static std::vector<std::string> open_path_patterns(const AssetScopeRoots& roots);

 private:
  bool allows(const std::string& canonical) const;
  std::optional<std::filesystem::path> resolve_existing(std::string_view requested, bool files_only) const;

  mutable std::mutex mutex_;
  std::vector<std::string> patterns_;
  std::vector<std::string> dirs_;  // canonical, without a trailing slash
  std::unordered_set<std::string> files_;
};

// One byte range of a file of `size` bytes: [first, last].
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

enum class RangeOutcome { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
  RangeOutcome outcome = RangeOutcome::Whole;
  ByteRange range;
};

// Reads a Range header ("bytes=0-99", "bytes=100-", "bytes=-100"); anything it does not
// understand (several ranges, other units) is served whole.
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

}  // namespace kanvo::platform
