#include "workbench_service/local_file_roots.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string_view>

#include "base/text.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_view.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

// The registry file's identity: the registry is replaced atomically on every write, so a
// changed file always shows a new identity.
struct RegistryStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t mtime_ns = 0;
  bool operator==(const RegistryStamp&) const = default;
};

std::optional<RegistryStamp> registry_stamp(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return RegistryStamp{info.st_dev, info.st_ino, info.st_size,
                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

struct RegistryFolders {
  std::optional<RegistryStamp> stamp;
  std::shared_ptr<const std::vector<fs::path>> dirs;
};

// The registered folders, read again only when the file changed: a video plays through many
// range requests, and the registry can hold thousands of tasks.
std::shared_ptr<const std::vector<fs::path>> registered_task_dirs() {
  static std::mutex mutex;
  static RegistryFolders cached;
  const fs::path file = editing_workbench_task_index_path();
  const auto stamp = registry_stamp(file);
  {
    std::lock_guard lock(mutex);
    if (stamp && cached.dirs && cached.stamp == stamp) return cached.dirs;
  }
  auto dirs = std::make_shared<std::vector<fs::path>>();
  if (stamp) {
    const Json tasks = task_index_tasks(file);
    for (const auto& [id, entry] : tasks.items()) {
      const auto text = json_str(entry, "task_dir");
      if (!text) continue;
      const std::string_view trimmed = trim_unicode(*text);
      if (trimmed.empty()) continue;
      if (auto dir = path_from_text(trimmed)) dirs->push_back(std::move(*dir));
    }
  }
  std::lock_guard lock(mutex);
  cached = RegistryFolders{stamp, dirs};
  return dirs;
}

// Each registered folder in registry order until `each` gives false.
void visit_registered_task_dirs(const std::function<bool(const fs::path&)>& each) {
  const auto dirs = registered_task_dirs();
  for (const fs::path& dir : *dirs) {
    // A folder registered before wide ones were refused stays unpublished.
    if (task_dir_too_wide(dir)) continue;
    if (!each(dir)) return;
  }
}

}  // namespace

agent_api::LocalFileTaskRoots local_file_task_roots() {
  agent_api::LocalFileTaskRoots roots;
  roots.task_dirs = [](const agent_api::LocalPathVisitor& visit) {
    visit_registered_task_dirs([&](const fs::path& dir) { return !visit(dir); });
  };
  // Plans are read only when no folder root covered the file.
  roots.task_source_files = [](const agent_api::LocalPathVisitor& visit) {
    visit_registered_task_dirs([&](const fs::path& dir) {
      const Json plan = load_plan(dir).value_or(Json::object());
      TaskSourceMedia media = task_source_media(dir, plan);
      for (const Json* source : {&media.video, &media.audio}) {
        if (!source->is_string()) continue;
        const auto path = path_from_text(source->get_ref<const std::string&>());
        if (path && visit(*path)) return false;
      }
      return true;
    });
  };
  return roots;
}

}  // namespace kanvo::workbench_service
