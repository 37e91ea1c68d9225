// One lock per task folder for the whole process: a save holds it from reading the previous
// review state to its last rename, and the export holds it while it reads the edit files, so
// neither sees a mix of two saves.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace kanvo::workbench_edit {

class TaskEditLock {
 public:
  explicit TaskEditLock(const std::filesystem::path& task_dir);

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kanvo::workbench_edit
