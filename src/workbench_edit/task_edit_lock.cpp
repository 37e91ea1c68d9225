#include "workbench_edit/task_edit_lock.h"

#include <map>
#include <string>
#include <system_error>

namespace kanvo::workbench_edit {
namespace {

namespace fs = std::filesystem;

// Entries go once no holder is left, so the table stays as small as the saves in flight.
std::shared_ptr<std::mutex> task_mutex(const fs::path& task_dir) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(task_dir, ec);
  if (ec) key = task_dir.lexically_normal();
  std::lock_guard lock(table_mutex);
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& slot = table[key.native()];
  std::shared_ptr<std::mutex> mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

TaskEditLock::TaskEditLock(const fs::path& task_dir) : mutex_(task_mutex(task_dir)), lock_(*mutex_) {}

}  // namespace kanvo::workbench_edit
