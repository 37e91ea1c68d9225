// The import queue: dropped or typed files and folders become 'pending' rows of
// source_materials for the outside analysis skill. Also the media-type table, the media walk
// and its sort order (shared with the classified-folder index), the file fingerprint and the
// folder of the analysis skill.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo {
struct AppHandle;
}

namespace kanvo::material_store {

// "video" or "image" by the extension after the last dot (ASCII case folded); nothing for any
// other extension, no extension or a name whose only dot leads. Never touches the file.
std::optional<std::string_view> sucai_media_type(const std::filesystem::path& path);

// "path:" and the SHA-256 of the display path with `\` turned into `/` and A-Z lower-cased.
// This is the stored identity that the analysis skill copies, so it keeps that form on every
// platform: on a case-sensitive volume, Clip.mp4 and clip.mp4 in one folder are one identity.
std::string sucai_fingerprint(const std::filesystem::path& path);

// The display path with A-Z lower-cased, compared byte by byte.
std::string sucai_sort_key(const std::filesystem::path& path);
// Ascending by sort key; equal keys (names differing only in ASCII case) by their exact bytes,
// so the order never depends on the file system's listing.
void sort_sucai_media_files(std::vector<std::filesystem::path>& files);

// Appends every medium below `folder`, depth first, entries in listing order. Links are
// ignored, hidden names are not; each folder (by identity) is walked once. Messages:
// "读取素材目录失败：{}，{}", "读取素材目录项失败：{}", "读取素材文件类型失败：{}，{}".
Status sucai_collect_media_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The fingerprints a library already knows, plus those an import adds while it plans: a standard
// hash set, looked up by view so a lookup copies nothing.
class SucaiFingerprintSet {
 public:
  bool contains(std::string_view fingerprint) const { return texts_.contains(fingerprint); }
  // Adds a copy; false when it was known already.
  bool insert(std::string_view fingerprint) {
    if (texts_.contains(fingerprint)) return false;
    texts_.emplace(fingerprint);
    return true;
  }
  std::size_t size() const { return texts_.size(); }

 private:
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, ViewHash, std::equal_to<>> texts_;
};

// Every non-empty fingerprint of the library's materials and source rows; the database error.
Result<SucaiFingerprintSet> sucai_existing_fingerprints(sqlite::Database& db, std::string_view library_id);

// kanvo-sucai-skill in the skills folder of the agent kit; nothing is checked.
std::filesystem::path sucai_skill_dir(const AppHandle* app = nullptr);

// The whole import on the caller's thread (a blocking worker): the result object with the
// status snapshot, or one message.
Result<Json> import_sucai_materials_blocking(std::string_view library_id, const std::vector<std::string>& source_paths);

// Test seams. `after_fingerprints` runs between reading the known fingerprints and the write
// transaction (another connection may write there; it may throw). `listing_failure` makes
// listing a folder fail with the returned errno.
struct SucaiImportTestHooks {
  std::function<void()> after_fingerprints;
  std::function<std::optional<int>(const std::filesystem::path&)> listing_failure;
};
void set_sucai_import_hooks_for_testing(SucaiImportTestHooks hooks);

}  // namespace kanvo::material_store
