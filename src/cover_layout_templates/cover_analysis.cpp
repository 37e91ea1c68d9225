/*
 * Turns a cover template folder into a description of its editable text slots, and reads and
 * writes the JSON records beside it. The analysis loads the draft, collects its visible texts by
 * material id, then walks the track segments to place those texts in groups that share a time
 * range. Drafts nested in the materials go through the same walk and add to the same group list
 * and background flag. Only when the whole tree has been visited are the groups sorted and
 * numbered, and the name, preview and import warnings filled in.
 */
#include "cover_layout_templates/cover_analysis.h"

#include <algorithm>
#include <compare>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

// The UTF-8 byte order mark, which has to go before the text reaches the JSON parser.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

bool has_visible_text(std::string_view text) { return !trim_unicode(text).empty(); }

// Takes null so that a lookup result can be passed in directly. The type test must come before
// `get_ref`, which throws on a value that is not a string.
bool is_visible_text(const Json* value) {
  return value != nullptr && value->is_string() && has_visible_text(value->get_ref<const std::string&>());
}

// `extra_type_option` 2 marks a video that is no background; only the unsigned integer 2 counts.
bool is_background_video(const Json& video) {
  // A video without a visible path is no background whatever its option says. With a path, a
  // missing option counts as background, and so do 2.0 and the string "2".
  if (!is_visible_text(json_get(video, "path"))) return false;
  const Json* option = json_get(video, "extra_type_option");
  return !(option != nullptr && option->is_number_unsigned() && option->get<std::uint64_t>() == 2);
}

bool draft_has_background(const Json& materials) {
  if (const Json* canvases = json_arr(materials, "canvases")) {
    for (const Json& canvas : *canvases) {
      if (is_visible_text(json_get(canvas, "color"))) return true;
    }
  }
  if (const Json* videos = json_arr(materials, "videos")) {
    for (const Json& video : *videos) {
      if (is_background_video(video)) return true;
    }
  }
  return false;
}

// `content` holds a JSON document as a string, so it is parsed a second time to reach its `text`.
// The material's own `text` is used only when that fails or has no string there; an inner text
// that is present but empty is still the answer.
std::string sample_text(const Json& material) {
  if (const auto content = json_str(material, "content")) {
    if (auto parsed = parse_json(*content)) {
      if (const auto text = json_str(*parsed, "text")) return std::string(*text);
    }
  }
  if (const auto text = json_str(material, "text")) return std::string(*text);
  return {};
}

// A segment without a clip or transform is thus sorted as if it stood at 0, 0.
double number_or_zero(const Json* object, std::string_view key) {
  if (object == nullptr) return 0.0;
  return json_f64(*object, key).value_or(0.0);
}

// A slot with the position it is sorted by; the position is dropped once the order is known.
struct Placed {
  double y;
  double x;
  CoverTextSlot slot;
};

template <class Slot>
Json slot_json(const Slot& slot) {
  return Json{{"slot_index", slot.slot_index},
              {"material_id", slot.material_id},
              {"sample_text", slot.sample_text},
              {"max_chars", slot.max_chars}};
}

// A file named after the template wins, in the listed extension order: for "a", a.jpg is taken
// before a.png. Otherwise the first image the directory listing yields is used, and that order is
// unspecified.
std::optional<std::string> preview_of(const fs::path& folder, const std::string& name) {
  for (const char* ext : {"jpeg", "jpg", "png", "webp"}) {
    const fs::path candidate = folder / (name + "." + ext);
    if (is_file_following_links(candidate)) return display_path(candidate);
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  // The error_code overload keeps a failed listing from throwing; on an error the iterator becomes
  // the end iterator and the loop stops.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string ext = ascii_lower(path_text(it->path().extension()));
    if (ext == ".jpg" || ext == ".png" || ext == ".jpeg" || ext == ".webp") return display_path(it->path());
  }
  return std::nullopt;
}

// The whole document, or only what `shape` keeps; a text the pruned parse refuses goes to
// parse_json, whose message is the one shown.
Result<Json> read_cover_json(const fs::path& path, std::optional<CoverJsonShape> shape) {
  auto bytes = read_regular_file(path);
  if (!bytes) return fail_fmt("读取封面模板失败：{}，{}", display_path(path), bytes.error());
  // A view into `bytes`, which must stay alive until parsing is done. Marks are skipped by moving
  // the view, repeated ones too.
  std::string_view text = *bytes;
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (shape) {
    if (auto kept = parse_cover_json_kept(text, *shape)) return std::move(*kept);
  }
  auto parsed = parse_json(text);
  if (!parsed) return fail_fmt("封面模板 JSON 无效：{}，{}", display_path(path), parsed.error());
  return std::move(*parsed);
}

}  // namespace

// ASCII counts half, anything else one, white space nothing: "Hi 封面" gives 0.5 + 0.5 + 1 + 1 = 3.
double cover_text_weight(std::string_view text) {
  double weight = 0.0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    if (is_unicode_white_space(c)) continue;
    weight += c < 0x80 ? 0.5 : 1.0;
  }
  return weight;
}

// A missing preview is written as null, so the key is present either way.
Json to_json(const CoverTemplate& cover) {
  Json groups = Json::array();
  for (const auto& group : cover.groups) {
    Json slots = Json::array();
    for (const auto& slot : group.text_slots) slots.push_back(slot_json(slot));
    groups.push_back(Json{{"group_index", group.group_index},
                          {"source_start_us", group.source_start_us},
                          {"source_end_us", group.source_end_us},
                          {"draft_path", group.draft_path},
                          {"text_slots", std::move(slots)}});
  }
  return Json{{"template_id", cover.template_id},
              {"name", cover.name},
              {"template_dir", cover.template_dir},
              {"draft_content_file", cover.draft_content_file},
              {"preview_path", cover.preview_path ? Json(*cover.preview_path) : Json()},
              {"groups", std::move(groups)},
              {"has_background", cover.has_background},
              {"warnings", cover.warnings}};
}

// Appends to `groups` and only ever raises `has_background`, so one pair of accumulators serves
// the whole recursion. `group_index` is left for the caller to set after sorting.
void analyze_draft(const Json& draft, const std::string& draft_path, std::vector<CoverGroup>& groups,
                   bool& has_background) {
  // Static, so the reference below stays valid; a draft without materials then reads as one with
  // empty materials.
  static const Json kNothing = Json::object();
  const Json* materials_member = json_obj(draft, "materials");
  const Json& materials = materials_member != nullptr ? *materials_member : kNothing;
  if (draft_has_background(materials)) has_background = true;

  std::map<std::string, CoverTextSlot> slots;
  if (const Json* texts = json_arr(materials, "texts")) {
    for (const Json& material : *texts) {
      const auto id = json_str(material, "id");
      std::string sample = sample_text(material);
      if (!id || !has_visible_text(sample)) continue;
      CoverTextSlot slot;
      slot.material_id = std::string(*id);
      // Measured before the next line moves the text away.
      slot.max_chars = cover_text_weight(sample);
      slot.sample_text = std::move(sample);
      // If two texts share an id, the later one wins.
      slots.insert_or_assign(slot.material_id, std::move(slot));
    }
  }

  // Segments with exactly the same start and end form one group. Ranges 0–3, 0–3 and 0–5 give two
  // groups, the first with two slots; the map yields them by start, then end.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Placed>> ranges;
  if (const Json* tracks = json_arr(draft, "tracks")) {
    for (const Json& track : *tracks) {
      const Json* segments = json_arr(track, "segments");
      if (segments == nullptr) continue;
      for (const Json& segment : *segments) {
        const auto material_id = json_str(segment, "material_id");
        if (!material_id) continue;
        const auto slot = slots.find(std::string(*material_id));
        if (slot == slots.end()) continue;
        const Json* range = json_obj(segment, "target_timerange");
        const std::int64_t start = range != nullptr ? json_i64(*range, "start").value_or(0) : 0;
        const auto duration = range != nullptr ? json_i64(*range, "duration") : std::nullopt;
        // A missing start reads as 0, but a segment without a duration of at least 1 is skipped.
        if (!duration || *duration < 1) continue;
        // start + duration can pass the signed range; the end saturates.
        const std::int64_t end = start > kMaxTime - *duration ? kMaxTime : start + *duration;
        const Json* clip = json_obj(segment, "clip");
        const Json* transform = clip != nullptr ? json_obj(*clip, "transform") : nullptr;
        // The slot is copied, not moved, because several segments may use the same material.
        ranges[{start, end}].push_back(
            Placed{number_or_zero(transform, "y"), number_or_zero(transform, "x"), slot->second});
      }
    }
  }
  for (auto& [range, placed] : ranges) {
    // Larger y first, then smaller x: (y 0.5, x 0.2), (0.5, -0.3), (-0.4, 0) come out as second,
    // first, third. `strong_order` is a total order even for NaN, which a plain `<` is not, and
    // the sort needs that. Equal positions keep track order.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      const auto by_y = std::strong_order(a.y, b.y);
      if (by_y != 0) return by_y > 0;
      return std::strong_order(a.x, b.x) < 0;
    });
    CoverGroup group;
    group.source_start_us = range.first;
    group.source_end_us = range.second;
    group.draft_path = draft_path;
    for (auto& p : placed) {
      // The size before the push is the slot's index, so numbering starts at 0 in each group.
      p.slot.slot_index = group.text_slots.size();
      group.text_slots.push_back(std::move(p.slot));
    }
    groups.push_back(std::move(group));
  }

  // Nesting is bounded by the parser's depth limit.
  if (const Json* drafts = json_arr(materials, "drafts")) {
    std::size_t index = 0;
    for (const Json& clip : *drafts) {
      if (const Json* nested = json_get(clip, "draft")) {
        analyze_draft(*nested, fmt::format("{}.materials.drafts.{}.draft", draft_path, index), groups, has_background);
      }
      // Counts entries without a draft too, so the path names the real array position: the second
      // entry gives "root.materials.drafts.1.draft".
      ++index;
    }
  }
}

Result<CoverTemplate> analyze_cover_template(const fs::path& template_dir, const std::string& template_id) {
  const fs::path draft_file = template_dir / "preset_draft" / "draft_content.json";
  auto draft = read_json_kept(draft_file, CoverJsonShape::Draft);
  if (!draft) return fail(std::move(draft.error()));

  CoverTemplate cover;
  analyze_draft(*draft, "root", cover.groups, cover.has_background);
  if (cover.groups.empty()) return fail("封面模板没有可编辑文字槽，请检查模板草稿。");
  // Nested groups were appended after their parent's, so the list has to be sorted again by start
  // before numbering. Being stable, the sort leaves groups with equal starts in the order they
  // were found.
  std::stable_sort(cover.groups.begin(), cover.groups.end(),
                   [](const CoverGroup& a, const CoverGroup& b) { return a.source_start_us < b.source_start_us; });
  for (std::size_t i = 0; i < cover.groups.size(); ++i) cover.groups[i].group_index = i;

  const auto last = last_path_component(template_dir);
  // The name ends up in JSON, so a folder name that isn't valid UTF-8 gives way to the id. It must
  // be set before the preview lookup, which searches by it.
  cover.name = last && is_valid_utf8(last->native()) ? last->native() : template_id;
  cover.template_id = template_id;
  cover.template_dir = display_path(template_dir);
  cover.draft_content_file = display_path(draft_file);
  cover.preview_path = preview_of(template_dir, cover.name);

  const fs::path import_file = template_dir / "cover-import.json";
  // The import record is optional, but one that exists and can't be read fails the whole analysis.
  // Warnings that aren't strings are skipped.
  if (is_file_following_links(import_file)) {
    auto notes = read_json(import_file);
    if (!notes) return fail(std::move(notes.error()));
    if (const Json* warnings = json_arr(*notes, "warnings")) {
      for (const Json& warning : *warnings) {
        if (warning.is_string()) cover.warnings.push_back(warning.get<std::string>());
      }
    }
  }
  return cover;
}

Result<Json> read_json(const fs::path& path) { return read_cover_json(path, std::nullopt); }

Result<Json> read_json_kept(const fs::path& path, CoverJsonShape shape) { return read_cover_json(path, shape); }

Status write_json(const fs::path& path, const Json& value) {
  std::string text;
  // Serialising can throw, for instance on invalid UTF-8. It is finished before the write begins,
  // so such a failure leaves an existing file untouched.
  try {
    text = to_pretty(value);
  } catch (const std::exception& e) {
    return fail_fmt("生成封面模板记录失败：{}", e.what());
  }
  AtomicWriteOptions options;
  options.messages = AtomicWriteMessages::all("保存封面模板记录失败：{}");
  return atomic_write_file(path, text, options);
}

}  // namespace kanvo::cover_layout_templates
