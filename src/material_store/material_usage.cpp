// Usage records: one row per (task, slot), overwritten when a task generates again. Recording
// runs on the generator's thread and reports problems inside the generation result only.
#include "material_store/material_usage.h"

#include "base/hashing.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_store {

namespace {

using sqlite::ColumnType;
using sqlite::Database;

// Turns the material plan of a finished generation into usage rows, reports the outcome inside the
// generation result, and serves the history back as totals or deletes it. Recording starts in
// attach_material_usage_result, which calls record_usage; that finds the plan's items, has
// material_usage_selections reduce them to material and slot pairs, and passes these to
// record_selections for one transaction. The draft path, batch key, script fingerprint and time
// are worked out once per run and shared by its rows. Statistics and clearing use the same table
// through a connection of their own, and both take a blank library id as no filter.
std::string draft_path_of(const Json& result, const std::filesystem::path& draft_output_dir) {
  if (auto dir = nonblank_json_string(result, "draft_dir")) return std::move(*dir);
  if (auto name = nonblank_json_string(result, "draft_name")) return display_path(draft_output_dir / *name);
  return {};
}

// Accepts a plan either wrapped under generation_plan or bare. The result refers into the
// argument, so the plan has to outlive every use of the root.
const Json& plan_root(const Json& plan) {
  const Json* nested = json_obj(plan, "generation_plan");
  return nested != nullptr ? *nested : plan;
}

std::string batch_key_of(const Json& root) {
  // batch_id is consulted only when json_str yields nothing for batch_key; a batch_key it does
  // yield ends the search, even if trimming leaves it empty.
  auto key = json_str(root, "batch_key");
  if (!key) key = json_str(root, "batch_id");
  return key ? std::string(trim_unicode(*key)) : std::string();
}

// The script's identity: its stated fingerprint, else the hash of the first script member
// present (a present null ends the search with none).
std::string script_fingerprint_of(const Json& root) {
  if (auto stated = nonblank_json_string(root, "script_fingerprint")) return std::move(*stated);
  for (const std::string_view key : {"script_lines", "subtitles", "script", "segments"}) {
    const Json* value = json_get(root, key);
    if (value == nullptr) continue;
    return value->is_null() ? std::string() : sha256_hex(to_compact(*value));
  }
  return {};
}

std::optional<std::string> selected_material_id(const Json& item) {
  // The first key present decides alone, even when its value is unusable.
  for (const std::string_view key : {"selected_material_id", "source_material_id"}) {
    if (json_get(item, key) != nullptr) return nonblank_json_string(item, key);
  }
  return std::nullopt;
}

// Builds the slot half of the (task, slot) key, so the same plan must give the same text on a
// later run or its rows are not overwritten. With no slot_id, line_id "L3" and segment_index 2
// give "L3:2"; without a usable index, position 4 gives "L3:4", and without a line_id as well
// "line:4".
std::string slot_id_of(const Json& item, std::size_t position) {
  if (auto slot = nonblank_json_string(item, "slot_id")) return std::move(*slot);
  const std::string line = nonblank_json_string(item, "line_id").value_or("line");
  if (const Json* index = json_get(item, "segment_index")) {
    if (const auto value = json_value_i64(*index)) return fmt::format("{}:{}", line, *value);
  }
  return fmt::format("{}:{}", line, position);
}

// Writes every selection in one transaction; the count of rows changed, or the warning.
Result<std::int64_t> record_selections(Database& db, const std::vector<MaterialUsageSelection>& selections,
                                       std::string_view task_id, std::string_view batch_key,
                                       std::string_view script_fingerprint, std::string_view draft_path,
                                       std::int64_t used_at) {
  // IMMEDIATE: a busy database is waited for up to the busy timeout instead of failing at once.
  auto tx = sqlite::ImmediateTransaction::begin(db);
  if (!tx) return fail_fmt("打开素材使用记录事务失败：{}", tx.error());
  // The row is selected from materials, so library_id comes from the stored material and not from
  // the plan, and a material id that is not in the table inserts nothing and adds 0 to the count.
  // A conflict on (task_id, slot_id) rewrites the existing row, which counts as one change just
  // like an insert.
  auto upsert = db.prepare(
      "INSERT INTO material_usage_events (library_id, material_id, task_id, slot_id, batch_key, "
      "script_fingerprint, draft_path, used_at) "
      "SELECT library_id, id, ?2, ?3, ?4, ?5, ?6, ?7 FROM materials WHERE id = ?1 "
      "ON CONFLICT(task_id, slot_id) DO UPDATE SET library_id = excluded.library_id, "
      "material_id = excluded.material_id, batch_key = excluded.batch_key, "
      "script_fingerprint = excluded.script_fingerprint, draft_path = excluded.draft_path, "
      "used_at = excluded.used_at");
  if (!upsert) return fail_fmt("写入素材使用记录失败：{}", upsert.error());
  std::int64_t recorded = 0;
  for (const auto& selection : selections) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes before the binding in each round.
    upsert->reset();
    auto bound = upsert->bind_all(selection.material_id, task_id, selection.slot_id, batch_key, script_fingerprint,
                                  draft_path, used_at);
    if (!bound) return fail_fmt("写入素材使用记录失败：{}", bound.error());
    // Leaving here skips the commit, so rows already written for earlier selections are rolled
    // back with this one.
    if (auto done = upsert->run(); !done) return fail_fmt("写入素材使用记录失败：{}", done.error());
    // Holds the changes of the latest finished statement only, so it must be read before anything
    // else runs on the connection.
    recorded += db.changes();
  }
  if (auto committed = tx->commit(); !committed) return fail_fmt("提交素材使用记录失败：{}", committed.error());
  return recorded;
}

// The checks in their order: the database first, then the task id, then the plan.
Result<std::int64_t> record_usage(const Json& result, const Json& plan, std::string_view task_id,
                                  const std::filesystem::path& draft_output_dir) {
  const std::string draft_path = draft_path_of(result, draft_output_dir);
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  // One timestamp for the whole run: all rows of a generation share the same used_at.
  const std::int64_t used_at = unix_micros_i64(current_unix_time());
  const std::string_view task = trim_unicode(task_id);
  if (task.empty()) return fail("记录素材使用历史时缺少 task_id。");

  const Json& root = plan_root(plan);
  const Json* material_plan = json_obj(root, "material_plan");
  const Json* items = material_plan != nullptr ? json_arr(*material_plan, "items") : nullptr;
  // A plan without material items is a success with 0 rows, not a warning. The database has been
  // opened and the task id checked by then, so those problems are still reported for such a plan.
  if (items == nullptr) return 0;
  const auto selections = material_usage_selections(*items);
  if (selections.empty()) return 0;
  // The batch key and fingerprint are temporaries that live until the call returns, which is long
  // enough for the views that record_selections takes.
  return record_selections(*db, selections, task, batch_key_of(root), script_fingerprint_of(root), draft_path,
                           used_at);
}

// Folds absent, empty and blank ids into one "no filter" value, so the statistics and the clearing
// agree on when every library is meant.
std::optional<std::string> trimmed_library_id(const std::optional<std::string>& library_id) {
  if (!library_id) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*library_id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Json id_or_null(const std::optional<std::string>& id) { return id ? Json(*id) : Json(); }

}  // namespace

std::vector<MaterialUsageSelection> material_usage_selections(const Json& items) {
  std::vector<MaterialUsageSelection> out;
  if (!items.is_array()) return out;
  // The position counts skipped items too, so a fallback slot id names the place in the original
  // list: if item 0 is passed over, item 1 without any ids still becomes "line:1".
  for (std::size_t position = 0; position < items.size(); ++position) {
    const Json& item = items[position];
    if (!item.is_object()) continue;
    // Only a source that is a string other than sucai_library excludes the item; one with no
    // source, or a source of another type, goes on to the id check.
    if (const Json* source = json_get(item, "source"); source != nullptr && source->is_string()) {
      if (source->get_ref<const std::string&>() != "sucai_library") continue;
    }
    auto material_id = selected_material_id(item);
    if (!material_id) continue;
    out.push_back({std::move(*material_id), slot_id_of(item, position)});
  }
  return out;
}

void attach_material_usage_result(Json& result, const Json& plan, std::string_view task_id,
                                  const std::filesystem::path& draft_output_dir) {
  // Recording comes before the type check, so rows are written even when the result is no object
  // and cannot carry the outcome.
  auto recorded = record_usage(result, plan, task_id, draft_output_dir);
  if (!result.is_object()) return;
  if (recorded) {
    // The opposite key is erased in both branches, so a result that already held one from an
    // earlier run does not end up with both.
    result.erase("material_usage_warning");
    result["material_usage_recorded"] = *recorded;
  } else {
    result.erase("material_usage_recorded");
    result["material_usage_warning"] = recorded.error();
  }
}

Result<Json> get_sucai_usage_stats(const std::optional<std::string>& library_id) {
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  const auto id = trimmed_library_id(library_id);
  // Only fixed text is formatted into the SQL, while the id itself is bound below. Each event is
  // one task and slot, so a material used in two slots of one draft counts twice. The inner join
  // leaves out events without a materials row.
  const std::string sql = fmt::format(
      "SELECT e.material_id, e.library_id, m.file_name, m.path, COUNT(*) AS usage_count, "
      "MAX(e.used_at) AS last_used_at FROM material_usage_events e JOIN materials m ON m.id = e.material_id "
      "{}GROUP BY e.material_id, e.library_id, m.file_name, m.path "
      "ORDER BY usage_count DESC, last_used_at DESC",
      id ? "WHERE e.library_id = ?1 " : "");
  auto select = db->prepare(sql);
  if (!select) return fail_fmt("读取素材使用统计失败：{}", select.error());
  if (id) {
    if (auto bound = select->bind(1, *id); !bound) return fail_fmt("读取素材使用统计失败：{}", bound.error());
  }
  Json items = Json::array();
  std::int64_t total = 0;
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("读取素材使用统计失败：{}", row.error());
    if (!*row) break;
    for (int column = 0; column < 4; ++column) {
      // SQLite columns can hold values of other types than declared, and reading such a cell would
      // convert it silently, so a mismatch fails the whole query and names the zero-based column.
      if (select->column_type(column) != ColumnType::Text) {
        return fail_fmt("读取素材使用统计失败：Invalid column type at index: {}", column);
      }
    }
    for (int column = 4; column < 6; ++column) {
      if (select->column_type(column) != ColumnType::Integer) {
        return fail_fmt("读取素材使用统计失败：Invalid column type at index: {}", column);
      }
    }
    const std::int64_t count = select->column_int64(4);
    total += count;
    items.push_back(Json{{"material_id", utf8_lossy(select->column_text(0))},
                         {"library_id", utf8_lossy(select->column_text(1))},
                         {"file_name", utf8_lossy(select->column_text(2))},
                         {"path", utf8_lossy(select->column_text(3))},
                         {"usage_count", count},
                         {"last_used_at", select->column_int64(5)}});
  }
  Json out = Json::object();
  out["library_id"] = id_or_null(id);
  // Must stay ahead of the next line, which moves the list away. With two rows used 3 and 2 times
  // this is 2, while total_usage_count is 5.
  out["used_material_count"] = items.size();
  out["items"] = std::move(items);
  out["total_usage_count"] = total;
  return out;
}

Result<Json> clear_sucai_usage_history(const std::optional<std::string>& library_id) {
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  const auto id = trimmed_library_id(library_id);
  // The placeholder exists only in the filtered text, so the binding below depends on the same
  // condition; binding to the other statement would be an error.
  auto remove = db->prepare(id ? "DELETE FROM material_usage_events WHERE library_id = ?1"
                               : "DELETE FROM material_usage_events");
  if (!remove) return fail_fmt("清空素材使用记录失败：{}", remove.error());
  if (id) {
    if (auto bound = remove->bind(1, *id); !bound) return fail_fmt("清空素材使用记录失败：{}", bound.error());
  }
  if (auto done = remove->run(); !done) return fail_fmt("清空素材使用记录失败：{}", done.error());
  Json out = Json::object();
  out["ok"] = true;
  out["library_id"] = id_or_null(id);
  out["deleted_count"] = db->changes();
  return out;
}

}  // namespace kanvo::material_store
