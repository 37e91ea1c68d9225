// Catalogue files of the local template libraries; see local_template_index.h.
#include "video_template_library/local_template_index.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "base/atomic_file.h"
#include "base/file_aside.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "bridge/bridge_args.h"
#include "video_template_library/template_folders.h"

namespace kanvo::bridge {

using video_template_library::LocalHotTemplateIndex;
using video_template_library::LocalHotTemplateRecord;

// Tells the codec which member each JSON key fills and whether a catalogue may leave the key out.
// A new record member needs an entry here and a line in `record_json`, or it is lost between
// writing and reading.
struct LocalHotTemplateRecordSpec {
  static constexpr std::string_view name = "LocalHotTemplateRecord";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = LocalHotTemplateRecord;
    // The keys that are not required let a catalogue without them still be read. `template_config`
    // is accepted although the writer leaves it out, so a catalogue that holds one does not count
    // as invalid.
    return std::tuple{required_field("slug", &R::slug),
                      required_field("name", &R::name),
                      required_field("template_dir", &R::template_dir),
                      required_field("template_config_file", &R::template_config_file),
                      field("tool_dir", &R::tool_dir),
                      field("skill_dir", &R::skill_dir),
                      field("cover_url", &R::cover_url),
                      field("preview_url", &R::preview_url),
                      required_field("tags", &R::tags),
                      field("orientation", &R::orientation),
                      required_field("duration_ms", &R::duration_ms),
                      field("template_config", &R::template_config),
                      field("template_kind", &R::template_kind),
                      required_field("created_at", &R::created_at),
                      required_field("updated_at", &R::updated_at)};
  }
};
// Must stand before the index's codec is used, since decoding `templates` decodes records through
// this specialisation.
template <>
struct ArgCodec<LocalHotTemplateRecord> : RecordCodec<LocalHotTemplateRecord, LocalHotTemplateRecordSpec> {};

// `templates` is required, so `{}` is an invalid catalogue while `{"templates":[]}` is a valid
// empty one. The difference matters to the writer, which keeps invalid files aside.
struct LocalHotTemplateIndexSpec {
  static constexpr std::string_view name = "LocalHotTemplateIndex";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    return std::tuple{required_field("templates", &LocalHotTemplateIndex::templates)};
  }
};
template <>
struct ArgCodec<LocalHotTemplateIndex> : RecordCodec<LocalHotTemplateIndex, LocalHotTemplateIndexSpec> {};

}  // namespace kanvo::bridge

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

// The folder name is joined to the data folder, so changing it would leave existing catalogues
// unread. The three texts follow the order of the struct's fields.
const CatalogueSpec kVideoCatalogue{
    "video-templates-local",
    "创建本地视频模板目录失败：{}",
    "生成本地视频模板索引失败：{}",
    "写入本地视频模板索引失败：{}",
};

// Both libraries use the same file name, so the folder is what keeps the two catalogues apart.
const CatalogueSpec kHotCatalogue{
    "hot-templates-local",
    "创建本地模板目录失败：{}",
    "生成本地模板索引失败：{}",
    "写入本地模板索引失败：{}",
};

namespace {

// An absent text is written as an explicit null, so its key is present in each record.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// The order of these assignments is the order of the keys in the output. Catalogue files pass
// false for `with_config` and answers pass true; the rest of the form is the same for both.
OrderedJson record_json(const LocalHotTemplateRecord& r, bool with_config) {
  OrderedJson out = OrderedJson::object();
  out["slug"] = r.slug;
  out["name"] = r.name;
  out["template_dir"] = r.template_dir;
  out["template_config_file"] = r.template_config_file;
  out["tool_dir"] = r.tool_dir;
  out["skill_dir"] = r.skill_dir;
  out["cover_url"] = optional_text(r.cover_url);
  out["preview_url"] = optional_text(r.preview_url);
  out["tags"] = r.tags;
  out["orientation"] = optional_text(r.orientation);
  out["duration_ms"] = r.duration_ms;
  // Unlike the optional texts, a null configuration leaves its key out altogether.
  if (with_config && !r.template_config.is_null()) out["template_config"] = OrderedJson(r.template_config);
  out["template_kind"] = r.template_kind;
  out["created_at"] = r.created_at;
  out["updated_at"] = r.updated_at;
  return out;
}

// The root object is the one `LocalHotTemplateIndexSpec` reads, so what is written here can be
// read back.
OrderedJson records_json(const std::vector<LocalHotTemplateRecord>& records, bool with_config) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : records) list.push_back(record_json(r, with_config));
  OrderedJson out = OrderedJson::object();
  out["templates"] = std::move(list);
  return out;
}

// Keeps a catalogue that would read as empty under a second name, so that replacing it
// never drops records a user or an older version wrote (the reader cannot tell which).
Status keep_invalid_catalogue_aside(const CatalogueSpec& spec, const fs::path& path) {
  // Only a file that can be both read and parsed may be replaced directly. One that cannot be read
  // is treated like an invalid one, as its records cannot be ruled out.
  if (auto text = read_regular_file(path); text && parse_local_template_index(*text)) return ok();
  return keep_file_aside(path, spec.write_text);
}

}  // namespace

OrderedJson to_answer_json(const LocalHotTemplateRecord& record) { return record_json(record, true); }

OrderedJson to_answer_json(const LocalTemplateListResult& result) { return records_json(result.templates, true); }

OrderedJson to_answer_json(const HotTemplateConfigResult& result) {
  OrderedJson out = OrderedJson::object();
  out["config_path"] = result.config_path;
  out["tool_dir"] = result.tool_dir;
  out["skill_dir"] = result.skill_dir;
  return out;
}

fs::path catalogue_library_dir(const CatalogueSpec& spec) { return app_data_dir() / spec.folder; }

fs::path catalogue_path(const CatalogueSpec& spec) { return catalogue_library_dir(spec) / kLocalCatalogueFileName; }

// The text passes three gates: encoding, strict parsing, then typed decoding.
// `{"templates":[],"templates":[]}` stops at the second because of the repeated member. One bad
// record makes the whole catalogue invalid; the good ones are not picked out.
std::optional<LocalHotTemplateIndex> parse_local_template_index(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = parse_json(text, JsonDuplicates::Refuse);
  if (!value) return std::nullopt;
  auto index = bridge::ArgCodec<LocalHotTemplateIndex>::decode(*value);
  if (!index) return std::nullopt;
  return std::move(*index);
}

// The caller cannot tell an empty catalogue from a broken one. The writer therefore examines the
// file again before it replaces it.
LocalHotTemplateIndex read_local_template_index(const CatalogueSpec& spec) {
  auto text = read_regular_file(catalogue_path(spec));
  if (!text) return {};
  auto index = parse_local_template_index(*text);
  return index ? std::move(*index) : LocalHotTemplateIndex{};
}

// Callers pass the complete list, since nothing is merged with the records already on disk.
Status write_local_template_index(const CatalogueSpec& spec, const std::vector<LocalHotTemplateRecord>& records) {
  const fs::path dir = catalogue_library_dir(spec);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format(fmt::runtime(spec.create_folder_text), ec.message()));
  const fs::path path = dir / "index.json";
  // Must come before the write, which replaces the file of this name. If the old file cannot be
  // kept, the call fails and nothing is written over it.
  if (auto kept = keep_invalid_catalogue_aside(spec, path); !kept) return kept;

  // Each stage fails with the library's own text: creating the folder, producing the JSON, and
  // writing the file.
  PrettyJsonOptions options;
  options.messages.create_folder = spec.create_folder_text;
  options.messages.serialise = spec.serialise_text;
  options.messages.write = AtomicWriteMessages::all(spec.write_text);
  return atomic_write_pretty_json(path, records_json(records, false), options);
}

fs::path local_video_template_index_path() { return catalogue_path(kVideoCatalogue); }
fs::path local_hot_template_index_path() { return catalogue_path(kHotCatalogue); }
LocalHotTemplateIndex read_local_video_template_index() { return read_local_template_index(kVideoCatalogue); }
LocalHotTemplateIndex read_local_hot_template_index() { return read_local_template_index(kHotCatalogue); }

Status write_local_video_template_index(const std::vector<LocalHotTemplateRecord>& records) {
  return write_local_template_index(kVideoCatalogue, records);
}

Status write_local_hot_template_index(const std::vector<LocalHotTemplateRecord>& records) {
  return write_local_template_index(kHotCatalogue, records);
}

// Records with equal times keep their order: a, b and c updated at 5, 9 and 5 come out as b, a, c.
// The comparison must stay strict, because `>=` would break the ordering rule the sort relies on.
void sort_local_template_records(std::vector<LocalHotTemplateRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
}

// A configuration already in the record is overwritten, even with null. The answer for that record
// then has no `template_config` key.
void attach_template_configs(std::vector<LocalHotTemplateRecord>& records) {
  for (auto& r : records) r.template_config = load_local_hot_template_config(r.template_config_file);
}

}  // namespace kanvo::video_template_library
