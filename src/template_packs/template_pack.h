// Packing a template folder into a self-contained ZIP beside it: the folder, plus every
// resource file its draft names, under Resources inside the copy.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/bridge_args.h"

namespace kanvo::template_packs {

struct TemplatePackInput {
  std::string preset_dir;  // the template folder or its preset_draft/draft_content.json
};

struct PackResources {
  std::size_t copied = 0;
  std::vector<std::string> missing;  // in the order of the references given
};

// Copies each reference (sorted) from `resources_dir` to Resources inside `work_copy`; a
// reference that names no file is listed as missing.
Result<PackResources> copy_pack_resources(const std::filesystem::path& resources_dir,
                                          const std::filesystem::path& work_copy,
                                          const std::vector<std::string>& references);

// The folder whose Resources serve the template: the nearest folder named "combination" (any
// case) on the template's canonical path, the template itself included; else the template's
// grandparent as given, or the template itself when it has none.
std::filesystem::path pack_resource_root(const std::filesystem::path& template_dir);

// The command: answers ok, message, preset_dir, zip_path, resource_root, resource_ref_count,
// copied_resource_count and missing_resources.
Result<Json> pack_template_folder(const TemplatePackInput& input);

}  // namespace kanvo::template_packs

namespace kanvo::bridge {

struct TemplatePackInputSpec {
  static constexpr std::string_view name = "TemplatePackInput";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    return std::make_tuple(required_field("presetDir", &template_packs::TemplatePackInput::preset_dir));
  }
};
template <>
struct ArgCodec<template_packs::TemplatePackInput>
    : RecordCodec<template_packs::TemplatePackInput, TemplatePackInputSpec> {};

}  // namespace kanvo::bridge
