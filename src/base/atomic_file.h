// Replaces index and manifest files so that a reader sees the old or the new content,
// never a half-written file, also across a crash or power loss.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "base/json.h"
#include "base/result.h"

namespace kanvo {

// The caller's texts for each failing step; "{}" receives the system's error text.
struct AtomicWriteMessages {
  std::string_view write_temp = "写入临时文件失败：{}";
  std::string_view remove_stale_backup = "清理旧备份失败：{}";
  std::string_view backup_old = "备份旧文件失败：{}";
  std::string_view commit = "提交模板文件失败：{}";

  // One text for every step.
  static AtomicWriteMessages all(std::string_view pattern) { return {pattern, pattern, pattern, pattern}; }
};

struct AtomicWriteOptions {
  // When set, the old file is kept under this name in the same folder during the swap and
  // removed after success (a stale one is removed first).
  std::optional<std::string> backup_name;
  // Permission bits of the new file, exactly (0600 for files holding secrets); unset means
  // 0666 less the process's umask.
  std::optional<mode_t> mode;
  AtomicWriteMessages messages;
  // Flush the folder after the move. A file written into a private folder, to be moved on from
  // there, needs it only where it finally stands.
  bool sync_folder = true;
};

// Writes `bytes` to a temporary file of its own (a fresh, exclusively created name beside
// the target, so concurrent writers of one file never share one), flushes it to disk, moves
// it over `target` and flushes the folder. The folder must exist. On failure the old file
// stays in place and the temporary file is removed.
Status atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Several files replaced as one save: stage() writes and flushes each new content to a
// temporary of its own beside its target, and only then does commit() move them over their
// targets one by one. A failure while staging changes no target; a failing commit leaves the
// targets committed before it replaced and the rest as they were. Temporaries never committed
// are removed when the object goes. A target that is a symbolic link is replaced, not followed.
class StagedFileWrites {
 public:
  StagedFileWrites() = default;
  StagedFileWrites(const StagedFileWrites&) = delete;
  StagedFileWrites& operator=(const StagedFileWrites&) = delete;
  ~StagedFileWrites();

  // The folder must exist; a target that is a folder fails here. `message` receives the
  // system's error text for "{}".
  Status stage(const std::filesystem::path& target, std::string_view bytes,
               std::string_view message = "写入文件失败：{}");
  std::size_t size() const { return staged_.size(); }
  // Moves the index-th staged file over its target (in staging order); the last commit also
  // flushes the folders.
  Status commit(std::size_t index, std::string_view message = "写入文件失败：{}");

 private:
  struct Staged {
    std::filesystem::path target;
    std::filesystem::path temp;
    bool committed = false;
  };
  std::vector<Staged> staged_;
};

// The caller's texts for the pretty-JSON writer; the write steps take AtomicWriteMessages.
struct PrettyJsonMessages {
  std::string_view create_folder = "创建目录失败：{}";
  std::string_view serialise = "生成 JSON 失败：{}";
  AtomicWriteMessages write = AtomicWriteMessages::all("写入文件失败：{}");
};

struct PrettyJsonOptions {
  // Create the target's folder with every missing parent first.
  bool create_folders = true;
  // End the text with one line feed.
  bool final_line_feed = true;
  std::optional<std::string> backup_name;
  std::optional<mode_t> mode;
  PrettyJsonMessages messages;
  // As AtomicWriteOptions has it.
  bool sync_folder = true;
};

// The one writer of JSON documents: two-space pretty text (to_pretty) replacing `target`
// through atomic_write_file. Every failing step gives the caller's text for it.
Status atomic_write_pretty_json(const std::filesystem::path& target, const Json& value,
                                const PrettyJsonOptions& options = {});
Status atomic_write_pretty_json(const std::filesystem::path& target, const OrderedJson& value,
                                const PrettyJsonOptions& options = {});

// A path placed into a message pattern, with "{" and "}" doubled so it is not read as one
// (for texts such as "写入…失败：{path}，{}").
std::string escape_format_braces(std::string_view text);

// Steps of a write, named for the test hook.
enum class AtomicWriteStep {
  WriteTemp,          // create, write and flush the temporary file
  RemoveStaleBackup,  // remove a backup left by an earlier run
  LinkBackup,         // keep the old file under the backup name as a second link
  RenameBackup,       // fallback where links are not possible: move the old file aside
  Commit,             // move the temporary file over the target
};

// Test hook, asked before each step: a non-zero error makes that step fail with it. An
// empty function removes the hook.
using AtomicWriteFault = std::function<std::error_code(AtomicWriteStep step)>;
void set_atomic_write_fault_for_testing(AtomicWriteFault fault);

}  // namespace kanvo
