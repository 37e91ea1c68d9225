/*
 * Describes to the generic kept-member parser which parts of a cover file to build. Each value
 * gets a role from its parent's role plus its key, or from the parent's role alone inside an
 * array, starting at the root role chosen by the requested shape. A value with the Skip role ends
 * the descent.
 */
#include "cover_layout_templates/cover_json_filter.h"

#include "base/json_kept.h"

namespace kanvo::cover_layout_templates {

namespace {

// Where a value stands in the document, as far as the reader cares.
enum class Role : JsonKeepRules::Role {
  Skip = JsonKeepRules::kSkip,  // not needed: neither it nor anything below it is built
  Keep = JsonKeepRules::kKeep,  // needed whole
  Draft,
  Materials,
  Canvases,
  Canvas,
  Videos,
  Video,
  Texts,
  Text,
  Drafts,
  DraftClip,
  Tracks,
  Track,
  Segments,
  Segment,
  TimeRange,
  Clip,
  Transform,
  IndexRoot,
};

// In materials.texts[0].content the roles run Draft, Materials, Texts, Text, Keep, while a sibling
// bucket such as materials.audios is skipped. A member that a reader newly needs must be added
// here, or it will look absent from the file.
Role filter_member_role(Role parent, std::string_view key) {
  switch (parent) {
    case Role::Draft:
      if (key == "materials") return Role::Materials;
      if (key == "tracks") return Role::Tracks;
      return Role::Skip;
    case Role::Materials:
      if (key == "texts") return Role::Texts;
      if (key == "canvases") return Role::Canvases;
      if (key == "videos") return Role::Videos;
      if (key == "drafts") return Role::Drafts;
      return Role::Skip;
    case Role::Canvas: return key == "color" ? Role::Keep : Role::Skip;
    case Role::Video: return key == "path" || key == "extra_type_option" ? Role::Keep : Role::Skip;
    case Role::Text: return key == "id" || key == "content" || key == "text" ? Role::Keep : Role::Skip;
    // Leads back to Draft, so a nested compound clip is filtered by the same rules at whatever
    // depth it stands.
    case Role::DraftClip: return key == "draft" ? Role::Draft : Role::Skip;
    case Role::Track: return key == "segments" ? Role::Segments : Role::Skip;
    case Role::Segment:
      if (key == "material_id") return Role::Keep;
      if (key == "target_timerange") return Role::TimeRange;
      if (key == "clip") return Role::Clip;
      return Role::Skip;
    case Role::TimeRange: return key == "start" || key == "duration" ? Role::Keep : Role::Skip;
    case Role::Clip: return key == "transform" ? Role::Transform : Role::Skip;
    case Role::Transform: return key == "x" || key == "y" ? Role::Keep : Role::Skip;
    case Role::IndexRoot:
      return key == "default_template_id" || key == "hidden_template_ids" ? Role::Keep : Role::Skip;
    // Array roles such as Texts land here, so an object standing where a list is expected keeps
    // none of its members.
    default: return Role::Skip;
  }
}

Role filter_element_role(Role parent) {
  switch (parent) {
    case Role::Canvases: return Role::Canvas;
    case Role::Videos: return Role::Video;
    case Role::Texts: return Role::Text;
    case Role::Drafts: return Role::DraftClip;
    case Role::Tracks: return Role::Track;
    case Role::Segments: return Role::Segment;
    // The reverse case: an array standing where an object is expected, such as a Segment, keeps
    // none of its elements.
    default: return Role::Skip;
  }
}

}  // namespace

std::optional<Json> parse_cover_json_kept(std::string_view text, CoverJsonShape shape) {
  JsonKeepRules rules;
  rules.root = static_cast<JsonKeepRules::Role>(shape == CoverJsonShape::Draft ? Role::Draft : Role::IndexRoot);
  // The parser handles roles as plain JsonKeepRules::Role values, so both callbacks cast to this
  // file's enum and back.
  rules.member = [](JsonKeepRules::Role parent, std::string_view key) {
    return static_cast<JsonKeepRules::Role>(filter_member_role(static_cast<Role>(parent), key));
  };
  rules.element = [](JsonKeepRules::Role parent) {
    return static_cast<JsonKeepRules::Role>(filter_element_role(static_cast<Role>(parent)));
  };
  return parse_json_kept(text, rules);
}

}  // namespace kanvo::cover_layout_templates
