// Retiming 1,000 sidecar subtitles that carry no own timing, word range or line ids (so each is
// found by text alone) over a generated one-hour transcript of 16,000 one-character words,
// beside the floor of reading speech/segments.json and building the character timeline from
// it, in the same run. Done twice: on ASR-like text and on highly repetitive text (「哈哈哈…」).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "common/mean_time.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "workbench_edit/subtitle_retiming.h"
#include "workbench_edit/text_matching.h"
#include "workbench_edit/word_timing.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using namespace kanvo::workbench_edit;

constexpr int kLines = 1000;
constexpr int kCharsPerLine = 16;

struct Task {
  fs::path dir;
  Json line_timeline;
  Json subtitles;
};

std::string utf8_char(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// One word per character, 225 ms each with 300 ms between lines; times under millisecond keys.
Task make_task(const fs::path& dir, bool repetitive) {
  std::mt19937 random(11);
  Task task{dir, Json::object(), Json::array()};
  Json words = Json::array();
  Json lines = Json::array();
  std::int64_t t = 0;
  int idx = 0;
  for (int l = 0; l < kLines; ++l) {
    Json indices = Json::array();
    std::string text;
    for (int c = 0; c < kCharsPerLine; ++c) {
      const std::string ch = utf8_char(repetitive ? U'哈' : static_cast<char32_t>(0x4E00 + random() % 3000));
      words.push_back(Json{{"idx", idx}, {"text", ch}, {"start_ms", t}, {"end_ms", t + 220}});
      indices.push_back(idx++);
      text += ch;
      t += 225;
    }
    t += 300;
    lines.push_back(Json{{"line_id", fmt::format("line_{:04}", l + 1)}, {"text", text}, {"word_indices", indices}});
    task.subtitles.push_back(Json{{"text", text}, {"style_id", "01"}});
  }
  task.line_timeline = Json{{"lines", std::move(lines)}};
  fs::create_directories(dir / "speech");
  (void)write_json(dir / "speech" / "segments.json", Json{{"segments", Json::array({Json{{"words", words}}})}});
  return task;
}

const Task& task(bool repetitive) {
  static const fs::path root = fs::temp_directory_path() / fmt::format("kanvo-retime-bench-{}", ::getpid());
  static const Task asr = make_task(root / "asr", false);
  static const Task repeated = make_task(root / "repeated", true);
  return repetitive ? repeated : asr;
}

double g_seconds[2][2] = {};  // [repetitive][retime, floor]

using kanvo::bench::timed;

void BM_Retime(benchmark::State& state) {
  const bool repetitive = state.range(0) != 0;
  const Task& t = task(repetitive);
  timed(state, g_seconds[repetitive][0], [&] {
    const Json out = retime_sidecar_subtitles_by_asr_words(t.subtitles, t.dir, t.line_timeline);
    if (out.size() != t.subtitles.size() || !out[kLines - 1].contains("timing_source")) {
      state.SkipWithError("a subtitle was not placed");
    }
  });
}

void BM_ReadWordsAndCharTimeline(benchmark::State& state) {
  const bool repetitive = state.range(0) != 0;
  const Task& t = task(repetitive);
  timed(state, g_seconds[repetitive][1], [&] {
    std::vector<VideoTemplateCharTime> chars;
    for (const auto& word : video_template_word_times_from_task(t.dir, t.line_timeline)) {
      for (std::size_t k = 0; k < word.chars.size(); ++k) {
        chars.push_back(VideoTemplateCharTime{word.line_id, word.word_idx, word.char_offset + k, word.target_start_ms,
                                              word.target_end_ms, word.source_start_ms, word.source_end_ms,
                                              word.chars[k]});
      }
    }
    benchmark::DoNotOptimize(chars);
  });
}

BENCHMARK(BM_Retime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadWordsAndCharTimeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The goal holds for speech-like text; repetitive text is the matcher's worst case, shown for scale.
  const char* names[2] = {"ASR-like text", "repetitive text"};
  const char* goals[2] = {" (goal at most 4)", ""};
  for (int r = 0; r < 2; ++r) {
    const double retime = g_seconds[r][0];
    const double floor = g_seconds[r][1];
    std::printf("%s: retime %.1f ms, read words + character timeline %.1f ms, ratio %.2f%s\n", names[r],
                retime * 1000, floor * 1000, floor > 0 ? retime / floor : 0.0, goals[r]);
  }
  std::error_code ec;
  fs::remove_all(task(false).dir.parent_path(), ec);
  benchmark::Shutdown();
  return 0;
}
