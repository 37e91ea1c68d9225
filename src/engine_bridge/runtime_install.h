// Safe replacement of an installed folder: a private staging folder beside the target,
// publishing by renames that never overwrite, with the previous folder kept as a backup until
// the switch has succeeded; and the checks that prove a runtime's executables really run here.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "base/result.h"

namespace kanvo::engine_bridge {

// A uniquely named staging folder owned by one installation; removed when the record is
// discarded unless it was published (or replaced by something that is not ours).
class InstallStage {
 public:
  InstallStage(std::filesystem::path path, std::filesystem::path canonical_path);
  ~InstallStage();
  InstallStage(InstallStage&& other) noexcept;
  InstallStage& operator=(InstallStage&&) = delete;
  InstallStage(const InstallStage&) = delete;
  InstallStage& operator=(const InstallStage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& canonical_path() const { return canonical_path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path canonical_path_;
};

Result<InstallStage> create_install_stage(const std::filesystem::path& parent, std::string_view component);

// A file-system failure of a publishing step; `code` is 0 when the system gave no error number.
struct FsError {
  int code = 0;
  std::string text;
};
using RenameOperation = std::function<std::optional<FsError>(const std::filesystem::path& from,
                                                             const std::filesystem::path& to)>;
using RemoveOperation = std::function<std::optional<FsError>(const std::filesystem::path& dir)>;

// Renames a folder; fails instead of replacing anything that exists at `to`.
std::optional<FsError> rename_directory(const std::filesystem::path& from, const std::filesystem::path& to);
std::optional<FsError> remove_directory(const std::filesystem::path& dir);

// Publishes the staging folder as the target; returns warnings of a successful switch.
Result<std::vector<std::string>> publish_staged_install(const std::filesystem::path& stage,
                                                        const std::filesystem::path& target);
Result<std::vector<std::string>> publish_with(const std::filesystem::path& stage,
                                              const std::filesystem::path& target,
                                              const RenameOperation& rename, const RemoveOperation& remove);

// Deletes a downloaded archive; a file that is already gone counts as deleted.
Status remove_download_file(const std::filesystem::path& path);

// The process id of a name "<prefix><pid>-..."; none when the digits do not make a pid (an
// overlong one must not wrap around to a live process).
std::optional<pid_t> owner_after(std::string_view name, std::string_view prefix);

// Whether a process of that id runs (one we may not signal counts as running).
bool process_alive(pid_t pid);

// Run at the start of every installation, before its download: puts back a lone backup of a
// target that is missing (a crash between the two publishing renames), removes the backups
// beside a target that is in place (a publish whose last removal was missed) and the staging
// folders of `component`, in both cases only those of runs that are no longer alive. Problems
// are returned as warnings, never as failures.
std::vector<std::string> recover_interrupted_install(const std::filesystem::path& target,
                                                     std::string_view component);

// --- Executable checks -------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kValidationTimeLimit{15000};

// Runs the program with no input under a time limit; the trimmed output of a passing run.
Result<std::string> validate_executable(const std::filesystem::path& program, std::string_view label,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds time_limit = kValidationTimeLimit);

// Outcomes of ffmpeg and ffprobe checks, reused while fresh and keyed by the file's state.
class ToolValidationCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ToolValidationCache(Clock clock = {}, std::chrono::milliseconds time_limit = kValidationTimeLimit);
  ~ToolValidationCache();
  ToolValidationCache(const ToolValidationCache&) = delete;
  ToolValidationCache& operator=(const ToolValidationCache&) = delete;

  Status validate(const std::filesystem::path& program, std::string_view label);
  std::size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The process-wide cache.
Status validate_ffmpeg_tool_cached(const std::filesystem::path& program, std::string_view label);

}  // namespace kanvo::engine_bridge
