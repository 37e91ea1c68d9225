// The analysis file of a video-template task as the agent API serves it: reading it with its
// emphasis-preset candidates brought up to date and its preview media found on disk, and
// saving an edited analysis with the two plan files beside it. Handlers are pure (query or
// body in, status and value out) and keep no state, so connections may call them at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::video_template_library {

struct RouteAnswer {
  int status = 200;
  Json body;  // a generic object: keys in ascending byte order
};

// The decoded value of the first `analysis_file` parameter of a query.
std::optional<std::string> analysis_file_param(std::string_view query);
// A path as text with every "\\?\" removed.
std::string analysis_display_path(const std::filesystem::path& path);

// The analysis file named by a query's `analysis_file`, read and enriched, with its path in
// display form; the error is the text both GET routes show.
struct LoadedAnalysis {
  std::string display_file;
  Json analysis;
};
Result<LoadedAnalysis> load_enriched_analysis(std::string_view query);

// GET of the analysis: 200 {ok, analysis_file, analysis} or 400 {ok: false, error}.
RouteAnswer analysis_data_response(std::string_view query);

// The review page of an analysis file, sent as "text/html; charset=utf-8".
struct PageAnswer {
  int status = 200;
  std::string html;
};

// GET of the review page: 200 with the page, or 400 with the error page.
PageAnswer build_response(std::string_view query);

// "&", "<", ">", '"' and "'" replaced by their entities, ampersands first.
std::string html_escape(std::string_view text);

// Compact JSON with every "<" written as \u003c, so no text can end a script element.
std::string script_json(const Json& value);

// The page template embedded in the program, with its three placeholders.
std::string_view preview_page_template();

void enrich_analysis(Json& analysis);
void merge_latest_ai_preset_candidates(Json& analysis);
void enrich_preview_media(Json& preset);

struct PreviewMedia {
  std::optional<std::string> image;
  std::optional<std::string> video;
};

// Examines at most this many folder entries in one search.
inline constexpr std::size_t kMaxPreviewMediaEntries = 500;

// Preview image and video in a folder tree: names with "preview", "cover", "thumb" or
// "poster" first, else the first of each kind met.
PreviewMedia find_preview_media_paths(const std::filesystem::path& folder);

// POST of an edited analysis: 200 {ok, analysis_file, subtitle_plan_file,
// material_plan_file}, or 400/404 {ok: false, error}.
RouteAnswer save_analysis_request(std::string_view body);

// Title and subtitle lines trimmed, counted and copied into the generation plan.
void normalize_analysis_text(Json& analysis);

// The text items of a list, trimmed, empty ones dropped; none for anything but a list.
std::vector<std::string> trimmed_text_lines(const Json* list);

// `subtitle_plan.json` and `material_plan.json` beside the analysis file.
Status write_analysis_sidecars(const std::filesystem::path& analysis_file, const Json& analysis);

}  // namespace kanvo::video_template_library
