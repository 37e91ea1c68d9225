// The analysis of a local template's draft into the manifest and analysis documents, and
// their storage. The resource package is built beside the template and replaces the
// previous one only once the documents are stored, so a failed re-analysis or write leaves
// the working package in place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::draft_template::analyzer {

inline constexpr std::string_view kManifestFile = "draft_template_manifest.json";
inline constexpr std::string_view kAnalysisFile = "draft_template_analysis.json";

struct AnalysisDocuments {
  Json manifest;
  Json analysis;
  // The freshly built package folder, swapped in by persist (it may not exist when the
  // draft names no local resource).
  std::filesystem::path staged_package;
  // Where the package lives: `<template>/<slug>/Resources/_ai_package`.
  std::filesystem::path live_package;
};

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string hex_digest(std::string_view bytes);

// The whole draft file in one read, sized from its length up front.
Result<std::string> read_draft_file(const std::filesystem::path& path);

// Analyses the draft of the template folder `video-templates-local/<slug>`.
Result<AnalysisDocuments> analyze(const std::filesystem::path& template_dir, std::string_view slug);

// Stores the manifest, then the analysis, then swaps the staged package in; the first
// failure ends it.
Status persist(const std::filesystem::path& template_dir, const AnalysisDocuments& documents);

// Stores an edited manifest alone.
Status write_manifest(const std::filesystem::path& template_dir, const Json& manifest);

// Replaces the file with the pretty JSON of `value` and a line feed through
// atomic_write_pretty_json, the old file kept as "<name>.json.bak" during the swap, so there
// is always a whole file.
Status write_json_atomic(const std::filesystem::path& path, const Json& value);

// The live package folder of a template: `<template>/<slug>/Resources/_ai_package`.
std::filesystem::path package_dir(const std::filesystem::path& template_dir, std::string_view slug);

}  // namespace kanvo::draft_template::analyzer
