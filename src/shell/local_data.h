// Freeing disk space and returning the client to a clean state: clear_cache removes
// downloads, temporary files and request records; reset_local_data removes whole local
// libraries and the installed runtimes. Both report, by label, what they found and removed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_args.h"
#include "base/result.h"

namespace kanvo::shell {

struct CacheCleanupOptions {
  bool update_packages = true;
  bool preset_temp_files = true;
  bool runtime_downloads = true;
  bool template_tests = true;
  bool ai_editing_requests = true;
  bool agent_context = true;
  bool workbench_records = false;
  bool backups = false;
};

struct LocalDataResetOptions {
  bool hot_templates = false;
  bool local_hot_templates = false;
  bool video_templates = false;
  bool local_video_templates = false;
  bool subtitle_presets = false;
  bool presets = false;
  bool python_runtime = false;
  bool ffmpeg_runtime = false;
  bool layout_templates = false;
};

// What the cleanup needs from subsystems above the shell, handed in by the wiring.
struct LocalDataServices {
  // The one-resource-installation-at-a-time guard, taken without waiting; the returned
  // object releases it when destroyed. Runtime folders and download folders are removed only
  // while it is held, so a cleanup never pulls files from under a running installation.
  std::function<Result<std::shared_ptr<void>>()> take_install_guard;
  // Removes the user layout-template library and its package downloads; true when either
  // existed. It takes the install guard itself.
  std::function<Result<bool>()> clear_user_layout_template_package;
};

// The per-user runtime base folder and the preset download cache below the data folder.
std::filesystem::path runtime_base_dir_in(const std::filesystem::path& data_dir);
std::filesystem::path preset_cache_dir_in(const std::filesystem::path& data_dir);

// Removes `path` if it exists (following links; a link itself is removed as a link) and
// appends `label` once it is gone.
Status clear_cache_item(std::string_view label, const std::filesystem::path& path, std::vector<std::string>& removed);

Result<std::string> clear_cache(const std::filesystem::path& data_dir, const CacheCleanupOptions& options,
                                const LocalDataServices& services);
Result<std::string> reset_local_data(const std::filesystem::path& data_dir, const LocalDataResetOptions& options,
                                     const LocalDataServices& services);

}  // namespace kanvo::shell

namespace kanvo::bridge {

struct CacheCleanupOptionsSpec {
  static constexpr std::string_view name = "CacheCleanupOptions";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using O = shell::CacheCleanupOptions;
    return std::tuple{field("update_packages", &O::update_packages),
                      field("preset_temp_files", &O::preset_temp_files),
                      field("runtime_downloads", &O::runtime_downloads),
                      field("template_tests", &O::template_tests),
                      field("ai_editing_requests", &O::ai_editing_requests),
                      field("agent_context", &O::agent_context),
                      field("workbench_records", &O::workbench_records),
                      field("backups", &O::backups)};
  }
};
template <>
struct ArgCodec<shell::CacheCleanupOptions> : RecordCodec<shell::CacheCleanupOptions, CacheCleanupOptionsSpec> {};

struct LocalDataResetOptionsSpec {
  static constexpr std::string_view name = "LocalDataResetOptions";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using O = shell::LocalDataResetOptions;
    return std::tuple{field("hot_templates", &O::hot_templates),
                      field("local_hot_templates", &O::local_hot_templates),
                      field("video_templates", &O::video_templates),
                      field("local_video_templates", &O::local_video_templates),
                      field("subtitle_presets", &O::subtitle_presets),
                      field("presets", &O::presets),
                      field("python_runtime", &O::python_runtime),
                      field("ffmpeg_runtime", &O::ffmpeg_runtime),
                      field("layout_templates", &O::layout_templates)};
  }
};
template <>
struct ArgCodec<shell::LocalDataResetOptions> : RecordCodec<shell::LocalDataResetOptions, LocalDataResetOptionsSpec> {};

}  // namespace kanvo::bridge
