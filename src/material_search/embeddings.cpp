// Vectors are listed and stored per whole material. A vector is only ever stored beside the
// text it was computed from: the save recomputes the material's text and skips an item whose
// text changed since it was listed, so the search never takes a stale vector as current.
#include "material_search/embeddings.h"

#include <algorithm>
#include <cmath>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_search {

namespace {

using sqlite::Database;
using sqlite::Statement;

std::int64_t effective_limit(std::optional<std::int64_t> limit) {
  if (!limit) return kDefaultEmbeddingListLimit;
  return std::clamp<std::int64_t>(*limit, 1, kMaxEmbeddingListLimit);
}

// The hash of the material's latest whole-material vector, whatever its provider and model.
Result<std::optional<std::string>> latest_vector_hash(Statement& lookup, std::string_view material_id) {
  lookup.reset();
  if (auto bound = lookup.bind(1, material_id); !bound) return fail(bound.error());
  auto row = lookup.step();
  if (!row) return fail(row.error());
  if (!*row || lookup.column_is_null(0)) return std::optional<std::string>();
  return std::optional<std::string>(lookup.column_text(0));
}

}  // namespace

std::string material_embedding_source_text(std::string_view summary, std::string_view keywords_json) {
  std::string joined;
  if (auto keywords = parse_json(keywords_json); keywords && keywords->is_array()) {
    const bool all_texts =
        std::all_of(keywords->begin(), keywords->end(), [](const Json& k) { return k.is_string(); });
    for (const Json& keyword : all_texts ? *keywords : Json::array()) {
      const std::string& text = keyword.get_ref<const std::string&>();
      if (trim_unicode(text).empty()) continue;
      if (!joined.empty()) joined += "、";
      joined += text;
    }
  }
  const std::string_view trimmed = trim_unicode(summary);
  if (joined.empty()) return std::string(trimmed);
  return fmt::format("{}。关键词：{}", trimmed, joined);
}

Result<Json> list_sucai_embedding_items(const std::optional<std::string>& library_id,
                                        const std::optional<std::string>& collection_id,
                                        std::optional<std::int64_t> limit) {
  const std::int64_t wanted = effective_limit(limit);
  auto db = material_store::open_sucai_db();
  if (!db) return fail(db.error());

  // One read transaction: every row comes from one snapshot while the list walks on past the
  // first window, so a save elsewhere cannot make a row appear twice or not at all.
  if (auto begun = db->exec("BEGIN"); !begun) return fail_fmt("读取待向量化素材失败：{}", begun.error());
  // Rows in the order of consecutive keyset windows (updated_at descending, then id), read from
  // one sorted statement so that going on past the first window rescans nothing.
  auto candidates = db->prepare(
      "SELECT id, summary, keywords_json, embedding_status FROM materials "
      "WHERE analysis_status = 'completed' AND TRIM(summary) != '' "
      "AND (?1 = '' OR library_id = ?1) AND (?2 = '' OR collection_id = ?2) "
      "ORDER BY updated_at DESC, id ASC");
  if (!candidates) return fail_fmt("读取待向量化素材失败：{}", candidates.error());
  auto lookup = db->prepare(
      "SELECT source_hash FROM material_embeddings WHERE material_id = ?1 AND segment_id IS NULL "
      "ORDER BY updated_at DESC LIMIT 1");
  if (!lookup) return fail_fmt("读取待向量化素材失败：{}", lookup.error());
  if (auto bound = candidates->bind_all(library_id.value_or(""), collection_id.value_or("")); !bound) {
    return fail_fmt("读取待向量化素材失败：{}", bound.error());
  }

  Json items = Json::array();
  while (static_cast<std::int64_t>(items.size()) < wanted) {
    auto row = candidates->step();
    if (!row) return fail_fmt("读取待向量化素材失败：{}", row.error());
    if (!*row) break;
    std::string id = candidates->column_text(0);
    std::string text = material_embedding_source_text(candidates->column_text(1), candidates->column_text(2));
    std::string hash = sha256_hex(text);
    if (candidates->column_text(3) == "completed") {
      auto latest = latest_vector_hash(*lookup, id);
      if (!latest) return fail_fmt("读取待向量化素材失败：{}", latest.error());
      if (*latest == hash) continue;
    }
    items.push_back(Json{{"id", utf8_lossy(id)}, {"source_hash", std::move(hash)}, {"text", utf8_lossy(text)}});
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> save_sucai_embeddings(std::string_view provider, std::string_view model,
                                   const std::vector<SucaiEmbeddingSaveItem>& items) {
  const std::string provider_name(trim_unicode(provider));
  const std::string model_name(trim_unicode(model));
  if (provider_name.empty() || model_name.empty()) return fail("向量 provider 和 model 不能为空。");

  auto db = material_store::open_sucai_db();
  if (!db) return fail(db.error());
  // IMMEDIATE: the save reads before it writes, and a deferred transaction that has read gets
  // a busy answer at once instead of waiting for another writer.
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail_fmt("保存向量失败：{}", tx.error());
  const std::int64_t now = unix_micros_i64(current_unix_time());

  auto read_text = db->prepare("SELECT summary, keywords_json FROM materials WHERE id = ?");
  if (!read_text) return fail_fmt("读取素材分析文本失败：{}", read_text.error());
  auto upsert = db->prepare(
      "INSERT INTO material_embeddings (id, material_id, segment_id, provider, model, source_text, source_hash, "
      "embedding_json, dimension, created_at, updated_at) VALUES (?1, ?2, NULL, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
      "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model, "
      "source_text = excluded.source_text, source_hash = excluded.source_hash, "
      "embedding_json = excluded.embedding_json, dimension = excluded.dimension, updated_at = excluded.updated_at");
  if (!upsert) return fail_fmt("写入素材向量失败：{}", upsert.error());
  auto mark = db->prepare("UPDATE materials SET embedding_status = 'completed', updated_at = ? WHERE id = ?");
  if (!mark) return fail_fmt("更新素材向量状态失败：{}", mark.error());

  material_store::SucaiIdAllocator ids(material_store::SucaiIdFamily::Embedding);
  std::int64_t saved = 0;
  for (const auto& item : items) {
    if (trim_unicode(item.id).empty() || item.embedding.empty()) continue;
    read_text->reset();
    if (auto bound = read_text->bind(1, item.id); !bound) return fail_fmt("读取素材分析文本失败：{}", bound.error());
    auto row = read_text->step();
    if (!row) return fail_fmt("读取素材分析文本失败：{}", row.error());
    if (!*row) continue;
    const std::string text = material_embedding_source_text(read_text->column_text(0), read_text->column_text(1));
    // Edited since it was listed: this vector belongs to the old text. The next list offers
    // the material again.
    if (sha256_hex(text) != item.source_hash) continue;
    if (!std::all_of(item.embedding.begin(), item.embedding.end(), [](double v) { return std::isfinite(v); })) {
      return fail("序列化向量失败：vector holds a value that is not a finite number");
    }
    const std::string vector_json = to_compact(Json(item.embedding));

    auto id = ids.existing_or_next(
        *db, "SELECT id FROM material_embeddings WHERE material_id = ?1 AND segment_id IS NULL AND source_hash = ?2 LIMIT 1",
        {item.id, item.source_hash});
    if (!id) return fail(id.error());
    upsert->reset();
    auto bound = upsert->bind_all(*id, item.id, provider_name, model_name, text, item.source_hash, vector_json,
                                  static_cast<std::int64_t>(item.embedding.size()), now);
    if (!bound) return fail_fmt("写入素材向量失败：{}", bound.error());
    if (auto done = upsert->run(); !done) return fail_fmt("写入素材向量失败：{}", done.error());
    mark->reset();
    if (auto marked = mark->bind_all(now, item.id); !marked) return fail_fmt("更新素材向量状态失败：{}", marked.error());
    if (auto done = mark->run(); !done) return fail_fmt("更新素材向量状态失败：{}", done.error());
    ++saved;
  }
  if (auto committed = tx->commit(); !committed) return fail_fmt("保存向量失败：{}", committed.error());
  Json out = Json::object();
  out["db_path"] = display_path(material_store::sucai_db_path());
  out["saved"] = saved;
  return out;
}

}  // namespace kanvo::material_search
