// Checks a draft-template manifest against its template folder: header, source draft,
// resource package and the references between assets and events. Never changes anything.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace kanvo::draft_template::analyzer {

struct ValidationResult {
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// {"valid", "errors", "warnings"} in this order.
OrderedJson to_json(const ValidationResult& result);

ValidationResult validate(const std::filesystem::path& template_dir, const Json& manifest);

}  // namespace kanvo::draft_template::analyzer
