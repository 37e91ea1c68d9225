/*
 * Shows the system's file dialog for the workbench page and turns the choice into a JSON answer
 * with path, file name and asset type. The choice may be a plain path or a "file:" address, which
 * is converted before the file is checked. A cancelled dialog and a client that left while waiting
 * both count as success with "cancelled" set.
 */
#include "workbench_service/material_picker.h"

#include <array>
#include <mutex>
#include <vector>
#include <utility>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kImageExtensions = {"jpg", "jpeg", "png", "webp", "gif", "bmp"};

// Whatever is not a listed image counts as video, even a name without an extension: "a.PNG" gives
// "image", "a.mov" and "a" give "video". The extension includes its dot, hence the minimum size of
// 2 and the substr(1).
std::string asset_type(const fs::path& path) {
  const std::string extension = path.extension().native();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return "video";
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  for (const std::string_view image : kImageExtensions) {
    if (lowered == image) return "image";
  }
  return "video";
}

}  // namespace

std::optional<fs::path> local_path_from_file_address(std::string_view address) {
  if (address.size() < 5 || ascii_lower(address.substr(0, 5)) != "file:") return std::nullopt;
  std::string_view rest = address.substr(5);
  // Query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // Decoding comes after the query and fragment are cut off, so an encoded "%23" or "%3F" stays
  // part of the file name.
  const std::string decoded = percent_decode_bytes(rest);
  // A NUL byte cannot be part of a path.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(decoded);
}

JsonAnswer pick_workbench_material_file(const AppHandle& app, const std::function<bool()>& client_gone) {
  if (!app.file_picker) {
    return {500, Json{{"ok", false}, {"error", "dialog_unavailable"}, {"message", "没有可用的文件选择对话框。"}}};
  }
  const std::vector<FileFilter> filters = {
      {"视频和图片素材", {"mp4", "mov", "webm", "m4v", "jpg", "jpeg", "png", "webp", "gif", "bmp"}}};
  std::optional<std::string> chosen;
  {
    // Two stacked modal dialogs for one page would confuse: each request waits its turn.
    static std::mutex one_dialog;
    std::lock_guard lock(one_dialog);
    // Nobody would receive the choice: a dialog now would only puzzle the user.
    if (client_gone && client_gone()) return {200, Json{{"cancelled", true}, {"ok", true}}};
    chosen = app.file_picker->pick_file("选择素材", filters);
  }
  if (!chosen) return {200, Json{{"cancelled", true}, {"ok", true}}};

  fs::path path(*chosen);
  if (chosen->size() >= 5 && ascii_lower(std::string_view(*chosen).substr(0, 5)) == "file:") {
    auto local = local_path_from_file_address(*chosen);
    if (!local) {
      return {400, Json{{"ok", false}, {"error", "unsupported_file_path"}, {"message", "无法读取所选文件路径。"}}};
    }
    path = std::move(*local);
  }
  if (!is_file_following_links(path)) {
    return {404, Json{{"ok", false}, {"error", "file_not_found"}, {"path", display_path(path)}}};
  }
  const auto last = last_path_component(path);
  // A name that is not valid UTF-8 cannot go into the JSON as it is, so a fixed label takes its
  // place.
  std::string file_name = last && is_valid_utf8(last->native()) ? last->native() : "本地素材";
  return {200, Json{{"ok", true},
                    {"cancelled", false},
                    {"path", display_path(path)},
                    {"file_name", std::move(file_name)},
                    {"asset_type", asset_type(path)}}};
}

}  // namespace kanvo::workbench_service
