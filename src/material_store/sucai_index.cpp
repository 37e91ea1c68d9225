// One ffprobe run per video, one after the other; a video that cannot be measured becomes an
// invalid entry and never stops the run.
#include "material_store/sucai_index.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_import.h"
#include "material_store/sucai_paths.h"
#include "platform/process.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;

namespace {

// A decimal number filling the whole text, as a float reader reads it ("+1.5", "2e3", "inf").
std::optional<double> read_decimal(std::string_view text) {
  // std::from_chars takes a leading minus but no leading plus, so one plus is dropped here.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars stops quietly at the first character it cannot use, so
  // "12.5s" parses as 12.5 with end short of the text. Empty text, "N/A" and a value too large for
  // a double come back as errors.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The failure text of one probe, or its JSON.
Result<Json> probe_video(const fs::path& ffprobe, const fs::path& video) {
  platform::ProcessRequest request;
  request.program = ffprobe;
  // v:0 limits the streams array to the first video stream; a file without one gives an empty
  // array, and the format's duration is asked for as the fallback. With -v error, stderr holds
  // only error text, which is what a failed run reports.
  request.args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=width,height,duration,avg_frame_rate:format=duration", "-of", "json", video.string()};
  auto outcome = platform::run_process(request);
  if (!outcome) return fail_fmt("执行 ffprobe 失败：{}", outcome.error().text);
  if (!outcome->succeeded()) {
    // stderr may hold any bytes, and this text ends up as a reason inside the JSON cache, so it is
    // made valid UTF-8 first.
    std::string text(trim_unicode(utf8_lossy(outcome->stderr_bytes)));
    return fail(text.empty() ? std::string("ffprobe 未能读取视频信息。") : text);
  }
  auto parsed = parse_json(outcome->stdout_bytes);
  if (!parsed) return fail_fmt("解析 ffprobe 输出失败：{}", parsed.error());
  return parsed;
}

// JSON has no infinity or NaN, so a duration that is not finite is written as null.
Json duration_json(std::optional<double> seconds) { return seconds ? Json(*seconds) : Json(nullptr); }

}  // namespace

std::optional<double> sucai_probe_duration(const Json& probe) {
  const Json* stream = nullptr;
  // The output may be any JSON value, so the type is checked before a key is looked up.
  if (const Json* streams = probe.is_object() ? json_arr(probe, "streams") : nullptr; streams && !streams->empty()) {
    stream = &(*streams)[0];
  }
  std::optional<std::string_view> text;
  if (stream && stream->is_object()) text = json_str(*stream, "duration");
  if (!text && probe.is_object()) {
    if (const Json* format = json_obj(probe, "format")) text = json_str(*format, "duration");
  }
  // An unreadable text counts as 0 here, after the source was chosen: a stream saying "N/A" gives
  // 0 even when the format has a good duration. "12.3456" becomes 12345.6, rounds to 12346 and
  // gives 12.346.
  const double seconds = text ? read_decimal(*text).value_or(0.0) : 0.0;
  const double rounded = std::round(seconds * 1000.0) / 1000.0;
  // Tested after the scaling, so it catches "inf" as well as a finite value such as 1e306 that
  // overflows when multiplied by 1000.
  if (!std::isfinite(rounded)) return std::nullopt;
  return rounded;
}

Result<Json> index_sucai_classified_directory(std::string_view root_path) {
  const std::string cleaned = clean_user_path_text(root_path);
  if (trim_unicode(cleaned).empty()) return fail("已整理素材目录不能为空。");
  const auto typed = path_from_text(cleaned);
  if (!typed || !is_dir_following_links(*typed)) return fail("已整理素材目录不存在。");
  std::error_code ec;
  // The walk, the cache path and the reported root all use this one resolved form.
  const fs::path root = fs::canonical(*typed, ec);
  if (ec) return fail_fmt("读取已整理素材目录失败：{}", ec.message());

  std::vector<fs::path> files;
  if (auto walked = sucai_collect_media_files(root, files); !walked) return fail(walked.error());
  sort_sucai_media_files(files);
  // Looked up once for the whole run. Its absence is no failure: images are still indexed and each
  // video is listed as invalid.
  const auto ffprobe = engine_bridge::find_ffmpeg_tool("ffprobe");
  const std::uint64_t update_time = current_unix_time().seconds;

  Json materials = Json::array();
  Json invalid = Json::array();
  for (const auto& file : files) {
    // The tag is the name of the immediate parent folder alone: /lib/cats/a.mp4 gets "cats".
    Json entry{{"full_path", display_path(file)},
               {"name", path_text(file.filename())},
               {"tag", path_text(file.parent_path().filename())}};
    if (sucai_media_type(file) == "image") {
      entry["material_type"] = "image";
      entry["duration"] = 0.0;
      materials.push_back(std::move(entry));
      continue;
    }
    // Whatever is not an image is handled as a video.
    entry["material_type"] = "video";
    if (!ffprobe) {
      entry["reason"] = "ffprobe_not_found";
      invalid.push_back(std::move(entry));
      continue;
    }
    auto probe = probe_video(*ffprobe, file);
    if (!probe) {
      entry["reason"] = fmt::format("视频探测失败：{}", probe.error());
      invalid.push_back(std::move(entry));
      continue;
    }
    // A probe that ran but gave no usable duration still counts as a material, with 0 or null as
    // its duration.
    entry["duration"] = duration_json(sucai_probe_duration(*probe));
    materials.push_back(std::move(entry));
  }

  // Counted before the arrays are moved into the cache object, since they cannot be relied on
  // afterwards.
  const std::size_t found = materials.size();
  const std::size_t skipped = invalid.size();
  const Json cache{{"author", "tolvermin"},
                   {"invalid_materials", std::move(invalid)},
                   {"material_dir", display_path(root)},
                   {"materials", std::move(materials)},
                   {"update_time", update_time}};
  const fs::path cache_path = root / "material-cache.json";
  PrettyJsonOptions options;
  options.create_folders = false;
  options.final_line_feed = false;
  options.messages.serialise = "生成素材索引 JSON 失败：{}";
  options.messages.write = AtomicWriteMessages::all("保存素材索引失败：{}");
  if (auto written = atomic_write_pretty_json(cache_path, cache, options); !written) return fail(written.error());

  return Json{{"scan",
               {{"cache_path", display_path(cache_path)},
                {"inserted_or_changed", found},
                {"ok", true},
                {"root_path", display_path(root)},
                {"skipped_invalid", skipped},
                {"total", found + skipped}}}};
}

}  // namespace kanvo::material_store
