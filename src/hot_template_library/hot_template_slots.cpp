// Direct text and media slots of a hot-template draft.
#include "hot_template_library/hot_template_slots.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "draft_reading/draft_format.h"
#include "video_template_analysis/reading_rules.h"
#include "video_template_analysis/template_slots.h"

namespace kanvo::hot_template_library {

namespace vta = video_template_analysis;

namespace {

// Walks a draft's tracks and appends one JSON slot for each text or media segment that may be
// replaced. Segments refer to materials by id, so the materials are indexed first and each segment
// is resolved through those maps. The rules for leaving a segment out run before its slot is
// built, so a slot once appended is final. Track and segment indexes count the left-out entries
// too and thus remain positions in the draft's own arrays.
constexpr std::uint64_t kSkippedTrackAttribute = 4;
constexpr std::string_view kCompoundClipName = "复合片段";

// "复合片段" alone or followed by ASCII digits only: the placeholder clip of a compound.
bool is_compound_clip_name(std::string_view name) {
  if (!name.starts_with(kCompoundClipName)) return false;
  // The bare name leaves an empty rest, for which all_of is true. "复合片段12" matches as well, but
  // "复合片段 12" does not, because a space is no digit.
  const std::string_view rest = name.substr(kCompoundClipName.size());
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The returned views point into `materials`, so the set must not outlive that JSON or be used
// after it changes.
std::unordered_set<std::string_view> content_draft_ids(const Json& materials) {
  std::unordered_set<std::string_view> ids;
  const Json* drafts = json_arr(materials, "drafts");
  if (drafts == nullptr) return ids;
  for (const Json& entry : *drafts) {
    const std::string_view id = trim_unicode(draft_reading::string_field(entry, "id"));
    if (!id.empty()) ids.insert(id);
  }
  return ids;
}

// One matching reference is enough, and entries that are not strings are passed over. References
// are trimmed just as the ids in the set were, so stray blanks on either side do not hide a match.
bool attaches_content_draft(const Json& segment, const std::unordered_set<std::string_view>& ids) {
  const Json* refs = json_arr(segment, "extra_material_refs");
  if (refs == nullptr) return false;
  return std::any_of(refs->begin(), refs->end(), [&](const Json& ref) {
    return ref.is_string() && ids.contains(trim_unicode(ref.get_ref<const std::string&>()));
  });
}

// Fills the fields that text and media slots share. A segment without `target_timerange` still
// gets a slot, with start and duration 0.
Json slot_base(std::string_view material_id, std::size_t track_index, std::size_t segment_index,
               std::string_view draft_path, const Json& segment) {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  if (const Json* range = json_get(segment, "target_timerange")) {
    start_ms = vta::ms_member(*range, "start");
    duration_ms = vta::ms_member(*range, "duration");
  }
  Json slot = Json::object();
  slot["material_id"] = std::string(material_id);
  slot["track_index"] = track_index;
  slot["segment_index"] = segment_index;
  slot["draft_path"] = std::string(draft_path);
  slot["start_ms"] = start_ms;
  slot["duration_ms"] = duration_ms;
  return slot;
}

}  // namespace

// Only appends, so a caller may gather several drafts into the same lists. `draft_path` is copied
// into each slot and also steers the work, since the label "root" switches on the attachment
// check.
void collect_direct_hot_template_slots(const Json& draft, std::vector<Json>& text_slots,
                                       std::vector<Json>& media_slots, std::string_view draft_path) {
  const Json* materials = json_get(draft, "materials");
  if (materials == nullptr) return;
  const vta::MaterialMap texts = vta::material_map(json_get(*materials, "texts"));
  vta::MaterialMap media = vta::material_map(json_get(*materials, "videos"));
  // Images join the same map after the videos, so on a shared id the image replaces the video.
  for (const auto& [id, material] : vta::material_map(json_get(*materials, "images"))) {
    media.insert_or_assign(id, material);
  }
  const std::unordered_set<std::string_view> draft_ids = content_draft_ids(*materials);
  // With no nested ids nothing could match, so the search through each segment's references is
  // saved.
  const bool check_attachments = draft_path == "root" && !draft_ids.empty();

  const Json* tracks = json_arr(draft, "tracks");
  if (tracks == nullptr) return;
  for (std::size_t track_index = 0; track_index < tracks->size(); ++track_index) {
    const Json& track = (*tracks)[track_index];
    const auto type = json_str(track, "type");
    // A track without a type gets an empty kind, which matches neither branch below, so its
    // segments give no slots. Lower-casing lets "Video" count as "video".
    const std::string kind = type ? ascii_lower(*type) : std::string();
    const bool track_skipped = vta::read_integer_member(track, "attribute") == kSkippedTrackAttribute;
    const auto segments = draft_reading::array_member(track, "segments");
    for (std::size_t segment_index = 0; segment_index < segments.size(); ++segment_index) {
      const Json& segment = segments[segment_index];
      // The mark may sit on the whole track or on a single segment. The value is compared as a
      // whole, not as a bit, so 4 is left out and 5 is not.
      if (track_skipped || vta::read_integer_member(segment, "track_attribute") == kSkippedTrackAttribute) continue;
      const std::string_view material_id = trim_unicode(draft_reading::string_field(segment, "material_id"));
      if (material_id.empty()) continue;
      if (kind == "video") {
        const auto found = media.find(material_id);
        if (found == media.end()) continue;
        const Json& material = *found->second;
        const Json* name = json_get(material, "material_name");
        // `name` is consulted only when `material_name` is absent; an empty `material_name` still
        // counts as present.
        if (name == nullptr) name = json_get(material, "name");
        if (name != nullptr && name->is_string() &&
            is_compound_clip_name(trim_unicode(name->get_ref<const std::string&>()))) {
          continue;
        }
        if (check_attachments && attaches_content_draft(segment, draft_ids)) continue;
        const auto material_type = json_str(material, "type");
        const std::uint64_t width = vta::read_integer_member(material, "width");
        const std::uint64_t height = vta::read_integer_member(material, "height");
        Json slot = slot_base(material_id, track_index, segment_index, draft_path, segment);
        slot["material_type"] = material_type ? std::string(*material_type) : std::string("video");
        slot["material_name"] = (name != nullptr && name->is_string()) ? name->get<std::string>() : std::string();
        slot["width"] = width;
        slot["height"] = height;
        // 1920 by 1080 is landscape, while a square 1080 by 1080 is portrait. The height test
        // keeps a clip of 1920 by 0 from passing as landscape.
        slot["orientation"] = (width > height && height != 0) ? "landscape" : "portrait";
        // Copies the duration that slot_base worked out, so it is 0 for a segment without a time
        // range.
        slot["min_duration_ms"] = slot["duration_ms"];
        media_slots.push_back(std::move(slot));
      } else if (kind == "text") {
        const auto found = texts.find(material_id);
        if (found == texts.end()) continue;
        std::string text = vta::text_material_value(*found->second);
        Json slot = slot_base(material_id, track_index, segment_index, draft_path, segment);
        // Must come before the next line, which moves the text away.
        slot["suggest_chars"] = vta::suggest_chars(text);
        slot["original_text"] = std::move(text);
        text_slots.push_back(std::move(slot));
      }
    }
  }
}

}  // namespace kanvo::hot_template_library
