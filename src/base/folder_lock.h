// One mutex per folder for the whole process, for work that must not interleave with other
// work on the same folder (a save and an export of one task, two stores of one template).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace kanvo {

// The folder's mutex: the same one for every spelling of the folder (its canonical path, or
// its normal form when it cannot be resolved). An entry goes once no holder is left, so the
// table stays as small as the work in flight.
std::shared_ptr<std::mutex> folder_mutex(const std::filesystem::path& folder);

// Holds the folder's mutex while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder) : mutex_(folder_mutex(folder)), lock_(*mutex_) {}

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kanvo
