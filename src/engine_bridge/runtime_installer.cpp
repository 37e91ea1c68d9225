/*
 * Turns a download address into a published runtime folder, in two parallel sequences that share
 * the helpers below. Each takes the install guard, repairs what an interrupted run left, downloads
 * the archive, unpacks it into a stage, checks the manifest, runs the unpacked executables, and
 * only then replaces the target and deletes the archive. A failing step returns at once with its
 * own message, before an unchecked stage can be published. Warnings from recovery, publishing and
 * clean-up reach the caller only with a successful result.
 */
#include "engine_bridge/runtime_installer.h"

#include <limits>
#include <system_error>
#include <vector>

#include "engine_bridge/install_guard.h"
#include "engine_bridge/runtime_checks.h"
#include "engine_bridge/runtime_install.h"
#include "engine_bridge/runtime_paths.h"
#include "engine_bridge/runtime_status.h"
#include "platform/web_address.h"
#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "zip/extract.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// Run with "-c": a missing module or a failed assert makes the interpreter exit with an error,
// which validate_executable reports together with the traceback from stderr. The version test
// accepts any 3.9.x and nothing else.
constexpr std::string_view kPythonCheckScript =
    "import argparse,imageio,json,numpy,pathlib,shutil,sqlite3,ssl,struct,subprocess,uuid,zlib,sys,pyJianYingDraft; "
    "from PIL import Image; from pymediainfo import MediaInfo; assert sys.version_info[:2] == (3, 9); "
    "assert MediaInfo.can_parse(); print(sys.version)";

// What differs between the two installations.
struct Variant {
  // Goes to recovery and to the manifest check as the expected runtime kind, and into the install
  // record as "runtime".
  std::string_view kind;
  std::string_view record_name;
  std::string_view label;
  std::string_view address_refused;
  std::string_view not_official;
  std::string_view not_zip;
  // Both record messages are fmt templates with exactly one "{}" for the underlying error. They
  // are formatted at run time, so the compiler does not check the placeholder.
  std::string_view record_serialise_failed;
  std::string_view record_write_failed;
};

constexpr Variant kPython{
    .kind = "python39",
    .record_name = kPythonRecordName,
    .label = "下载 AI 运行环境",
    .address_refused = "运行环境下载地址必须是 HTTPS，或本机调试地址。",
    .not_official = "运行环境下载地址不在官方下载服务器上。",
    .not_zip = "运行环境下载文件必须是 zip。",
    .record_serialise_failed = "生成运行环境安装记录失败：{}",
    .record_write_failed = "写入运行环境安装记录失败：{}",
};

constexpr Variant kFfmpeg{
    .kind = "ffmpeg",
    .record_name = kFfmpegRecordName,
    .label = "下载 FFmpeg 运行组件",
    .address_refused = "FFmpeg 下载地址必须是 HTTPS，或本机调试地址。",
    .not_official = "FFmpeg 下载地址不在官方下载服务器上。",
    .not_zip = "FFmpeg 运行组件下载文件必须是 zip。",
    .record_serialise_failed = "生成 FFmpeg 安装记录失败：{}",
    .record_write_failed = "写入 FFmpeg 安装记录失败：{}",
};

// The archive fetched and hashed, with the file name the address gave it.
struct Downloaded {
  // The address after trimming; this form, not the caller's text, is checked, fetched and
  // recorded.
  std::string url;
  std::string archive_name;
  fs::path archive;
  std::string sha256;
};

// Steps 2 to 6 of an installation, run while the caller holds the guard.
Result<Downloaded> download_archive(const InstallContext& context, const Variant& variant, std::string_view url,
                                    const std::optional<std::string>& expected_sha256) {
  Downloaded done;
  // Trimming comes first because the address check compares the scheme from the first character,
  // so a leading space would get a good address refused.
  done.url = std::string(trim_unicode(url));
  if (!is_permitted_download_address(done.url)) return fail(std::string(variant.address_refused));
  if (!has_origin(done.url, context.sources.runtime_origin)) return fail(std::string(variant.not_official));
  auto name = file_name_from_download_url(done.url);
  if (!name) return fail(name.error());
  // The test uses a lower-cased copy: "Runtime.ZIP" passes and keeps its spelling in the record.
  if (!ascii_lower(*name).ends_with(".zip")) return fail(std::string(variant.not_zip));
  done.archive_name = std::move(*name);

  // A view into the caller's string, which outlives this call. It stays empty when no checksum was
  // given.
  std::optional<std::string_view> expected;
  if (expected_sha256) expected = *expected_sha256;
  // Redirects are held to the same origin as the address itself.
  engine_bridge::DownloadSettings settings = context.download;
  // The origin is captured by copy, so the callback does not depend on the context staying alive.
  // Both tests are needed: has_origin ignores user information, which the first test refuses for
  // plain HTTP.
  settings.address_allowed = [origin = context.sources.runtime_origin](std::string_view hop) {
    return is_permitted_download_address(hop) && has_origin(hop, origin);
  };
  settings.address_refused = std::string(variant.not_official);
  auto archive = engine_bridge::download_inner(done.url, variant.label, expected,
                                                   engine_bridge::runtime_base_dir() / "downloads", context.progress,
                                                   settings);
  if (!archive) return fail(archive.error());
  done.archive = std::move(*archive);
  // Hashed from the file on disk whether or not a checksum was expected, so the install record has
  // a digest in both cases.
  auto digest = engine_bridge::sha256_file(done.archive);
  if (!digest) return fail(digest.error());
  done.sha256 = std::move(*digest);
  if (auto safe = ensure_runtime_path_is_safe(done.archive); !safe) return fail(safe.error());
  return done;
}

// The target is checked along with the stage because publishing will replace it; the first refusal
// is the one returned.
Status ensure_safe(const fs::path& stage, const fs::path& target) {
  if (auto safe = ensure_runtime_path_is_safe(stage); !safe) return safe;
  return ensure_runtime_path_is_safe(target);
}

// Removes a stage that held no usable executables and answers the "not found" message.
std::string drop_stage(const fs::path& stage, std::string_view not_found) {
  // If the stage cannot be cleared, that error replaces the "not found" text, so the caller sees
  // one message and never both.
  if (auto cleared = clear_dir_if_exists(stage); !cleared) return cleared.error();
  return std::string(not_found);
}

// Writes the install record into the stage; pretty-printed, without a final line feed.
Status write_record(const Variant& variant, const fs::path& stage, const Downloaded& downloaded,
                    const std::optional<Json>& package) {
  const UnixTime now = current_unix_time();
  constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  Json record = Json::object();
  record["arch"] = current_runtime_arch();
  record["archive_name"] = downloaded.archive_name;
  record["installed_at"] = now.seconds;
  // Capped at the largest 64-bit value, because a plain cast of a larger count would wrap round to
  // a small, wrong time.
  record["installed_at_micros"] = now.micros > kMaxU64 ? kMaxU64 : static_cast<std::uint64_t>(now.micros);
  // The package's own manifest, or an explicit null if the validator returned none, so the member
  // is present either way.
  record["package"] = package ? *package : Json(nullptr);
  record["platform"] = current_runtime_platform();
  record["runtime"] = variant.kind;
  record["sha256"] = downloaded.sha256;
  record["source_url"] = downloaded.url;
  PrettyJsonOptions options;
  options.create_folders = false;
  options.final_line_feed = false;
  options.messages.serialise = variant.record_serialise_failed;
  // The bare "{}" passes write errors through without added text; the prefix comes from
  // record_write_failed below.
  options.messages.write = AtomicWriteMessages::all("{}");
  // The record has the same file name as the package manifest in the stage and takes its place.
  // The manifest must therefore be read before this call; its content lives on under "package".
  if (auto written = atomic_write_pretty_json(stage / variant.record_name, record, options); !written) {
    return fail(fmt::format(fmt::runtime(variant.record_write_failed), written.error()));
  }
  return ok();
}

// Step 16 and 17: the archive goes, and the new status carries every warning.
Json finish(Json status, std::vector<std::string> warnings, const fs::path& archive) {
  // By now the new runtime is in place, so an archive that cannot be deleted is only a warning and
  // does not turn the installation into a failure.
  if (auto removed = remove_download_file(archive); !removed) warnings.push_back(removed.error());
  status["warnings"] = std::move(warnings);
  return status;
}

}  // namespace

Result<std::string> file_name_from_download_url(std::string_view url) {
  const std::string_view before_query = url.substr(0, url.find('?'));
  const std::size_t slash = before_query.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? before_query : before_query.substr(slash + 1);
  return clean_folder_name(trim_unicode(last), "下载文件");
}

bool is_permitted_download_address(std::string_view trimmed_url) {
  // The scheme is compared as written: "HTTPS://" is refused like any other unexpected text.
  const bool https = trimmed_url.starts_with("https://");
  if (!https && !trimmed_url.starts_with("http://")) return false;
  auto address = platform::parse_web_address(trimmed_url);
  if (!address) return false;
  // The parsed scheme must agree with the prefix seen above, so the decision never rests on the
  // raw text alone.
  if (https) return address->scheme == "https";
  return address->scheme == "http" && !address->has_user_info && platform::is_loopback_host_name(address->host);
}

bool has_origin(std::string_view url, std::string_view origin) {
  auto address = platform::parse_web_address(url);
  auto expected = platform::parse_web_address(origin);
  if (!address || !expected) return false;
  return address->scheme == expected->scheme && ascii_lower(address->host) == ascii_lower(expected->host) &&
         address->port == expected->port;
}

Status validate_python39_runtime(const fs::path& interpreter) {
  // The printed version is dropped; only the outcome of the run counts.
  auto ran = validate_executable(interpreter, "Python 3.9 运行环境", {"-c", std::string(kPythonCheckScript)});
  if (!ran) return fail(ran.error());
  return ok();
}

Result<Json> install_ai_runtime_inner(const InstallContext& context, std::string_view url,
                                      std::optional<std::string> expected_sha256) {
  // Held until the function returns, so it also covers the status reading and the archive's
  // removal. The clear functions take the same guard.
  auto guard = resource_install_guard();
  if (!guard) return fail(guard.error());
  const fs::path target = engine_bridge::portable_runtime_dir();
  // What an interrupted earlier run left is put right first, even when this download fails.
  std::vector<std::string> warnings = recover_interrupted_install(target, kPython.kind);
  auto downloaded = download_archive(context, kPython, url, expected_sha256);
  if (!downloaded) return fail(downloaded.error());

  // A fixed folder name, so files from an earlier attempt may still be there; they are cleared
  // before unpacking and cannot mix with the new ones.
  const fs::path stage = engine_bridge::runtime_base_dir() / "_installing_python39";
  if (auto safe = ensure_safe(stage, target); !safe) return fail(safe.error());
  if (auto cleared = clear_dir_if_exists(stage); !cleared) return fail(cleared.error());
  if (auto extracted = zip::extract_zip(downloaded->archive, stage); !extracted) return fail(extracted.error());

  // The checks go from reading to running: manifest, presence of the interpreter, architecture,
  // then a real start. A package of the wrong kind is thus turned away before any of its programs
  // run.
  auto package = validate_runtime_package_manifest(stage / kPythonRecordName, kPython.kind);
  if (!package) return fail(package.error());
  const auto interpreter = engine_bridge::find_python_in_runtime_dir(stage);
  if (!interpreter) {
    return fail(drop_stage(stage,
                           "运行环境包中没有找到 Python 可执行文件，请确认上传的是当前平台的 portable Python 3.9 zip。"));
  }
  if (auto arch = validate_macos_binary_arch(*interpreter, "Python"); !arch) return fail(arch.error());
  if (auto runs = validate_python39_runtime(*interpreter); !runs) return fail(runs.error());
  if (auto written = write_record(kPython, stage, *downloaded, *package); !written) return fail(written.error());

  // From here the new files are live. The status below must be read afterwards, because it looks
  // in the target folder and not in the stage.
  auto published = publish_staged_install(stage, target);
  if (!published) return fail(published.error());
  warnings.insert(warnings.end(), published->begin(), published->end());
  return finish(ai_runtime_status_value(), std::move(warnings), downloaded->archive);
}

Result<Json> install_ffmpeg_runtime_inner(const InstallContext& context, std::string_view url,
                                          std::optional<std::string> expected_sha256) {
  auto guard = resource_install_guard();
  if (!guard) return fail(guard.error());
  const fs::path target = engine_bridge::ffmpeg_runtime_dir();
  std::vector<std::string> warnings = recover_interrupted_install(target, kFfmpeg.kind);
  auto downloaded = download_archive(context, kFfmpeg, url, expected_sha256);
  if (!downloaded) return fail(downloaded.error());

  auto stage = create_install_stage(engine_bridge::runtime_base_dir(), kFfmpeg.kind);
  if (!stage) return fail(stage.error());
  if (auto safe = ensure_safe(stage->path(), target); !safe) return fail(safe.error());
  // Opened separately from the extraction so that an unreadable archive gets its own message; the
  // open file is then handed over to the extractor.
  auto file = zip::File::open_read(downloaded->archive);
  if (!file) return fail_fmt("打开 FFmpeg 安装包失败：{}", file.error());
  if (auto extracted = zip::extract_zip_reader(std::move(*file), stage->path(), false); !extracted) {
    return fail(extracted.error());
  }

  auto package = validate_runtime_package_manifest(stage->path() / kFfmpegRecordName, kFfmpeg.kind);
  if (!package) return fail(package.error());
  // Searches the stage to the same depth as find_ffmpeg_tool later searches the published folder,
  // so a layout accepted here is also found after publishing.
  const auto ffmpeg = engine_bridge::find_named_file_in_dir(stage->path(), engine_bridge::executable_name("ffmpeg"), 0);
  const auto ffprobe =
      engine_bridge::find_named_file_in_dir(stage->path(), engine_bridge::executable_name("ffprobe"), 0);
  if (!ffmpeg || !ffprobe) {
    return fail(drop_stage(stage->path(), "FFmpeg 包中没有找到 ffmpeg 和 ffprobe，请确认上传的是当前平台的 FFmpeg zip。"));
  }
  if (auto arch = validate_macos_binary_arch(*ffmpeg, "FFmpeg"); !arch) return fail(arch.error());
  if (auto arch = validate_macos_binary_arch(*ffprobe, "FFprobe"); !arch) return fail(arch.error());
  // The cache key contains the file's path, so a result for the staged copy is not reused for the
  // published one under its new path.
  if (auto runs = validate_ffmpeg_tool_cached(*ffmpeg, "FFmpeg"); !runs) return fail(runs.error());
  if (auto runs = validate_ffmpeg_tool_cached(*ffprobe, "FFprobe"); !runs) return fail(runs.error());
  if (auto written = write_record(kFfmpeg, stage->path(), *downloaded, *package); !written) {
    return fail(written.error());
  }

  auto published = publish_staged_install(stage->path(), target);
  if (!published) {
    // finish is not reached on this path, so the archive stays on disk and the message can tell
    // the user where it is.
    return fail_fmt("FFmpeg 组件已下载并验证，安装目录替换失败。{}\n安装包保留在：{}", published.error(),
                    display_path(downloaded->archive));
  }
  warnings.insert(warnings.end(), published->begin(), published->end());
  return finish(ffmpeg_runtime_status_value(), std::move(warnings), downloaded->archive);
}

}  // namespace kanvo::engine_bridge
