/*
 * Builds the JSON status of both runtimes from the file system and removes the runtimes on
 * request. A status combines tool discovery, the install record and, for ffmpeg only, a cached
 * trial run of both tools. Nothing is kept here between calls, so a status read after an
 * installation or a removal shows the new state. The clear functions take the install guard, check
 * the paths, delete, and then answer with that fresh status.
 */
#include "engine_bridge/runtime_status.h"

#include <system_error>

#include "engine_bridge/install_guard.h"
#include "engine_bridge/runtime_checks.h"
#include "engine_bridge/runtime_install.h"
#include "engine_bridge/runtime_installer.h"
#include "engine_bridge/runtime_paths.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/posix_io.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// The install record as generic JSON; anything unreadable reads as null.
Json read_record(const fs::path& path) {
  // A missing, unreadable, wrongly encoded or malformed record gives the same null, so a damaged
  // record cannot make the status fail.
  std::string text;
  if (posix_io::read_file(path, text) != 0) return nullptr;
  if (!is_valid_utf8(text)) return nullptr;
  auto parsed = parse_json(text);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

bool metadata_readable(const fs::path& path) {
  // The error_code overload keeps a failed look-up from throwing.
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

Json optional_path(const std::optional<fs::path>& path) {
  if (!path) return nullptr;
  return display_path(*path);
}

// Stops at the first problem, so a broken ffmpeg hides the state of ffprobe.
Status validate_tools(const std::optional<fs::path>& ffmpeg, const std::optional<fs::path>& ffprobe) {
  if (!ffmpeg || !ffprobe) return fail("未找到完整的 FFmpeg 和 FFprobe 视频组件。");
  if (auto checked = validate_ffmpeg_tool_cached(*ffmpeg, "FFmpeg"); !checked) return checked;
  return validate_ffmpeg_tool_cached(*ffprobe, "FFprobe");
}

}  // namespace

fs::path ai_runtime_install_manifest_path() { return engine_bridge::portable_runtime_dir() / kPythonRecordName; }
fs::path ffmpeg_install_manifest_path() { return engine_bridge::ffmpeg_runtime_dir() / kFfmpegRecordName; }

Json ai_runtime_status_value() {
  const fs::path dir = engine_bridge::portable_runtime_dir();
  const auto interpreter = engine_bridge::find_portable_python();
  const fs::path record = ai_runtime_install_manifest_path();
  Json status = Json::object();
  // Means only that an interpreter file was found; it is not started here.
  status["installed"] = interpreter.has_value();
  status["manifest"] = read_record(record);
  status["manifest_path"] = display_path(record);
  status["python_path"] = optional_path(interpreter);
  status["runtime_dir"] = display_path(dir);
  status["runtime_dir_exists"] = metadata_readable(dir);
  return status;
}

Json ffmpeg_runtime_status_value() {
  const fs::path dir = engine_bridge::ffmpeg_runtime_dir();
  const fs::path record = ffmpeg_install_manifest_path();
  // The look-up falls back to PATH, so "installed" can be true while the runtime folder and its
  // record do not exist.
  const auto ffmpeg = engine_bridge::find_ffmpeg_tool("ffmpeg");
  const auto ffprobe = engine_bridge::find_ffmpeg_tool("ffprobe");
  const Status outcome = validate_tools(ffmpeg, ffprobe);
  Json status = Json::object();
  status["ffmpeg_path"] = optional_path(ffmpeg);
  status["ffprobe_path"] = optional_path(ffprobe);
  status["installed"] = outcome.has_value();
  status["manifest"] = read_record(record);
  status["manifest_path"] = display_path(record);
  status["runtime_dir"] = display_path(dir);
  status["runtime_dir_exists"] = metadata_readable(dir);
  status["validation_error"] = outcome ? Json(nullptr) : Json(outcome.error());
  return status;
}

Result<Json> clear_ai_runtime() {
  auto guard = resource_install_guard();
  if (!guard) return fail(guard.error());
  const fs::path runtime = engine_bridge::portable_runtime_dir();
  const fs::path downloads = engine_bridge::runtime_base_dir() / "downloads";
  // Both folders are checked before either is deleted, so a refusal of the second leaves the first
  // untouched.
  for (const fs::path& dir : {runtime, downloads}) {
    if (auto safe = ensure_runtime_path_is_safe(dir); !safe) return fail(safe.error());
  }
  for (const fs::path& dir : {runtime, downloads}) {
    if (auto cleared = clear_dir_if_exists(dir); !cleared) return fail(cleared.error());
  }
  return ai_runtime_status_value();
}

Result<Json> clear_ffmpeg_runtime() {
  auto guard = resource_install_guard();
  if (!guard) return fail(guard.error());
  const fs::path runtime = engine_bridge::ffmpeg_runtime_dir();
  if (auto safe = ensure_runtime_path_is_safe(runtime); !safe) return fail(safe.error());
  if (auto cleared = clear_dir_if_exists(runtime); !cleared) return fail(cleared.error());
  // May still report "installed" after the removal if PATH offers working tools.
  return ffmpeg_runtime_status_value();
}

Json runtime_platform_value() {
  Json value = Json::object();
  value["arch"] = current_runtime_arch();
  value["platform"] = current_runtime_platform();
  return value;
}

}  // namespace kanvo::engine_bridge
