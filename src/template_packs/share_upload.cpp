/*
 * Settles on one ZIP to send and posts it to the service as a multipart form with a bearer token,
 * then hands back the parsed JSON reply. Path, token and address are checked first, so a refused
 * call touches no file. A folder is packed into a temporary ZIP, which a local guard object
 * deletes on return; a ZIP given by the user is sent from where it lies. The reply is read to its
 * end before the status is judged, so a failure message can carry the service's own text.
 */
#include "template_packs/share_upload.h"

#include <fcntl.h>

#include <filesystem>
#include <vector>

#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "template_packs/share_pack.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

// The length test comes first because size() - 4 would wrap round for a shorter name.
bool ends_with_zip(std::string_view name) {
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".zip";
}

}  // namespace

// "My.Preset" becomes "My.Preset.zip", while "B.ZIP" stays as it is. A path without a last name,
// or with a blank one, takes the fixed name.
std::string share_upload_name(const std::string& trimmed_path) {
  std::optional<std::string> name = path_final_name(fs::path(trimmed_path));
  if (!name || trim_unicode(*name).empty()) name = "preset-share.zip";
  if (!ends_with_zip(*name)) *name += ".zip";
  return *name;
}

Result<Json> upload_share_source(const ShareUploadSettings& settings, const ShareUploadArgs& args) {
  // The three checks come before any file is read or written.
  const std::string path_text(trim_unicode(args.path));
  if (path_text.empty()) return fail("请选择要上传的预设文件夹或 zip 文件。");
  const std::string token(trim_unicode(args.auth_token));
  if (token.empty()) return fail("请先登录用户中心后再上传预设。");
  // `base` is a view into `args`, cut down in place without a copy. Trailing slashes go before the
  // comparison, so the official URL in the settings has to be held without one to match.
  std::string_view base = trim_unicode(args.api_base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The empty test keeps a blank address from matching settings whose own URL is blank.
  if (base.empty() || base != settings.official_base_url) return fail("上传服务地址不在允许范围内。");

  const std::optional<fs::path> path = path_from_text(path_text);
  if (!path) return fail("只支持上传预设文件夹或 zip 文件。");
  fs::path upload_file;
  // The package built here is ours: removed once the upload has ended, whatever its outcome.
  struct BuiltPackage {
    fs::path file;
    // Errors are dropped: a leftover package must not change the upload's result.
    ~BuiltPackage() {
      std::error_code ignored;
      if (!file.empty()) fs::remove(file, ignored);
    }
  } built;
  if (is_file_following_links(*path) && ends_with_zip(path->filename().native())) {
    upload_file = *path;
  } else if (is_dir_following_links(*path)) {
    auto package = prepare_share_upload_zip(*path);
    if (!package) return fail(package.error());
    upload_file = std::move(*package);
    // Recorded for the folder case only, so the guard never deletes a ZIP the user picked.
    built.file = upload_file;
  } else {
    return fail("只支持上传预设文件夹或 zip 文件。");
  }
  // Taken from the path the user typed, so the service sees the preset's name whatever the built
  // package is called.
  const std::string upload_name = share_upload_name(path_text);

  {
    // Opening the file once beforehand reports an unreadable one as a read error instead of a
    // failed upload. The descriptor closes at the end of this block.
    posix_io::UniqueFd probe(::open(upload_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe.valid()) return fail_fmt("读取上传文件失败：{}", posix_io::errno_text(errno));
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base) + "/api/share-uploads";
  request.bearer_token = token;
  // The token goes to the checked address only.
  request.follow_redirects = false;
  request.multipart = {
      {.name = "note", .data = args.note.value_or("")},
      {.name = "original_name", .data = upload_name},
      {.name = "is_original", .data = args.is_original.value_or(false) ? "1" : "0"},
      {.name = "file",
       .file_name = upload_file.filename().string(),
       .content_type = "application/zip",
       .file_path = upload_file.string()},
  };

  auto client = platform::HttpClient::create(settings.client);
  if (!client) return fail_fmt("上传预设失败：{}", client.error().detail);
  auto stream = client->open(request);
  if (!stream) return fail_fmt("上传预设失败：{}", stream.error().detail);
  std::string body;
  std::vector<char> piece(64 * 1024);
  for (;;) {
    auto n = stream->read(piece);
    if (!n) return fail_fmt("读取上传响应失败：{}", n.error().detail);
    if (*n == 0) break;
    body.append(piece.data(), *n);
  }
  // Decoded once the body is whole, since a multi-byte character may be split between two pieces.
  const std::string text = utf8_lossy(body);
  const int status = stream->status();
  // With redirects off, a 3xx answer also ends here as a failure.
  if (status < 200 || status > 299) return fail_fmt("上传预设失败：HTTP {} {}", platform::status_text(status), text);
  auto value = parse_json(text);
  if (!value) return fail_fmt("解析上传响应失败：{}", value.error());
  return *value;
}

}  // namespace kanvo::template_packs
