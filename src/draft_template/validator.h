// Checks a draft-template manifest against its template folder: header, source draft,
// resource package and the references between assets and events. Never changes anything.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "draft_reading/event_timeline.h"
#include "base/json.h"

namespace kanvo::draft_template::analyzer {

struct ValidationResult {
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// {"valid", "errors", "warnings"} in this order.
OrderedJson to_json(const ValidationResult& result);

// `held_event_refs`: the references of the manifest's events when it holds them as their text
// (a fresh analysis), so that the text is not read back; for any other manifest, null.
ValidationResult validate(const std::filesystem::path& template_dir, const Json& manifest,
                          const draft_reading::EventRefs* held_event_refs = nullptr);

}  // namespace kanvo::draft_template::analyzer
