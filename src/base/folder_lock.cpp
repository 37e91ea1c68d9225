/*
 * Hands out one shared mutex per folder from a process-wide table that holds only weak references.
 */
#include "base/folder_lock.h"

#include <map>
#include <string>
#include <system_error>

namespace kanvo {

namespace fs = std::filesystem;

std::shared_ptr<std::mutex> folder_mutex(const fs::path& folder) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = folder.lexically_normal();
  // "a/b/.." normalises to "a/", which must meet "a".
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();
  std::lock_guard lock(table_mutex);
  // Entries expire once their last holder is gone; a mutex still in use stays here, so a later
  // caller for that folder gets the same one.
  std::erase_if(table, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& slot = table[key.native()];
  std::shared_ptr<std::mutex> mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace kanvo
