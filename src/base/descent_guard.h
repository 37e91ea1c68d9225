// The guard that keeps folder walks that follow links from looping.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kanvo {

// The folders on the current descent, by device and inode. A folder met again below
// itself (a link back up the tree) is a cycle.
class DescentGuard {
 public:
  // False when `folder` is already on the descent. A folder that cannot be identified is
  // entered; its listing then reports the failure.
  bool enter(const std::filesystem::path& folder);
  void leave() { chain_.pop_back(); }

 private:
  std::vector<std::optional<std::pair<dev_t, ino_t>>> chain_;
};

}  // namespace kanvo
