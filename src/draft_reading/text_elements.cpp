// Text elements: plain text, layout length, classification and usage; see text_elements.h.
#include "draft_reading/text_elements.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "draft_reading/draft_format.h"
#include "draft_reading/tracks.h"
#include "base/json_kept.h"
#include "base/text.h"

namespace kanvo::draft_reading {

namespace {

// Finds the words of text materials, measures them, and judges from the timeline what a text
// element is used for. material_text looks through member templates and the material itself, with
// strip_markup cleaning tagged text; text_usage turns the result into length advice that
// annotate_text_usage writes to an asset. Separately, BasicTextElementClassifier gathers
// placements and standard subtitle ranges once, and its classify reads them for each id. The
// placements are pointers to segments of the draft, so the draft must outlive the classifier.
constexpr std::uint64_t kTimelineTolerance = 100'000;
constexpr std::uint64_t kTitleWindowEnd = 5'000'001;  // a title starts before this
// Compared with the clip's `transform.y`; the limit itself still counts as title height.
constexpr double kTitleMinY = 0.15;
constexpr std::size_t kStandardSubtitleSegments = 3;

// `max - a` cannot wrap, whereas `a + b` could. A placement with a huge duration then ends at the
// maximum instead of at a small wrapped value that would look too short.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

// The text of the material's own `content`, `base_content` or `text`.
template <class J>
std::string own_text(const J& material) {
  // The order is the priority: the first key that yields words wins, and a blank, unreadable or
  // tags-only value lets the next key try.
  for (std::string_view key : {"content", "base_content", "text"}) {
    const auto value = json_str(material, key);
    if (!value) continue;
    const std::string_view t = trim_unicode(*value);
    if (t.empty()) continue;
    if (!t.starts_with('{')) {
      // Older editors stored the words inside font, colour and size tags.
      std::string bare = strip_markup(*value);
      if (bare.empty()) continue;
      return bare;
    }
    // Only its "text" is read: the styles beside it are checked, not built.
    constexpr std::string_view kText[] = {"text"};
    // A text opening with '{' is taken as JSON or not at all; if it does not parse, it is not used
    // as plain words.
    const auto parsed = parse_json_members(t, kText);
    if (!parsed) continue;
    if (const auto inner = json_str(*parsed, "text")) {
      const std::string_view trimmed = trim_unicode(*inner);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return {};
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A name that is only a machine identifier: 32 or 36 hex digits once "-" is removed, or a
// 36-byte UUID layout with "-" allowed at positions 9, 14, 19 and 24 (from 1).
bool is_identifier_name(std::string_view name) {
  std::size_t digits = 0;
  bool only_hex = true;
  for (char c : name) {
    if (c == '-') continue;
    ++digits;
    only_hex = only_hex && is_hex_digit(c);
  }
  if (only_hex && (digits == 32 || digits == 36)) return true;
  // Catches layouts the digit count misses: 36 bytes with dashes only at positions 9 and 14 leave
  // 34 digits, neither 32 nor 36, yet match here.
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool dash_allowed = i == 8 || i == 13 || i == 18 || i == 23;
    if (!is_hex_digit(name[i]) && !(dash_allowed && name[i] == '-')) return false;
  }
  return true;
}

// Counts Unicode scalars, not bytes, and leaves out white space: "你 好" gives 2. next_scalar moves
// `pos` forward.
std::size_t visible_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_unicode_white_space(next_scalar(text, pos))) ++n;
  }
  return n;
}

struct Capacity {
  const char* name;
  std::uint64_t min_chars;
  std::uint64_t max_chars;
  const char* note;
};

// `n` is the visible_chars count of the present text. The upper bound is never below `n`: 10 gives
// 2 to 18, 17 gives 4 to 40, and 55 gives 4 to 55.
Capacity capacity_for(std::size_t n) {
  if (n == 0) return {"none", 0, 0, "没有可编辑文字，仅按视觉元素使用。"};
  if (n <= 6) return {"keyword", 1, 6, "只适合展示关键词或短标签，不要复制完整字幕。"};
  if (n <= 16) return {"short_phrase", 2, 18, "适合展示简短短语，优先压缩原句。"};
  return {"long_text", 4, std::max<std::uint64_t>(n, 40),
          "可展示较长文本；使用完整句时可接管普通字幕。"};
}

}  // namespace

template <class J>
std::string material_text(const J& material, const BasicMaterialIndex<J>& index) {
  // Depth first over member templates without recursion: a long member chain cannot exhaust
  // the stack, and a material met again (a cycle) is passed over like a member without text.
  struct Frame {
    // A material whose members are being tried; next_member remembers where to go on once a member
    // pushed above it has been popped without text.
    const J* material;
    std::size_t next_member = 0;
  };
  std::unordered_set<const J*> visited{&material};
  std::vector<Frame> stack{{&material}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    // With an empty index no member id can be resolved, so only the material's own text is tried.
    const std::span<const J> members =
        index.empty() ? std::span<const J>() : array_member(*top.material, "text_info_resources");
    if (top.next_member < members.size()) {
      const J& item = members[top.next_member++];
      const auto member_id = json_str(item, "text_material_id");
      const BasicMaterialRef<J>* member = member_id ? index.find(*member_id) : nullptr;
      if (member != nullptr && visited.insert(member->material).second) {
        // push_back may move the frames and leave `top` dangling, so nothing may use it after
        // this; the loop fetches it anew.
        stack.push_back({member->material});
      }
      continue;
    }
    // Reached only after all members have been tried, so a member's words win over the material's
    // own.
    std::string text = own_text(*top.material);
    if (!text.empty()) return text;
    stack.pop_back();
  }
  return {};
}

std::string strip_markup(std::string_view source) {
  std::string bare;
  std::string run;  // the words since the last tag
  bool in_markup = false;
  bool run_follows_tag = false;
  // From JianyingPro 4 and CapCut 1.5 on, a run between tags is written as "[words]"; those
  // brackets are markup. A run touching plain text on either side keeps its brackets.
  const auto end_run = [&](bool tag_follows) {
    // `<b>[Hi]</b>` gives "Hi", while `<b>[Hi]` keeps its brackets because the end of the text is
    // not a tag. The size test also protects front() and back() from the empty run between two
    // adjacent tags.
    if (run_follows_tag && tag_follows && run.size() >= 2 && run.front() == '[' && run.back() == ']') {
      bare.append(run, 1, run.size() - 2);
    } else {
      bare += run;
    }
    run.clear();
  };
  for (const char c : source) {
    if (in_markup) {
      if (c == '>') {
        in_markup = false;
        run_follows_tag = true;
      }
    } else if (c == '<') {
      end_run(true);
      in_markup = true;
    } else if (c != '>') {
      run.push_back(c);
    }
  }
  end_run(false);
  std::string text;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    // Turns the two characters backslash and 'n' into one line feed. Other backslashes stay as
    // they are.
    if (bare[i] == '\\' && i + 1 < bare.size() && bare[i + 1] == 'n') {
      text.push_back('\n');
      ++i;
    } else {
      text.push_back(bare[i]);
    }
  }
  return std::string(trim_unicode(text));
}

// ASCII counts half and everything else one, with white space left out: "Hi 你好" has 1+1+2+2 = 6
// units, so 3.0. Summing whole units and halving once avoids adding up fractions.
double subtitle_char_count(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    if (is_unicode_white_space(c)) continue;
    units += c < 0x80 ? 1 : 2;
  }
  return static_cast<double>(units) * 0.5;
}

// A line feed at the very end adds no further line, but an empty line in between counts as 0:
// "a\n\nb" gives 0.5, 0, 0.5, and "a\n" gives only 0.5. Empty text gives an empty list.
std::vector<double> subtitle_line_char_counts(std::string_view text) {
  std::vector<double> counts;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    counts.push_back(subtitle_char_count(line));
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return counts;
}

// Three segments with a material from the `texts` bucket are enough, and they need not be
// neighbours. Counting stops at the third, so a long track is not read to its end.
template <class J>
bool is_standard_subtitle_track(const J& track, const BasicMaterialIndex<J>& index) {
  if (track_type(track) != "text") return false;
  std::size_t count = 0;
  for (const J& segment : track_segments(track)) {
    if (index.bucket_of(segment_material_id(segment)) == "texts") ++count;
    if (count >= kStandardSubtitleSegments) return true;
  }
  return false;
}

namespace {

// Whether one placement of a material covers a draft of `draft_duration`.
template <class J>
bool segment_covers(const J& segment, std::uint64_t draft_duration) {
  const J* range = json_obj(segment, "target_timerange");
  // Without a range nothing is known about the placement, so it covers only a draft no longer than
  // the tolerance.
  if (range == nullptr) return draft_duration <= kTimelineTolerance;
  const std::uint64_t start = json_u64(*range, "start").value_or(0);
  if (start > kTimelineTolerance) return false;
  const std::uint64_t end = saturating_add(start, json_u64(*range, "duration").value_or(0));
  // Both ends have leeway: in a draft of 10,000,000 a placement may start at 100,000 and needs to
  // reach 9,900,000. A draft shorter than the tolerance needs 0, as the subtraction would wrap.
  const std::uint64_t needed_end =
      draft_duration > kTimelineTolerance ? draft_duration - kTimelineTolerance : 0;
  return end >= needed_end;
}

TextClassification undecided() {
  return {"", "", "unknown", "仅凭时间线无法可靠判断用途，等待 Agent 或用户确认。"};
}

}  // namespace

// One placement has to cover the draft by itself; two that each fill half do not add up.
template <class J>
bool material_covers_timeline(const J& root, std::string_view id, std::uint64_t draft_duration) {
  for (const J& track : draft_tracks(root)) {
    for (const J& segment : track_segments(track)) {
      const auto mid = json_str(segment, "material_id");
      if (mid && *mid == id && segment_covers(segment, draft_duration)) return true;
    }
  }
  return false;
}

// Collects the ranges of all segments on standard subtitle tracks, whatever their material.
// Segments without a range are left out.
template <class J>
BasicTextElementClassifier<J>::BasicTextElementClassifier(const J& root, const BasicMaterialIndex<J>& index)
    : duration_(json_u64(root, "duration").value_or(0)), placements_(material_placements(root)) {
  for (const J& track : draft_tracks(root)) {
    if (!is_standard_subtitle_track(track, index)) continue;
    for (const J& segment : track_segments(track)) {
      if (const auto range = segment_range(segment)) subtitle_ranges_.push_back(*range);
    }
  }
}

template <class J>
TextClassification BasicTextElementClassifier<J>::classify(std::string_view id) const {
  const auto placed = placements_.find(id);
  if (placed == placements_.end()) {
    return undecided();
  }
  const std::vector<const J*>& segments = placed->second;
  // Tested first, since an element spanning the draft would also overlap its subtitles and be
  // called emphasis. A duration of 0 is excluded because any early placement would then seem to
  // cover the draft.
  if (duration_ > 0 && std::any_of(segments.begin(), segments.end(), [&](const J* s) {
        return segment_covers(*s, duration_);
      })) {
    return {"", "full_timeline", "unknown",
            "元素覆盖完整草稿，但无法仅凭结构区分视频标题与固定贴片。"};
  }

  bool title = false;
  bool emphasis = false;
  // The two flags gather over all placements, so one may come from a different placement than the
  // other. When both are set, emphasis wins below.
  for (const J* segment : segments) {
    // The element's own range follows the same rule as a subtitle's.
    const auto range = segment_range(*segment);
    if (!range) continue;
    const J* clip = json_obj(*segment, "clip");
    const J* transform = clip == nullptr ? nullptr : json_obj(*clip, "transform");
    const auto y = transform == nullptr ? std::nullopt : json_f64(*transform, "y");
    if (y && *y >= kTitleMinY && range->start < kTitleWindowEnd) title = true;
    emphasis = emphasis || std::any_of(subtitle_ranges_.begin(), subtitle_ranges_.end(),
                                       [&](const SegmentRange& r) {
                                         // Ranges that only touch do not overlap: 0 to 2 and 2 to
                                         // 4 give 0 < 4 but not 2 < 2.
                                         return range->start < r.end && r.start < range->end;
                                       });
  }
  if (emphasis) {
    return {"emphasis", "bound_subtitle", "high", "元素时间与标准字幕重合，按重点文字处理。"};
  }
  if (title) {
    return {"title", "original", "medium", "元素位于画面上方且在片头出现，按视频标题处理。"};
  }
  return undecided();
}

// Scans the whole draft for one answer. For many ids, build one BasicTextElementClassifier and
// call its classify for each.
template <class J>
TextClassification classify_text_element(const J& root, const BasicMaterialIndex<J>& index, std::string_view id) {
  return BasicTextElementClassifier<J>(root, index).classify(id);
}

template <class J>
TextUsage text_usage(std::string_view id, std::optional<std::string_view> name, const BasicMaterialIndex<J>& index) {
  const BasicMaterialRef<J>* entry = index.find(id);
  TextUsage usage;
  // An unknown id gives empty text, which leads to capacity "none" and a max_chars of 0.
  usage.example_text = entry == nullptr ? std::string() : material_text(*entry->material, index);
  const std::string& text = usage.example_text;
  const Capacity capacity = capacity_for(visible_chars(text));
  // The words replace the name when it is absent, empty or just a machine identifier; without
  // words there is nothing to replace it with.
  usage.text_is_display_name = !text.empty() && (!name || name->empty() || is_identifier_name(*name));
  usage.text_capacity = capacity.name;
  usage.recommended_min_chars = capacity.min_chars;
  usage.recommended_max_chars = capacity.max_chars;
  // Uses a different measure from the recommended bounds, which come from visible characters:
  // "Hello" gives 2.5 here but bounds of 1 to 6.
  usage.max_chars = subtitle_char_count(text);
  usage.usage_note = capacity.note;
  return usage;
}

void write_text_usage(Json& asset, const TextUsage& usage) {
  // An existing display_name stays when the flag is false; the other members are overwritten each
  // time.
  if (usage.text_is_display_name) asset["display_name"] = usage.example_text;
  asset["text_capacity"] = usage.text_capacity;
  asset["recommended_min_chars"] = usage.recommended_min_chars;
  asset["recommended_max_chars"] = usage.recommended_max_chars;
  asset["max_chars"] = usage.max_chars;
  asset["usage_note"] = usage.usage_note;
  asset["example_text"] = usage.example_text;
  asset["text_usage_auto_inferred"] = true;
}

template <class J>
void annotate_text_usage(Json& asset, const BasicMaterialIndex<J>& index) {
  if (!asset.is_object()) return;
  write_text_usage(asset, text_usage(string_field(asset, "material_id"), json_str(asset, "name"), index));
}

// The template bodies live in this source file, so each kind of draft value needs its
// instantiations here. A new public template belongs in this list, or other files cannot link to
// it.
#define KANVO_TEXT_ELEMENTS_FOR(J)                                                                          \
  template std::string material_text(const J&, const BasicMaterialIndex<J>&);                              \
  template bool is_standard_subtitle_track(const J&, const BasicMaterialIndex<J>&);                        \
  template bool material_covers_timeline(const J&, std::string_view, std::uint64_t);                       \
  template class BasicTextElementClassifier<J>;                                                            \
  template TextClassification classify_text_element(const J&, const BasicMaterialIndex<J>&, std::string_view); \
  template TextUsage text_usage(std::string_view, std::optional<std::string_view>, const BasicMaterialIndex<J>&); \
  template void annotate_text_usage(Json&, const BasicMaterialIndex<J>&);

KANVO_TEXT_ELEMENTS_FOR(Json)
KANVO_TEXT_ELEMENTS_FOR(LeanValue)
#undef KANVO_TEXT_ELEMENTS_FOR

}  // namespace kanvo::draft_reading
