// The analysis of a local template's draft into the manifest and analysis documents, and
// their storage. The resource package is built in a folder of its own beside the template;
// the package and both documents then replace the stored ones together, so a failed
// re-analysis or write leaves the manifest, the analysis and the working package as they were.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "draft_reading/event_timeline.h"
#include "draft_template/validator.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::draft_template::analyzer {

inline constexpr std::string_view kManifestFile = "draft_template_manifest.json";
inline constexpr std::string_view kAnalysisFile = "draft_template_analysis.json";

// The folder one analysis works in, removed with its last owner.
class StagingFolder;

struct AnalysisDocuments {
  // The manifest's events, tracks, slots and raw_material_buckets and the analysis's
  // resource_diagnostics are held as their text (prewritten_json; the two largest compressed):
  // nothing edits them, and as trees they would be several times larger.
  Json manifest;
  Json analysis;
  // The freshly built package folder, swapped in by persist (it may not exist when the
  // draft names no local resource).
  std::filesystem::path staged_package;
  // Where the package lives: `<template>/<slug>/Resources/_ai_package`.
  std::filesystem::path live_package;
  // Holds staged_package; a run that ends without persist leaves nothing behind. After a
  // successful persist it is removed beside the caller's next steps, done once the last owner goes.
  std::shared_ptr<StagingFolder> staging;
  // The references of the manifest's events as they were written, for the validator.
  draft_reading::EventRefs event_refs;
  // The same of its assets; the catalog is held as its text too, written with its edits.
  AssetRefs asset_refs;
};

// What a caller changes in each asset of the catalog as it is written (the command's title
// slots and the fields an earlier manifest carries over), so that no tree of the catalog is made.
class AssetEdits {
 public:
  virtual ~AssetEdits() = default;
  // Once, before the first asset, with the analysis's semantic catalog.
  virtual void prepare(const Json& semantic_catalog) = 0;
  // Each asset of the named group, as the catalog's tree would hold it; called from several
  // threads at once.
  virtual void edit(std::string_view group, Json& asset) const = 0;
};

// The manifest's asset catalog, once nothing edits it, held as its text like the other parts;
// answers its asset_refs for the validator. For documents made by hand: analyze holds its own.
AssetRefs hold_assets_as_text(Json& manifest);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string hex_digest(std::string_view bytes);

// The whole draft file in one read, sized from its length up front.
Result<std::string> read_draft_file(const std::filesystem::path& path);

// Analyses the draft of the template folder `video-templates-local/<slug>`; `edits`, when
// given, change the assets as the catalog is written.
Result<AnalysisDocuments> analyze(const std::filesystem::path& template_dir, std::string_view slug,
                                  AssetEdits* edits = nullptr);

// Stores the package and both documents, all or none: the documents are written into the
// staging folder first, then the package is moved in, then the analysis and last the manifest
// replace the stored ones. A failure at any step moves back what was already replaced, so the
// earlier manifest, analysis and package stay (or stay absent); the staging folder is removed
// either way (after a success on a thread of its own, done once the last holder of
// `documents.staging` lets go). Two persists or manifest writes of one template folder never
// overlap.
Status persist(const std::filesystem::path& template_dir, const AnalysisDocuments& documents);

// Stores an edited manifest alone.
Status write_manifest(const std::filesystem::path& template_dir, const Json& manifest);

// Steps of persist, named for the test hook.
enum class PersistStep {
  StageManifest,   // write the new manifest into the staging folder
  StageAnalysis,   // write the new analysis into the staging folder
  RetirePackage,   // move the stored package into the staging folder
  PlacePackage,    // move the new package to its place
  KeepAnalysis,    // keep the stored analysis in the staging folder for a roll-back
  CommitAnalysis,  // move the new analysis to its place
  KeepManifest,
  CommitManifest,
};

// Test hook, asked before each step of persist: a non-zero error makes that step fail with
// it. An empty function removes the hook.
void set_persist_fault_for_testing(std::function<std::error_code(PersistStep step)> fault);

// Replaces the file with the pretty JSON of `value` and a line feed through
// atomic_write_pretty_json, the old file kept as "<name>.json.bak" during the swap, so there
// is always a whole file.
Status write_json_atomic(const std::filesystem::path& path, const Json& value);

// The live package folder of a template: `<template>/<slug>/Resources/_ai_package`.
std::filesystem::path package_dir(const std::filesystem::path& template_dir, std::string_view slug);

}  // namespace kanvo::draft_template::analyzer
