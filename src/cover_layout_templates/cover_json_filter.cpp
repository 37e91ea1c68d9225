#include "cover_layout_templates/cover_json_filter.h"

#include <string>
#include <utility>
#include <vector>

namespace kanvo::cover_templates {

namespace {

// Where a value stands in the document, as far as the reader cares.
enum class Role : unsigned char {
  Skip,  // not needed: neither it nor anything below it is built
  Keep,  // needed whole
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

Role filter_member_role(Role parent, std::string_view key) {
  switch (parent) {
    case Role::Keep: return Role::Keep;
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
    default: return Role::Skip;
  }
}

Role filter_element_role(Role parent) {
  switch (parent) {
    case Role::Keep: return Role::Keep;
    case Role::Canvases: return Role::Canvas;
    case Role::Videos: return Role::Video;
    case Role::Texts: return Role::Text;
    case Role::Drafts: return Role::DraftClip;
    case Role::Tracks: return Role::Track;
    case Role::Segments: return Role::Segment;
    default: return Role::Skip;
  }
}

class KeptSax final : public nlohmann::json_sax<Json> {
 public:
  explicit KeptSax(Role root) : root_(root) {}

  Json take() { return std::move(result_); }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override { return put(Json(value)); }
  bool string(string_t& value) override {
    if (role_here() == Role::Skip) return true;
    return put(Json(std::move(value)));
  }
  // JSON text holds no binary values.
  bool binary(binary_t& /*value*/) override { return false; }
  bool start_object(std::size_t /*elements*/) override { return open(Json::value_t::object); }
  bool key(string_t& name) override {
    Frame& top = frames_.back();
    top.member_role = top.container != nullptr ? filter_member_role(top.role, name) : Role::Skip;
    if (top.member_role != Role::Skip) top.key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::value_t::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  struct Frame {
    Json* container;  // null: skipped
    Role role;
    Role member_role = Role::Skip;
    std::string key;
  };

  Role role_here() const {
    if (frames_.empty()) return root_;
    const Frame& top = frames_.back();
    if (top.container == nullptr) return Role::Skip;
    return top.container->is_object() ? top.member_role : filter_element_role(top.role);
  }

  // Where the next value goes; a repeated member replaces the earlier one.
  Json* place(Json value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return &result_;
    }
    Frame& top = frames_.back();
    if (top.container->is_object()) {
      Json& slot = (*top.container)[top.key];
      slot = std::move(value);
      return &slot;
    }
    top.container->push_back(std::move(value));
    return &top.container->back();
  }

  bool put(Json value) {
    if (role_here() != Role::Skip) place(std::move(value));
    return true;
  }

  bool open(Json::value_t type) {
    // The same bound as parse_json; a deeper document is left for it to refuse.
    if (++depth_ > kMaxJsonDepth) return false;
    const Role role = role_here();
    Json* container = role == Role::Skip ? nullptr : place(Json(type));
    frames_.push_back(Frame{container, role});
    return true;
  }

  bool close() {
    --depth_;
    frames_.pop_back();
    return true;
  }

  Role root_;
  Json result_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> parse_cover_json_kept(std::string_view text, CoverJsonShape shape) {
  KeptSax sax(shape == CoverJsonShape::Draft ? Role::Draft : Role::IndexRoot);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &sax)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return sax.take();
}

}  // namespace kanvo::cover_templates
