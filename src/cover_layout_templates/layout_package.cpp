/*
 * Installs the template library from a ZIP package and reports what is installed. An install
 * checks the address, downloads the archive, unpacks it into a staging folder, validates the
 * templates there, adds a manifest and only then publishes the staged folder as the library. The
 * resource-install guard is held throughout, the layout lock only for publishing and the index
 * refresh. Problems up to and including publishing fail the install; later ones are returned as
 * warnings with the status.
 */
#include "cover_layout_templates/layout_package.h"

#include <utility>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/layout_analysis.h"
#include "cover_layout_templates/layout_library.h"
#include "engine_bridge/download_records.h"
#include "engine_bridge/install_guard.h"
#include "engine_bridge/runtime_install.h"
#include "platform/web_address.h"
#include "zip/extract.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAddressRefused = "画面版式下载地址必须是 HTTPS，或本机调试地址。";
constexpr std::string_view kNotOfficial = "画面版式下载地址不在官方下载服务器上。";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

const zip::ExtractRules kLayoutZipRules{
    .open_file = "读取画面版式下载包失败：{}",
    .open_archive = "打开画面版式资源包失败：{}",
    .open_entry = "读取画面版式资源包失败：{}",
    .unsafe_name = "画面版式资源包包含不安全路径。",
    .create_dir = "创建画面版式目录失败：{}",
    .create_file = "写入画面版式文件失败：{}",
    .write_data = "解压画面版式文件失败：{}",
    .restore_permissions = false,
};

// Detection and validation both use this path, so they agree on which folder is a template.
fs::path draft_of(const fs::path& folder) { return folder / "preset_draft" / "draft_content.json"; }

// Scheme and host allowed for a package or any redirect on the way to it.
enum class AddressCheck { Allowed, Refused, NotOfficial };

// Used for the address given and again for every redirect, so a permitted start cannot lead on to
// a host that would be turned down directly. An address carrying user information is refused
// whatever its host.
AddressCheck check_address(std::string_view url, const engine_bridge::MakerDownloads& sources) {
  if (!engine_bridge::is_permitted_download_address(url)) return AddressCheck::Refused;
  auto address = platform::parse_web_address(url);
  if (!address || address->has_user_info) return AddressCheck::Refused;
  // Plain http gets this far only if is_permitted_download_address accepted it, so it is not held
  // to the official origin; neither is a loopback host under any scheme.
  if (address->scheme == "http" || platform::is_loopback_host_name(address->host)) return AddressCheck::Allowed;
  return engine_bridge::has_origin(url, sources.runtime_origin) ? AddressCheck::Allowed : AddressCheck::NotOfficial;
}

// The draft's checks; a folder that passes is one valid template.
Status validate_draft(const fs::path& draft) {
  auto bytes = read_regular_file(draft);
  if (!bytes) return fail_fmt("读取版式模板失败：{}", bytes.error());
  // A view into `bytes`, which must stay alive until parsing is done. All leading byte-order marks
  // are dropped, not just one.
  std::string_view text = *bytes;
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto parsed = parse_json(text);
  if (!parsed) return fail_fmt("版式模板 JSON 无效：{}，{}", path_text(draft), parsed.error());
  const Json* materials = json_get(*parsed, "materials");
  const Json* tracks = json_get(*parsed, "tracks");
  // Checks only the kinds of the two members: an empty `materials` object with an empty `tracks`
  // array passes.
  if (materials == nullptr || !materials->is_object() || tracks == nullptr || !tracks->is_array()) {
    return fail_fmt("版式模板缺少有效的素材和轨道结构：{}", path_text(draft));
  }
  return ok();
}

// `listed` turns false when the folder cannot be opened or when the iteration ends in an error; in
// the second case the folders found so far are still returned.
std::vector<fs::path> folders_in(const fs::path& folder, bool& listed) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  listed = !ec;
  if (ec) return folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (is_dir_following_links(it->path())) folders.push_back(it->path());
  }
  if (ec) listed = false;
  return folders;
}

}  // namespace

std::uint64_t current_unix_seconds() { return current_unix_time().seconds; }

// Looks exactly one level down and stops at the first folder with a draft file; the draft's
// content is not read. A folder that cannot be opened counts as having no templates.
bool contains_layout_templates(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (is_dir_following_links(it->path()) && is_file_following_links(draft_of(it->path()))) return true;
  }
  return false;
}

// Accepts two package shapes. With layout_01/preset_draft/draft_content.json at the top the root
// is `staging`; with pack/layout_01/preset_draft/draft_content.json it is `pack`, provided that
// `pack` is the only folder there. Loose files beside it do not matter.
std::optional<fs::path> extracted_layout_root(const fs::path& staging) {
  if (contains_layout_templates(staging)) return staging;
  bool listed = false;
  const auto folders = folders_in(staging, listed);
  if (folders.size() == 1 && contains_layout_templates(folders.front())) return folders.front();
  return std::nullopt;
}

Status validate_layout_payload(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail_fmt("读取画面版式暂存目录失败：{}", ec.message());
  std::size_t valid = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path folder = it->path();
    if (!is_dir_following_links(folder)) continue;
    const fs::path draft = draft_of(folder);
    if (is_file_following_links(draft)) {
      // One bad draft rejects the whole package, however many good templates surround it.
      if (auto checked = validate_draft(draft); !checked) return checked;
      ++valid;
      continue;
    }
    const std::string name = folder.filename().native();
    // A folder named like a template but lacking its draft means an incomplete package, so it is
    // an error. Other folders without a draft, say "assets", are ignored.
    if (is_valid_utf8(name) && name.starts_with("layout")) {
      return fail_fmt("画面版式缺少草稿内容文件：{}", path_text(draft));
    }
  }
  // Tested before the count, so a listing that broke off is reported as a read failure and not as
  // a package without templates.
  if (ec) return fail_fmt("读取画面版式目录项失败：{}", ec.message());
  if (valid == 0) return fail("资源包没有可用的画面版式模板。");
  return ok();
}

Status extract_layout_zip(const fs::path& archive, const fs::path& destination) {
  return zip::extract_zip_with_rules(archive, destination, kLayoutZipRules);
}

Status check_layout_package_address(std::string_view url, const engine_bridge::MakerDownloads& sources) {
  const std::string_view trimmed = trim_unicode(url);
  switch (check_address(trimmed, sources)) {
    case AddressCheck::Refused: return fail(std::string(kAddressRefused));
    case AddressCheck::NotOfficial: return fail(std::string(kNotOfficial));
    case AddressCheck::Allowed: break;
  }
  // The path is what counts; a fragment is part of it here, a query is not.
  const std::string_view before_query = trimmed.substr(0, trimmed.find('?'));
  // A name ending in "/pack.ZIP?v=2" passes, since the query is cut off and case is folded.
  // "/get?file=pack.zip" fails because only "/get" is looked at, and "/pack.zip#top" fails because
  // the fragment stays on.
  if (!ascii_lower(before_query).ends_with(".zip")) return fail("画面版式资源包必须是 ZIP 文件。");
  return ok();
}

// `installed` depends on the templates alone and `manifest` on its file alone, so templates
// without a manifest give true and null. Takes neither the guard nor the layout lock, which lets
// the installer call it while still holding the guard.
Json get_layout_template_package_status() {
  const fs::path library = user_layout_template_dir();
  const fs::path manifest_path = library / kLayoutPackageManifest;
  // Stays null when the manifest is missing, unreadable or not JSON.
  Json manifest;
  // A byte-order mark makes the manifest invalid here, although the parser would skip it.
  if (auto bytes = read_regular_file(manifest_path); bytes && !std::string_view(*bytes).starts_with(kBom)) {
    if (auto parsed = parse_json(*bytes)) manifest = std::move(*parsed);
  }
  return Json{{"development", false},
              {"installed", contains_layout_templates(library)},
              {"manifest", std::move(manifest)},
              {"manifest_path", path_text(manifest_path)},
              {"runtime_dir", path_text(library)}};
}

Result<Json> install_layout_template_package_inner(engine_bridge::ProgressSink& progress,
                                                   const LayoutPackageServices& services, std::string_view url,
                                                   const std::optional<std::string>& expected_sha256,
                                                   const std::optional<std::string>& version) {
  // Held until the function returns, so the download, the single staging folder and the publishing
  // belong to one install at a time.
  auto guard = engine_bridge::resource_install_guard();
  if (!guard) return fail(std::move(guard.error()));
  const fs::path library = user_layout_template_dir();
  // A crash between publishing's two renames leaves the old library only as its backup.
  std::vector<std::string> warnings = engine_bridge::recover_interrupted_install(library, "layout-templates");

  const std::string trimmed(trim_unicode(url));
  if (auto checked = check_layout_package_address(trimmed, services.sources); !checked) return fail(checked.error());

  // A copy, so the address rules set here do not leak into the caller's settings.
  engine_bridge::DownloadSettings settings = services.download;
  // Redirect targets must pass the same scheme and host check, but not the ".zip" test, which
  // applies to the first address alone. `sources` is captured by value, so the function does not
  // depend on the lifetime of `services`.
  settings.address_allowed = [sources = services.sources](std::string_view hop) {
    return check_address(hop, sources) == AddressCheck::Allowed;
  };
  settings.address_refused = std::string(kNotOfficial);
  std::optional<std::string_view> expected;
  // A view into the caller's string, which outlives the download; without a checksum it stays
  // empty.
  if (expected_sha256) expected = *expected_sha256;
  const fs::path downloads = layout_package_downloads_dir();
  auto archive = engine_bridge::download_inner(trimmed, kLayoutDownloadLabel, expected, downloads, progress,
                                                   settings);
  if (!archive) return fail(std::move(archive.error()));
  // Taken from the downloaded file itself, so the manifest records a real digest even when no
  // expected one was given.
  auto digest = engine_bridge::sha256_file(*archive);
  if (!digest) return fail(std::move(digest.error()));

  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return fail_fmt("创建画面版式下载目录失败：{}", ec.message());
  const fs::path staging = downloads / "_installing";
  // An install that fails further down returns without tidying up. Clearing here keeps its
  // leftovers from being mixed into this package and validated with it.
  if (auto cleared = clear_dir(staging); !cleared) return fail(std::move(cleared.error()));
  fs::create_directories(staging, ec);
  if (ec) return fail_fmt("创建画面版式临时目录失败：{}", ec.message());

  if (auto extracted = extract_layout_zip(*archive, staging); !extracted) return fail(std::move(extracted.error()));
  const auto root = extracted_layout_root(staging);
  if (!root) return fail("资源包中没有找到有效模板；每套模板必须包含 preset_draft/draft_content.json。");
  if (auto valid = validate_layout_payload(*root); !valid) return fail(std::move(valid.error()));

  const Json manifest{{"installed_at", current_unix_seconds()},
                      {"package", "layout_templates"},
                      {"package_version", version.value_or("")},
                      {"sha256", *digest},
                      {"source_url", trimmed}};
  // Written into the staged root so that the manifest arrives in the library together with the
  // templates it describes.
  if (auto written = write_pretty_json(*root / kLayoutPackageManifest, manifest); !written) {
    return fail(std::move(written.error()));
  }

  {
    // Taken only now, so scans and metadata saves are not held up by the download and extraction.
    // Publishing and rescanning under one lock keeps another scan from running between them.
    const LayoutLibraryLock lock;
    // A supplied `publish` replaces the standard step and has to give the same kind of result:
    // warnings on success, a message on failure.
    auto published = services.publish ? services.publish(*root, library)
                                      : engine_bridge::publish_staged_install(*root, library);
    if (!published) return fail(std::move(published.error()));
    warnings.insert(warnings.end(), published->begin(), published->end());
    // The new library is already in place, so a failed refresh cannot fail the install. Without
    // write-back the package's layout.json files stay as delivered.
    if (auto scanned = scan_layout_templates_locked(false, lock); !scanned) {
      warnings.push_back(fmt::format("画面版式已安装，但索引刷新失败：{}", scanned.error()));
    }
  }
  // With a wrapper folder in the package, `staging` itself was not what got published and is still
  // there. If it was the published root and is gone, clear_dir counts that as success.
  if (auto cleared = clear_dir(staging); !cleared) warnings.push_back(std::move(cleared.error()));
  if (auto removed = engine_bridge::remove_download_file(*archive); !removed) {
    warnings.push_back(std::move(removed.error()));
  }

  // Read after publishing, so it describes the new library; the warnings gathered since the
  // recovery step are added to it.
  Json status = get_layout_template_package_status();
  status["warnings"] = warnings;
  return status;
}

}  // namespace kanvo::cover_layout_templates
