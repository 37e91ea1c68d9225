// The body the review page posts when it saves the analysis of an hour-long task (1,500
// subtitle lines, 300 enriched emphasis candidates, every fifth line a "03" line carrying its
// chosen candidate whole, the generation plan holding the lines again), built and serialised
// as the page's JSON.stringify does, and its size next to the agent API's 1 MiB body limit.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"

namespace {

using namespace kanvo;

// Builds a large JSON request body in memory and measures how long that takes and how many bytes
// it gives. The candidates are made first, because subtitle copies some of them into its lines;
// save_body then joins both lists with a shortened copy of the lines and serialises the whole. No
// input is random, so every call yields the same size, and main can build the body once more for
// its summary. The paths inside are plain text and are never opened.
constexpr int kSubtitles = 1500;
constexpr int kCandidates = 300;
// A double, so that dividing a byte count by it keeps the fraction.
constexpr double kBodyLimit = 1024.0 * 1024.0;

Json candidate(int n) {
  // Starting at 100000 keeps each id at six digits, so candidates differ little in size.
  const std::string id = "preset-" + std::to_string(100000 + n);
  const std::string folder = "/home/user/.local/share/com.molan.tevani/ai-presets/presets/" + id;
  return {{"preset_id", id},
          {"name", "重点字幕预设第" + std::to_string(n) + "号"},
          {"slot_count", 1 + n % 3},
          {"text_slot_count", 1 + n % 3},
          {"slot_max_chars", Json::array({12, 10, 8})},
          {"category_ids", Json::array({"key_emphasis", "value_highlight"})},
          {"preset_path", folder},
          {"preset_path_exists", true},
          {"preset_path_source", "latest_ai_preset_index"},
          {"detected_image_path", folder + "/cover.jpg"},
          {"detected_video_path", folder + "/preview.mp4"}};
}

Json subtitle(int n, const Json& candidates) {
  const std::string text = "这是第" + std::to_string(n) + "句字幕，讲一个剪辑小技巧";
  // Lines start 2,400 ms apart and last 2,200 ms, leaving a 200 ms gap. 1,500 x 2,400 ms is
  // exactly one hour, and the last line runs from 3,597,600 to 3,599,800.
  const int start = n * 2400;
  Json line = {{"index", n + 1},
               {"text", text},
               {"lines", Json::array({text})},
               {"line_chars", Json::array({static_cast<int>(text.size() / 3)})},
               {"start_ms", start},
               {"end_ms", start + 2200},
               {"style_level", n % 5 == 0 ? "03" : (n % 3 == 0 ? "02" : "01")},
               {"highlight_terms", Json::array()},
               {"highlight_ranges", Json::array()}};
  if (n % 5 == 0) {
    line["category_id"] = "key_emphasis";
    line["preset_match"] = {{"source", "user_selected"},
                            {"style_level", "03"},
                            {"category_id", "key_emphasis"},
                            {"preset", candidates[static_cast<std::size_t>(n % kCandidates)]}};
  } else if (n % 3 == 0) {
    line["highlight_terms"] = Json::array({"剪辑"});
    line["highlight_ranges"] = Json::array({{{"field", "main"}, {"start", 9}, {"end", 11}, {"text", "剪辑"}}});
  }
  return line;
}

std::string save_body() {
  Json candidates = Json::array();
  for (int n = 0; n < kCandidates; ++n) candidates.push_back(candidate(n));
  Json subtitles = Json::array();
  for (int n = 0; n < kSubtitles; ++n) subtitles.push_back(subtitle(n, candidates));
  Json plan_lines = Json::array();
  // Reads both keys through a const reference, which cannot add a missing one; subtitle sets them
  // on every line.
  for (const Json& line : subtitles) plan_lines.push_back({{"text", line["text"]}, {"lines", line["lines"]}});
  const std::string task = "/home/user/.local/share/com.molan.tevani/ai-editing-workbench/tasks/T1";
  // Whole candidates appear 601 times in the body: 300 in the list, 300 inside the "03" lines and
  // one as selected_for_03.
  Json analysis = {{"template_slug", "口播模板"},
                   {"template_name", "口播模板"},
                   {"template_dir", "/home/user/.local/share/com.molan.tevani/video-templates-local/口播模板"},
                   {"title", {{"lines", Json::array({"三招", "学会剪辑"})}, {"text", "三招学会剪辑"}}},
                   {"subtitles", subtitles},
                   {"favorite_selection", {{"candidates", candidates}, {"selected_for_03", candidates[0]}}},
                   {"draft_name", "kanvo_0305090703"},
                   {"generation_plan", {{"draft_name", "kanvo_0305090703"}, {"subtitles", plan_lines}}}};
  return to_compact(Json{{"analysis_file", task + "/output/video_template_analysis.json"}, {"analysis", analysis}});
}

void BM_SaveBody(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string body = save_body();
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  // A plain counter, not a rate, so it is not divided by time; a value above 1 means the body
  // exceeds the limit.
  state.counters["of_limit"] = static_cast<double>(size) / kBodyLimit;
}
BENCHMARK(BM_SaveBody)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Built again here, so the summary does not depend on the benchmark having run, for example when
  // a filter leaves it out.
  const std::size_t size = save_body().size();
  std::printf("save body of %d subtitles and %d candidates: %zu bytes, %.2f of the 1 MiB body limit\n", kSubtitles,
              kCandidates, size, static_cast<double>(size) / kBodyLimit);
  return 0;
}
