// Link-cycle guard of the folder walks; see folder_walk.h.
#include "draft_reading/folder_walk.h"

#include <algorithm>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/text.h"

namespace kanvo::draft_reading::detail {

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

std::string link_cycle_message(const std::filesystem::path& folder) {
  return fmt::format("资源目录包含指回自身的链接：{}", path_text(folder));
}

}  // namespace kanvo::draft_reading::detail
