// Online presets; see online_presets.h.
#include "preset_library/online_presets.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "engine_bridge/install_guard.h"
#include "engine_bridge/runtime_install.h"
#include "engine_bridge/update_package.h"
#include "platform/web_address.h"
#include "preset_library/preset_import.h"
#include "preset_library/preset_store.h"
#include "shell/ai_preset_index.h"
#include "shell/local_data.h"
#include "video_template_library/template_folders.h"
#include "zip/extract.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

// Fetches one preset package from below the allowed download prefix, puts it in place of the
// library's copy and, unless told otherwise, installs that copy into JianyingPro; a second
// function lists the default cache folder. The order matters: guard, address check, download,
// choice of folder, recovery of an interrupted run, unpacking into a stage, flattening, search for
// the preset, publishing, deletion of the package, installation. An error before publishing
// returns without replacing the earlier copy, while a failed installation afterwards leaves the
// new copy in the library.
constexpr std::string_view kProgressLabel = "下载在线预设";
constexpr std::string_view kKeptInAppMessage = "已下载到墨岚 Kanvo 中，仅供 AI 剪辑使用。";
constexpr std::string_view kStageComponent = "online-preset";

// Below the prefix as written and once parsed: no user information, dot segments (encoded ones
// too) resolved, and plain http only to this machine.
bool is_official_address(std::string_view address, std::string_view prefix) {
  return engine_bridge::is_under_update_prefix(address, prefix) &&
         engine_bridge::is_permitted_download_address(address);
}

// Kinds are compared exactly, and an unknown one lands in the preset cache. Templates repeat the
// name, so a hot_template "A" unpacks to A/A and its stage, created in the parent, lies inside the
// template's own folder A.
fs::path unpack_folder_for(std::string_view kind, const std::string& name) {
  if (kind == "video_template") return video_template_library::video_template_data_dir() / name / name;
  if (kind == "hot_template") return video_template_library::hot_template_data_dir() / name / name;
  if (kind == "ai_preset") return shell::ai_preset_data_dir() / name;
  return preset_cache_dir() / name;
}

void report(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Names of the staged publishing's own folders, which hold presets only while they switch.
bool is_publishing_name(const std::string& name) {
  // Matches "_installing_x" and ".x.previous-1", but not "x.previous-1", which lacks the leading
  // dot.
  return name.starts_with("_installing_") || (name.starts_with('.') && name.find(".previous-") != std::string::npos);
}

}  // namespace

fs::path preset_cache_dir() { return shell::preset_cache_dir_in(app_data_dir()); }

Result<InstallResult> install_online_preset(const OnlinePresetRequest& request, const OnlinePresetServices& services,
                                            PageEventSink& pages) {
  auto guard = engine_bridge::resource_install_guard();
  if (!guard) return fail(std::move(guard.error()));

  const std::string prefix = services.download_origin + "/down/";
  const std::string address(trim_unicode(request.download_url));
  if (!is_official_address(address, prefix)) return fail(std::string(kOnlineOutsidePrefix));
  auto file_name = engine_bridge::file_name_from_download_url(address);
  if (!file_name) return fail(std::move(file_name.error()));
  if (!ascii_lower(*file_name).ends_with(".zip")) return fail("在线预设下载文件必须是 zip。");

  // The request goes to the resolved form that passed the check, and every redirect must too.
  const std::string resolved = platform::parse_web_address(address)->url;
  // Works on a copy because the services are shared and constant. The callback holds its own copy
  // of the prefix and applies the same check as the first address got.
  engine_bridge::DownloadSettings settings = services.download;
  settings.address_allowed = [prefix](std::string_view hop) { return is_official_address(hop, prefix); };
  settings.address_refused = std::string(kOnlineOutsidePrefix);
  std::optional<std::string_view> digest;
  if (request.sha256) digest = *request.sha256;
  auto package = engine_bridge::download_file_with_retry_and_sha256(
      pages, resolved, kProgressLabel, digest, app_data_dir() / "downloads" / "presets", settings);
  if (!package) return fail(std::move(package.error()));

  // A folder name that is not blank wins; otherwise "pack.zip" gives "pack". The value stays
  // uncleaned here, since the cache name below and the later installation each clean it for
  // themselves.
  std::optional<std::string> preferred;
  if (request.folder_name && !trim_unicode(*request.folder_name).empty()) {
    preferred = *request.folder_name;
  } else if (file_name->ends_with(".zip")) {
    preferred = file_name->substr(0, file_name->size() - 4);
  }
  auto name = clean_folder_name(preferred.value_or(*file_name), "在线预设缓存");
  if (!name) return fail(std::move(name.error()));
  const std::string kind(trim_unicode(request.install_kind.value_or("preset")));
  const fs::path unpack = unpack_folder_for(kind, *name);

  // The package is unpacked beside the earlier copy, which it replaces only once it holds a
  // preset: a broken download never costs the user the copy they had.
  for (const std::string& warning : engine_bridge::recover_interrupted_install(unpack, kStageComponent)) {
    report(warning);
  }
  auto stage = engine_bridge::create_install_stage(unpack.parent_path(), kStageComponent);
  if (!stage) return fail(std::move(stage.error()));
  auto archive = zip::File::open_read(*package);
  if (!archive) return fail_fmt("打开 zip 失败：{}", archive.error());
  if (auto extracted = zip::extract_zip_reader(std::move(*archive), stage->path(), false); !extracted) {
    return fail(std::move(extracted.error()));
  }
  // Lifting comes before the search: a package holding only Foo/preset_draft ends with
  // preset_draft directly in the stage, so the published folder is itself the preset rather than a
  // wrapper around it.
  if (auto flattened = flatten_single_root_dir(stage->path()); !flattened) return fail(std::move(flattened.error()));
  auto found = draft_reading::find_single_installable_dir(stage->path());
  if (!found) return fail(std::move(found.error()));
  // Taken before publishing, while both paths still share the stage as their base. A preset at the
  // stage root gives "." and maps to `unpack`; one in stage/sub gives "sub" and maps to
  // unpack/sub.
  const fs::path relative = found->lexically_relative(stage->path());
  auto published = engine_bridge::publish_staged_install(stage->path(), unpack);
  if (!published) return fail(std::move(published.error()));
  for (const std::string& warning : *published) report(warning);
  const fs::path preset_dir = relative.empty() || relative == "." ? unpack : unpack / relative;

  // The preset is already published, so a package that cannot be deleted is only reported and does
  // not fail the installation.
  if (auto removed = engine_bridge::remove_download_file(*package); !removed) report(removed.error());

  // An empty optional does not equal false, so only an explicit false stops here; an absent value
  // goes on to JianyingPro.
  if (request.sync_to_jianying == false) {
    InstallResult kept;
    kept.installed = true;
    kept.message = std::string(kKeptInAppMessage);
    kept.target_path = display_path(preset_dir);
    kept.cache_path = kept.target_path;
    return kept;
  }
  std::optional<std::string_view> folder_name;
  if (preferred) folder_name = *preferred;
  auto installed = install_preset_from_dir(preset_dir, request.custom_dir, folder_name, kBrandCategoryId,
                                           kBrandCategoryName);
  if (!installed) return fail(std::move(installed.error()));
  installed->cache_path = display_path(preset_dir);
  return installed;
}

Result<std::map<std::string, std::string>> scan_online_preset_cache() {
  std::map<std::string, std::string> presets;
  const fs::path cache = preset_cache_dir();
  if (!is_dir_following_links(cache)) return presets;
  std::error_code ec;
  fs::directory_iterator it(cache, ec);
  if (ec) return fail_fmt("读取 AI 预设主库失败：{}", ec.message());
  // When an increment fails, the iterator becomes the end iterator, so the loop stops and the
  // entries found so far are returned. Only failing to open the folder is an error.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = path_text(entry.filename());
    if (is_publishing_name(name) || !draft_reading::is_preset_folder(entry)) continue;
    presets.emplace(name, path_text(entry));
  }
  return presets;
}

}  // namespace kanvo::preset_library
