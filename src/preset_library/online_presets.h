// Presets from the maker's download server: one package fetched, checked, unpacked into the
// library folder of its kind and, unless kept in the application only, installed into
// JianyingPro; and the listing of the presets kept in the download cache.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "bridge/app_handle.h"
#include "engine_bridge/resource_download.h"
#include "engine_bridge/runtime_installer.h"
#include "preset_library/preset_install.h"

namespace kanvo::preset_library {

inline constexpr std::string_view kOnlineOutsidePrefix = "在线预设地址不在允许的官方下载目录中。";

// Where packages may come from and how they are fetched; tests point both at a loopback server.
struct OnlinePresetServices {
  // Scheme, host and port of the maker's download server; packages lie below "/down/" there.
  std::string download_origin = engine_bridge::MakerDownloads{}.runtime_origin;
  engine_bridge::DownloadSettings download;
};

struct OnlinePresetRequest {
  std::string download_url;
  std::optional<std::string> sha256;
  std::optional<std::string> folder_name;
  std::optional<std::string> custom_dir;
  std::optional<bool> sync_to_jianying;
  std::optional<std::string> install_kind;
};

// "presets" in the data folder, where downloaded presets stay; computed only.
std::filesystem::path preset_cache_dir();

// Holds the one-installation-at-a-time guard for the whole call. A new package is unpacked
// beside its library folder and replaces the earlier copy only once it holds a preset.
Result<InstallResult> install_online_preset(const OnlinePresetRequest& request, const OnlinePresetServices& services,
                                            PageEventSink& pages);

// Folder name -> path of each cached folder that holds preset_draft; empty without a cache.
Result<std::map<std::string, std::string>> scan_online_preset_cache();

}  // namespace kanvo::preset_library
