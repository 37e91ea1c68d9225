// Binds the material store's operations to their command names and camelCase argument keys.
// Every command runs on the command lane except the import, which walks folders on the pool.
#include "material_store/commands.h"

#include <optional>
#include <string>
#include <vector>

#include "material_store/material_usage.h"
#include "material_store/sucai_delete.h"
#include "material_store/sucai_edit.h"
#include "material_store/sucai_import.h"
#include "material_store/sucai_index.h"
#include "material_store/sucai_library.h"
#include "material_store/sucai_organize.h"
#include "material_store/sucai_relocate.h"
#include "material_store/sucai_status.h"
#include "material_store/sucai_storage.h"

namespace kanvo::material_store {

// Each key list follows the order of its handler's parameters, so the two must change together:
// swapping two string keys would still compile, yet hand each value to the wrong parameter.
void register_material_store_commands(bridge::CommandRegistry& registry) {
  registry.add("get_sucai_db_status", [] { return get_sucai_db_status(); });
  registry.add("get_sucai_storage_status", [] { return get_sucai_storage_status(); });
  // The app handle comes first and has no key, as it is not one of the front end's arguments; the
  // single key belongs to the parameter after it.
  registry.add("update_sucai_storage_dir", {"newBaseDir"}, [](const AppHandle& app, const std::string& new_base_dir) {
    return update_sucai_storage_dir(app, new_base_dir);
  });
  registry.add("create_sucai_library", {"name"}, [](const std::string& name) { return create_sucai_library(name); });
  // Only the description is optional in the handler's signature, and its absence is passed on
  // instead of being replaced by an empty text.
  registry.add("upsert_sucai_library", {"name", "rootPath", "description"},
               [](const std::string& name, const std::string& root_path, const std::optional<std::string>& description) {
                 return upsert_sucai_library(name, root_path, description);
               });
  registry.add("delete_sucai_library", {"libraryId"},
               [](const std::string& library_id) { return delete_sucai_library(library_id); });
  registry.add("clear_sucai_pending_sources", {"libraryId"},
               [](const std::string& library_id) { return clear_sucai_pending_sources(library_id); });
  // The library id is optional here and in the history command below; both forward an absent id
  // unchanged and leave its meaning to the operation.
  registry.add("get_sucai_usage_stats", {"libraryId"},
               [](const std::optional<std::string>& library_id) { return get_sucai_usage_stats(library_id); });
  registry.add("clear_sucai_usage_history", {"libraryId"},
               [](const std::optional<std::string>& library_id) { return clear_sucai_usage_history(library_id); });
  // Unlike add(), this call also takes a message format, whose {} has room for the error text.
  registry.add_async("import_sucai_materials", "素材添加任务执行失败：{}", {"libraryId", "sourcePaths"},
                     [](const std::string& library_id, const std::vector<std::string>& source_paths) {
                       return import_sucai_materials_blocking(library_id, source_paths);
                     });
  // Only rootPath reaches the operation. The two unnamed parameters hold the places of libraryId
  // and libraryName, so that the third value lands in root_path.
  registry.add("index_sucai_classified_directory", {"libraryId", "libraryName", "rootPath"},
               [](const std::string&, const std::string&, const std::string& root_path) {
                 return index_sucai_classified_directory(root_path);
               });
  // Nothing is carried over from preview to apply at this level: each call names the plan file
  // anew.
  registry.add("preview_sucai_organize_plan", {"planPath"},
               [](const std::string& plan_path) { return preview_sucai_organize_plan(plan_path); });
  registry.add("apply_sucai_organize_plan", {"planPath"},
               [](const std::string& plan_path) { return apply_sucai_organize_plan(plan_path); });
  // Summary and keywords are not optional in the signature, unlike the score, so a change to the
  // score alone is still sent with both of them.
  registry.add("update_sucai_material", {"materialId", "summary", "keywords", "qualityScore"},
               [](const std::string& material_id, const std::string& summary, const std::vector<std::string>& keywords,
                  std::optional<double> quality_score) {
                 return update_sucai_material(material_id, summary, keywords, quality_score);
               });
  registry.add("reset_sucai_material_analysis", {"materialId"},
               [](const std::string& material_id) { return reset_sucai_material_analysis(material_id); });
  registry.add("delete_sucai_material", {"materialId"},
               [](const std::string& material_id) { return delete_sucai_material(material_id); });
}

}  // namespace kanvo::material_store
