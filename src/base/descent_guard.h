// The guard that keeps folder walks that follow links from looping or multiplying.
#pragma once

#include <filesystem>
#include <set>
#include <utility>

#include <sys/types.h>

namespace kanvo {

// Every folder entered in one walk, by device and inode. Remembering the ancestors alone is not
// enough: a chain of folders that each link twice to the next one is no cycle, yet a walk would
// go through the last folder 2^n times. A folder met a second time anywhere is not entered again.
class DescentGuard {
 public:
  // False when `folder` was already entered in this walk. A folder that cannot be identified is
  // entered; its listing then reports the failure.
  bool enter(const std::filesystem::path& folder);

 private:
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace kanvo
