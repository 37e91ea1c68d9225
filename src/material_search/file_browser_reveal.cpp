// The reveal port over the platform's file browser call. The call answers later on the GUI
// loop; the command only waits for what the platform knows at once.
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "material_search/sucai_search.h"
#include "platform/folder_opener.h"

namespace kanvo::material_search {

namespace {

class FileBrowserReveal final : public MaterialRevealPort {
 public:
  Status reveal(const std::filesystem::path& file) override {
    struct Outcome {
      std::mutex mutex;
      bool returned = false;
      std::optional<Status> immediate;
    };
    auto outcome = std::make_shared<Outcome>();
    platform::reveal_in_file_browser(file, [outcome](Status shown) {
      std::lock_guard lock(outcome->mutex);
      if (!outcome->returned) {
        outcome->immediate = std::move(shown);
        return;
      }
      // Too late for the command's answer, which said the file browser was asked.
      if (!shown) std::fprintf(stderr, "定位素材文件失败：%s\n", shown.error().c_str());
    });
    std::lock_guard lock(outcome->mutex);
    outcome->returned = true;
    if (outcome->immediate && !*outcome->immediate) return fail(outcome->immediate->error());
    return ok();
  }
};

}  // namespace

std::shared_ptr<MaterialRevealPort> make_file_browser_reveal() { return std::make_shared<FileBrowserReveal>(); }

}  // namespace kanvo::material_search
