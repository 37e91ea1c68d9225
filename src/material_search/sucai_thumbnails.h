// Material thumbnails: a background job that gives every analysed image, photo and video a
// JPEG still of at most 320 × 320 made by ffmpeg, the table material_thumbnails that maps a
// material to its still and the source fingerprint it was made from, and the lookup of a
// still that is valid while its source is unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "bridge/task_runtime.h"

namespace kanvo::material_search {

// Created before every run and every get_sucai_thumbnails call. updated_at holds whole seconds.
inline constexpr std::string_view kMaterialThumbnailsTable =
    "CREATE TABLE IF NOT EXISTS material_thumbnails (\n"
    "  material_id TEXT PRIMARY KEY REFERENCES materials(id) ON DELETE CASCADE,\n"
    "  source_fingerprint TEXT NOT NULL,\n"
    "  path TEXT NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ")";

inline constexpr std::size_t kMaxThumbnailIds = 200;

// The state of the one thumbnail job of the process.
struct ThumbnailJob {
  std::string status = "idle";  // idle, running, stopping, stopped, completed, failed
  std::optional<std::string> library_id;
  std::uint64_t total = 0;
  std::uint64_t processed = 0;
  std::uint64_t generated = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::string current_file;
  std::string error;
};

// The record as the front end reads it (keys in ascending order).
Json thumbnail_job_json(const ThumbnailJob& job);

// "v1:{size}:{modification time in ns}" of a file, links followed. Messages:
// "读取素材文件失败：{}", "素材文件不存在。", "读取素材时间失败：{}", "素材时间无效：{}".
Result<std::string> source_fingerprint(const std::filesystem::path& path);

// The stored still of a material while the file at `material_path` has the fingerprint it was
// made from and the still is a non-empty regular file; nothing otherwise (every failure
// included).
std::optional<std::string> cached_thumbnail(sqlite::Database& db, std::string_view material_id,
                                            std::string_view material_path);

// ffmpeg's arguments for one still: a video is seeked to half its duration, at most 1 s (0 when
// the duration is missing, not finite or not positive); the source goes in as "file:" and its
// path, so no stored path can name another of ffmpeg's protocols.
std::vector<std::string> thumbnail_ffmpeg_args(std::string_view type, std::optional<double> duration_sec,
                                               std::string_view source_path, const std::filesystem::path& temporary);

// One whole run over the candidates of a library (all libraries when absent). A failure text
// when the run cannot start its loop; candidate failures are counted in the record.
Status run_thumbnail_job(const std::filesystem::path& ffmpeg, const std::optional<std::string>& library_id);

// The commands. start hands the run to `workers`; all three answer a snapshot of the record.
// Messages: "请先安装 FFmpeg 视频处理组件，再补全缩略图。", "缩略图任务状态读取失败。",
// "缩略图任务正在运行，请等待完成或先停止。", "读取缩略图任务失败：{}".
Result<Json> start_sucai_thumbnails(const std::optional<std::string>& library_id, bridge::BlockingPool& workers);
Result<Json> stop_sucai_thumbnails();
Result<Json> get_sucai_thumbnail_job();

// {missing_count, thumbnails: {id: path}} for at most 200 ids. Messages:
// "每次最多读取 200 个素材缩略图。", those of open_sucai_db, "创建缩略图索引失败：{}",
// "读取素材缩略图失败：{}".
Result<Json> get_sucai_thumbnails(const std::vector<std::string>& material_ids);

// ---- test seams ----

struct ThumbnailTimings {
  std::chrono::milliseconds poll{80};
  std::chrono::nanoseconds limit{std::chrono::seconds(45)};
};
void set_thumbnail_timings_for_testing(const ThumbnailTimings& timings);
// The process's record; a fresh idle one is swapped in (only while no run is active).
Guarded<ThumbnailJob>& thumbnail_job_record();
void replace_thumbnail_job_for_testing();

}  // namespace kanvo::material_search
