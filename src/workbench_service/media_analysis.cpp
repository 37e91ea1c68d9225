/*
 * Answers a media-analysis request by reducing a task's recording to waveform peaks and silent
 * stretches. The query is resolved to a task folder first, and when both result files are already
 * there they are returned as they are. Otherwise a media file is chosen, FFmpeg decodes it to raw
 * samples in memory, and the two builders each make one pass over the same sample view. Both
 * documents are written before the answer is sent, so the next request finds them.
 */
#include "workbench_service/media_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "platform/process.h"
#include "workbench_service/task_files.h"
#include "workbench_service/task_registry.h"
#include "workbench_service/task_resolution.h"

namespace kanvo::workbench_service {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSampleRate = 8000;
constexpr double kFullScale = 32768.0;
constexpr std::size_t kBuckets = 1800;
// 640 samples at 8000 Hz make windows of 0.08 s, the step in which silence can start.
constexpr std::size_t kWindow = 640;
constexpr double kThreshold = 0.018;
constexpr double kMinimumSilence = 0.18;
constexpr double kMergeGap = 0.08;

// x × 1000 rounded half away from zero, divided by 1000.
double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

JsonAnswer error_answer(std::uint16_t status, std::string_view code, std::optional<std::string> message = {}) {
  Json value{{"ok", false}, {"error", code}};
  if (message) value["message"] = std::move(*message);
  return {status, std::move(value)};
}

// A plan path is used as written, not joined to the task folder. source_video is consulted only
// when source_audio gives no path; an audio path that names no file leads on to the fixed names
// below, where the first hit wins.
std::optional<fs::path> media_file(const fs::path& dir) {
  const Json plan = load_plan(dir).value_or(Json::object());
  auto candidate = source_path_from_plan(plan, "source_audio");
  if (!candidate) candidate = source_path_from_plan(plan, "source_video");
  if (candidate && is_file_following_links(fs::path(*candidate))) return fs::path(*candidate);
  for (const std::string_view name :
       {"input/source.mp3", "input/source.mp4", "speech/voice.mp3", "source.mp3", "source.mp4"}) {
    if (is_file_following_links(dir / name)) return dir / name;
  }
  return std::nullopt;
}

}  // namespace

Json build_peaks(const PcmSamples& samples) {
  const std::size_t n = samples.size();
  // Rounds n / 1800 up so the buckets cover every sample, and stays at 1 for empty input. With
  // 80000 samples a bucket holds 45, so 1778 buckets have data and the last 22 are reported as
  // 0.0.
  const std::size_t bucket = std::max<std::size_t>(1, (std::max<std::size_t>(n, 1) + kBuckets - 1) / kBuckets);
  Json peaks = Json::array();
  for (std::size_t i = 0; i < kBuckets; ++i) {
    // Both bounds are clamped to n, so buckets past the end become empty ranges instead of reading
    // beyond the samples.
    const std::size_t begin = std::min(i * bucket, n);
    const std::size_t end = std::min((i + 1) * bucket, n);
    // Largest |sample| as an integer (32768 for −32768), scaled once per bucket.
    int peak = 0;
    for (std::size_t j = begin; j < end; ++j) peak = std::max(peak, std::abs(static_cast<int>(samples[j])));
    peaks.push_back(begin < end ? round3(peak / kFullScale) : 0.0);
  }
  return peaks;
}

Json build_silence_periods(const PcmSamples& samples, double duration) {
  const std::size_t n = samples.size();
  std::vector<std::pair<double, double>> kept;
  // With no samples the loop would still run once and divide by a zero window length.
  if (n > 0) {
    bool run_open = false;
    double run_start = 0.0;
    for (std::size_t begin = 0;; begin += kWindow) {
      const std::size_t end = std::min(begin + kWindow, n);
      // Squares summed exactly as integers (at most 640 × 2^30), scaled once per window.
      std::int64_t sum = 0;
      for (std::size_t j = begin; j < end; ++j) {
        const std::int32_t value = samples[j];
        // The product is computed in 32 bits, which is enough because 32768 squared is 2^30.
        sum += value * value;
      }
      // Dividing by the real length keeps a short last window comparable with the full ones.
      const double mean = static_cast<double>(sum) / (kFullScale * kFullScale) / static_cast<double>(end - begin);
      const double rms = std::sqrt(mean);
      if (rms <= kThreshold) {
        if (!run_open) run_start = static_cast<double>(begin) / kSampleRate;
        run_open = true;
      } else if (run_open) {
        // The run closes at the end of the window that broke it. One quiet window at 0 s followed
        // by a loud one gives 0.16 s and is dropped; two quiet ones give 0.24 s and are kept.
        const double run_end = static_cast<double>(end) / kSampleRate;
        if (run_end - run_start >= kMinimumSilence) kept.emplace_back(run_start, run_end);
        run_open = false;
      }
      // Tested at the bottom so that a length that is an exact multiple of 640 does not produce an
      // extra, empty window.
      if (begin + kWindow >= n) break;
    }
    // A recording that ends quietly has no loud window to close its run, so the total duration
    // serves as the end.
    if (run_open && duration - run_start >= kMinimumSilence) kept.emplace_back(run_start, duration);
  }
  std::vector<std::pair<double, double>> merged;
  for (const auto& period : kept) {
    // Periods are already in time order, so comparing with the last merged one is enough. Times
    // are still unrounded here; rounding happens only on output.
    if (!merged.empty() && merged.back().second + kMergeGap >= period.first) {
      merged.back().second = std::max(merged.back().second, period.second);
    } else {
      merged.push_back(period);
    }
  }
  Json periods = Json::array();
  for (const auto& [start, end] : merged) {
    periods.push_back(Json{{"start", round3(start)}, {"end", round3(end)}, {"duration", round3(end - start)}});
  }
  return periods;
}

JsonAnswer media_analysis_response(std::string_view query, const fs::path& index_path,
                                   const std::optional<fs::path>& ffmpeg) {
  auto resolved = task_dir_from_query(query, index_path);
  if (!resolved) return std::move(resolved.error());
  const fs::path& dir = resolved->dir;
  const fs::path peaks_file = dir / "speech" / "peaks.json";
  const fs::path silence_file = dir / "speech" / "silence_periods.json";

  // Both files must exist, so a lone one leads to a fresh analysis. The check comes before the
  // FFmpeg test, which lets an analysed task be answered without the tool.
  if (is_file_following_links(peaks_file) && is_file_following_links(silence_file)) {
    return {200, Json{{"cached", true},
                      {"ok", true},
                      {"peaks", read_json(peaks_file).value_or(Json(nullptr))},
                      {"silence_periods", read_json(silence_file).value_or(Json(nullptr))}}};
  }
  // Sent with status 200, so a caller has to look at the ok field to notice it.
  if (!ffmpeg) return error_answer(200, "ffmpeg_not_found", "没有检测到 FFmpeg，工作台将使用简化时间轴。");

  const auto media = media_file(dir);
  if (!media) return error_answer(404, "media_not_found");

  // An absolute path, so a plan path such as "concat:…" is read as a file, never a protocol.
  std::error_code ec;
  fs::path input = fs::absolute(*media, ec);
  if (ec) input = *media;
  platform::ProcessRequest request;
  request.program = *ffmpeg;
  // The rate must equal kSampleRate and the format must match what PcmSamples reads, or times and
  // levels come out wrong.
  request.args = {"-v", "error", "-i", input.native(), "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"};
  auto run = platform::run_process(request);
  if (!run) return error_answer(500, "ffmpeg_failed", fmt::format("启动 FFmpeg 失败：{}", run.error().text));
  if (!run->succeeded()) {
    return error_answer(500, "ffmpeg_failed", std::string(trim_unicode(utf8_lossy(run->stderr_bytes))));
  }

  // This is a view into run->stdout_bytes, so run has to stay alive until both builders are done.
  const PcmSamples samples = pcm_samples(run->stdout_bytes);
  const double duration = static_cast<double>(samples.size()) / kSampleRate;
  Json peaks{{"schema_version", 1},
             {"sample_rate", kSampleRate},
             {"bucket_count", kBuckets},
             {"duration", duration},
             {"peaks", build_peaks(samples)}};
  Json silences{{"schema_version", 1}, {"threshold", kThreshold}, {"periods", build_silence_periods(samples, duration)}};

  if (auto refused = prepare_task_subfolder(dir / "speech")) return error_answer(500, "write_peaks_failed", *refused);
  if (auto written = write_json(peaks_file, peaks); !written) {
    return error_answer(500, "write_peaks_failed", std::move(written.error()));
  }
  // If this write fails, only the peaks file is left, and the next request analyses again because
  // the cache needs both.
  if (auto written = write_json(silence_file, silences); !written) {
    return error_answer(500, "write_silence_failed", std::move(written.error()));
  }
  return {200, Json{{"cached", false},
                    {"media_path", path_text(*media)},
                    {"ok", true},
                    {"peaks", std::move(peaks)},
                    {"silence_periods", std::move(silences)}}};
}

}  // namespace kanvo::workbench_service
