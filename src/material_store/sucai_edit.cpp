// Edits and resets run in one IMMEDIATE transaction each, so the lookup that decides and the
// writes that follow see the same rows, and a busy database is waited for.
#include "material_store/sucai_edit.h"

#include <set>

#include "base/paths.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_status.h"

namespace kanvo::material_store {

namespace {

using sqlite::Database;

// The cap counts keywords kept, so blanks and repeats in the input use up no place.
constexpr std::size_t kMaxKeywords = 20;


}  // namespace

std::string sucai_keywords_json(const std::vector<std::string>& keywords) {
  Json out = Json::array();
  // Holds views rather than copies, so the strings in `keywords` must stay unchanged while the
  // loop runs.
  std::set<std::string_view> seen;
  for (const auto& keyword : keywords) {
    if (out.size() == kMaxKeywords) break;
    const std::string_view trimmed = trim_unicode(keyword);
    // Blanks are dropped before they reach the set. Repeats are compared after trimming and with
    // case intact: " cat", "cat", "Cat" gives ["cat","Cat"].
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::string(trimmed));
  }
  return to_compact(out);
}

// All input is checked and the keyword JSON built before the database is opened, so a rejected
// edit never takes the write lock.
Result<Json> update_sucai_material(std::string_view material_id, std::string_view summary,
                                   const std::vector<std::string>& keywords, std::optional<double> quality_score) {
  const std::string id(trim_unicode(material_id));
  if (id.empty()) return fail("素材不能为空。");
  const std::string description(trim_unicode(summary));
  if (description.empty()) return fail("素材描述不能为空。");
  // The range test is negated so that NaN, which fails both comparisons, is refused too. Exactly 0
  // and 1 pass, and so does an absent score.
  if (quality_score && !(*quality_score >= 0.0 && *quality_score <= 1.0)) return fail("质量分必须在 0 到 1 之间。");
  const std::string keywords_json = sucai_keywords_json(keywords);

  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail_fmt("打开素材修改事务失败：{}", tx.error());
  auto lookup = db->prepare("SELECT id FROM materials WHERE id = ?1 LIMIT 1");
  if (!lookup) return fail_fmt("读取素材失败：{}", lookup.error());
  if (auto bound = lookup->bind(1, id); !bound) return fail_fmt("读取素材失败：{}", bound.error());
  auto found = lookup->step();
  if (!found) return fail_fmt("读取素材失败：{}", found.error());
  // An UPDATE that matches no row still succeeds in SQLite, so this lookup is what turns an
  // unknown id into an error.
  if (!*found) return fail("没有找到要修改的素材。");
  // The SELECT is still standing on its row; resetting it ends the read before the writes on the
  // same connection.
  lookup->reset();

  if (auto done = run_sucai_statement(*db, "DELETE FROM material_embeddings WHERE material_id = ?1", "清理旧素材向量失败：{}", id);
      !done) {
    return fail(done.error());
  }
  // The vector deleted above belonged to the old text, so the embedding goes back to 'pending' in
  // the same transaction. The analysis counts as 'completed' because the hand-written values now
  // stand as its result.
  if (auto done = run_sucai_statement(*db,
                      "UPDATE materials SET summary = ?2, keywords_json = ?3, quality_score = ?4, "
                      "analysis_status = 'completed', embedding_status = 'pending', updated_at = ?5 WHERE id = ?1",
                      "保存素材修改失败：{}", id, description, keywords_json, quality_score, unix_micros_i64(current_unix_time()));
      !done) {
    return fail(done.error());
  }
  if (auto committed = tx->commit(); !committed) return fail_fmt("提交素材修改失败：{}", committed.error());
  return with_status();
}

// Goes further than an edit: segments are dropped as well, and the matching source row is queued
// again.
Result<Json> reset_sucai_material_analysis(std::string_view material_id) {
  const std::string id(trim_unicode(material_id));
  if (id.empty()) return fail("素材不能为空。");
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  if (!tx) return fail_fmt("打开素材重新分析事务失败：{}", tx.error());

  auto select = db->prepare("SELECT library_id, file_name, fingerprint FROM materials WHERE id = ?1 LIMIT 1");
  if (!select) return fail_fmt("读取素材失败：{}", select.error());
  if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取素材失败：{}", bound.error());
  auto found = select->step();
  if (!found) return fail_fmt("读取素材失败：{}", found.error());
  if (!*found) return fail("没有找到要重新分析的素材。");
  // The columns are read before the reset, after which the statement has no current row.
  const std::string library_id = select->column_text(0);
  const std::string file_name = utf8_lossy(select->column_text(1));
  const std::string fingerprint = select->column_text(2);
  select->reset();

  if (auto done = run_sucai_statement(*db, "DELETE FROM material_embeddings WHERE material_id = ?1", "清理素材向量失败：{}", id); !done) {
    return fail(done.error());
  }
  if (auto done = run_sucai_statement(*db, "DELETE FROM material_segments WHERE material_id = ?1", "清理素材片段失败：{}", id); !done) {
    return fail(done.error());
  }
  // The summary becomes a placeholder, "待分析：clip.mp4" for clip.mp4, and '[]' is the same text an
  // empty keyword list produces.
  if (auto done = run_sucai_statement(*db,
                      "UPDATE materials SET summary = ?2, keywords_json = '[]', quality_score = NULL, "
                      "analysis_status = 'pending', embedding_status = 'pending', updated_at = ?3 WHERE id = ?1",
                      "重置素材分析失败：{}", id, fmt::format("待分析：{}", file_name), unix_micros_i64(current_unix_time()));
      !done) {
    return fail(done.error());
  }
  // Without this guard a blank fingerprint could match unrelated source rows that also have none.
  // Trimming serves the test only; the stored text is what gets bound.
  if (!trim_unicode(fingerprint).empty()) {
    // Fingerprints are unique only within a library, hence both conditions. Unlike a repeated
    // import, which leaves a 'completed' source alone, this forces it to 'pending'.
    if (auto done = run_sucai_statement(*db,
                        "UPDATE source_materials SET status = 'pending', error_message = '', updated_at = ?3 "
                        "WHERE library_id = ?1 AND fingerprint = ?2",
                        "重置原始素材来源失败：{}", library_id, fingerprint, unix_micros_i64(current_unix_time()));
        !done) {
      return fail(done.error());
    }
  }
  // Material, vectors, segments and source row change together here, and the status is taken only
  // afterwards.
  if (auto committed = tx->commit(); !committed) return fail_fmt("提交素材重新分析失败：{}", committed.error());
  return with_status();
}

}  // namespace kanvo::material_store
