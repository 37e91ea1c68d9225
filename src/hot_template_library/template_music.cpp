// Background music of a hot template.
#include "hot_template_library/template_music.h"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "draft_reading/draft_format.h"

namespace kanvo::hot_template_library {

namespace {

// Collects the music of a draft and of the drafts nested in it, and wraps it in an object with a
// flag, a count and the entries. The walk is recursive and shares one set of listed ids, so a
// material is listed once, where it is first met; a draft's own audios come before those of its
// nested drafts. Types are compared in lower case, so they are lowered before the test.
bool is_music_type(std::string_view type) { return type == "bgm" || type == "music" || type == "extract_music"; }


// An absent key becomes JSON null, so every entry has the same keys.
Json copy_or_null(const Json& object, std::string_view key) {
  const Json* value = json_get(object, key);
  return value ? *value : Json();
}

}  // namespace

namespace {

// Recursion follows the draft's nesting, which the JSON reader bounds.
void collect_music(const Json& draft, std::vector<Json>& entries, std::unordered_set<std::string>& listed,
                   std::string_view draft_path, std::uint64_t nested_depth) {
  const Json* materials = json_get(draft, "materials");
  if (materials == nullptr) return;
  if (const Json* audios = json_arr(*materials, "audios")) {
    for (const Json& audio : *audios) {
      const std::string type = ascii_lower(trim_unicode(draft_reading::string_field(audio, "type")));
      if (!is_music_type(type)) continue;
      const std::string_view id = trim_unicode(draft_reading::string_field(audio, "id"));
      // An audio without an id is left out, and emplace both tests and records the id. This
      // follows the type check, so an audio of another type does not use up an id.
      if (id.empty() || !listed.emplace(id).second) continue;
      Json entry = Json::object();
      entry["material_id"] = std::string(id);
      entry["type"] = type;
      entry["name"] = copy_or_null(audio, "name");
      entry["path"] = copy_or_null(audio, "path");
      entry["resource_id"] = copy_or_null(audio, "resource_id");
      entry["music_id"] = copy_or_null(audio, "music_id");
      entry["duration_us"] = copy_or_null(audio, "duration");
      entry["draft_path"] = std::string(draft_path);
      entry["nested_depth"] = nested_depth;
      entries.push_back(std::move(entry));
    }
  }
  const Json* drafts = json_arr(*materials, "drafts");
  if (drafts == nullptr) return;
  for (std::size_t i = 0; i < drafts->size(); ++i) {
    const Json& entry = (*drafts)[i];
    const Json* nested = json_get(entry, "draft");
    if (nested == nullptr) continue;
    const auto id = json_str(entry, "id");
    // A nested draft without an id is labelled by its position: the second one under the root
    // becomes "root.drafts[1]".
    const std::string key = (id && !trim_unicode(*id).empty()) ? std::string(*id) : fmt::format("{}", i);
    collect_music(*nested, entries, listed, fmt::format("{}.drafts[{}]", draft_path, key), nested_depth + 1);
  }
}

}  // namespace

void collect_hot_template_bgm_materials(const Json& draft, std::vector<Json>& entries,
                                        std::string_view draft_path, std::uint64_t nested_depth) {
  // Seeded from the entries already present, so repeated calls on one list do not add a material
  // twice.
  std::unordered_set<std::string> listed;
  for (const Json& entry : entries) {
    if (const auto id = json_str(entry, "material_id")) listed.emplace(*id);
  }
  collect_music(draft, entries, listed, draft_path, nested_depth);
}

Json hot_template_bgm(const Json& draft) {
  std::vector<Json> music;
  collect_hot_template_bgm_materials(draft, music, "root", 0);
  Json bgm = Json::object();
  // The flag and the count are read before the list is moved into the object.
  bgm["has_bgm"] = !music.empty();
  bgm["count"] = music.size();
  bgm["materials"] = std::move(music);
  return bgm;
}

}  // namespace kanvo::hot_template_library
