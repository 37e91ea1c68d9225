// Classification of every resource path a draft's materials name, and the packaging of the
// local ones into `Resources/_ai_package/<kind>/<name>` of the template's preset copy, named
// by content digest so one source is stored once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "base/lean_json.h"
#include "base/result.h"
#include "draft_reading/draft_format.h"

namespace kanvo::draft_reading {

// The package folder below the base folder.
inline constexpr std::string_view kPackageFolder = "Resources/_ai_package";

struct PackagedResource {
  std::string package_path;  // "Resources/_ai_package/<kind>/<name>"
  std::string sha256;
  std::uint64_t size = 0;
  bool is_directory = false;
};

// Looked up by the draft's views without a copy.
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The state of one analysis's packaging, shared by all its walks.
struct PackagingContext {
  // Receives Resources/_ai_package (the template's preset copy folder).
  std::filesystem::path base_dir;
  // The folder holding the draft file; relative resource paths are resolved against it.
  std::filesystem::path draft_dir;
  // Source key (canonical path, or the path as written) -> resource and its record's index.
  TextMap<std::pair<PackagedResource, std::size_t>> table;
  Json resources = Json::array();    // resource records (`resource_package.resources`)
  Json diagnostics = Json::array();  // one record per path string (`resource_diagnostics`)
  // Path as written -> its source key, or nothing when it names no file or folder: a draft
  // names one file from many materials, and resolving a path costs system calls.
  TextMap<std::optional<std::string>> keys_by_path;
  // When set, each diagnostic is appended here as its compact text instead of to `diagnostics`,
  // after a comma unless the text is empty or ends with '[' (so a caller may open the list): a
  // large draft has hundreds of thousands, far larger as records than as text.
  std::string* diagnostics_text = nullptr;
};

// Walks `value` (inside `material`, at `pointer`), classifies every resource path found under
// a path key (JSON held in strings included) and packages local ones. The first packaging
// failure ends the walk with its message; a missing file is only a diagnostic. `value` and
// `material` are parts of either kind of parsed draft (Json or LeanValue).
template <class J>
Status collect_and_package_paths(const J& value, const J& material, const std::string& pointer,
                                 std::string_view bucket, std::string_view material_id,
                                 PackagingContext& context);

// Packages one local path as written in the draft; `source_field` is the pointer text of the
// path. Appends the reference and the diagnostic.
Status package_resource(std::string_view path, std::string_view bucket, std::string_view material_id,
                        const std::string& source_field, PackagingContext& context);

}  // namespace kanvo::draft_reading
