// Binds the template-pack operations to their command names; they run on the command lane.
#include "template_packs/commands.h"

#include <optional>
#include <string>

#include "hot_template_library/hot_template_analysis.h"
#include "template_packs/template_pack.h"
#include "template_packs/template_test_run.h"
#include "video_template_analysis/video_template_analyzer.h"

namespace kanvo::template_packs {

// Takes the upload settings by value and hands them over to the upload handler, which keeps them
// for as long as it is registered.
void register_template_packs_commands(bridge::CommandRegistry& registry, ShareUploadSettings share_upload) {
  registry.add("test_template_zip", {"input"}, [](const AppHandle& app, const TemplateTestInput& input) {
    // Built on the first call and reused by later ones. The analysers are passed in as functions,
    // so test_template_zip gets both kinds of analysis from here.
    static const TemplateAnalysers analysers{hot_template_library::analyze_local_hot_template,
                                             video_template_analysis::analyze_local_video_template};
    return test_template_zip(&app, analysers, input);
  });
  registry.add("pack_template_folder", {"input"},
               [](const TemplatePackInput& input) { return pack_template_folder(input); });
  // The settings are moved out of the parameter here, so share_upload must not be used after this
  // registration.
  registry.add("upload_share_source", {"path", "apiBaseUrl", "authToken", "note", "isOriginal"},
               [settings = std::move(share_upload)](const std::string& path, const std::string& api_base_url,
                                                    const std::string& auth_token, const std::optional<std::string>& note,
                                                    const std::optional<bool>& is_original) {
                 // The braces fill the request by position: the first three values are all
                 // strings, so swapping two would still compile.
                 return upload_share_source(settings, {path, api_base_url, auth_token, note, is_original});
               });
}

}  // namespace kanvo::template_packs
