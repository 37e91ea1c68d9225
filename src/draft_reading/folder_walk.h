// Internal: the guard that keeps folder walks that follow links from looping or multiplying,
// shared by the listing, size and copy walks of this folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include <sys/types.h>

namespace kanvo::draft_reading::detail {

// Every folder entered in one walk, by device and inode. Remembering the ancestors alone is not
// enough: a chain of folders that each link twice to the next one is no cycle, yet a walk would
// go through the last folder 2^n times. A folder met a second time anywhere stops the walk.
class WalkGuard {
 public:
  // False when `folder` was already entered in this walk. A folder that cannot be identified is
  // entered; its listing then reports the failure.
  bool enter(const std::filesystem::path& folder);

 private:
  std::set<std::pair<dev_t, ino_t>> entered_;
};

// The message for a folder that the walk reaches again through a link.
std::string link_cycle_message(const std::filesystem::path& folder);

}  // namespace kanvo::draft_reading::detail
