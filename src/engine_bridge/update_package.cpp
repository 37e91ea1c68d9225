/*
 * Fetches an update package over HTTP, compares its digest, stores it in the cache folder and asks
 * the desktop to open it. The address must pass a prefix check, and the same check is applied to
 * redirect hops. The body is gathered in memory, so the disk is touched only after the download
 * has ended and the digest comparison is done. The first failing step ends the work and returns
 * its message.
 */
#include "engine_bridge/update_package.h"

#include <array>
#include <span>
#include <system_error>

#include "platform/http_client.h"
#include "platform/web_address.h"
#include "base/hashing.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "zip/file.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// The name is joined to the cache folder, so separators and ".." are refused to keep the file
// directly inside it. The ending is case-sensitive: "a.zip" passes, "a.ZIP" does not.
bool is_update_file_name(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.ends_with(".dmg") || name.ends_with(".pkg") || name.ends_with(".zip");
}

// A segment that a server may decode to "." or ".." after the parser has resolved the
// literal ones.
bool has_encoded_dot_segment(std::string_view path) {
  std::size_t start = 0;
  // "<=" lets the empty segment after a trailing slash be visited as well. For "/a/%2e%2e" the
  // segments are "", "a" and "%2e%2e", and the last decodes to ".." and is reported.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string decoded = percent_decode(path.substr(start, end - start));
    if (decoded == "." || decoded == "..") return true;
    start = end + 1;
  }
  return false;
}

Status write_package(const fs::path& path, std::string_view body) {
  auto file = zip::File::create(path);
  if (!file) return fail(file.error());
  if (auto written = file->write_all(std::span<const char>(body.data(), body.size())); !written) return written;
  // The result of closing is passed on, so an error that shows up only there still counts as a
  // failed write.
  return file->close();
}

}  // namespace

fs::path update_cache_dir() { return app_data_dir() / "updates"; }

bool is_under_update_prefix(std::string_view trimmed_url, std::string_view prefix) {
  if (!trimmed_url.starts_with(prefix)) return false;
  auto address = platform::parse_web_address(trimmed_url);
  if (!address || address->has_user_info) return false;
  // The prefix is tested again on the parsed form, because a text such as prefix + "../x" begins
  // correctly yet resolves to a place outside.
  return address->url.starts_with(prefix) && !has_encoded_dot_segment(address->path);
}

Result<std::string> download_and_open_update(std::string_view url, std::string_view file_name,
                                             const std::optional<std::string>& sha256, std::string_view prefix,
                                             FolderOpener& opener) {
  constexpr std::string_view kOutsidePrefix = "更新包地址不在允许的官方下载目录中。";
  const std::string_view address = trim_unicode(url);
  if (!is_under_update_prefix(address, prefix)) return fail(std::string(kOutsidePrefix));
  const std::string_view name = trim_unicode(file_name);
  if (!is_update_file_name(name)) return fail("更新包文件名无效。");

  // The request goes to the resolved form that passed the check.
  const std::string resolved = platform::parse_web_address(address)->url;
  auto client = platform::HttpClient::create();
  if (!client) return fail_fmt("下载更新包失败：{}", client.error().detail);
  platform::HttpRequest request = platform::HttpRequest::get(resolved);
  // Every redirect has to stay below the prefix too.
  request.redirect_allowed = [prefix](std::string_view hop) { return is_under_update_prefix(hop, prefix); };
  auto stream = client->open(request);
  // A refused hop gets the same message as a refused starting address; other failures carry the
  // client's detail.
  if (!stream && stream.error().kind == platform::HttpErrorKind::RedirectRefused) {
    return fail(std::string(kOutsidePrefix));
  }
  if (!stream) return fail_fmt("下载更新包失败：{}", stream.error().detail);
  if (stream->status() < 200 || stream->status() > 299) {
    return fail_fmt("下载更新包失败：HTTP {}", platform::status_text(stream->status()));
  }
  std::string body;
  std::array<char, 64 * 1024> piece{};
  for (;;) {
    auto n = stream->read(piece);
    if (!n) return fail_fmt("读取更新包内容失败：{}", n.error().detail);
    // A read of zero bytes marks the end of the body.
    if (*n == 0) break;
    body.append(piece.data(), *n);
  }

  if (sha256) {
    const std::string_view expected = trim_unicode(*sha256);
    if (!expected.empty() && !same_digest(sha256_hex(body), expected)) return fail("更新包校验失败，请稍后重试。");
  }

  const fs::path folder = update_cache_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("创建更新缓存目录失败：{}", ec.message());
  const fs::path stored = folder / std::string(name);
  if (auto written = write_package(stored, body); !written) return fail_fmt("写入更新包失败：{}", written.error());
  // If the absolute path can't be computed, the stored path is used for the address instead of
  // failing after a finished download.
  std::error_code absolute_ec;
  const fs::path absolute = fs::absolute(stored, absolute_ec);
  if (auto opened = opener.open_folder(file_uri(absolute_ec ? stored : absolute)); !opened) {
    return fail_fmt("打开更新安装包失败：{}", opened.error());
  }
  return utf8_lossy(stored.native());
}

}  // namespace kanvo::engine_bridge
