// Binds the template-pack operations to their command names; they run on the command lane.
#include "template_packs/commands.h"

#include <optional>
#include <string>

#include "template_packs/template_pack.h"

namespace kanvo::template_packs {

void register_template_packs_commands(bridge::CommandRegistry& registry, ShareUploadSettings share_upload) {
  registry.add("pack_template_folder", {"input"},
               [](const TemplatePackInput& input) { return pack_template_folder(input); });
  registry.add("upload_share_source", {"path", "apiBaseUrl", "authToken", "note", "isOriginal"},
               [settings = std::move(share_upload)](const std::string& path, const std::string& api_base_url,
                                                    const std::string& auth_token, const std::optional<std::string>& note,
                                                    const std::optional<bool>& is_original) {
                 return upload_share_source(settings, {path, api_base_url, auth_token, note, is_original});
               });
}

}  // namespace kanvo::template_packs
