// One workbench save of a generated one-hour task (16,000 words in 1,000 lines, 2,000 deleted
// words, 20 protected ranges), beside the floor it cannot go below: parsing the same body and
// writing six documents of the same total size with the same JSON module and writer, in the
// same run. Prints both times, their ratio and the body's size against the agent API's
// 1 MiB body limit. A second body adds 7,000 line splits (seven in each line) and is timed
// against the same save without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/helpers.h"
#include "base/text.h"
#include "workbench_edit/save_state.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

constexpr int kLines = 1000;
constexpr int kWordsPerLine = 16;
constexpr int kDeletedWords = 2000;
constexpr int kProtectedRanges = 20;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr int kSplitsPerLine = 7;

const char* const kEditFiles[] = {"review_state.json", "cut_plan.json",      "final_timeline.json",
                                  "final_copy.json",   "line_timeline.json", "review_log.json"};

struct Fixture {
  fs::path root;
  fs::path task;
  std::string body;
  std::string edited_body;  // the same save with line splits
  std::vector<Json> documents;  // what one save wrote, for the floor
  std::size_t delete_ranges = 0;
  std::size_t keep_ranges = 0;
  std::size_t final_lines = 0;
  std::size_t timeline_lines = 0;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    out.root = fs::temp_directory_path() / fmt::format("kanvo-save-bench-{}", ::getpid());
    out.task = out.root / "task";
    fs::create_directories(out.task / "output");
    (void)editing_workbench::write_json(out.task / "output" / "video_template_plan.json",
                                        Json{{"source_video", {{"duration", 3600.0}}}});
    // Word times under the keys every step of the save reads ("start", "end"). A value past 1000
    // is read as milliseconds, so the hour is written in milliseconds from 2 s on: every value
    // then reads the same way. Millisecond-only keys would leave the cut plan without ranges.
    std::mt19937 random(7);
    Json lines = Json::array();
    std::int64_t t = 2000;
    int idx = 0;
    for (int l = 0; l < kLines; ++l) {
      Json words = Json::array();
      const std::int64_t line_start = t;
      for (int w = 0; w < kWordsPerLine; ++w) {
        const std::int64_t length = 150 + static_cast<std::int64_t>(random() % 100);
        words.push_back(Json{{"idx", idx++}, {"text", "字"}, {"start", t}, {"end", t + length}});
        t += length + 5;
      }
      lines.push_back(Json{{"line_id", fmt::format("line_{:04}", l + 1)},
                           {"start_ms", line_start},
                           {"end_ms", t},
                           {"text", "字字字字字字字字字字字字字字字字"},
                           {"words", std::move(words)}});
      t += 300;
    }
    Json deleted = Json::array();
    Json selected = Json::array();
    for (int i = 0; i < kDeletedWords; ++i) deleted.push_back(i * (kLines * kWordsPerLine / kDeletedWords));
    for (int i = 0; i < kDeletedWords; i += 2) selected.push_back(i * (kLines * kWordsPerLine / kDeletedWords) + 1);
    Json protect = Json::array();
    for (int i = 0; i < kProtectedRanges; ++i) {
      const std::int64_t start = 60'000 + i * 170'000;
      protect.push_back(Json{{"start", start}, {"end", start + 4'000}});
    }
    Json request{{"task_dir", path_text(out.task)},
                 {"review_lines", std::move(lines)},
                 {"deleted_word_indices", std::move(deleted)},
                 {"ai_selected_word_indices", std::move(selected)},
                 {"protected_ranges", std::move(protect)}};
    out.body = to_compact(request);
    Json splits = Json::array();
    for (int l = 0; l < kLines; ++l) {
      for (int k = 1; k <= kSplitsPerLine; ++k) {
        splits.push_back(Json{{"type", "split_before_word_idx"},
                              {"word_idx", l * kWordsPerLine + 2 * k},
                              {"material_edit_intent", "single_material_duration"},
                              {"planned_material_segments", {"a"}}});
      }
    }
    request["line_edit_operations"] = std::move(splits);
    request["line_edit_purpose"] = "material_matching";
    out.edited_body = to_compact(request);
    const auto answer = editing_workbench::save_state(out.body, out.root / "tasks.json");
    if (answer.status != 200) std::fprintf(stderr, "save failed: %s\n", to_compact(answer.value).c_str());
    for (const char* name : kEditFiles) {
      out.documents.push_back(*parse_json(*read_regular_file(out.task / "edit" / name)));
    }
    // The save must have done its whole work, or the time measures less than a real save.
    const auto count = [&](std::size_t document, const char* key) {
      const Json* items = json_arr(out.documents[document], key);
      return items != nullptr ? items->size() : 0;
    };
    out.delete_ranges = count(1, "delete_ranges");
    out.keep_ranges = count(1, "keep_ranges");
    out.final_lines = count(3, "lines");
    out.timeline_lines = count(4, "lines");
    if (out.delete_ranges == 0 || out.keep_ranges == 0 || out.final_lines == 0 || out.timeline_lines == 0) {
      std::fprintf(stderr, "the save made %zu delete ranges, %zu keep ranges, %zu final lines, %zu timeline lines\n",
                   out.delete_ranges, out.keep_ranges, out.final_lines, out.timeline_lines);
      std::exit(1);
    }
    return out;
  }();
  return f;
}

void save_once(Fixture& f) {
  const auto answer = editing_workbench::save_state(f.body, f.root / "tasks.json");
  if (answer.status != 200) std::fprintf(stderr, "save failed\n");
}

void edited_save_once(Fixture& f) {
  const auto answer = editing_workbench::save_state(f.edited_body, f.root / "tasks.json");
  if (answer.status != 200) std::fprintf(stderr, "save with line edits failed: %s\n", to_compact(answer.value).c_str());
}

void floor_once(Fixture& f) {
  auto parsed = parse_json(f.body);
  benchmark::DoNotOptimize(parsed);
  for (std::size_t i = 0; i < f.documents.size(); ++i) {
    (void)editing_workbench::write_json(f.root / "floor" / kEditFiles[i], f.documents[i]);
  }
}

void BM_Save(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) save_once(f);
}

void BM_ParseAndWriteSixDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) floor_once(f);
}

void BM_SaveWithLineEdits(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) edited_save_once(f);
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SaveWithLineEdits)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseAndWriteSixDocuments)->Unit(benchmark::kMillisecond)->MinTime(1.0);

double seconds_of(void (*work)(Fixture&), Fixture& f) {
  const auto start = std::chrono::steady_clock::now();
  work(f);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Fixture& f = fixture();
  // The quoted ratio comes from rounds that run one save and one floor in turn, so a change in
  // the machine's speed (other work, the disk's flushes) touches both sides of each pair.
  constexpr int kRounds = 41;
  std::vector<double> saves;
  std::vector<double> floors;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    saves.push_back(seconds_of(save_once, f));
    floors.push_back(seconds_of(floor_once, f));
    ratios.push_back(saves.back() / floors.back());
  }
  std::vector<double> edit_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double plain = seconds_of(save_once, f);
    edit_ratios.push_back(seconds_of(edited_save_once, f) / plain);
  }
  std::size_t written = 0;
  for (const Json& document : f.documents) written += to_pretty(document).size() + 1;
  std::printf("paired rounds: %d; save median %.1f ms, parse + six writes median %.1f ms\n", kRounds,
              median(saves) * 1000, median(floors) * 1000);
  std::printf("ratio (median of the rounds' ratios): %.2f (goal at most 2); lowest %.2f, highest %.2f\n",
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("the save made %zu delete ranges, %zu keep ranges, %zu final lines, %zu line timeline lines\n",
              f.delete_ranges, f.keep_ranges, f.final_lines, f.timeline_lines);
  std::printf("with %d line splits / without (median of %d paired rounds): %.2f\n", kLines * kSplitsPerLine,
              kRounds, median(edit_ratios));
  std::printf("body: %zu bytes = %.2f of the 1 MiB body limit; six files: %zu bytes\n", f.body.size(),
              static_cast<double>(f.body.size()) / static_cast<double>(kBodyLimit), written);
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
