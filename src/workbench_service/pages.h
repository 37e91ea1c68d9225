// The browser pages the agent API serves from the agent kit: the editing workbench, the
// cover-template previews and the handwrite preview. Files are read anew on every request;
// paths that could leave the page folder are refused before anything is read.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent_api/agent_api_types.h"

namespace kanvo::workbench_service {

// The content type of the JSON answers of the workbench routes.
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

// tools/editing-workbench/public, skills/kanvo-cover-skill/assets and
// skills/kanvo-handwrite-motion-skill/assets below the kit; not checked for existence.
std::filesystem::path workbench_public_dir(const std::filesystem::path& kit);
std::filesystem::path cover_template_public_dir(const std::filesystem::path& kit);
std::filesystem::path handwrite_preview_public_dir(const std::filesystem::path& kit);

// The content type of a page file by its extension (ASCII case ignored);
// "application/octet-stream" for anything the table does not know.
std::string static_content_type(const std::filesystem::path& path);

// Each takes the page folder and the undecoded request path; nothing when the path is not
// one of the handler's own, so the route table goes on with its later rows.
std::optional<agent_api::BytesAnswer> asset(const std::filesystem::path& public_dir, std::string_view path);
std::optional<agent_api::BytesAnswer> cover_template_asset(const std::filesystem::path& public_dir,
                                                           std::string_view path);
std::optional<agent_api::BytesAnswer> handwrite_preview_asset(const std::filesystem::path& public_dir,
                                                              std::string_view path);

// The workbench's own app-icon.png, carried in the binary (1024 × 1024 RGBA).
std::span<const unsigned char> workbench_app_icon_png();

}  // namespace kanvo::workbench_service
