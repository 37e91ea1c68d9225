/*
 * Applies split and merge operations to review lines, in order. The first operation edits the JSON
 * list directly; renumber then syncs every line from its words and makes the ids unique. Later
 * operations run on NumberedLines, which keeps all words in one sequence and only adds or removes
 * line borders, until take() builds the list again. A failing operation ends the run with its
 * error and no partial list.
 */
#include "workbench_edit/line_edits.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "workbench_edit/review_lines.h"
#include "workbench_edit/value_rules.h"

namespace kanvo::workbench_edit {

namespace {

// check_intent's message spells this limit out, so the two change together.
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
    // A word without an integer idx compares as empty and so matches no index.
    if (integer_member(word, "idx") == idx) return true;
  }
  return false;
}

// The ids of a list of lines and where each line is. Ids are made unique by adding "_2",
// "_3", …: the least free one is found from runs of the numbers taken after each id, so a
// list full of numbered ids costs no count through all of them.
class LineIds {
 public:
  std::optional<std::size_t> find(const std::string& id) const {
    const auto it = where_.find(id);
    return it != where_.end() ? std::optional(it->second) : std::nullopt;
  }

  // The first line keeps an id that repeats.
  void insert(const std::string& id, std::size_t at) {
    // A repeated id stops here, so where_ keeps the first position and the number is not taken
    // twice.
    if (!where_.emplace(id, at).second) return;
    // Numbered ids are also filed under their base: "a_2" and "a_3" make the single run 2–3 under
    // "a".
    if (const auto number = numbered(id)) take(runs_[std::string(number->first)], number->second);
  }

  void erase(const std::string& id) {
    if (where_.erase(id) == 0) return;
    const auto number = numbered(id);
    if (!number) return;
    const auto runs = runs_.find(std::string(number->first));
    if (runs == runs_.end()) return;
    release(runs->second, number->second);
    // free_variant reads the first run of any entry it finds, so an entry without runs must not
    // stay behind.
    if (runs->second.empty()) runs_.erase(runs);
  }

  // `id` while no line has it, else "{id}_{n}" for the least free n from 2.
  std::string free_variant(const std::string& id) const {
    if (!where_.contains(id)) return id;
    std::uint64_t n = 2;
    // Only a run that begins at 2 can push the number up, and the least free one follows its end.
    // With a, a_2, a_3 and a_5 taken the answer is a_4; with a and a_3 it is a_2. Nothing is
    // reserved, so the caller inserts the id it gets.
    if (const auto runs = runs_.find(id); runs != runs_.end() && runs->second.begin()->first == 2) {
      n = runs->second.begin()->second + 1;
    }
    return fmt::format("{}_{}", id, n);
  }

 private:
  // First and last number of each run of taken numbers.
  using Runs = std::map<std::uint64_t, std::uint64_t>;

  // "{base}_{n}" as free_variant writes it: n from 2, no leading zero.
  static std::optional<std::pair<std::string_view, std::uint64_t>> numbered(std::string_view id) {
    // Cuts at the last underscore, so "a_2_3" is number 3 of base "a_2". "line_001" is not
    // numbered because of its leading zero; "line_100" is number 100 of "line".
    const std::size_t cut = id.rfind('_');
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string_view digits = id.substr(cut + 1);
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size() || n < 2) return std::nullopt;
    return std::pair(id.substr(0, cut), n);
  }

  // Keeps the runs apart from each other, with at least one free number between two of them;
  // free_variant relies on that when it looks at the first run alone. Taking 4 between 2–3 and 5–5
  // joins all into 2–5.
  static void take(Runs& runs, std::uint64_t n) {
    const auto next = runs.upper_bound(n);
    const auto previous = next != runs.begin() ? std::prev(next) : runs.end();
    if (previous != runs.end() && previous->second >= n) return;
    const bool joins_previous = previous != runs.end() && previous->second + 1 == n;
    const bool joins_next = next != runs.end() && next->first == n + 1;
    if (joins_previous && joins_next) {
      previous->second = next->second;
      runs.erase(next);
    } else if (joins_previous) {
      previous->second = n;
    } else if (joins_next) {
      // A run is keyed by its first number, so growing it downwards means entering it again under
      // the new key, with its end saved before the erase.
      const std::uint64_t last = next->second;
      runs.erase(next);
      runs.emplace(n, last);
    } else {
      runs.emplace(n, n);
    }
  }

  // Cuts a number out of its run and keeps what is left on either side: releasing 4 from 2–5
  // leaves 2–3 and 5–5. A number in no run changes nothing.
  static void release(Runs& runs, std::uint64_t n) {
    auto it = runs.upper_bound(n);
    if (it == runs.begin()) return;
    --it;
    // Copies of both ends, still needed after the erase below.
    const auto [first, last] = *it;
    if (last < n) return;
    runs.erase(it);
    if (first < n) runs.emplace(first, n - 1);
    if (n < last) runs.emplace(n + 1, last);
  }

  // The position means what the caller passed: a list index in unique_split_line_id, the place of
  // the line's first word in NumberedLines.
  std::unordered_map<std::string, std::size_t> where_;
  std::unordered_map<std::string, Runs> runs_;
};

// JSON has no form for NaN or infinity, so such a time is stored as null.
Json float_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The same lookup as final_word_text in final_outputs.cpp, so a synced line and the final copy
// agree on a word's text. Change both together.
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
  // Past this point `planned` is not null and holds one to four non-blank texts, which the two
  // checks below rely on.
  if (!planned_ok) return fail("字幕结构调整必须提供 1 到 4 个计划素材对象");
  if (*intent == "single_material_duration" && planned->size() != 1) return fail("单素材时长调整只能规划一个素材对象");
  if (*intent == "multi_material_layout" && planned->size() < 2) return fail("多素材版式调整至少需要两个素材对象");
  return ok();
}

// The named word becomes the first of the right half: words 5, 6, 7 split at 6 give 5 and 6, 7.
// The list is written only after both halves have synced, so a failure leaves it as it was.
Status split_line(Json& lines, const Json& operation, const Json& overrides) {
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
  // A cut before the first word would leave the left half empty, which the sync refuses.
  if (*cut == 0) return fail("拆分点必须位于字幕行内部");

  const std::string right_id = unique_split_line_id(lines, *position, *word_idx);
  // Both halves are copied while `line` still refers into the list; the assignment and insert
  // further down change or move what it refers to.
  Json left = line;
  Json right = line;
  const auto split_at = words->begin() + static_cast<std::ptrdiff_t>(*cut);
  left["words"] = Json(std::vector<Json>(words->begin(), split_at));
  right["words"] = Json(std::vector<Json>(split_at, words->end()));
  // The left half keeps the old id. An `id` key copied to both halves does no harm, since renumber
  // reads `line_id` first.
  right["line_id"] = right_id;
  if (auto synced = sync_review_line_from_words(left, overrides); !synced) return fail(std::move(synced.error()));
  if (auto synced = sync_review_line_from_words(right, overrides); !synced) return fail(std::move(synced.error()));
  lines[*position] = std::move(left);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*position) + 1, std::move(right));
  return ok();
}

Status merge_line(Json& lines, const Json& operation, const Json& overrides) {
  const auto position = operation_line_index(lines, operation);
  if (!position) return fail("找不到要合并的字幕行");
  if (*position == 0) return fail("第一行不能与上一行合并");
  const Json& line = lines[*position];
  // Catches a merge sent twice. With lines [0], [1, 2], [3, 4], merging at word 3 gives [0], [1,
  // 2, 3, 4]; the repeat finds 3 in a line that begins with 1 and is refused.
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

  // Starts from the upper line, so its id and other keys survive; the lower line gives only its
  // words.
  Json merged = previous;
  Json& merged_words = merged["words"];
  for (const Json& word : *words) merged_words.push_back(word);
  if (auto synced = sync_review_line_from_words(merged, overrides); !synced) return fail(std::move(synced.error()));
  lines[*position - 1] = std::move(merged);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*position));
  return ok();
}

// Every line synced from its words, a unique trimmed id and its 1-based `index`.
Status renumber(Json& lines, const Json& overrides) {
  LineIds given;
  std::size_t n = 0;
  for (Json& line : lines) {
    ++n;
    // Covers all lines, not just the edited ones, so a single line without words anywhere makes
    // the whole request fail.
    if (auto synced = sync_review_line_from_words(line, overrides); !synced) return synced;
    std::string id = fmt::format("line_{:03}", n);
    if (const Json* named = member_or(line, "line_id", "id"); named != nullptr && named->is_string()) {
      const std::string_view trimmed = trim_unicode(named->get_ref<const std::string&>());
      if (!trimmed.empty()) id = std::string(trimmed);
    }
    // Checked against earlier lines only, so the first holder keeps its id: a, a, a_2 become a,
    // a_2, a_2_2.
    id = given.free_variant(id);
    given.insert(id, n);
    line["line_id"] = id;
    line["index"] = n;
  }
  return ok();
}

// The lines after their first numbering, for the operations after the first. Every line then
// holds a non-empty run of words and splits and merges only move the borders between runs, so
// the words stay one fixed sequence: a line is known by the position of its first word, a
// word's line by where that word first occurs, and nothing is re-synced until the end.
class NumberedLines {
 public:
  NumberedLines(Json numbered, const Json& overrides) : overrides_(overrides) {
    for (Json& line : numbered) {
      const std::size_t start = words_.size();
      for (Json& word : line["words"]) {
        // emplace keeps the first place of a repeated index, matching operation_line_index, which
        // returns the first line holding it.
        if (const auto idx = integer_member(word, "idx")) first_word_.emplace(*idx, words_.size());
        words_.push_back(std::move(word));
      }
      // at() needs the `line_id` that renumber writes, so only a renumbered list may be passed in.
      std::string id = line.at("line_id").get<std::string>();
      ids_.insert(id, start);
      // What the sync rewrites is left out of the shared copy: each line writes its own.
      line["words"] = Json::array();
      line["word_indices"] = Json::array();
      line["text"] = "";
      lines_.emplace(start, Line{std::make_shared<const Json>(std::move(line)), std::move(id)});
    }
  }

  Status split(const Json& operation) {
    const auto word_idx = integer_member(operation, "word_idx");
    if (!word_idx) return fail("拆分操作缺少 word_idx");
    const auto found = first_word_.find(*word_idx);
    if (found == first_word_.end()) return fail_fmt("找不到包含字级索引 {} 的字幕行", *word_idx);
    const std::size_t cut = found->second;
    const auto line = line_holding(cut);
    // The border already exists here, and another would leave a line without words.
    if (line->first == cut) return fail("拆分点必须位于字幕行内部");
    // Built as unique_split_line_id builds it: splitting "line_002" at word 14 gives
    // "line_002_split_14", with a number added when that is taken.
    std::string right_id = ids_.free_variant(fmt::format("{}_split_{}", line->second.id, *word_idx));
    ids_.insert(right_id, cut);
    // Adding a border is the whole split: the left line now ends where the new one begins, and no
    // word is moved.
    lines_.emplace_hint(std::next(line), cut, Line{line->second.rest, std::move(right_id)});
    return ok();
  }

  Status merge(const Json& operation) {
    const auto line = find(operation);
    if (!line) return fail("找不到要合并的字幕行");
    if (*line == lines_.begin()) return fail("第一行不能与上一行合并");
    if (const auto guard = integer_member(operation, "right_word_idx")) {
      if (integer_member(words_[(*line)->first], "idx") != *guard) {
        return fail_fmt("字级索引 {} 不是后一行的第一个字，合并操作可能已经执行过", *guard);
      }
    }
    // Frees the id for later operations. It is read from the map entry, so this comes before the
    // entry is erased; without its border, the line's words fall to the line above.
    ids_.erase((*line)->second.id);
    lines_.erase(*line);
    return ok();
  }

  // The lines as a renumbered list, each synced from its words.
  Result<Json> take() && {
    Json out = Json::array();
    std::size_t n = 0;
    for (auto line = lines_.begin(); line != lines_.end(); ++line) {
      // A line runs up to the next border: with five words and borders at 0 and 3, the lines hold
      // words 0–2 and 3–4.
      const std::size_t end = std::next(line) != lines_.end() ? std::next(line)->first : words_.size();
      // Copied, not moved, because the other half of a split may share the same object.
      Json value = *line->second.rest;
      Json& words = value["words"];
      words.get_ref<Json::array_t&>().reserve(end - line->first);
      for (std::size_t k = line->first; k < end; ++k) words.push_back(std::move(words_[k]));
      // Puts back the text, times and word indices that the constructor blanked or that the border
      // moves made stale.
      if (auto synced = sync_review_line_from_words(value, overrides_); !synced) return fail(std::move(synced.error()));
      value["line_id"] = std::move(line->second.id);
      value["index"] = ++n;
      out.push_back(std::move(value));
    }
    return out;
  }

 private:
  struct Line {
    std::shared_ptr<const Json> rest;  // the line's other keys, shared by the halves of a split
    std::string id;
  };
  using Lines = std::map<std::size_t, Line>;  // by the position of the first word

  // There is always a border at or before the word: the first line starts at 0, and merge refuses
  // to remove it.
  Lines::iterator line_holding(std::size_t word) { return std::prev(lines_.upper_bound(word)); }

  // The line operation_line_index would find.
  std::optional<Lines::iterator> find(const Json& operation) {
    if (const Json* word = member_or(operation, "word_idx", "right_word_idx")) {
      if (const auto idx = json_integer(*word)) {
        const auto found = first_word_.find(*idx);
        if (found == first_word_.end()) return std::nullopt;
        return line_holding(found->second);
      }
    }
    const Json* named = member_or(operation, "line_id", "right_line_id");
    if (named == nullptr || !named->is_string()) return std::nullopt;
    // The stored position is the line's first word, which is also its key in lines_.
    const auto start = ids_.find(named->get_ref<const std::string&>());
    if (!start) return std::nullopt;
    return lines_.find(*start);
  }

  // Held by reference, so the overrides must outlive this object.
  const Json& overrides_;
  std::vector<Json> words_;
  std::unordered_map<std::int64_t, std::size_t> first_word_;
  Lines lines_;
  LineIds ids_;
};

}  // namespace

std::optional<std::size_t> operation_line_index(const Json& review_lines, const Json& operation) {
  if (!review_lines.is_array() || review_lines.empty()) return std::nullopt;
  if (const Json* word = member_or(operation, "word_idx", "right_word_idx")) {
    if (const auto idx = json_integer(*word)) {
      for (std::size_t i = 0; i < review_lines.size(); ++i) {
        if (holds_word(review_lines[i], *idx)) return i;
      }
      // An integer index that no line holds ends the search. Falling back to the line id could
      // pick a line the operation did not mean.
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

// Rewrites the text, authority, times and word indices from the words and leaves other keys alone.
// All checks come before the first write, so a failure leaves the line unchanged.
Status sync_review_line_from_words(Json& line, const Json& word_text_overrides) {
  const Json* words = json_arr(line, "words");
  if (words == nullptr) return fail("字幕行缺少 words，不能执行语义拆分或合并");
  for (const Json& word : *words) {
    if (!word.is_object()) return fail("字幕行缺少 words，不能执行语义拆分或合并");
  }
  // front() and back() below need at least one word.
  if (words->empty()) return fail("字幕行没有字级时间戳，不能执行语义拆分或合并");

  std::string text;
  Json indices = Json::array();
  for (const Json& word : *words) {
    text += word_text(word, word_text_overrides);
    if (const auto idx = integer_member(word, "idx")) indices.push_back(*idx);
  }
  // Word times come from outside: the time rule applies.
  const double start = read_time(words->front(), "start", "start_ms").value_or(0.0);
  // Start and end come from the first and last word by list order, not from the smallest and
  // largest time.
  const double end = read_time(words->back(), "end", "end_ms").value_or(0.0);
  // Writing may add keys to the line, so everything read through `words` comes before this point.
  line["text"] = std::move(text);
  line["text_authority"] = "words";
  line["start"] = float_or_null(start);
  line["end"] = float_or_null(end);
  line["word_indices"] = std::move(indices);
  return ok();
}

std::string unique_split_line_id(const Json& review_lines, std::size_t position, std::int64_t word_idx) {
  // Collects the ids of all lines, so the new one clashes with none: line "a" split at word 7
  // gives "a_split_7", or "a_split_7_2" when that exists.
  LineIds taken;
  for (std::size_t i = 0; i < review_lines.size(); ++i) taken.insert(line_id(review_lines[i], i), i);
  return taken.free_variant(fmt::format("{}_split_{}", line_id(review_lines[position], position), word_idx));
}

Result<Json> apply_review_line_operations(Json review_lines, const Json& operations, const Json& word_text_overrides) {
  // Without operations the lines go back as they came, neither synced nor renumbered.
  if (!operations.is_array() || operations.empty()) return review_lines;
  // The first operation works on the lines as sent; the numbering after it makes every line
  // one that NumberedLines can hold.
  std::optional<NumberedLines> numbered;
  for (const Json& operation : operations) {
    // Each operation is checked when its turn comes, so an invalid third one still discards the
    // first two.
    if (auto checked = check_intent(operation); !checked) return fail(std::move(checked.error()));
    const auto type = json_str(operation, "type");
    const bool is_split = type == "split_before_word_idx" || type == "split_before_word";
    if (!is_split && type != "merge_with_previous") {
      return fail_fmt("不支持的字幕结构操作：{}", type.value_or(""));
    }
    if (numbered) {
      if (auto applied = is_split ? numbered->split(operation) : numbered->merge(operation); !applied) {
        return fail(std::move(applied.error()));
      }
      continue;
    }
    if (auto applied = is_split ? split_line(review_lines, operation, word_text_overrides)
                                : merge_line(review_lines, operation, word_text_overrides);
        !applied) {
      return fail(std::move(applied.error()));
    }
    if (auto renumbered = renumber(review_lines, word_text_overrides); !renumbered) {
      return fail(std::move(renumbered.error()));
    }
    // A single operation is finished after the numbering and skips the conversion to NumberedLines
    // and back.
    if (operations.size() == 1) return review_lines;
    numbered.emplace(std::move(review_lines), word_text_overrides);
  }
  // `numbered` is set here: the list is not empty, and a lone operation has already returned
  // above.
  return std::move(*numbered).take();
}

}  // namespace kanvo::workbench_edit
