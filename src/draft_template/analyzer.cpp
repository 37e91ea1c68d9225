// Draft analysis pipeline and document storage; see analyzer.h.
#include "draft_template/analyzer.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "draft_reading/asset_catalog.h"
#include "draft_reading/draft_discovery.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/event_timeline.h"
#include "draft_reading/material_index.h"
#include "draft_reading/raw_buckets.h"
#include "draft_reading/resource_packaging.h"
#include "draft_reading/tracks.h"
#include "draft_semantics/semantic_catalog.h"
#include "draft_semantics/slots.h"
#include "base/atomic_file.h"
#include "base/hashing.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::draft_template::analyzer {

namespace fs = std::filesystem;
using namespace kanvo::draft_reading;

namespace {

// Beside the preset copy, inside the template folder: the package is built here and moved
// into place by persist (a rename within one file system).
constexpr std::string_view kStagingFolder = ".ai_package_staging";


Json material_buckets(const Json& materials) {
  Json out = Json::array();
  for (const auto& [name, value] : materials.get_ref<const Json::object_t&>()) {
    if (!value.is_array() || value.empty()) continue;
    out.push_back(Json{{"count", value.size()}, {"name", name}});
  }
  return out;
}

Json notes() {
  return Json::array({"运行时仅使用内部预设目录中的 Resources 相对路径。",
                      "原始绝对路径只保留在本分析文件中，用于资源缺失诊断。",
                      "文字模板按完整模板素材复用；其内部动画、装饰和音效不拆成独立事件。",
                      "重新分析会重建解析字段，目前只自动保留 manifest 顶层 overrides；需要长期保留的人工调整应写入 overrides。"});
}

// Removes a folder tree, or a link itself (never what it points to); nothing there is fine.
Status clear_package_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(folder, ec);
  if (!ec && fs::exists(own)) {
    if (fs::is_directory(own)) {
      fs::remove_all(folder, ec);
    } else {
      fs::remove(folder, ec);
    }
  } else if (ec == std::errc::no_such_file_or_directory) {
    ec.clear();
  }
  if (ec) return fail_fmt("清理模板自动生成资源失败（{}）：{}", path_text(folder), ec.message());
  return ok();
}

}  // namespace

Result<std::string> read_draft_file(const fs::path& path) {
  const auto failure = [&](int error) {
    return fail_fmt("读取完整草稿失败（{}）：{}", path_text(path), posix_io::errno_text(error));
  };
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  std::string bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  if (const int error = posix_io::read_all(fd.get(), bytes); error != 0) return failure(error);
  return bytes;
}

std::string hex_digest(std::string_view bytes) { return sha256_hex(bytes); }

fs::path package_dir(const fs::path& template_dir, std::string_view slug) {
  return template_dir / fs::path(std::string(slug)) / fs::path(std::string(kPackageFolder));
}

Result<AnalysisDocuments> analyze(const fs::path& template_dir, std::string_view slug) {
  auto draft_file = find_template_draft_file(template_dir, slug);
  if (!draft_file) return fail(draft_file.error());
  auto bytes = read_draft_file(*draft_file);
  if (!bytes) return fail(bytes.error());
  const std::string source_sha256 = hex_digest(*bytes);
  auto parsed = parse_json(*bytes);
  if (!parsed) return fail_fmt("解析完整草稿 JSON 失败：{}", parsed.error());
  std::string().swap(*bytes);  // the parsed value is all that is needed from here on
  const Json& root = *parsed;

  const MainDraft main = select_main_draft(root);
  const Json& draft = *main.draft;
  const Json* materials = draft_materials(draft);
  if (materials == nullptr) return fail("完整草稿缺少 materials 对象。");
  const MaterialIndex index = MaterialIndex::build(draft);

  const fs::path preset_dir = template_dir / fs::path(std::string(slug));
  const fs::path live_package = package_dir(template_dir, slug);
  std::error_code ec;
  const fs::file_status live_status = fs::status(live_package, ec);
  if (!ec && fs::exists(live_status) && !fs::is_directory(live_status)) {
    return fail_fmt("模板生成资源路径不是目录，无法重新分析：{}", path_text(live_package));
  }
  const fs::path staging = template_dir / fs::path(std::string(kStagingFolder));
  if (auto st = clear_package_folder(staging); !st) return fail(st.error());

  PackagingContext packaging;
  packaging.base_dir = staging;
  packaging.draft_dir = draft_file->parent_path();
  // Bucket order, then array order: the lists come out the same on every run.
  for (const auto& entry : index.entries()) {
    const Json& material = *entry.ref.material;
    if (auto st = collect_and_package_paths(material, material, std::string(), entry.ref.bucket,
                                            entry.id, packaging);
        !st) {
      return fail(st.error());
    }
  }

  Json tracks = build_tracks(draft, index);
  auto built_slots = draft_semantics::build_slots(draft, index);
  auto assets = build_assets(draft, *materials, index, packaging.resources, slug);
  if (!assets) return fail(assets.error());
  if (assets->is_object()) (*assets)["subtitle_styles"] = built_slots.subtitle_style_groups;
  Json events = build_events(draft, index, slug);
  Json raw_buckets = build_raw_buckets(*materials, packaging.resources);
  const Json* canvas = json_get(draft, "canvas_config");
  const std::uint64_t duration_us = draft_duration(draft);
  const std::string draft_content =
      relative_slash(template_dir, *draft_file).value_or("preset_draft/draft_content.json");
  Json semantic_catalog = draft_semantics::build_semantic_catalog(
      root, draft, duration_us, built_slots.slots, built_slots.subtitle_style_groups);

  Json manifest = Json::object();
  manifest["assets"] = std::move(*assets);
  manifest["canvas"] = canvas == nullptr ? Json::object() : *canvas;
  manifest["duration_us"] = duration_us;
  manifest["events"] = std::move(events);
  manifest["overrides"] = Json::object();
  manifest["raw_material_buckets"] = std::move(raw_buckets);
  manifest["resource_package"] = Json{
      {"base_dir", relative_slash(template_dir, preset_dir).value_or(std::string(slug))},
      {"resources", packaging.resources},
      {"root", "Resources"},
      {"runtime_path_policy", "package_only"}};
  manifest["schema_version"] = 1;
  manifest["semantic_catalog"] = std::move(semantic_catalog);
  manifest["slots"] = std::move(built_slots.slots);
  manifest["source"] = Json{{"draft_content", draft_content},
                            {"main_draft_json_path", main.json_path},
                            {"source_sha256", source_sha256}};
  manifest["template_slug"] = slug;
  manifest["template_type"] = "complete_draft_template";
  manifest["tracks"] = std::move(tracks);

  Json analysis = Json::object();
  analysis["main_draft_json_path"] = main.json_path;
  analysis["material_buckets"] = material_buckets(*materials);
  analysis["notes"] = notes();
  analysis["resource_diagnostics"] = std::move(packaging.diagnostics);
  analysis["schema_version"] = 1;
  analysis["source_draft_path"] = path_text(*draft_file);
  analysis["source_sha256"] = source_sha256;
  analysis["template_slug"] = slug;

  return AnalysisDocuments{std::move(manifest), std::move(analysis),
                           staging / fs::path(std::string(kPackageFolder)), live_package};
}

Status write_json_atomic(const fs::path& path, const Json& value) {
  if (path.parent_path().empty()) return fail("输出路径缺少父目录。");
  fs::path backup = path.filename();
  backup.replace_extension("json.bak");
  PrettyJsonOptions options;
  options.backup_name = backup.native();
  options.messages.create_folder = "创建模板目录失败：{}";
  options.messages.write = AtomicWriteMessages{};
  return atomic_write_pretty_json(path, value, options);
}

Status write_manifest(const fs::path& template_dir, const Json& manifest) {
  return write_json_atomic(template_dir / fs::path(std::string(kManifestFile)), manifest);
}

namespace {

// Moves the staged package over the live one: the old folder is moved aside first and removed
// only once the new one is in place, and put back when the move fails.
Status swap_in_package(const fs::path& staged, const fs::path& live) {
  const auto failure = [&](const std::error_code& ec) {
    return fail_fmt("清理模板自动生成资源失败（{}）：{}", path_text(live), ec.message());
  };
  std::error_code ec;
  const bool has_staged = fs::is_directory(staged, ec);
  const fs::path retired = staged.parent_path() / "_ai_package.old";
  if (auto st = clear_package_folder(retired); !st) return st;
  fs::create_directories(retired.parent_path(), ec);
  if (ec) return failure(ec);
  const bool has_live = fs::exists(fs::symlink_status(live, ec));
  if (has_live) {
    fs::rename(live, retired, ec);
    if (ec) return failure(ec);
  }
  if (has_staged) {
    fs::create_directories(live.parent_path(), ec);
    if (!ec) fs::rename(staged, live, ec);
    if (ec) {
      std::error_code restore;
      if (has_live) fs::rename(retired, live, restore);
      return failure(ec);
    }
  }
  return clear_package_folder(staged.parent_path().parent_path());
}

}  // namespace

Status persist(const fs::path& template_dir, const AnalysisDocuments& documents) {
  if (auto st = write_manifest(template_dir, documents.manifest); !st) return st;
  if (auto st = write_json_atomic(template_dir / fs::path(std::string(kAnalysisFile)),
                                  documents.analysis);
      !st) {
    return st;
  }
  if (documents.live_package.empty()) return ok();
  return swap_in_package(documents.staged_package, documents.live_package);
}

}  // namespace kanvo::draft_template::analyzer
