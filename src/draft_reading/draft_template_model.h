// The answers of the draft-template commands: the check of a manifest and the editor's view
// of a template. Both cross the bridge as records, members in declaration order.
#pragma once

#include <string>
#include <vector>

#include "shell/json.h"

namespace kanvo::draft_template::model {

struct ValidationResult {
  bool valid = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct EditorResponse {
  Json manifest;
  Json analysis;
  std::string template_dir;
  std::string manifest_path;
  std::string analysis_path;
  ValidationResult validation;
};

OrderedJson to_answer_json(const ValidationResult& result);
OrderedJson to_answer_json(const EditorResponse& response);

}  // namespace kanvo::draft_template::model
