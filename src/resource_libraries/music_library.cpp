/*
 * Imports, lists and deletes the user's background music and answers with the whole library as
 * JSON. Files are told apart by the SHA-256 of their content: importing copies unknown content
 * under a free, readable name in the managed folder and adds an index item. Package commands hand
 * kMusic to the shared templates, which call back into the functions it points to. Commands change
 * the disk before they write the index, and an error they report returns before that write.
 */
#include "resource_libraries/music_library.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/hashing.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "resource_libraries/bgm_library.h"
#include "resource_libraries/library_files.h"
#include "resource_libraries/package_library.h"

namespace kanvo::resource_libraries {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultFileName = "背景音乐.mp3";
constexpr std::string_view kDefaultStem = "背景音乐";
constexpr std::string_view kDefaultExtension = "mp3";

std::mutex& fault_mutex() {
  static std::mutex mutex;
  return mutex;
}

BgmFileFault& fault_hook() {
  static BgmFileFault hook;
  return hook;
}

// Without a hook the answer is an empty error code, which callers read as success. The lock stays
// held while the hook runs, so a hook must not call set_bgm_file_fault_for_testing: its thread
// already holds that mutex.
std::error_code injected(BgmFileStep step, const fs::path& path) {
  std::lock_guard lock(fault_mutex());
  return fault_hook() ? fault_hook()(step, path) : std::error_code();
}

// The extension without its dot, or nothing.
std::optional<std::string> extension_text(const fs::path& name) {
  std::string ext = name.extension().native();
  // extension() keeps the dot: "song.mp3" gives ".mp3", "song." gives "." and "song" gives
  // nothing, so a length of one or less means there is no extension.
  if (ext.size() <= 1) return std::nullopt;
  return ext.substr(1);
}

std::optional<std::string> stem_text(const fs::path& name) {
  std::string stem = name.stem().native();
  if (stem.empty()) return std::nullopt;
  return stem;
}

bool is_music_extension(const fs::path& path) {
  const auto ext = extension_text(path);
  if (!ext) return false;
  const std::string lower = ascii_lower(*ext);
  return lower == "mp3" || lower == "wav" || lower == "m4a" || lower == "aac";
}

// The file's name as text when it is valid UTF-8.
std::optional<std::string> file_name_text(const fs::path& path) {
  const auto last = last_path_component(path);
  if (!last || !is_valid_utf8(last->native())) return std::nullopt;
  return last->native();
}

// The content's SHA-256, read in 64 KiB blocks.
Result<std::string> hash_music_file(const fs::path& path) {
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int error = fd.valid() ? 0 : errno;
  if (const auto fault = injected(BgmFileStep::Open, path)) error = fault.value();
  if (error != 0) {
    return fail_fmt("读取 BGM 文件失败：{}，{}", display_path(path), posix_io::errno_text(error));
  }
  Sha256 hash;
  error = sha256_fd(fd.get(), hash);
  if (const auto fault = injected(BgmFileStep::Read, path)) error = fault.value();
  if (error != 0) return fail_fmt("计算 BGM 哈希失败：{}", posix_io::errno_text(error));
  return hash.finish_hex();
}

// True when the file lies below the folder, both resolved.
bool lies_inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path real_file = fs::canonical(file, ec);
  if (ec) return false;
  const fs::path real_folder = fs::canonical(folder, ec);
  return !ec && path_strictly_inside(real_file, real_folder);
}

void rename_legacy_file(BgmLibraryItem& item, const fs::path& files) {
  const fs::path current(item.file_path);
  // A legacy name begins with the content hash. The empty test is needed because every string
  // starts with an empty hash, and any item would then be renamed.
  if (item.sha256.empty() || !item.file_name.starts_with(item.sha256)) return;
  // The stored path must name a present file that really lies in the managed folder; without this
  // an entry pointing elsewhere would have that file moved in.
  if (!is_file_following_links(current) || !lies_inside(current, files)) return;
  // The stem comes from the item's title, the extension from the file on disk: the title
  // "Dawn.wav" on a copy ending in ".mp3" becomes "Dawn.mp3".
  const std::string wished = fmt::format("{}.{}", stem_text(fs::path(item.name)).value_or(std::string(kDefaultStem)),
                                         extension_text(current).value_or(std::string(kDefaultExtension)));
  const fs::path destination = unique_managed_path(wished);
  std::error_code ec = injected(BgmFileStep::Rename, current);
  if (!ec) fs::rename(current, destination, ec);
  if (ec) return;  // the item keeps its old name; the next listing tries again
  // The fields change together, and only after the rename worked. The title follows the new file
  // name, so it may gain a number, as in "Dawn (2).mp3".
  item.file_name = file_name_text(destination).value_or(std::string(kDefaultFileName));
  item.name = item.file_name;
  item.file_path = display_path(destination);
}

bool removable(const JianyingBgmPackage& package) { return package.source_type != kBuiltinSourceType; }

// User packages are registered in place: removing one drops its entry and leaves its folder.
const resource_libraries::PackageLibrary<BgmLibraryIndex, JianyingBgmPackage> kMusic{
    .index = &bgm_index_description,
    .packages = &BgmLibraryIndex::resource_packages,
    .packages_dir = &bgm_packages_dir,
    .response = &bgm_response,
    .builtin_group = "bgm-presets",
    .builtin_folder = kBgmBuiltinFolderName,
    .builtin_name = kBgmBuiltinDisplayName,
    .builtin_source_type = kBuiltinSourceType,
    .builtin_install_message = "安装内置 BGM 预设失败：{}",
    .copy_dir = &copy_bgm_dir,
    .analyze = &analyze_bgm_preset,
    .put_package = &upsert_package,
    .unknown_package = "BGM 音乐组不存在，请刷新后重试。",
    .removable = &removable,
};

// Legacy file names become readable ones; items whose file is gone leave the index.
void tidy_items(BgmLibraryIndex& index) {
  const fs::path files = bgm_files_dir();
  for (auto& item : index.items) rename_legacy_file(item, files);
  std::erase_if(index.items, [](const BgmLibraryItem& item) { return !is_file_following_links(fs::path(item.file_path)); });
}

}  // namespace

// Only the last component of the wished name counts: "a/b/song.mp3" becomes "song.mp3". Text that
// is no path, or a blank name, falls back to the default. Nothing reserves the result, so callers
// use it at once.
fs::path unique_managed_path(std::string_view name) {
  std::string chosen(kDefaultFileName);
  if (auto wished = path_from_text(name)) {
    if (const auto last = last_path_component(*wished); last && !trim_unicode(last->native()).empty()) {
      chosen = last->native();
    }
  }
  const fs::path chosen_path(chosen);
  const std::string stem = stem_text(chosen_path).value_or(std::string(kDefaultStem));
  const std::string extension = extension_text(chosen_path).value_or(std::string(kDefaultExtension));
  const fs::path files = bgm_files_dir();
  // A dangling link counts as taken: a copy must never be written through it.
  const auto taken = [](const fs::path& candidate) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(candidate, ec));
  };
  fs::path candidate = files / chosen_path;
  // Numbering starts at 2, the unnumbered file being the first: with "song.mp3" and "song (2).mp3"
  // taken the result is "song (3).mp3".
  for (std::uint64_t counter = 2; taken(candidate); ++counter) {
    candidate = files / fmt::format("{} ({}).{}", stem, counter, extension);
  }
  return candidate;
}

// Entries that are no path, no file or no accepted music type are skipped silently. A file that
// can't be hashed or copied ends the call before the index is written.
Result<Json> import_user_bgm_files(const std::vector<std::string>& paths) {
  if (auto made = ensure_bgm_dirs(); !made) return fail(std::move(made.error()));
  BgmLibraryIndex index = read_bgm_index();
  // Holds the hashes already in the library and, as the loop runs, those this call adds, so the
  // same content under two names in one request is copied once.
  std::unordered_set<std::string> known;
  for (const auto& item : index.items) known.insert(item.sha256);
  for (const std::string& entry : paths) {
    const auto source = path_from_text(trim_unicode(entry));
    if (!source || !is_file_following_links(*source) || !is_music_extension(*source)) continue;
    auto sha = hash_music_file(*source);
    if (!sha) return fail(std::move(sha.error()));
    if (known.contains(*sha)) continue;
    const std::string source_name = file_name_text(*source).value_or(std::string(kDefaultFileName));
    const fs::path destination = unique_managed_path(source_name);
    std::error_code ec = injected(BgmFileStep::Copy, *source);
    // copy_options::none makes an existing destination an error, so a file that appeared since the
    // name was chosen is not overwritten.
    if (!ec) fs::copy_file(*source, destination, fs::copy_options::none, ec);
    if (ec) {
      return fail_fmt("复制 BGM 文件失败：{} -> {}，{}", display_path(*source), display_path(destination), ec.message());
    }
    std::error_code size_ec;
    const auto size = fs::file_size(destination, size_ec);
    BgmLibraryItem item;
    // The id depends only on the content: the prefix plus the first 24 of the hash's 64 hex
    // digits.
    item.bgm_id = "bgm_" + sha->substr(0, 24);
    item.name = source_name;
    item.file_name = file_name_text(destination).value_or(source_name);
    item.file_path = display_path(destination);
    item.size_bytes = size_ec ? 0 : size;
    item.sha256 = *sha;
    item.enabled = true;
    item.imported_at = resource_libraries::now_seconds();
    known.insert(item.sha256);
    index.items.push_back(std::move(item));
  }
  return resource_libraries::write_and_answer(kMusic, index);
}

// The built-in package is installed before tidy_items runs; when that installation fails, the
// listing fails and the stored items stay untouched.
Result<Json> list_user_bgm_library(const AppHandle& app, const fs::path& development_dir) {
  return resource_libraries::list_library(kMusic, app, development_dir, &tidy_items);
}

Result<Json> delete_user_bgm(std::string_view bgm_id) {
  if (auto made = ensure_bgm_dirs(); !made) return fail(std::move(made.error()));
  BgmLibraryIndex index = read_bgm_index();
  const auto found = std::find_if(index.items.begin(), index.items.end(),
                                  [&](const BgmLibraryItem& item) { return item.bgm_id == bgm_id; });
  if (found != index.items.end()) {
    // Only the copy in "files" is ever removed, whatever the stored path says.
    if (const auto last = last_path_component(fs::path(found->file_name))) {
      const fs::path copy = bgm_files_dir() / *last;
      // A copy already gone is no error, and its entry still leaves. A failed removal returns
      // before the erase, so the entry remains and the deletion can be tried again.
      if (is_file_following_links(copy)) {
        std::error_code ec = injected(BgmFileStep::Delete, copy);
        if (!ec) fs::remove(copy, ec);
        if (ec) return fail_fmt("删除 BGM 文件失败：{}", ec.message());
      }
    }
    index.items.erase(found);
  }
  return resource_libraries::write_and_answer(kMusic, index);
}

Result<Json> set_bgm_resource_package_enabled(std::string_view package_id, bool enabled) {
  return resource_libraries::set_package_enabled(kMusic, package_id, enabled);
}

Result<Json> delete_bgm_resource_package(std::string_view package_id) {
  return resource_libraries::delete_package(kMusic, package_id);
}

// The folder is analysed where it stands and nothing is copied. Analysis comes before the index is
// read, so an unusable preset leaves the index untouched.
Result<Json> import_bgm_resource_preset(std::string_view preset_dir) {
  if (auto made = ensure_bgm_dirs(); !made) return fail(std::move(made.error()));
  const auto folder = path_from_text(trim_unicode(preset_dir));
  if (!folder) return fail(std::string(resource_libraries::kNotAPresetText));
  const std::string name = resource_libraries::folder_name_text(*folder).value_or("BGM 资源预设");
  auto package = analyze_bgm_preset(*folder, user_source_type(), name);
  if (!package) return fail(std::move(package.error()));
  BgmLibraryIndex index = read_bgm_index();
  upsert_package(index, std::move(*package));
  return resource_libraries::write_and_answer(kMusic, index);
}

void set_bgm_file_fault_for_testing(BgmFileFault fault) {
  std::lock_guard lock(fault_mutex());
  fault_hook() = std::move(fault);
}

}  // namespace kanvo::resource_libraries
