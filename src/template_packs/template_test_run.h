// One template test run: the template (ZIP or unpacked folder) is analysed, its configuration
// and a test plan are written into a fresh test folder, the core runner assembles a real draft
// into the user's draft folder, and a report tells which steps passed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "bridge/bridge_args.h"

namespace kanvo::template_packs {

struct TemplateTestInput {
  std::string template_type;  // "hot_template" or "video_template"
  std::string zip_path;       // a .zip file or an unpacked template folder
  std::string draft_output_dir;
  std::optional<std::string> material_dir;  // hot templates
  std::optional<std::string> mp4_file;      // video templates
  std::optional<std::string> srt_file;      // video templates
};

// The analysis of a template folder, given the folder, the template slug and its name.
using TemplateAnalyser =
    std::function<Result<Json>(const std::filesystem::path&, std::string_view, std::string_view)>;

struct TemplateAnalysers {
  TemplateAnalyser hot;
  TemplateAnalyser video;
};

// `template-tests` and `template-tests/reports` in the data folder; neither creates anything.
std::filesystem::path test_root_dir();
std::filesystem::path test_reports_dir();

// text_slot_count, media_slot_count, title_slot_count and subtitle_style_count: the lengths of
// the analysis' arrays, 0 where one is missing or no array.
Json template_counts(const Json& analysis);

// The core runner on the shipped base draft, without an interpreter override; its answer or
// its error text as they come.
Result<Json> run_core(const AppHandle* app, std::string_view mode, const std::filesystem::path& plan_file,
                      const std::filesystem::path& template_config_file, const std::filesystem::path& template_dir,
                      const std::filesystem::path& draft_output_dir);

// The command. Refusals of the input write nothing; later failures leave what was written.
// A core answer whose `ok` is not true is still reported (report and answer with `ok` false),
// its failure text in place of the success message.
Result<Json> test_template_zip(const AppHandle* app, const TemplateAnalysers& analysers,
                               const TemplateTestInput& input);

}  // namespace kanvo::template_packs

namespace kanvo::bridge {

struct TemplateTestInputSpec {
  static constexpr std::string_view name = "TemplateTestInput";
  static constexpr ArrayForm array_form = ArrayForm::Complete;
  static constexpr auto fields() {
    using In = template_packs::TemplateTestInput;
    return std::make_tuple(required_field("templateType", &In::template_type),
                           required_field("zipPath", &In::zip_path),
                           required_field("draftOutputDir", &In::draft_output_dir),
                           field("materialDir", &In::material_dir), field("mp4File", &In::mp4_file),
                           field("srtFile", &In::srt_file));
  }
};
template <>
struct ArgCodec<template_packs::TemplateTestInput>
    : RecordCodec<template_packs::TemplateTestInput, TemplateTestInputSpec> {};

}  // namespace kanvo::bridge
