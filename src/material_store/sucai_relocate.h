// Moving the library base folder: every library folder is copied into a fresh folder inside
// the new base, storage.json names the new base, and the database's library and material
// paths are rewritten in one transaction. The old folders are never touched.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"

namespace kanvo::material_store {

// Copies the files and folders below `source` into `target` (created with its parents), with
// their permission bits; links and special files are left out without a word. Problems with
// single entries become warnings. Each source folder is copied once (by identity), and a
// source that holds its own target is refused. Messages: "创建素材库目标目录失败：{}",
// "创建素材文件目录失败：{}".
Status copy_sucai_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                                std::vector<std::string>& warnings);

// The command: {moved, status, storage, warnings}, or one message.
Result<Json> update_sucai_storage_dir(const AppHandle& app, std::string_view new_base_dir);

// Test seam for the file system, asked before each step with the path it concerns: a non-zero
// error makes that step fail with it. An empty function removes the hook.
enum class RelocationFsStep {
  WriteProbe,    // creating the write probe in the new base folder
  ListFolder,    // opening a folder's listing (the new base folder or a folder being copied)
  ReadEntry,     // reading one entry of a listing (the path is the entry's)
  ReadKind,      // reading an entry's kind
  CreateFolder,  // creating a target folder of the copy
  CopyFile,      // copying one regular file
};
using RelocationFsFault = std::function<std::error_code(RelocationFsStep step, const std::filesystem::path& path)>;
void set_relocation_fs_fault_for_testing(RelocationFsFault fault);

}  // namespace kanvo::material_store
