// Internal: the guard that keeps folder walks that follow links from looping, shared by the
// listing, size and copy walks of this folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kanvo::draft_reading::detail {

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

// The message for a folder that leads back into itself.
std::string link_cycle_message(const std::filesystem::path& folder);

}  // namespace kanvo::draft_reading::detail
