/*
 * Builds the result objects of a save: the review state, the clips of the final timeline and the
 * final copy. final_copy_lines filters the review lines by the deleted lines and words and applies
 * the text overrides; final_copy_object then joins lines of that shape into one text. The timeline
 * needs only the cut plan object, whose keep ranges are laid end to end at the speed
 * playback_speed reads. review_state_taking_lines empties the review lines of its input, so
 * final_copy_lines has to run before it.
 */
#include "workbench_edit/final_outputs.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "workbench_edit/review_lines.h"
#include "workbench_edit/value_rules.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"

namespace kanvo::workbench_edit {

namespace fs = std::filesystem;

namespace {

// A floor above zero, because final_timeline_object divides by the speed: 0 or -2 becomes 0.1, and
// a kept second then lasts 10 seconds.
constexpr double kMinFinalSpeed = 0.1;

// Times of a line or word by the time rule, without the millisecond keys; 0 when missing.
// An outside time by the time rule, or its millisecond key when the seconds key is absent.
double rule_time(const Json& object, std::string_view key) {
  return read_time(object, key, std::string(key) + "_ms").value_or(0.0);
}

// A line's own time: computed lines hold seconds as written.
double own_time(const ReviewLine& line, std::string_view key) {
  // Such a line is read as a plain number, so read_time's rules for outside values are not applied
  // to it, and a missing or unreadable time is 0.
  if (line.seconds) {
    const Json* value = json_get(line.value, key);
    return value != nullptr ? json_value_f64(*value).value_or(0.0) : 0.0;
  }
  return rule_time(line.value, key);
}

std::optional<std::int64_t> word_index(const Json& word) {
  const Json* idx = json_get(word, "idx");
  return idx != nullptr ? json_integer(*idx) : std::nullopt;
}

// An override is looked up under the decimal index, so idx 12 asks for "12". Without one, `word`
// is used only when `text` is absent; a `text` that is not a string gives no text.
std::string final_word_text(const Json& word, const Json& overrides) {
  const auto idx = word_index(word);
  if (const auto replaced = json_str(overrides, idx ? std::to_string(*idx) : std::string())) {
    return std::string(*replaced);
  }
  const Json* text = json_get(word, "text");
  if (text == nullptr) text = json_get(word, "word");
  return text != nullptr && text->is_string() ? text->get<std::string>() : std::string();
}

// Words outrank a literal claim: a line that has any takes its text and times from them, whatever
// its authority says. The authority is compared without regard to ASCII case, so "Literal" counts.
bool is_literal(const Json& line, bool has_words) {
  const auto authority = json_str(line, "text_authority");
  if (!authority || ascii_lower(*authority) != "literal" || has_words) return false;
  const auto text = json_str(line, "text");
  return text && !trim_unicode(*text).empty();
}

Json ranges_json(const std::vector<TimeRange>& ranges) {
  Json out = Json::array();
  for (const TimeRange& r : ranges) out.push_back(r.to_json());
  return out;
}

}  // namespace

std::string source_media_path(const SaveInput& in) {
  if (auto video = workbench_service::source_path_from_plan(in.plan, "source_video")) return std::move(*video);
  if (auto audio = workbench_service::source_path_from_plan(in.plan, "source_audio")) return std::move(*audio);
  for (const char* name : {"input/source.mp4", "input/source.mp3", "source.mp4", "source.mp3"}) {
    const fs::path candidate = in.task_dir / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return path_text(candidate);
  }
  return {};
}

// Each line is filtered word by word first; its text and span are then taken from what is left,
// and the line is dropped at the end if either came out empty.
std::vector<Json> final_copy_lines(const SaveInput& in) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < in.review_lines.size(); ++i) {
    const ReviewLine& line = in.review_lines[i];
    const std::string id = line_id(line.value, i);
    if (in.deleted_line_id_set.contains(id)) continue;

    const Json* words = json_arr(line.value, "words");
    const bool has_words = words != nullptr && !words->empty();
    Json kept = Json::array();
    if (words != nullptr) {
      for (const Json& word : *words) {
        // A word without an integer idx is looked up as -1, so it stays unless the set itself
        // holds -1.
        if (!in.deleted_word_indices.contains(word_index(word).value_or(-1))) kept.push_back(word);
      }
    }
    std::string from_words;
    Json indices = Json::array();
    Json overrides = Json::object();
    for (const Json& word : kept) {
      from_words += final_word_text(word, in.word_text_overrides);
      if (const auto idx = word_index(word)) {
        indices.push_back(*idx);
        const std::string key = std::to_string(*idx);
        // Only the overrides of kept words travel with the line, not those of the whole save.
        if (const Json* value = json_get(in.word_text_overrides, key)) overrides[key] = *value;
      }
    }

    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::string authority = "words";
    if (is_literal(line.value, has_words)) {
      start = own_time(line, "start");
      end = own_time(line, "end");
      text = std::string(*json_str(line.value, "text"));
      authority = "literal";
    } else {
      // Deletions at the edges narrow the span: of words at 0–1, 1–2 and 2–3, losing the first
      // gives 1 to 3. Losing the middle one leaves 0 to 3, as only the first and last kept words
      // count.
      start = kept.empty() ? own_time(line, "start") : rule_time(kept.front(), "start");
      end = kept.empty() ? own_time(line, "end") : rule_time(kept.back(), "end");
      // Tests the words the line came with, not those kept. When all were deleted the text is
      // therefore empty and the line is dropped below, instead of falling back to its old `text`.
      if (has_words) {
        text = from_words;
      } else if (const auto own = json_str(line.value, "text")) {
        text = std::string(*own);
      }
    }
    // Written as a negation so that a NaN time, which compares false, drops the line as well.
    if (!(start < end) || trim_unicode(text).empty()) continue;
    // line_no is the place in the review list, not in the result: with the second of three lines
    // deleted, the numbers are 1 and 3.
    out.push_back(Json{{"line_id", id},
                       {"line_no", i + 1},
                       {"text", std::move(text)},
                       {"text_from_words", std::move(from_words)},
                       {"text_authority", std::move(authority)},
                       {"source_start", start},
                       {"source_end", end},
                       {"words", std::move(kept)},
                       {"word_indices", std::move(indices)},
                       {"word_text_overrides", std::move(overrides)}});
  }
  return out;
}

namespace {

// Takes the lines ready made, so the two public functions differ only in whether they copy or move
// them.
Json review_state_with(const SaveInput& in, const CutPlan& plan, std::uint64_t updated_at, Json lines) {
  Json deleted_ids = Json::array();
  for (const std::string& id : in.deleted_line_ids) deleted_ids.push_back(id);
  const Json* edited = json_get(in.request, "review_lines_user_edited");

  // The last structural edit carries over from the previous state. Only a non-empty list of
  // operations replaces it, so a save without any does not erase the record.
  Json purpose = json_member_or<Json>(in.previous_state, "last_line_edit_purpose", Json());
  Json operations = json_member_or<Json>(in.previous_state, "last_line_edit_operations", Json::array());
  if (const Json* ops = json_arr(in.request, "line_edit_operations"); ops != nullptr && !ops->empty()) {
    purpose = "material_matching";
    operations = *ops;
  }
  return Json{{"schema_version", 1},
              {"updated_at", updated_at},
              {"deleted_line_ids", std::move(deleted_ids)},
              {"deleted_word_indices", json_member_or<Json>(in.request, "deleted_word_indices", Json::array())},
              {"ai_selected_word_indices", json_member_or<Json>(in.request, "ai_selected_word_indices", Json::array())},
              {"manual_time_ranges", ranges_json(plan.manual_time_ranges)},
              {"protected_ranges", ranges_json(plan.protected_ranges)},
              {"word_text_overrides", json_member_or<Json>(in.request, "word_text_overrides", Json::object())},
              {"cut_options", cut_options_or_default(in.request)},
              {"review_lines_user_edited", edited != nullptr && edited->is_boolean() && edited->get<bool>()},
              {"last_line_edit_purpose", std::move(purpose)},
              {"last_line_edit_operations", std::move(operations)},
              {"review_lines", std::move(lines)}};
}

}  // namespace

Json review_state_object(const SaveInput& in, const CutPlan& plan, std::uint64_t updated_at) {
  Json lines = Json::array();
  for (const ReviewLine& line : in.review_lines) lines.push_back(line.value);
  return review_state_with(in, plan, updated_at, std::move(lines));
}

Json review_state_taking_lines(SaveInput& in, const CutPlan& plan, std::uint64_t updated_at) {
  Json lines = Json::array();
  for (ReviewLine& line : in.review_lines) lines.push_back(std::move(line.value));
  // The moved-out values no longer hold lines, so the list is emptied rather than left for a later
  // reader to mistake for review lines.
  in.review_lines.clear();
  return review_state_with(in, plan, updated_at, std::move(lines));
}

double playback_speed(const Json& cut_plan) {
  const Json* value = json_get(cut_plan, "playback_speed");
  // The second spelling is tried only when the first is absent; a first one that is present but no
  // number gives 1.0.
  if (value == nullptr) value = json_get(cut_plan, "playbackSpeed");
  const double speed = value != nullptr ? json_value_f64(*value).value_or(1.0) : 1.0;
  return std::max(speed, kMinFinalSpeed);
}

// Every clip starts where the one before it ended. Ranges 0–4 and 6–9 at speed 2 become 0–2 and
// 2–3.5 on the target clock, for a total of 3.5.
Json final_timeline_object(const Json& cut_plan) {
  const double v = playback_speed(cut_plan);
  Json clips = Json::array();
  double t = 0.0;
  if (const Json* keeps = json_arr(cut_plan, "keep_ranges")) {
    for (std::size_t i = 0; i < keeps->size(); ++i) {
      const Json& range = (*keeps)[i];
      // Keep ranges of this save hold seconds it computed.
      const Json* s_value = json_get(range, "source_start");
      if (s_value == nullptr) s_value = json_get(range, "start");
      const Json* e_value = json_get(range, "source_end");
      if (e_value == nullptr) e_value = json_get(range, "end");
      const double s = s_value != nullptr ? json_value_f64(*s_value).value_or(0.0) : 0.0;
      const double e = e_value != nullptr ? json_value_f64(*e_value).value_or(0.0) : 0.0;
      const double d = e - s;
      // Skips empty and reversed ranges, those with neither time, and a NaN length. The target
      // clock does not move for them.
      if (!(d > 0.0)) continue;
      const double q = d / v;
      const auto text = json_str(range, "text");
      // index and clip_id keep the range's place in the plan, so a skipped range leaves a gap:
      // without range 1 the ids run clip_0000, clip_0002.
      clips.push_back(Json{{"index", i},
                           {"clip_id", fmt::format("clip_{:04}", i)},
                           {"source_start", s},
                           {"source_end", e},
                           {"source_duration", d},
                           {"target_start", t},
                           {"duration", q},
                           {"target_end", t + q},
                           {"speed", v},
                           {"text", text ? std::string(*text) : std::string()}});
      // The same sum as target_end above, so the next target_start equals it exactly, with no
      // rounding gap between clips.
      t = t + q;
    }
  }
  const auto source = json_str(cut_plan, "source_path");
  const std::string path = source ? std::string(*source) : std::string();
  return Json{{"version", 1},          {"source_video_path", path}, {"source_audio_path", path},
              {"playback_speed", v},   {"clips", std::move(clips)}, {"total_duration", t}};
}

Json final_copy_object(std::vector<Json> lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line breaks go between lines only, so the text does not end in one and no lines give an
    // empty text.
    if (i > 0) text.push_back('\n');
    // at() throws when `text` is missing, so the lines must have the shape final_copy_lines gives
    // them.
    text += lines[i].at("text").get<std::string>();
  }
  // Braced initialisers run from left to right, so line_count is read before the last entry moves
  // the lines away. Keep that order.
  return Json{{"version", 1},
              {"source", "review_state+cut_plan"},
              {"line_count", lines.size()},
              {"text", std::move(text)},
              {"lines", Json(std::move(lines))}};
}

}  // namespace kanvo::workbench_edit
