// The first failure ends a cleanup: what was removed before it stays removed, and only
// items that existed and were removed are named in the report.
#include "shell/local_data.h"

#include <system_error>

#include <fmt/format.h>

#include "base/paths.h"
#include "shell/agent_context_file_lock.h"

namespace kanvo::shell {

namespace {

namespace fs = std::filesystem;

// Puts the separator before each label except the first, so one label stands alone and an empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& label : labels) {
    if (!out.empty()) out += "、";
    out += label;
  }
  return out;
}

// Removes a runtime or download folder while holding the install guard, so no running
// installation is writing into it.
Status clear_guarded_item(std::string_view label, const fs::path& path, std::vector<std::string>& removed,
                          const LocalDataServices& services) {
  // Checked before the guard is taken, so a folder that is not there cannot make the cleanup fail
  // just because an installation is running.
  if (!exists_following_links(path)) return ok();
  // Declared outside the block so that it lives until the removal below has finished. It is
  // released on return, so each guarded item takes and frees the guard by itself; reset_local_data
  // depends on that, as its layout-template callback takes the same guard.
  std::shared_ptr<void> guard;
  if (services.take_install_guard) {
    auto taken = services.take_install_guard();
    // A guard that cannot be had ends the cleanup with the guard's own message, and the folder is
    // left untouched.
    if (!taken) return fail(taken.error());
    guard = std::move(*taken);
  }
  return clear_cache_item(label, path, removed);
}

enum class ItemKind {
  Folder,
  GuardedFolder,
  AgentContextFile,  // only a plain file of that name is removed, under the file's writer lock
};

// One row of a cleanup table: whether the option is on, the label for the report, what to remove
// and how.
struct Item {
  bool on;
  const char* label;
  fs::path path;
  ItemKind kind;
};

Status remove_agent_context_item(const Item& item, std::vector<std::string>& removed) {
  // Held from the check to the removal, so no writer that takes the same mutex can be halfway
  // through the file.
  std::lock_guard lock(agent_context_file_mutex());
  std::error_code ec;
  // A missing file, a folder of that name or a failed query all count as nothing to remove. The
  // check follows links, but the removal below takes away the link itself and not its target.
  if (!fs::is_regular_file(item.path, ec)) return ok();
  fs::remove(item.path, ec);
  if (ec) return fail_fmt("清理缓存文件失败：{}", ec.message());
  removed.emplace_back(item.label);
  return ok();
}

// Works through the rows in table order and stops at the first failure. The array length is
// deduced, so a new row needs no count changed elsewhere.
template <std::size_t N>
Status remove_items(const Item (&items)[N], std::vector<std::string>& removed, const LocalDataServices& services) {
  for (const auto& item : items) {
    if (!item.on) continue;
    Status status = ok();
    switch (item.kind) {
      case ItemKind::Folder:
        status = clear_cache_item(item.label, item.path, removed);
        break;
      case ItemKind::GuardedFolder:
        status = clear_guarded_item(item.label, item.path, removed, services);
        break;
      case ItemKind::AgentContextFile:
        status = remove_agent_context_item(item, removed);
        break;
    }
    if (!status) return status;
  }
  return ok();
}

}  // namespace

fs::path runtime_base_dir_in(const fs::path& data_dir) { return data_dir / "runtime"; }
fs::path preset_cache_dir_in(const fs::path& data_dir) { return data_dir / "presets"; }

// The label is added only after the removal succeeded; a path that does not exist returns success
// and leaves the list alone, which is how the callers can tell that nothing was found.
Status clear_cache_item(std::string_view label, const fs::path& path, std::vector<std::string>& removed) {
  if (!exists_following_links(path)) return ok();
  if (auto cleared = clear_dir_if_exists(path); !cleared) return cleared;
  removed.emplace_back(label);
  return ok();
}

Result<std::string> clear_cache(const fs::path& data_dir, const CacheCleanupOptions& options,
                                const LocalDataServices& services) {
  const fs::path presets = preset_cache_dir_in(data_dir);
  // Row order is also the order of the report. With only the update packages and template tests
  // present, the result reads 已清理：更新安装包、模板测试临时文件。 One option, preset_temp_files, drives two rows,
  // each with its own label.
  const Item items[] = {
      {options.update_packages, "更新安装包", data_dir / "updates", ItemKind::Folder},
      {options.preset_temp_files, "预设下载临时文件", presets / "downloads", ItemKind::GuardedFolder},
      {options.preset_temp_files, "预设导入临时文件", presets / "imports", ItemKind::GuardedFolder},
      {options.runtime_downloads, "AI 运行环境下载包", runtime_base_dir_in(data_dir) / "downloads",
       ItemKind::GuardedFolder},
      {options.template_tests, "模板测试临时文件", data_dir / "template-tests", ItemKind::Folder},
      {options.ai_editing_requests, "Agent 临时请求记录", data_dir / "ai-editing-requests", ItemKind::Folder},
      {options.agent_context, "Agent 上下文索引", data_dir / "agent-context.json", ItemKind::AgentContextFile},
      {options.workbench_records, "最近工作台记录", data_dir / "ai-editing-workbench", ItemKind::Folder},
      {options.backups, "备份文件", data_dir / "backups", ItemKind::Folder},
  };
  std::vector<std::string> removed;
  if (auto s = remove_items(items, removed, services); !s) return fail(s.error());

  std::error_code ec;
  // Runs whichever options were on, so the preset folder exists after every successful cleanup,
  // even one that removed nothing.
  fs::create_directories(presets, ec);
  if (ec) return fail_fmt("重建缓存目录失败：{}", ec.message());
  if (removed.empty()) return std::string("没有发现需要清理的缓存或临时文件。");
  return fmt::format("已清理：{}。", joined(removed));
}

Result<std::string> reset_local_data(const fs::path& data_dir, const LocalDataResetOptions& options,
                                     const LocalDataServices& services) {
  const fs::path runtime = runtime_base_dir_in(data_dir);
  // The two runtimes are removed by their own subfolders, so the downloads folder beside them
  // stays; clear_cache deals with that one.
  const Item items[] = {
      {options.hot_templates, "已下载爆款模板", data_dir / "hot-templates", ItemKind::Folder},
      {options.local_hot_templates, "本地爆款模板", data_dir / "hot-templates-local", ItemKind::Folder},
      {options.video_templates, "已下载 AI 剪辑模板", data_dir / "video-templates", ItemKind::Folder},
      {options.local_video_templates, "本地 AI 剪辑模板", data_dir / "video-templates-local", ItemKind::Folder},
      {options.subtitle_presets, "AI 重点字幕预设", data_dir / "ai-presets", ItemKind::Folder},
      {options.presets, "普通预设下载数据", preset_cache_dir_in(data_dir), ItemKind::GuardedFolder},
      {options.python_runtime, "Python 运行环境", runtime / "python39", ItemKind::GuardedFolder},
      {options.ffmpeg_runtime, "FFmpeg 运行环境", runtime / "ffmpeg", ItemKind::GuardedFolder},
  };
  std::vector<std::string> removed;
  if (auto s = remove_items(items, removed, services); !s) return fail(s.error());
  // The layout templates are removed through the callback and not by a path, so they cannot be a
  // table row. They come last, when no guard from the rows is still held.
  if (options.layout_templates && services.clear_user_layout_template_package) {
    auto existed = services.clear_user_layout_template_package();
    if (!existed) return fail(existed.error());
    // The callback succeeds with false when there was nothing to remove, and then the report does
    // not name the templates.
    if (*existed) removed.emplace_back("画面版式模板");
  }

  std::error_code ec;
  // None of the rows removes the data folder itself; this covers a reset on a client where it was
  // never created.
  fs::create_directories(data_dir, ec);
  if (ec) return fail_fmt("重建应用数据目录失败：{}", ec.message());
  // Only this option removes the preset folder, so only then is it put back, empty.
  if (options.presets) {
    fs::create_directories(preset_cache_dir_in(data_dir), ec);
    if (ec) return fail_fmt("重建预设目录失败：{}", ec.message());
  }
  if (removed.empty()) return std::string("没有发现需要重置的本地数据。");
  return fmt::format("已重置：{}。", joined(removed));
}

}  // namespace kanvo::shell
