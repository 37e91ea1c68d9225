#include "base/descent_guard.h"

#include <algorithm>

#include <sys/stat.h>

namespace kanvo {

bool DescentGuard::enter(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    chain_.emplace_back(std::nullopt);
    return true;
  }
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return false;
  chain_.emplace_back(id);
  return true;
}

}  // namespace kanvo
