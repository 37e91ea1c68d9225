// Installation of a preset folder into JianyingPro; see preset_install.h. The preset is
// assembled in a staging folder inside the combination folder and renamed into place whole,
// so JianyingPro never lists a half-copied preset and a retry never registers one.
#include "preset_library/preset_install.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "engine_bridge/runtime_checks.h"
#include "engine_bridge/runtime_install.h"
#include "preset_library/preset_dir.h"
#include "preset_library/preset_install_steps.h"
#include "preset_library/preset_store.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;
using namespace install_steps;

namespace {

constexpr int kStagingAttempts = 100;

// Held from resolving the combination folder to the registration: two installations (the
// online one on a worker, another on the command lane) must not pick the same numbered
// resource name or target.
std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<std::uint64_t>& staging_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

struct HasherHook {
  std::mutex mutex;
  ResourceHasher hasher;
};

HasherHook& hasher_hook() {
  static HasherHook hook;
  return hook;
}

ResourceHasher current_hasher() {
  HasherHook& hook = hasher_hook();
  std::lock_guard lock(hook.mutex);
  return hook.hasher;
}

// Staging folders of runs that ended without cleaning up. Our own earlier ones are left-overs
// too: installations in this process run one at a time, under the mutex the caller holds.
void remove_stale_staging(const fs::path& combination) {
  std::error_code ec;
  for (fs::directory_iterator it(combination, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto owner = engine_bridge::owner_after(name, kInstallStagingPrefix);
    if (!owner || (*owner != ::getpid() && engine_bridge::process_alive(*owner))) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
  }
}

// A staging folder of this call; removed unless it was renamed into place.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const fs::path& path() const { return path_; }
  void published() { path_.clear(); }

 private:
  fs::path path_;
};

Result<fs::path> create_staging(const fs::path& combination) {
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    fs::path stage = combination / fmt::format("{}{}-{}", kInstallStagingPrefix, ::getpid(), staging_counter()++);
    if (::mkdir(stage.c_str(), 0777) == 0) return stage;
    if (errno != EEXIST) return fail_fmt("复制预设目录失败：{}", posix_io::errno_text(errno));
  }
  return fail_fmt("复制预设目录失败：{}", posix_io::errno_text(EEXIST));
}

struct Manifest {
  fs::path path;
  std::string text;
  std::string id;
  std::optional<std::string> name;
  std::string user_id;
};

Result<Manifest> read_manifest(const fs::path& source_dir, const std::string& folder_name) {
  auto path = draft_reading::find_manifest_path(source_dir, folder_name);
  if (!path) return fail(path.error());
  auto text = read_regular_file(*path);
  if (!text) return fail_fmt("读取预设 manifest 失败：{}", text.error());
  if (!is_valid_utf8(*text)) return fail_fmt("读取预设 manifest 失败：{}", kNotUtf8Text);
  auto value = parse_json(*text);
  if (!value) return fail_fmt("解析预设 manifest 失败：{}", value.error());
  const auto id = json_str(*value, "id");
  if (!id || trim_unicode(*id).empty()) return fail("预设 manifest 缺少 id。");
  Manifest manifest{std::move(*path), std::move(*text), std::string(*id), std::nullopt, {}};
  if (const auto name = json_str(*value, "name")) manifest.name = std::string(*name);
  if (const auto user = json_str(*value, "user_id")) manifest.user_id = std::string(*user);
  return manifest;
}

// The manifest under the folder's own name, where JianyingPro looks for it.
Status add_named_manifest(const fs::path& preset_dir, const std::string& folder_name, const Manifest& manifest) {
  const fs::path named = preset_dir / fmt::format("{}.json", folder_name);
  if (exists_following_links(named)) return ok();
  AtomicWriteOptions options;
  options.messages = AtomicWriteMessages::all("补写同名 manifest 失败：{}");
  return atomic_write_file(named, manifest.text, options);
}

// Assembles the preset in a staging folder and renames it to `target`.
Status install_new_folder(const fs::path& source_dir, const fs::path& combination, const fs::path& target,
                          const std::string& folder_name, const Manifest& manifest) {
  auto stage_path = create_staging(combination);
  if (!stage_path) return fail(stage_path.error());
  Staging stage(std::move(*stage_path));

  std::error_code ec;
  const fs::path real_source = fs::canonical(source_dir, ec);
  if (ec) return fail_fmt("复制预设目录失败：{}", ec.message());
  const fs::path real_stage = fs::canonical(stage.path(), ec);
  if (ec) return fail_fmt("复制预设目录失败：{}", ec.message());
  if (engine_bridge::path_has_prefix(real_stage, real_source)) {
    return fail_fmt("复制预设目录失败：剪映组合预设目录位于要安装的预设目录内：{}", display_path(combination));
  }

  if (auto copied = copy_preset_dir(source_dir, stage.path()); !copied) {
    return fail_fmt("复制预设目录失败：{}", copied.error());
  }
  auto renames = install_preset_resources(source_dir, combination, current_hasher());
  if (!renames) return fail(renames.error());
  if (!renames->empty()) {
    if (auto rewritten = rewrite_resource_refs_in_dir(stage.path(), *renames); !rewritten) return rewritten;
  }
  if (auto added = add_named_manifest(stage.path(), folder_name, manifest); !added) return added;
  if (auto error = engine_bridge::rename_directory(stage.path(), target)) {
    return fail_fmt("复制预设目录失败：{}", error->text);
  }
  stage.published();
  return ok();
}

}  // namespace

OrderedJson to_answer_json(const InstallResult& result) {
  OrderedJson json = OrderedJson::object();
  json["installed"] = result.installed;
  json["message"] = result.message;
  json["target_path"] = result.target_path;
  json["cache_path"] = result.cache_path ? OrderedJson(*result.cache_path) : OrderedJson(nullptr);
  json["backup_path"] = result.backup_path ? OrderedJson(*result.backup_path) : OrderedJson(nullptr);
  return json;
}

Result<InstallResult> install_preset_from_dir(const fs::path& source_dir, std::optional<std::string_view> custom_dir,
                                              std::optional<std::string_view> folder_name,
                                              std::string_view category_id, std::string_view category_name) {
  if (!draft_reading::is_preset_folder(source_dir)) return fail("预设目录结构不完整，缺少 preset_draft。");
  std::string raw_name;
  if (folder_name) {
    raw_name = *folder_name;
  } else if (auto last = path_final_name(source_dir)) {
    raw_name = std::move(*last);
  } else {
    return fail("预设目录名称无效。");
  }
  // A folder under the store file's name would stop every later registration.
  auto name = clean_entry_name(raw_name, "预设", {kStoreFileName});
  if (!name) return fail(name.error());
  auto manifest = read_manifest(source_dir, *name);
  if (!manifest) return fail(manifest.error());
  const std::string display_name = manifest->name.value_or(*name);

  std::lock_guard lock(install_mutex());
  const fs::path combination = resolve_preset_dir(custom_dir).dir;
  if (combination.empty() || !is_dir_following_links(combination)) {
    return fail("未检测到剪映组合预设目录，请先在设置中填写剪映预设目录。");
  }
  remove_stale_staging(combination);

  const fs::path target = combination / *name;
  const bool installed = !exists_following_links(target);
  if (installed) {
    if (auto done = install_new_folder(source_dir, combination, target, *name, *manifest); !done) {
      return fail(done.error());
    }
  } else if (auto added = add_named_manifest(target, *name, *manifest); !added) {
    return fail(added.error());
  }

  auto backup = write_official_store(combination / kStoreFileName, category_id, category_name, manifest->id,
                                     display_name, manifest->user_id);
  if (!backup) {
    // A folder placed by this call but never registered would read as installed next time.
    if (installed) {
      std::error_code ignored;
      fs::remove_all(target, ignored);
    }
    return fail(backup.error());
  }

  InstallResult result;
  result.installed = installed;
  result.message = std::string(installed ? kInstalledMessage : kAlreadyInstalledMessage);
  result.target_path = display_path(target);
  if (*backup) result.backup_path = display_path(**backup);
  return result;
}

void set_resource_hasher_for_testing(ResourceHasher hasher) {
  HasherHook& hook = hasher_hook();
  std::lock_guard lock(hook.mutex);
  hook.hasher = std::move(hasher);
}

}  // namespace kanvo::preset_library
