// Text-level rules shared by the draft analysis (plain text, layout length, subtitle tracks).
#include "draft_reading/text_elements.h"

#include <unordered_set>

#include "shell/text.h"

namespace kanvo::draft_reading {

namespace {

// `visited` holds the ids already followed, so a template whose members name it (directly or
// through other members) ends instead of recursing without bound.
std::string material_text_inner(const Json& material, const MaterialIndex& index,
                                std::unordered_set<std::string>& visited) {
  if (!index.empty()) {
    if (const Json* resources = json_arr(material, "text_info_resources")) {
      for (const Json& item : *resources) {
        const auto member_id = json_str(item, "text_material_id");
        if (!member_id) continue;
        const MaterialRef* member = index.find(*member_id);
        if (member == nullptr || member->material == nullptr) continue;
        if (!visited.emplace(*member_id).second) continue;
        std::string text = material_text_inner(*member->material, index, visited);
        if (!text.empty()) return text;
      }
    }
  }
  for (const std::string_view key : {"content", "base_content", "text"}) {
    const auto raw = json_str(material, key);
    if (!raw) continue;
    const std::string_view trimmed = trim_unicode(*raw);
    if (trimmed.empty()) continue;
    if (trimmed.front() != '{') return std::string(trimmed);
    const auto parsed = parse_json(trimmed);
    if (!parsed) continue;
    const auto inner = json_str(*parsed, "text");
    if (!inner) continue;
    const std::string_view inner_trimmed = trim_unicode(*inner);
    if (!inner_trimmed.empty()) return std::string(inner_trimmed);
  }
  return {};
}

}  // namespace

std::string material_text(const Json& material, const MaterialIndex& index) {
  std::unordered_set<std::string> visited;
  if (const auto own_id = json_str(material, "id")) visited.emplace(*own_id);
  return material_text_inner(material, index, visited);
}

double subtitle_char_count(std::string_view text) {
  std::uint64_t halves = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    if (is_unicode_white_space(c)) continue;
    halves += c < 0x80 ? 1 : 2;
  }
  return static_cast<double>(halves) * 0.5;
}

std::vector<double> subtitle_line_char_counts(std::string_view text) {
  std::vector<double> counts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos
                                                                            : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    counts.push_back(subtitle_char_count(line));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return counts;
}

bool is_standard_subtitle_track(const Json& track, const MaterialIndex& index) {
  const auto type = json_str(track, "type");
  if (!type || *type != "text") return false;
  const Json* segments = json_arr(track, "segments");
  if (segments == nullptr) return false;
  int on_texts = 0;
  for (const Json& segment : *segments) {
    const MaterialRef* ref = index.find(json_str(segment, "material_id").value_or(""));
    if (ref != nullptr && ref->bucket == "texts" && ++on_texts >= 3) return true;
  }
  return false;
}

}  // namespace kanvo::draft_reading
