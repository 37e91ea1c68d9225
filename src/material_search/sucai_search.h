// Material search: finds analysed materials of the material database by a free-text query,
// optionally ranked by the cosine similarity of the stored text vectors to a query vector,
// and returns one page; the command also lets the page preview the files it returned. And the
// reveal of one material's file in the desktop's file browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "bridge/app_handle.h"

namespace kanvo::material_search {

inline constexpr std::size_t kMaxSearchQueryChars = 500;
inline constexpr std::uint64_t kDefaultSearchLimit = 24;
inline constexpr std::uint64_t kMaxSearchLimit = 120;
inline constexpr std::uint64_t kMaxSearchOffset = 1'000'000;

// The arguments of one search; optional texts are absent or as the caller sent them.
struct SucaiSearchRequest {
  std::string query;
  std::optional<std::string> library_id;
  std::optional<std::string> media_type;
  std::optional<std::vector<double>> query_embedding;
  std::optional<std::string> embedding_provider;
  std::optional<std::string> embedding_model;
  std::uint64_t offset = 0;
  std::uint64_t limit = kDefaultSearchLimit;
};

// The query trimmed of Unicode white space and lower-cased (full mapping).
std::string normalise_search_query(std::string_view query);

// The distinct terms of a normalised query, in order: its maximal runs of alphanumeric
// characters (Alphabetic, Nd, Nl, No), each lower-cased, and for a run of three or more CJK
// ideographs (U+3400..U+9FFF) its two-character windows.
std::vector<std::string> search_terms(std::string_view normalised_query);

// Cosine similarity clamped to [-1, 1], with every sum taken in index order; nothing when the
// lengths differ or are 0, an element is not finite, or either vector is zero.
std::optional<double> cosine(std::span<const double> a, std::span<const double> b);

// A kept material's score: kw in keyword mode; in semantic mode 0.75 × similarity (0 without
// one) + 0.25 × min(0.5 × kw, 1).
double search_score(bool semantic, std::optional<double> similarity, double kw);

// The search proper, on an open connection: {materials, total, offset, limit, has_more, mode,
// message}. Messages: "搜索内容最多 500 字。", "素材类型只能选择图片或视频。",
// "读取素材智能索引失败：{}", the database's own text for a vector row, "搜索素材失败：{}",
// "读取搜索结果失败：{}".
Result<Json> search_with_connection(sqlite::Database& db, const SucaiSearchRequest& request);

// The command's work: opens the database, searches, closes it, then adds every returned file
// that exists to the window's asset scope (nothing to add without one). "允许素材预览失败：{}".
Result<Json> search_sucai_materials(const AppHandle& app, const SucaiSearchRequest& request);

// Shows one file selected in the desktop's file browser without waiting for it.
class MaterialRevealPort {
 public:
  virtual ~MaterialRevealPort() = default;
  // `file` is canonical and absolute. Fails, with the platform's text, only when the platform
  // knows at once that it cannot show the file at all.
  virtual Status reveal(const std::filesystem::path& file) = 0;
};

// The desktop's file browser (ShowItems on the session bus, else the file's folder opened).
std::shared_ptr<MaterialRevealPort> make_file_browser_reveal();

// Looks up the material's file and hands its canonical path to `port`. Messages: those of
// open_sucai_db, "读取素材位置失败：{}", "素材不存在，请刷新素材库。", "素材文件不存在或已移动。",
// "解析素材位置失败：{}", "定位素材文件失败：{}".
Status reveal_sucai_material(std::string_view material_id, MaterialRevealPort& port);

}  // namespace kanvo::material_search
