// Link guard of the folder walks; see folder_walk.h.
#include "draft_reading/folder_walk.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/text.h"

namespace kanvo::draft_reading::detail {

bool WalkGuard::enter(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return true;
  return entered_.emplace(st.st_dev, st.st_ino).second;
}

std::string link_cycle_message(const std::filesystem::path& folder) {
  return fmt::format("资源目录包含指回自身的链接：{}", path_text(folder));
}

}  // namespace kanvo::draft_reading::detail
