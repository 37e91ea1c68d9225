/*
 * Connects the front end's command names to the functions of the music and packaging libraries.
 * The handlers hold no state and no logic of their own: they pass the arguments on and return the
 * library function's result.
 */
#include "resource_libraries/commands.h"

#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "resource_libraries/bgm_library.h"
#include "resource_libraries/library_files.h"
#include "resource_libraries/music_library.h"
#include "resource_libraries/packaging_library.h"

namespace kanvo::resource_libraries {

// The names in braces stand in the same order as the lambda's parameters, so the two must be
// changed together; swapping names alone would bind values to the wrong parameter.
void register_resource_libraries_commands(bridge::CommandRegistry& registry) {
  // The two library listings take the application handle, which is not among the named arguments,
  // and the development resource folder as a further place for built-in packages.
  registry.add("list_user_bgm_library", [](const AppHandle& app) {
    return list_user_bgm_library(app, development_resource_dir());
  });
  registry.add("import_user_bgm_files", {"paths"},
               [](std::vector<std::string> paths) { return import_user_bgm_files(paths); });
  registry.add("delete_user_bgm", {"bgmId"}, [](std::string id) { return delete_user_bgm(id); });
  registry.add("set_bgm_resource_package_enabled", {"packageId", "enabled"}, [](std::string id, bool enabled) {
    return set_bgm_resource_package_enabled(id, enabled);
  });
  registry.add("delete_bgm_resource_package", {"packageId"},
               [](std::string id) { return delete_bgm_resource_package(id); });
  // Music and packaging presets share one candidate search, so a change to
  // list_packaging_preset_candidates affects both commands.
  registry.add("list_bgm_preset_candidates", [] { return list_packaging_preset_candidates(); });

  registry.add("import_packaging_resource_preset", {"presetDir"},
               [](std::string preset_dir) { return import_packaging_resource_preset(preset_dir); });
  registry.add("list_packaging_resource_library", [](const AppHandle& app) {
    return list_packaging_resource_library(app, development_resource_dir());
  });
  // Switches a single resource by its reference; the next command switches a whole package by its
  // id.
  registry.add("set_packaging_resource_enabled", {"resourceRef", "enabled"},
               [](std::string ref, bool enabled) { return set_packaging_resource_enabled(ref, enabled); });
  registry.add("set_packaging_resource_package_enabled", {"packageId", "enabled"},
               [](std::string id, bool enabled) { return set_packaging_resource_package_enabled(id, enabled); });
  registry.add("delete_packaging_resource_package", {"packageId"},
               [](std::string id) { return delete_packaging_resource_package(id); });
  registry.add("list_packaging_preset_candidates", [] { return list_packaging_preset_candidates(); });
  registry.add("import_bgm_resource_preset", {"presetDir"},
               [](std::string preset_dir) { return import_bgm_resource_preset(preset_dir); });
}

}  // namespace kanvo::resource_libraries
