// Replaces index and manifest files so that a reader sees the old or the new content,
// never a half-written file, also across a crash or power loss.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace kanvo {

// The caller's texts for each failing step; "{}" receives the system's error text.
struct AtomicWriteMessages {
  std::string_view write_temp = "写入临时文件失败：{}";
  std::string_view remove_stale_backup = "清理旧备份失败：{}";
  std::string_view backup_old = "备份旧文件失败：{}";
  std::string_view commit = "提交模板文件失败：{}";
};

struct AtomicWriteOptions {
  // File name of the temporary file in the target's folder; empty means "<name>.tmp".
  std::string temp_name;
  // When set, the old file is kept under this name in the same folder during the swap and
  // removed after success (a stale one is removed first).
  std::optional<std::string> backup_name;
  AtomicWriteMessages messages;
};

// Writes `bytes` to the temporary file, flushes it to disk, moves it over `target` and
// flushes the folder. The folder must exist. On failure the old file stays in place and
// the temporary file is removed.
Status atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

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
