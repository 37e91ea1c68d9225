// The link-cycle message of the folder walks; see folder_walk.h.
#include "draft_reading/folder_walk.h"

#include <fmt/format.h>

#include "base/text.h"

namespace kanvo::draft_reading::detail {

std::string link_cycle_message(const std::filesystem::path& folder) {
  return fmt::format("资源目录包含指回自身的链接：{}", path_text(folder));
}

}  // namespace kanvo::draft_reading::detail
