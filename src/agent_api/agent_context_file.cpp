/*
 * Assembles one JSON document from the caller's settings, the application's folder helpers and two
 * library refreshes, then writes it with an atomic replace. A save builds the top-level members in
 * separate helpers and normalises the service list first, because the speech and AI service
 * members are derived from it. The index-path setter instead reads the file back, changes one
 * entry under `paths` and writes the rest as it was. Both routes end in the same write helper,
 * which takes no lock itself, so they hold the shared file mutex around it. A save starts from an
 * empty document, so it also replaces an index path set earlier.
 */
#include "agent_api/agent_context_file.h"

#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent_api/agent_api_types.h"
#include "agent_api/agent_paths.h"
#include "agent_api/ai_service_test.h"
#include "agent_api/ai_services.h"
#include "agent_api/skill_version.h"
#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/cover_library.h"
#include "cover_layout_templates/layout_library.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_import.h"
#include "material_store/sucai_storage.h"
#include "shell/agent_context.h"
#include "shell/agent_context_file_lock.h"
#include "shell/ai_preset_index.h"
#include "video_template_library/local_template_index.h"
#include "video_template_library/template_folders.h"

namespace kanvo::agent_api {

namespace {

namespace fs = std::filesystem;

// The first three texts are formatted through fmt::runtime with one argument, the cause. The
// compiler does not check them, so a second placeholder would throw while a failure is being
// reported.
constexpr std::string_view kCreateFolderText = "创建 Agent 索引目录失败：{}";
constexpr std::string_view kSerialiseText = "生成 Agent 索引失败：{}";
constexpr std::string_view kUpdateSerialiseText = "更新 Agent 索引失败：{}";
constexpr std::string_view kWriteText = "写入 Agent 索引失败：{}";

// Folds the `parameters` list of one service into a name-to-text object. Items without a usable
// key are skipped, and a later item with the same key overwrites the earlier one: values "1" and
// then "2" under "A" give {"A": "2"}. Without a list the result is an empty object, not null.
Json entry_parameters(const Json& element) {
  Json out = Json::object();
  const Json* list = json_arr(element, "parameters");
  if (list == nullptr) return out;
  for (const Json& item : *list) {
    const auto key = nonblank_json_string(item, "key");
    if (!key) continue;
    const auto value = json_str(item, "value");
    // An item whose value yields no text keeps its name with an empty string, so the parameter is
    // still listed.
    out[*key] = value ? std::string(*value) : std::string();
  }
  return out;
}

// All keys are set unconditionally, so a listed path does not promise that the file or folder is
// there. The two folders taken from the input are only trimmed and stay empty when the caller sent
// nothing.
Json paths_block(const AgentContextFileInput& input) {
  using namespace video_template_library;
  const fs::path data = app_data_dir();
  const fs::path layout = cover_layout_templates::user_layout_template_dir();
  Json paths = Json::object();
  paths["ai_preset_index_file"] = display_path(shell::local_ai_preset_agent_index_path());
  paths["cover_template_index_file"] = display_path(cover_layout_templates::cover_template_index_path());
  paths["draft_output_dir"] = std::string(trim_unicode(input.draft_output_dir));
  paths["hot_templates_dir"] = display_path(data / "hot-templates");
  paths["layout_template_agent_index_file"] = display_path(layout / "layout-template-index.agent.json");
  paths["layout_template_index_file"] = display_path(layout / "layout-template-index.json");
  paths["local_hot_template_index_file"] = display_path(local_hot_template_index_path());
  paths["local_hot_templates_dir"] = display_path(data / "hot-templates-local");
  paths["local_video_template_index_file"] = display_path(local_video_template_index_path());
  paths["local_video_templates_dir"] = display_path(data / "video-templates-local");
  // The packaging and music entries are built from the root functions at the end of the namespace,
  // which the header also offers to other code; moving a root there moves these entries too.
  paths["packaging_resource_index_file"] =
      display_path(packaging_root_dir() / "packaging-resource-index.json");
  paths["preset_dir"] = std::string(trim_unicode(input.preset_dir));
  paths["user_bgm_index_file"] = display_path(bgm_root_dir() / "bgm-library.json");
  paths["video_templates_dir"] = display_path(data / "video-templates");
  return paths;
}

// Pairs each skill's folder with a version. The version found in the folder wins and the table's
// fallback is used only when none can be read, so an installed skill reports its own number.
Json skills_block(const AppHandle* app, const AgentContextFileInput& input) {
  using namespace video_template_library;
  const fs::path kit_skills = kanvo_agent_kit_dir(app) / "skills";
  struct Skill {
    std::string_view name;
    fs::path dir;
    // Owned text, because two fallbacks are trimmed copies of input strings; `name` can be a view
    // since the table fills it from literals.
    std::string fallback;
  };
  const Skill skills[] = {
      {"kanvo-cover-skill", kit_skills / "kanvo-cover-skill", "0.1.0"},
      {"kanvo-hot-remake-skill", kit_skills / "kanvo-hot-remake-skill", "0.1.0"},
      {"kanvo-hot-template-skill", hot_template_skill_dir(app),
       std::string(trim_unicode(input.hot_template_skill_version))},
      {"kanvo-hyperframes-material-skill", kit_skills / "kanvo-hyperframes-material-skill", "0.1.0"},
      {"kanvo-sucai-skill", material_store::sucai_skill_dir(app), "0.2.0"},
      {"kanvo-template-designer-skill", template_designer_skill_dir(app), "0.1.0"},
      {"kanvo-video-template-skill", video_template_skill_dir(app),
       std::string(trim_unicode(input.video_template_skill_version))},
  };
  Json out = Json::object();
  for (const Skill& skill : skills) {
    // With no readable version in the hot template folder, an input of " 1.2 " is written as
    // "1.2", and an empty input gives an empty version.
    out[std::string(skill.name)] = {{"install_dir", display_path(skill.dir)},
                                    {"version", read_skill_version(skill.dir).value_or(skill.fallback)}};
  }
  return out;
}

// The database path and library folder are always present. The members taken from the selection
// appear only when it supplies them, so a missing key means that nothing was chosen.
Json sucai_block(const Json& selection) {
  Json out = Json::object();
  out["db_path"] = display_path(material_store::sucai_db_path());
  out["library_base_dir"] = display_path(material_store::sucai_libraries_dir());
  if (!selection.is_object()) return out;
  struct Pick {
    std::string_view key;
    // The list does not own its strings' array. Brace-initialising the table in place keeps the
    // arrays alive as long as `picks`; assigning a braced list to this member later would leave it
    // dangling.
    std::initializer_list<std::string_view> names;
  };
  // The names are tried from left to right and the first non-blank one wins: a blank
  // `current_library_id` beside a `library_id` of "7" writes "7". If all are blank, the key is
  // left out.
  const Pick picks[] = {
      {"library_id", {"current_library_id", "library_id"}},
      {"library_name", {"current_library_name", "library_name"}},
      {"library_root", {"current_library_root", "library_root"}},
      {"collection_id", {"collection_id"}},
      {"collection_name", {"collection_name"}},
  };
  for (const Pick& pick : picks) {
    for (std::string_view name : pick.names) {
      if (auto value = nonblank_json_string(selection, name)) {
        out[std::string(pick.key)] = std::move(*value);
        break;
      }
    }
  }
  // Copied whole, without looking at its members, and only when it is an object.
  if (const Json* policy = json_obj(selection, "matching_policy")) out["matching_policy"] = *policy;
  return out;
}

// Expects the normalised service list. Recognition and synthesis share one `configured` flag,
// taken from the same speech entries. The resource and voice fields get defaults even when no key
// is set, so a reader must go by the flag and not by the presence of those fields.
Json speech_block(const Json& entries) {
  const std::vector<const Json*> speech = speech_entries(entries);
  const bool configured = any_entry_key(speech);
  return Json{{"asr", {{"configured", configured},
                       {"resource_id", first_entry_param(speech, kAsrResourceParams)
                                           .value_or(std::string(kDefaultAsrResource))}}},
              {"tts", {{"configured", configured},
                       {"default_voice_id", first_entry_param(speech, kVoiceParams).value_or(std::string(kDefaultVoice))},
                       {"resource_id", first_entry_param(speech, kTtsResourceParams)
                                           .value_or(std::string(kDefaultTtsResource))}}}};
}

// A tool that is not found leaves its key out instead of writing an empty path.
Json tools_block() {
  Json out = Json::object();
  if (auto ffmpeg = engine_bridge::find_ffmpeg_tool("ffmpeg")) out["ffmpeg_path"] = display_path(*ffmpeg);
  if (auto ffprobe = engine_bridge::find_ffmpeg_tool("ffprobe")) out["ffprobe_path"] = display_path(*ffprobe);
  if (auto python = engine_bridge::find_portable_python()) {
    out["python_path"] = display_path(*python);
    // Written only together with `python_path`, but derived from the runtime base folder and not
    // from the interpreter path just found, so the two must be kept in step when the layout of the
    // runtime changes.
    out["python_runtime_dir"] = display_path(engine_bridge::runtime_base_dir() / "python39");
  }
  return out;
}

// The plain rescan that the front end's scan command performs; its list is not needed here.
Status plain_layout_rescan() {
  auto result = cover_layout_templates::scan_layout_templates_inner(false);
  if (!result) return fail(std::move(result.error()));
  return ok();
}

// Turns a failed rescan into data: `sync_error` holds the text, or null on success, and the save
// goes on. The service is tested before the call because calling an empty std::function throws.
Json layout_block(const AgentContextFileServices& services) {
  const Status scanned = services.rescan_layout_templates ? services.rescan_layout_templates() : plain_layout_rescan();
  return Json{{"sync_error", scanned ? Json(nullptr) : Json(scanned.error())}};
}

// The summary of the library's default template, or null.
Json default_cover_template(const Json& library) {
  const auto id = json_str(library, "default_template_id");
  const Json* templates = json_arr(library, "templates");
  if (!id || templates == nullptr) return nullptr;
  for (const Json& candidate : *templates) {
    const auto candidate_id = json_str(candidate, "template_id");
    // The first template with the default id wins; one without an id is passed over. If none
    // matches, the loop ends and the answer is null.
    if (!candidate_id || *candidate_id != *id) continue;
    const Json* groups = json_arr(candidate, "groups");
    const Json* has_background = json_get(candidate, "has_background");
    const Json* name = json_get(candidate, "name");
    // All four members are present whatever the template lacks: an empty `groups` list, for
    // instance, gives a null `first_group`.
    return Json{{"first_group", groups != nullptr && !groups->empty() ? groups->front() : Json(nullptr)},
                {"has_background", has_background != nullptr ? *has_background : Json(nullptr)},
                {"name", name != nullptr ? *name : Json(nullptr)},
                {"template_id", std::string(*id)}};
  }
  return nullptr;
}

// Both `default_template` and `sync_error` are written in either case. A null template beside a
// null error means that the library was obtained but its default could not be found in it; a null
// template beside a text means that the refresh failed.
Json cover_block(const AppHandle* app, const AgentContextFileServices& services) {
  auto library = services.ensure_cover_template_library ? services.ensure_cover_template_library(app)
                                                        : cover_layout_templates::ensure_cover_template_library(app);
  Json out = {{"duration_frames", 5}, {"new_task_policy", "default_template_v1"}};
  if (library) {
    out["default_template"] = default_cover_template(*library);
    out["sync_error"] = nullptr;
  } else {
    out["default_template"] = nullptr;
    out["sync_error"] = library.error();
  }
  return out;
}

// The port is read once per save, so the file shows the addresses as they stood then.
Json local_api_block() {
  const std::string base = agent_api_base_url(agent_api_port());
  // Plain concatenation keeps `{task_id}` and `{job_id}` as literal text for the reader to fill
  // in; passing these paths through fmt would treat them as arguments.
  const auto at = [&base](std::string_view path) { return base + std::string(path); };
  return Json{{"base_url", base},
              {"cover_template_preview_url", at("/kanvo/cover-templates/")},
              {"editing_workbench_open_url", at("/ai-editing/workbench/open")},
              {"editing_workbench_url_format", at("/kanvo/{task_id}")},
              {"generate_url", at("/ai-editing/generate")},
              {"job_url_format", at("/ai-editing/jobs/{job_id}")},
              {"jobs_url", at("/ai-editing/jobs")},
              {"sucai_build_embeddings_url", at("/sucai/embeddings/build")},
              {"sucai_embeddings_url", at("/sucai/embeddings")},
              {"template_designer_generate_url", at("/ai-editing/template-designer/generate")},
              {"video_template_preview_url", at("/ai-editing/video-template/preview")}};
}

Status create_file_folder(const fs::path& file) {
  std::error_code ec;
  // The error_code overload reports a failure without throwing, and a folder that already exists
  // is no error.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format(fmt::runtime(kCreateFolderText), ec.message()));
  return ok();
}

// Pretty text with one final line feed, replacing the file as owner-only.
Status write_document(const fs::path& file, const Json& document, std::string_view serialise_text) {
  std::string text;
  try {
    // Serialising comes before any write, so an exception here leaves the former file untouched.
    // The caller's text tells a full save from an index-path update.
    text = to_pretty(document);
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(serialise_text), e.what()));
  }
  text.push_back('\n');
  AtomicWriteOptions options;
  options.mode = 0600;
  options.messages = AtomicWriteMessages::all(kWriteText);
  return atomic_write_file(file, text, options);
}

}  // namespace

// Order and duplicate names are kept. For example, [{"name": "A"}, {"type": "x"}, 5] gives one
// entry, named "A", with empty parameters and the type "custom"; anything but an array gives an
// empty array.
Json normalized_third_party_apis(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    auto name = nonblank_json_string(element, "name");
    if (!name) continue;
    out.push_back(Json{{"name", std::move(*name)},
                       {"parameters", entry_parameters(element)},
                       {"type", nonblank_json_string(element, "type").value_or("custom")}});
  }
  return out;
}

Result<Json> save_agent_context_file(const AppHandle* app, const AgentContextFileInput& input,
                                     const AgentContextFileServices& services) {
  const fs::path file = agent_context_file_path();
  // Done before the slow steps, so a folder that cannot be made ends the save before any library
  // is refreshed.
  if (auto created = create_file_folder(file); !created) return fail(std::move(created.error()));

  // Normalised once and used for `speech`, `ai_services` and `third_party_apis`, so the three
  // describe the same services.
  const Json entries = normalized_third_party_apis(input.third_party_apis);
  Json document = Json::object();
  document["paths"] = paths_block(input);
  document["skills"] = skills_block(app, input);
  document["sucai"] = sucai_block(input.sucai_context);
  document["video_editing_settings"] = shell::normalized_video_editing_settings(input.video_editing_settings);
  // The two refreshes run outside the file's lock: they take long and hold locks of their own.
  document["layout_templates"] = layout_block(services);
  document["cover_templates"] = cover_block(app, services);
  document["tools"] = tools_block();
  document["speech"] = speech_block(entries);
  document["ai_services"] = ai_services_context_from_third_party_apis(entries, services.ark_origin);
  document["local_api"] = local_api_block();
  document["third_party_apis"] = entries;

  {
    // The write alone needs the mutex here, since the document was built without reading the old
    // file.
    std::lock_guard lock(shell::agent_context_file_mutex());
    if (auto written = write_document(file, document, kSerialiseText); !written) return fail(std::move(written.error()));
  }
  return Json{{"agent_context_file", display_path(file)}, {"ok", true}};
}

Status set_agent_context_index_path(std::string_view key, const fs::path& index_file) {
  const fs::path file = agent_context_file_path();
  // Held from the read to the write. Otherwise two callers could both read the old document, and
  // the later write would drop the key set by the earlier one.
  std::lock_guard lock(shell::agent_context_file_mutex());
  Json document = json_file_value(file).value_or(Json::object());
  if (!document.is_object()) document = Json::object();
  // Indexing adds a null member when `paths` is absent, and the next test turns that, or a value
  // of another kind, into an empty object. The reference points into `document`, so no other
  // member should be added while it is in use.
  Json& paths = document["paths"];
  if (!paths.is_object()) paths = Json::object();
  paths[std::string(key)] = display_path(index_file);
  // The file may never have been saved before, so its folder may be absent as well.
  if (auto created = create_file_folder(file); !created) return created;
  return write_document(file, document, kUpdateSerialiseText);
}

// Both root functions only compute a path; creating the folder is left to the caller.
fs::path bgm_root_dir() { return app_data_dir() / "ai-resources" / "bgm"; }
fs::path packaging_root_dir() { return app_data_dir() / "ai-resources" / "packaging"; }

}  // namespace kanvo::agent_api
