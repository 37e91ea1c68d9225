#include "workbench_edit/line_edits.h"

#include <cmath>
#include <set>
#include <vector>

#include "base/text.h"
#include "workbench_edit/review_lines.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::editing_workbench {

namespace {

constexpr std::size_t kMaxPlannedMaterials = 4;

std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
  const Json* value = json_get(object, key);
  return value != nullptr ? json_integer(*value) : std::nullopt;
}

// `key`, else `fallback` when `key` is absent.
const Json* member_or(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* value = json_get(object, key);
  return value != nullptr ? value : json_get(object, fallback);
}

bool holds_word(const Json& line, std::int64_t idx) {
  const Json* words = json_arr(line, "words");
  if (words == nullptr) return false;
  for (const Json& word : *words) {
    if (integer_member(word, "idx") == idx) return true;
  }
  return false;
}

Json float_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string word_text(const Json& word, const Json& overrides) {
  const auto idx = integer_member(word, "idx");
  const std::string key = idx ? std::to_string(*idx) : std::string();
  if (const auto replaced = json_str(overrides, key)) return std::string(*replaced);
  if (const Json* text = member_or(word, "text", "word"); text != nullptr && text->is_string()) {
    return text->get<std::string>();
  }
  return {};
}

Status check_intent(const Json& operation) {
  const auto intent = json_str(operation, "material_edit_intent");
  if (!intent || (*intent != "single_material_duration" && *intent != "multi_material_layout")) {
    return fail("字幕结构调整必须说明素材匹配用途");
  }
  const Json* planned = json_arr(operation, "planned_material_segments");
  bool planned_ok = planned != nullptr && !planned->empty() && planned->size() <= kMaxPlannedMaterials;
  if (planned_ok) {
    for (const Json& item : *planned) {
      if (!item.is_string() || trim_unicode(item.get_ref<const std::string&>()).empty()) planned_ok = false;
    }
  }
  if (!planned_ok) return fail("字幕结构调整必须提供 1 到 4 个计划素材对象");
  if (*intent == "single_material_duration" && planned->size() != 1) return fail("单素材时长调整只能规划一个素材对象");
  if (*intent == "multi_material_layout" && planned->size() < 2) return fail("多素材版式调整至少需要两个素材对象");
  return ok();
}

// Both return the position of the first line they changed.
Result<std::size_t> split_line(Json& lines, const Json& operation, const Json& overrides) {
  const auto word_idx = integer_member(operation, "word_idx");
  if (!word_idx) return fail("拆分操作缺少 word_idx");
  const auto position = operation_line_index(lines, operation);
  if (!position) return fail_fmt("找不到包含字级索引 {} 的字幕行", *word_idx);
  const Json& line = lines[*position];
  const Json* words = json_arr(line, "words");
  if (words == nullptr) return fail("目标字幕行缺少 words");
  std::optional<std::size_t> cut;
  for (std::size_t k = 0; k < words->size(); ++k) {
    if (integer_member((*words)[k], "idx") == *word_idx) {
      cut = k;
      break;
    }
  }
  if (!cut) return fail_fmt("目标字幕行中不存在字级索引 {}", *word_idx);
  if (*cut == 0) return fail("拆分点必须位于字幕行内部");

  const std::string right_id = unique_split_line_id(lines, *position, *word_idx);
  Json left = line;
  Json right = line;
  const auto split_at = words->begin() + static_cast<std::ptrdiff_t>(*cut);
  left["words"] = Json(std::vector<Json>(words->begin(), split_at));
  right["words"] = Json(std::vector<Json>(split_at, words->end()));
  right["line_id"] = right_id;
  if (auto synced = sync_review_line_from_words(left, overrides); !synced) return fail(std::move(synced.error()));
  if (auto synced = sync_review_line_from_words(right, overrides); !synced) return fail(std::move(synced.error()));
  lines[*position] = std::move(left);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*position) + 1, std::move(right));
  return *position;
}

Result<std::size_t> merge_line(Json& lines, const Json& operation, const Json& overrides) {
  const auto position = operation_line_index(lines, operation);
  if (!position) return fail("找不到要合并的字幕行");
  if (*position == 0) return fail("第一行不能与上一行合并");
  const Json& line = lines[*position];
  if (const auto guard = integer_member(operation, "right_word_idx")) {
    const Json* words = json_arr(line, "words");
    if (words == nullptr || words->empty() || integer_member(words->front(), "idx") != *guard) {
      return fail_fmt("字级索引 {} 不是后一行的第一个字，合并操作可能已经执行过", *guard);
    }
  }
  const Json& previous = lines[*position - 1];
  const Json* previous_words = json_arr(previous, "words");
  if (previous_words == nullptr) return fail("上一字幕行缺少 words");
  const Json* words = json_arr(line, "words");
  if (words == nullptr) return fail("当前字幕行缺少 words");
  if (previous_words->empty() || words->empty()) return fail("没有字级时间戳的字幕行不能自动合并");

  Json merged = previous;
  Json& merged_words = merged["words"];
  for (const Json& word : *words) merged_words.push_back(word);
  if (auto synced = sync_review_line_from_words(merged, overrides); !synced) return fail(std::move(synced.error()));
  lines[*position - 1] = std::move(merged);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*position));
  return *position - 1;
}

// Every line synced from its words, a unique trimmed id and its 1-based `index`.
Status renumber(Json& lines, const Json& overrides) {
  std::set<std::string> given;
  std::size_t n = 0;
  for (Json& line : lines) {
    ++n;
    if (auto synced = sync_review_line_from_words(line, overrides); !synced) return synced;
    std::string id = fmt::format("line_{:03}", n);
    if (const Json* named = member_or(line, "line_id", "id"); named != nullptr && named->is_string()) {
      const std::string_view trimmed = trim_unicode(named->get_ref<const std::string&>());
      if (!trimmed.empty()) id = std::string(trimmed);
    }
    if (given.contains(id)) {
      for (std::uint64_t counter = 2;; ++counter) {
        std::string candidate = fmt::format("{}_{}", id, counter);
        if (!given.contains(candidate)) {
          id = std::move(candidate);
          break;
        }
      }
    }
    given.insert(id);
    line["line_id"] = id;
    line["index"] = n;
  }
  return ok();
}

}  // namespace

std::optional<std::size_t> operation_line_index(const Json& review_lines, const Json& operation) {
  if (!review_lines.is_array() || review_lines.empty()) return std::nullopt;
  if (const Json* word = member_or(operation, "word_idx", "right_word_idx")) {
    if (const auto idx = json_integer(*word)) {
      for (std::size_t i = 0; i < review_lines.size(); ++i) {
        if (holds_word(review_lines[i], *idx)) return i;
      }
      return std::nullopt;
    }
  }
  const Json* named = member_or(operation, "line_id", "right_line_id");
  if (named == nullptr || !named->is_string()) return std::nullopt;
  for (std::size_t i = 0; i < review_lines.size(); ++i) {
    if (const auto id = json_str(review_lines[i], "line_id"); id && *id == named->get_ref<const std::string&>()) {
      return i;
    }
  }
  return std::nullopt;
}

Status sync_review_line_from_words(Json& line, const Json& word_text_overrides) {
  const Json* words = json_arr(line, "words");
  if (words == nullptr) return fail("字幕行缺少 words，不能执行语义拆分或合并");
  for (const Json& word : *words) {
    if (!word.is_object()) return fail("字幕行缺少 words，不能执行语义拆分或合并");
  }
  if (words->empty()) return fail("字幕行没有字级时间戳，不能执行语义拆分或合并");

  std::string text;
  Json indices = Json::array();
  for (const Json& word : *words) {
    text += word_text(word, word_text_overrides);
    if (const auto idx = integer_member(word, "idx")) indices.push_back(*idx);
  }
  // Word times come from outside: the time rule applies.
  const double start = read_time(words->front(), "start", "start_ms").value_or(0.0);
  const double end = read_time(words->back(), "end", "end_ms").value_or(0.0);
  line["text"] = std::move(text);
  line["text_authority"] = "words";
  line["start"] = float_or_null(start);
  line["end"] = float_or_null(end);
  line["word_indices"] = std::move(indices);
  return ok();
}

std::string unique_split_line_id(const Json& review_lines, std::size_t position, std::int64_t word_idx) {
  const std::string candidate = fmt::format("{}_split_{}", line_id(review_lines[position], position), word_idx);
  // Usually free at once: the lines are scanned for it without building a set of every id.
  const auto taken = [&](std::string_view id) {
    for (std::size_t i = 0; i < review_lines.size(); ++i) {
      const Json& line = review_lines[i];
      const Json* named = member_or(line, "line_id", "id");
      if (named != nullptr && named->is_string()) {
        // The line id rule's own reading of a text id, without copying it.
        const std::string_view trimmed = trim_unicode(named->get_ref<const std::string&>());
        if (!trimmed.empty()) {
          if (trimmed == id) return true;
          continue;
        }
      }
      if (line_id(line, i) == id) return true;
    }
    return false;
  };
  if (!taken(candidate)) return candidate;
  for (std::uint64_t counter = 2;; ++counter) {
    std::string next = fmt::format("{}_{}", candidate, counter);
    if (!taken(next)) return next;
  }
}

Result<Json> apply_review_line_operations(Json review_lines, const Json& operations, const Json& word_text_overrides) {
  if (!operations.is_array()) return review_lines;
  bool numbered = false;
  for (const Json& operation : operations) {
    if (auto checked = check_intent(operation); !checked) return fail(std::move(checked.error()));
    const auto type = json_str(operation, "type");
    Result<std::size_t> applied = 0;
    if (type == "split_before_word_idx" || type == "split_before_word") {
      applied = split_line(review_lines, operation, word_text_overrides);
    } else if (type == "merge_with_previous") {
      applied = merge_line(review_lines, operation, word_text_overrides);
    } else {
      return fail_fmt("不支持的字幕结构操作：{}", type.value_or(""));
    }
    if (!applied) return fail(std::move(applied.error()));
    // Every line is synced and numbered once. A sync depends only on the line's words and the
    // overrides, so afterwards only the lines an operation changed need it (split and merge
    // sync them), ids stay unique (a split's new id is checked against all of them) and only
    // positions from the changed line on move. Syncing every line after every operation made
    // long edit lists quadratic under the task's save lock.
    if (!numbered) {
      if (auto renumbered = renumber(review_lines, word_text_overrides); !renumbered) {
        return fail(std::move(renumbered.error()));
      }
      numbered = true;
      continue;
    }
    for (std::size_t i = *applied; i < review_lines.size(); ++i) review_lines[i]["index"] = i + 1;
  }
  return review_lines;
}

}  // namespace kanvo::editing_workbench
