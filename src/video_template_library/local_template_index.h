// The catalogue format shared by the local video-template and hot-template libraries: the
// record, its strict reader, the writers of both catalogue files, the order of the lists and
// the compact answer forms. Hot templates use these types unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::video_template_library {

struct LocalHotTemplateRecord {
  std::string slug;
  std::string name;
  std::string template_dir;
  std::string template_config_file;
  std::string tool_dir;
  std::string skill_dir;
  std::optional<std::string> cover_url;
  std::optional<std::string> preview_url;
  std::vector<std::string> tags;
  std::optional<std::string> orientation;
  std::uint64_t duration_ms = 0;
  // Attached for answers only; never stored in a catalogue file.
  Json template_config;
  std::string template_kind;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

struct LocalHotTemplateIndex {
  std::vector<LocalHotTemplateRecord> templates;
};

// The answer of the listing and removal commands of both libraries.
struct LocalTemplateListResult {
  std::vector<LocalHotTemplateRecord> templates;
};
using LocalVideoTemplateListResult = LocalTemplateListResult;
using LocalHotTemplateListResult = LocalTemplateListResult;

struct HotTemplateConfigResult {
  std::string config_path;
  std::string tool_dir;
  std::string skill_dir;
};

// Compact answer forms, fields in declaration order; `template_config` only when not null.
OrderedJson to_answer_json(const LocalHotTemplateRecord& record);
OrderedJson to_answer_json(const LocalTemplateListResult& result);
OrderedJson to_answer_json(const HotTemplateConfigResult& result);

// Where one catalogue lives and the texts its writer fails with ("{}": the system's text).
struct CatalogueSpec {
  std::string_view folder;  // library folder in the data folder
  std::string_view create_folder_text;
  std::string_view serialise_text;
  std::string_view write_text;
};

extern const CatalogueSpec kVideoCatalogue;
extern const CatalogueSpec kHotCatalogue;

std::filesystem::path catalogue_library_dir(const CatalogueSpec& spec);

// The catalogue's name inside its library; no entry may take it.
inline constexpr std::string_view kLocalCatalogueFileName = "index.json";
std::filesystem::path catalogue_path(const CatalogueSpec& spec);

// The records of a catalogue text, or nothing when the text is not exactly one valid
// catalogue (UTF-8, one document, no member twice at any level, exact types).
std::optional<LocalHotTemplateIndex> parse_local_template_index(std::string_view text);

// Never fails: a missing, unreadable or invalid catalogue reads as empty.
LocalHotTemplateIndex read_local_template_index(const CatalogueSpec& spec);

// Replaces the catalogue with `records` in the caller's order, without `template_config`, as
// two-space pretty JSON and one line feed. An existing file that does not read as a valid
// catalogue is first kept beside it as "index.json.invalid-<unix seconds>".
Status write_local_template_index(const CatalogueSpec& spec, const std::vector<LocalHotTemplateRecord>& records);

std::filesystem::path local_video_template_index_path();
std::filesystem::path local_hot_template_index_path();
LocalHotTemplateIndex read_local_video_template_index();
LocalHotTemplateIndex read_local_hot_template_index();
Status write_local_video_template_index(const std::vector<LocalHotTemplateRecord>& records);
Status write_local_hot_template_index(const std::vector<LocalHotTemplateRecord>& records);

// `updated_at` descending, stable.
void sort_local_template_records(std::vector<LocalHotTemplateRecord>& records);

// Replaces each record's `template_config` with its configuration file's JSON (null when
// missing or not JSON). Done only after any catalogue write.
void attach_template_configs(std::vector<LocalHotTemplateRecord>& records);

}  // namespace kanvo::video_template_library
