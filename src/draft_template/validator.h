// Checks a draft-template manifest against its template folder: header, source draft,
// resource package and the references between assets and events. Never changes anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "draft_reading/event_timeline.h"
#include "base/text_list.h"
#include "base/json.h"

namespace kanvo::draft_template::analyzer {

struct ValidationResult {
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// {"valid", "errors", "warnings"} in this order.
OrderedJson to_json(const ValidationResult& result);

// The asset_ref of each asset of a catalog, group by group in the catalog's order (groups that
// are not lists left out); nothing for an asset without one as a non-empty text.
class AssetRefs {
 public:
  static AssetRefs of(const Json& catalog);
  // The asset's asset_ref when it is a non-empty text, else an empty text.
  static std::string_view ref_of(const Json& asset);
  // One more asset's ref (an empty text: it has none).
  void add(std::string_view ref) { refs_.add(ref); }
  std::size_t size() const { return refs_.size(); }
  std::optional<std::string_view> ref(std::size_t i) const {
    const std::string_view ref = refs_[i];
    return ref.empty() ? std::nullopt : std::optional(ref);
  }

 private:
  TextList refs_;  // empty where an asset has none
};

// `held_event_refs` and `held_asset_refs`: the references of the manifest's events and assets
// when it holds them as their text (a fresh analysis), so that the texts are not read back; for
// any other manifest, null.
ValidationResult validate(const std::filesystem::path& template_dir, const Json& manifest,
                          const draft_reading::EventRefs* held_event_refs = nullptr,
                          const AssetRefs* held_asset_refs = nullptr);

}  // namespace kanvo::draft_template::analyzer
