/*
 * Identifies folders by what stat reports, so paths through different links still match.
 */
#include "base/descent_guard.h"

#include <sys/stat.h>

namespace kanvo {

bool DescentGuard::enter(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return true;
  return entered_.emplace(st.st_dev, st.st_ino).second;
}

}  // namespace kanvo
