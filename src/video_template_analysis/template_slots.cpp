// The shared draft readers of template analysis and the template slot collector.
#include "video_template_analysis/template_slots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/json_kept.h"
#include "base/json_words.h"
#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/text_elements.h"
#include "video_template_analysis/draft_members.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/text_checks.h"
#include "video_template_analysis/text_material.h"

namespace kanvo::video_template_analysis {

using draft_reading::array_member;

namespace {

// Whether `material` has an id an index holds it under.
std::optional<std::string_view> indexed_id(const Json& material) {
  const std::string* id = text_of(draft_member(material, "id"));
  if (id == nullptr) return std::nullopt;
  const std::string_view text = *id;
  if (is_blank(text)) return std::nullopt;
  return text;
}

}  // namespace

MaterialIndex::MaterialIndex(std::initializer_list<const Json*> buckets) {
  std::size_t total = 0;
  for (const Json* bucket : buckets) {
    if (bucket != nullptr && bucket->is_array()) total += bucket->size();
  }
  if (total == 0) return;
  // At most two thirds full: short probe runs in a table small enough to stay in cache.
  std::size_t capacity = 16;
  while (2 * capacity < 3 * total) capacity *= 2;
  entries_.resize(capacity);
  const std::size_t mask = capacity - 1;
  for (const Json* bucket : buckets) {
    if (bucket == nullptr || !bucket->is_array()) continue;
    for (const Json& material : *bucket) {
      const auto id = indexed_id(material);
      if (!id) continue;
      const std::size_t hash = id_hash(*id);
      for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Entry& entry = entries_[at];
        if (entry.material == nullptr) {
          entry = {hash, ids_.size(), &material};
          const std::size_t size = id->size();
          ids_.append(reinterpret_cast<const char*>(&size), sizeof size).append(*id);
          ++count_;
          break;
        }
        if (entry.hash == hash && same_id(id_of(entry), *id)) {
          entry.material = &material;  // a later material of the same id replaces it
          break;
        }
      }
    }
  }
}

const Json* MaterialIndex::find(std::string_view id) const {
  if (count_ == 0) return nullptr;
  const std::size_t mask = entries_.size() - 1;
  const std::size_t hash = id_hash(id);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Entry& entry = entries_[at];
    if (entry.material == nullptr) return nullptr;
    if (entry.hash == hash && same_id(id_of(entry), id)) return entry.material;
  }
}

MaterialMap material_map(const Json* materials) {
  MaterialMap map;
  if (materials == nullptr || !materials->is_array()) return map;
  map.reserve(materials->size());
  for (const Json& material : *materials) {
    if (const auto id = indexed_id(material)) map.insert_or_assign(*id, &material);
  }
  return map;
}

namespace {

// The words of a string token: raw when it holds no escape, else decoded.
std::optional<std::string> string_token_text(std::string_view token) {
  if (!token.starts_with('"')) return std::nullopt;
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  auto decoded = parse_json(token);
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return std::move(decoded->get_ref<std::string&>());
}

}  // namespace

namespace {

// read_text_material, the styles left out (not even parsed) unless `with_styles`.
TextMaterialReading read_material(const DraftMembers& material, bool with_styles) {
  TextMaterialReading reading;
  if (const std::string* content_text = text_of(material.content)) {
    const std::string_view content = *content_text;
    // Only `text` and `styles` are read: the content is checked whole but not built.
    static constexpr std::array<std::string_view, 2> kMembers{"text", "styles"};
    std::array<std::string_view, 2> found;
    const std::size_t wanted = with_styles ? 2 : 1;
    if (scan_json_members(content, std::span(kMembers.data(), wanted), std::span(found.data(), wanted))) {
      if (auto text = string_token_text(found[0])) {
        reading.text = std::move(*text);
      } else {
        reading.text = std::string(content);
      }
      if (!found[1].empty()) {
        if (auto styles = parse_json(found[1])) {
          reading.content = Json::object();
          reading.content->emplace("styles", std::move(*styles));
        }
      }
    } else if (trim_unicode(content).starts_with('<')) {
      // Older editors saved the words inside font, colour and size tags.
      reading.text = draft_reading::strip_markup(content);
    } else {
      reading.text = std::string(content);
    }
    return reading;
  }
  const Json* chosen = material.translate_original_text;
  if (chosen == nullptr) chosen = material.name;
  if (const std::string* text = text_of(chosen)) reading.text = std::string(trim_unicode(*text));
  return reading;
}

}  // namespace

TextMaterialReading read_text_material(const Json& material) { return read_text_material(draft_members(material)); }

TextMaterialReading read_text_material(const DraftMembers& material) { return read_material(material, true); }

std::string text_material_value(const Json& material) { return read_material(draft_members(material), false).text; }

namespace {

// The member at the end of a path of object keys, or nullptr.
const Json* member_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* current = &value;
  for (const std::string_view key : keys) {
    current = json_get(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

}  // namespace

std::optional<double> video_template_slot_y(const Json& value) { return video_template_slot_y(draft_members(value)); }

std::optional<double> video_template_slot_y(const DraftMembers& members) {
  const Json* found = members.clip != nullptr ? member_path(*members.clip, {"transform", "y"}) : nullptr;
  const Json* transform = found == nullptr ? members.transform : nullptr;
  if (transform != nullptr) found = json_get(*transform, "y");
  if (transform != nullptr && found == nullptr) found = member_path(*transform, {"position", "y"});
  if (found == nullptr && members.position != nullptr) found = json_get(*members.position, "y");
  if (found == nullptr) found = members.y;
  if (found == nullptr) found = members.offset_y;
  if (found == nullptr) found = members.fixed_y;
  if (found == nullptr) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (found->is_string()) return parse_position_text(found->get_ref<const std::string&>());
  return std::nullopt;
}

namespace {

// Twice the visible length before rounding: ASCII characters weigh 1, others 2, white space 0.
std::uint64_t visible_weight(std::string_view text) {
  std::uint64_t weight = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // most of a text: no sequence to read
      ++pos;
      weight += (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) ? 0 : 1;  // ASCII's white space
      continue;
    }
    if (common_three_byte_at(text, pos)) {
      pos += 3;
      weight += 2;
      continue;
    }
    if (!is_unicode_white_space(next_scalar(text, pos))) weight += 2;
  }
  return weight;
}

std::uint64_t visible_length(std::uint64_t weight) {
  if (weight == 0) return 0;
  return std::max<std::uint64_t>(weight / 2, 1);
}

// What a record writes about its text, read in one pass: whether append_json_string would write
// it as it is between quotes (valid UTF-8 with no control character, quote or backslash) and its
// visible length.
struct TextFacts {
  bool as_is = true;
  std::uint64_t visible = 0;
};

bool escaped_byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

TextFacts text_facts(std::string_view text) {
  TextFacts facts;
  std::uint64_t weight = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (escaped_byte(c)) facts.as_is = false;
      weight += (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 0 : 1;
    } else if (common_three_byte_at(text, pos)) {
      pos += 3;
      weight += 2;
    } else {
      // From a character boundary on, the rest is checked and measured whole.
      const std::string_view rest = text.substr(pos);
      facts.as_is = facts.as_is &&
                    std::none_of(rest.begin(), rest.end(), [](char b) { return escaped_byte(static_cast<unsigned char>(b)); }) &&
                    is_valid_utf8(rest);
      weight += visible_weight(rest);
      break;
    }
  }
  facts.visible = visible_length(weight);
  return facts;
}

// suggest_chars's text for a visible length n, written at `at` (at most kMaxSuggestion bytes);
// returns where it ends.
constexpr std::string_view kSuggestionUnit = "字";
constexpr std::size_t kMaxSuggestion = 20 + 1 + 20 + kSuggestionUnit.size();

// The decimal digits of `n` at `at` (room for 20), returning where they end: most numbers of a
// record (indexes, lengths) have one or two digits, written without std::to_chars's length pass.
char* write_digits(char* at, std::uint64_t n) {
  if (n < 10) {
    *at = static_cast<char>('0' + n);
    return at + 1;
  }
  if (n < 100) {
    at[0] = static_cast<char>('0' + n / 10);
    at[1] = static_cast<char>('0' + n % 10);
    return at + 2;
  }
  return std::to_chars(at, at + 20, n).ptr;
}

char* write_suggestion(char* at, std::uint64_t n) {
  constexpr std::string_view kNoText = "8-12字";
  if (n == 0) {
    std::memcpy(at, kNoText.data(), kNoText.size());
    return at + kNoText.size();
  }
  const std::uint64_t lower =
      std::max<std::uint64_t>(saturating_u64(std::floor(0.9 * static_cast<double>(n))), 1);
  at = write_digits(at, lower);
  *at++ = '-';
  at = write_digits(at, n);
  std::memcpy(at, kSuggestionUnit.data(), kSuggestionUnit.size());
  return at + kSuggestionUnit.size();
}


}  // namespace

std::uint64_t visible_char_count(std::string_view text) { return visible_length(visible_weight(text)); }

std::string suggest_chars_for_length(std::uint64_t visible) {
  char text[kMaxSuggestion];
  return std::string(text, write_suggestion(text, visible));
}

std::string suggest_chars(std::string_view text) { return suggest_chars_for_length(visible_char_count(text)); }

std::string slot_key_value(const Json& record) {
  const std::string_view path = json_str(record, "draft_path").value_or("root");
  const std::string_view material_id = json_str(record, "material_id").value_or("");
  std::string key;
  key.reserve(path.size() + material_id.size() + 3 + 2 * 20);
  // An index that is not a whole number of 0 or more is written as nothing.
  const auto append_index = [&](std::string_view name) {
    const Json* v = json_get(record, name);
    if (const auto n = v ? json_value_u64(*v) : std::nullopt) {
      char digits[24];
      key.append(digits, std::to_chars(digits, digits + sizeof digits, *n).ptr);
    }
    key.push_back('|');
  };
  key.append(path).push_back('|');
  append_index("track_index");
  append_index("segment_index");
  key.append(material_id);
  return key;
}

SlotSortKey slot_sort_key(const Json& record) {
  return {read_integer_member(record, "start_ms"), read_integer_member(record, "track_index"),
          read_integer_member(record, "segment_index")};
}

void sort_by_slot_key(std::vector<Json>& records) {
  std::vector<std::pair<SlotSortKey, std::size_t>> keyed;
  keyed.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) keyed.emplace_back(slot_sort_key(records[i]), i);
  // The position breaks ties, so the order is the stable one.
  std::sort(keyed.begin(), keyed.end());
  std::vector<Json> sorted;
  sorted.reserve(records.size());
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

namespace {

struct PendingDraft {
  const Json* draft;
  std::string path;
  std::string_view reason;
};

constexpr std::string_view kNestedReason = "nested_compound";

Json y_json(const std::optional<double>& y) {
  if (!y || !std::isfinite(*y)) return nullptr;
  return *y;
}

// Members are added in ascending key order, each at the end of the map without a search: a
// draft can hold tens of thousands of these records.
void put(Json::object_t& record, std::string_view key, Json value) {
  record.emplace_hint(record.end(), key, std::move(value));
}

// Room for `more` records, growing geometrically: a record is large, and regrowing moves them
// all, while many small drafts must not each cost a copy of the whole list.
template <class Record>
void make_room(std::vector<Record>& list, std::size_t more) {
  const std::size_t needed = list.size() + more;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

// The known slots of one track by segment index, when `draft` is the draft they were read from.
std::vector<VideoTemplateTextSlot*> known_slots_of(const KnownTextSlots& known, const Json& draft,
                                                   std::size_t track_index, std::size_t segment_count) {
  if (known.draft != &draft || known.tracks == nullptr) return {};
  const auto track = std::lower_bound(
      known.tracks->begin(), known.tracks->end(), track_index,
      [](const VideoTemplateTextTrack& t, std::size_t index) { return t.track_index < index; });
  if (track == known.tracks->end() || track->track_index != track_index) return {};
  std::vector<VideoTemplateTextSlot*> by_segment(segment_count, nullptr);
  for (VideoTemplateTextSlot& slot : track->slots) {
    if (slot.segment_index < segment_count) by_segment[slot.segment_index] = &slot;
  }
  return by_segment;
}

// Collects the slots of one draft alone, in track then segment order.
class DraftSlotCollector {
 public:
  DraftSlotCollector(const PendingDraft& at, const Json& materials, TemplateSlotRecords& out,
                     const SlotKeySet& kept_keys, const KnownTextSlots& known)
      : at_(at), materials_(materials), out_(out), kept_keys_(kept_keys), known_(known) {
    const auto plain = [](std::string_view text) { return json_words::plain_run_end(text, 0) == text.size(); };
    out_.drafts.push_back({at.path, at.reason, plain(at.path) && plain(at.reason)});
    draft_ = out_.drafts.size() - 1;
  }

  void run() {
    const auto tracks = draft_reading::draft_tracks(*at_.draft);
    // Room for the whole draft at once: growing track by track would move the records found
    // so far again and again.
    std::vector<std::string> kinds(tracks.size());
    std::size_t media_segments = 0;
    std::size_t text_segments = 0;
    for (std::size_t track_index = 0; track_index < tracks.size(); ++track_index) {
      const Json& track = tracks[track_index];
      const auto type = json_str(track, "type");
      kinds[track_index] = type ? ascii_lower(*type) : std::string();
      const std::size_t count = array_member(track, "segments").size();
      if (kinds[track_index] == "video") media_segments += count;
      if (kinds[track_index] == "text") text_segments += count;
    }
    make_room(out_.media, media_segments);
    make_room(out_.text, text_segments);
    for (std::size_t track_index = 0; track_index < tracks.size(); ++track_index) {
      const Json& track = tracks[track_index];
      const std::string& kind = kinds[track_index];
      const auto segments = array_member(track, "segments");
      if (kind == "video") {
        for (std::size_t i = 0; i < segments.size(); ++i) media_segment(segments[i], track_index, i);
      } else if (kind == "text") {
        const auto known = known_slots_of(known_, *at_.draft, track_index, segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
          if (!known.empty() && known[i] != nullptr) {
            known_text_segment(*known[i]);
          } else {
            text_segment(segments[i], track_index, i);
          }
        }
      }
    }
  }

 private:
  // The key is known before the record: kept slots cost no text read and no record.
  bool kept(std::size_t track_index, std::size_t segment_index, std::string_view material_id) {
    if (kept_keys_.empty()) return false;
    // slot_key_value's text, written without a format string: this runs for every segment. The
    // "path|track|" part is written once per track.
    char digits[24];
    if (key_track_ != track_index || key_prefix_ == 0) {
      key_.assign(at_.path).push_back('|');
      key_.append(digits, std::to_chars(digits, digits + sizeof digits, track_index).ptr).push_back('|');
      key_track_ = track_index;
      key_prefix_ = key_.size();
    }
    key_.resize(key_prefix_);
    key_.append(digits, std::to_chars(digits, digits + sizeof digits, segment_index).ptr).push_back('|');
    key_.append(material_id);
    return kept_keys_.contains(key_);
  }

  struct Place {
    DraftMembers members;
    std::string_view material_id;
    std::uint64_t start_ms = 0;
    std::uint64_t duration_ms = 0;
  };

  static std::optional<Place> place_of(const Json& segment) {
    Place place{draft_members(segment)};
    const std::string* id = text_of(place.members.material_id);
    place.material_id = trimmed(id != nullptr ? std::string_view(*id) : std::string_view());
    if (place.material_id.empty()) return std::nullopt;
    const TimeRangeMs range = time_range_ms(place.members.target_timerange);
    place.start_ms = range.start_ms;
    place.duration_ms = range.duration_ms;
    return place;
  }

  static std::string_view string_or_empty(const Json* value) {
    const std::string* text = text_of(value);
    return text != nullptr ? std::string_view(*text) : std::string_view();
  }

  void media_segment(const Json& segment, std::size_t track_index, std::size_t segment_index) {
    const auto place = place_of(segment);
    if (!place) return;
    if (!media_) media_.emplace(MaterialIndex{json_get(materials_, "videos"), json_get(materials_, "images")});
    const Json* material = media_->find(place->material_id);
    if (material == nullptr || kept(track_index, segment_index, place->material_id)) return;
    const DraftMembers members = draft_members(*material);
    const Json* name = members.material_name != nullptr ? members.material_name : members.name;
    const std::string* type = text_of(members.type);
    out_.media.push_back({.draft = draft_,
                          .material_id = place->material_id,
                          .track_index = track_index,
                          .segment_index = segment_index,
                          .start_ms = place->start_ms,
                          .duration_ms = place->duration_ms,
                          .material_type = type != nullptr ? std::string_view(*type) : std::string_view("video"),
                          .material_name = string_or_empty(name),
                          .width = read_integer(members.width),
                          .height = read_integer(members.height)});
  }

  void text_segment(const Json& segment, std::size_t track_index, std::size_t segment_index) {
    const auto place = place_of(segment);
    if (!place) return;
    if (!texts_) texts_.emplace(MaterialIndex{json_get(materials_, "texts")});
    const Json* material = texts_->find(place->material_id);
    if (material == nullptr || kept(track_index, segment_index, place->material_id)) return;
    const DraftMembers members = draft_members(*material);
    std::string text = read_material(members, false).text;
    if (is_blank(text)) return;
    auto y = video_template_slot_y(place->members);
    if (!y) y = video_template_slot_y(members);
    const std::string* type = text_of(members.type);
    out_.text.push_back({.draft = draft_,
                         .material_id = std::string(place->material_id),
                         .track_index = track_index,
                         .segment_index = segment_index,
                         .start_ms = place->start_ms,
                         .duration_ms = place->duration_ms,
                         .material_type = type != nullptr ? ascii_lower(*type) : std::string("text"),
                         .text = std::move(text),
                         .y = y});
  }

  // The same record from the reading the analysis already holds.
  void known_text_segment(VideoTemplateTextSlot& slot) {
    if (kept(slot.track_index, slot.segment_index, slot.material_id)) return;
    out_.text.push_back({.draft = draft_,
                         .material_id = std::move(slot.material_id),
                         .track_index = slot.track_index,
                         .segment_index = slot.segment_index,
                         .start_ms = slot.start_ms,
                         .duration_ms = slot.duration_ms,
                         .material_type = std::move(slot.material_type),
                         .text = std::move(slot.text),
                         .y = slot.y});
  }

  const PendingDraft& at_;
  const Json& materials_;
  TemplateSlotRecords& out_;
  const SlotKeySet& kept_keys_;
  const KnownTextSlots& known_;
  std::size_t draft_ = 0;
  // Built on first use: a draft whose text segments are all known needs no text index.
  std::optional<MaterialIndex> texts_;
  std::optional<MaterialIndex> media_;
  std::string key_;
  std::size_t key_track_ = 0;
  std::size_t key_prefix_ = 0;  // 0 until the first key
};

}  // namespace

TemplateSlotRecords collect_template_slot_records(const Json& draft, std::string_view draft_path,
                                                  const SlotKeySet& kept_keys, std::string_view exclude_reason,
                                                  KnownTextSlots known) {
  TemplateSlotRecords out;
  // Depth first with an explicit stack: a draft's own slots, then each nested draft's subtree
  // in bucket order.
  std::vector<PendingDraft> pending;
  pending.push_back({&draft, std::string(draft_path), exclude_reason});
  while (!pending.empty()) {
    PendingDraft at = std::move(pending.back());
    pending.pop_back();
    const Json* materials = json_get(*at.draft, "materials");
    if (materials == nullptr) continue;
    DraftSlotCollector(at, *materials, out, kept_keys, known).run();

    const Json* drafts = json_get(*materials, "drafts");
    if (drafts == nullptr || !drafts->is_array()) continue;
    for (std::size_t i = drafts->size(); i-- > 0;) {
      const Json* nested = json_get((*drafts)[i], "draft");
      if (nested == nullptr) continue;
      pending.push_back({nested, fmt::format("{}.drafts[{}]", at.path, i), kNestedReason});
    }
  }
  return out;
}

namespace {

// The members of a slot record, in ascending key order, either into a map-based object (for
// records that are read again) or straight to compact text (for records that are only
// written); one list of members serves both, so the two forms cannot drift apart.
class RecordTree {
 public:
  void text(std::string_view key, std::string&& value) { put(record_, key, std::move(value)); }
  void text(std::string_view key, std::string_view value) { put(record_, key, std::string(value)); }
  void number(std::string_view key, std::uint64_t value) { put(record_, key, value); }
  void flag(std::string_view key, bool value) { put(record_, key, value); }
  void position(std::string_view key, const std::optional<double>& y) { put(record_, key, y_json(y)); }
  // The text, returning its visible length.
  std::uint64_t measured_text(std::string_view key, std::string_view value) {
    text(key, value);
    return visible_char_count(value);
  }
  // suggest_chars's text for a visible length.
  void suggestion(std::string_view key, std::uint64_t visible) { text(key, suggest_chars_for_length(visible)); }
  // A text of the slot's draft (its path, its reason).
  void draft_text(std::string_view key, std::string_view value, bool /*plain*/) { text(key, value); }
  Json done() { return Json(std::move(record_)); }

 private:
  Json::object_t record_;
};

class RecordText {
 public:
  explicit RecordText(std::string& out) : out_(out) { out_.push_back('{'); }
  // Keys are this file's constants: plain ASCII, nothing to escape.
  template <std::size_t N>
  void text(const char (&key)[N], std::string_view value) {
    // A record writes its text twice (original and sample): the second time, from the same
    // bytes, reuses the first check.
    if (value.data() != checked_.data() || value.size() != checked_.size()) {
      checked_ = value;
      // Ids, types and paths are mostly plain ASCII, told eight bytes at a time.
      checked_as_is_ = json_words::plain_run_end(value, 0) == value.size() || text_facts(value).as_is;
    }
    write_checked(key, value);
  }
  // The text, returning its visible length: both are read in the one pass of the check.
  template <std::size_t N>
  std::uint64_t measured_text(const char (&key)[N], std::string_view value) {
    const TextFacts facts = text_facts(value);
    checked_ = value;
    checked_as_is_ = facts.as_is;
    write_checked(key, value);
    return facts.visible;
  }
  // A text of the slot's draft (its path, its reason), written as it is when the draft's texts
  // were found plain.
  template <std::size_t N>
  void draft_text(const char (&key)[N], std::string_view value, bool plain) {
    if (!plain) {
      text(key, value);
      return;
    }
    checked_ = value;
    checked_as_is_ = true;
    write_checked(key, value);
  }
  // suggest_chars's text for a visible length, written in place.
  template <std::size_t N>
  void suggestion(const char (&key)[N], std::uint64_t visible) {
    member(key, kMaxSuggestion + 2, [&](char* at) {
      *at++ = '"';
      at = write_suggestion(at, visible);
      *at++ = '"';
      return at;
    });
  }
  template <std::size_t N>
  void number(const char (&key)[N], std::uint64_t value) {
    member(key, kMaxDigits, [&](char* at) { return write_digits(at, value); });
  }
  template <std::size_t N>
  void flag(const char (&key)[N], bool value) {
    write(key, value ? std::string_view("true") : std::string_view("false"));
  }
  template <std::size_t N>
  void position(const char (&key)[N], const std::optional<double>& y) {
    if (y && std::isfinite(*y)) {
      member(key, 0, [](char* at) { return at; });
      append_json_float(out_, *y);
    } else {
      write(key, "null");
    }
  }
  void done() { out_.push_back('}'); }

 private:
  static constexpr std::size_t kMaxDigits = 20;  // of a 64-bit number

  // `value`, checked_ being its check.
  template <std::size_t N>
  void write_checked(const char (&key)[N], std::string_view value) {
    if (!checked_as_is_) {
      member(key, 0, [](char* at) { return at; });
      append_json_string(out_, value);
      return;
    }
    member(key, value.size() + 2, [&](char* at) {
      *at++ = '"';
      if (!value.empty()) std::memcpy(at, value.data(), value.size());  // an empty view may hold no pointer
      at += value.size();
      *at++ = '"';
      return at;
    });
  }
  template <std::size_t N>
  void write(const char (&key)[N], std::string_view literal) {
    member(key, literal.size(), [&](char* at) {
      std::memcpy(at, literal.data(), literal.size());
      return at + literal.size();
    });
  }
  // Appends `,"key":` (no comma before the first) and what `value` writes, at most `most`
  // bytes, with one growth of the text and no bounds checks per byte. `value` returns where it
  // stopped.
  template <std::size_t N, class Value>
  void member(const char (&key)[N], std::size_t most, Value&& value) {
    const std::size_t before = out_.size();
    const bool comma = !first_;
    first_ = false;
    out_.resize_and_overwrite(before + N + 3 + most, [&](char* text, std::size_t) {
      char* at = text + before;
      if (comma) *at++ = ',';
      *at++ = '"';
      std::memcpy(at, key, N - 1);  // N counts the terminating NUL
      at += N - 1;
      *at++ = '"';
      *at++ = ':';
      return static_cast<std::size_t>(value(at) - text);
    });
  }
  std::string& out_;
  bool first_ = true;
  std::string_view checked_;
  bool checked_as_is_ = false;
};

// `Record` is const for records that are only written: their strings are read where they are.
template <class Out, class Record>
  requires std::is_same_v<std::remove_const_t<Record>, TextSlotRecord>
auto write_record(Out& out, Record& r, const SlotDraft& at, const RecordMarks& marks) {
  out.draft_text("draft_path", at.path, at.plain);
  out.number("duration_ms", r.duration_ms);
  out.flag("enabled", marks.enabled);
  if (!r.nested_title) out.draft_text("exclude_reason", at.reason, at.plain);
  if (marks.index) out.number("index", *marks.index);
  out.text("material_id", std::move(r.material_id));
  out.text("material_type", std::move(r.material_type));
  if (r.nested_title) out.flag("nested_compound_title", true);
  const std::uint64_t sample_chars = out.measured_text("original_text", r.text);
  out.number("sample_chars", sample_chars);
  out.text("sample_text", std::move(r.text));
  out.number("segment_index", r.segment_index);
  out.number("start_ms", r.start_ms);
  out.suggestion("suggest_chars", sample_chars);
  out.number("track_index", r.track_index);
  out.position("y", r.y);
  return out.done();
}

template <class Out>
auto write_record(Out& out, const MediaSlotRecord& r, const SlotDraft& at, const RecordMarks& marks) {
  out.draft_text("draft_path", at.path, at.plain);
  out.number("duration_ms", r.duration_ms);
  out.flag("enabled", marks.enabled);
  out.draft_text("exclude_reason", at.reason, at.plain);
  out.number("height", r.height);
  if (marks.index) out.number("index", *marks.index);
  out.text("material_id", r.material_id);
  out.text("material_name", r.material_name);
  out.text("material_type", r.material_type);
  out.number("min_duration_ms", r.duration_ms);
  out.text("orientation", std::string_view((r.width > r.height && r.height > 0) ? "landscape" : "portrait"));
  out.number("segment_index", r.segment_index);
  out.number("start_ms", r.start_ms);
  out.number("track_index", r.track_index);
  out.number("width", r.width);
  return out.done();
}

}  // namespace

Json slot_record_json(TextSlotRecord r, const TemplateSlotRecords& records, const RecordMarks& marks) {
  RecordTree tree;
  return write_record(tree, r, records.drafts[r.draft], marks);
}

Json slot_record_json(const MediaSlotRecord& r, const TemplateSlotRecords& records, const RecordMarks& marks) {
  RecordTree tree;
  return write_record(tree, r, records.drafts[r.draft], marks);
}

void append_slot_record_text(std::string& out, const TextSlotRecord& r, const TemplateSlotRecords& records,
                             const RecordMarks& marks) {
  RecordText text(out);
  write_record(text, r, records.drafts[r.draft], marks);
}

void append_slot_record_text(std::string& out, const MediaSlotRecord& r, const TemplateSlotRecords& records,
                             const RecordMarks& marks) {
  RecordText text(out);
  write_record(text, r, records.drafts[r.draft], marks);
}

void collect_all_template_slots(const Json& draft, std::vector<Json>& text_slots,
                                std::vector<Json>& media_slots, std::string_view draft_path,
                                const SlotKeySet& kept_keys, std::string_view exclude_reason) {
  TemplateSlotRecords records = collect_template_slot_records(draft, draft_path, kept_keys, exclude_reason);
  text_slots.reserve(text_slots.size() + records.text.size());
  for (TextSlotRecord& r : records.text) text_slots.push_back(slot_record_json(std::move(r), records, {}));
  media_slots.reserve(media_slots.size() + records.media.size());
  for (const MediaSlotRecord& r : records.media) media_slots.push_back(slot_record_json(r, records, {}));
}

}  // namespace kanvo::video_template_analysis
