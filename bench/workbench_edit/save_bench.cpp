// One workbench save of a generated one-hour task (16,000 words in 1,000 lines, 2,000 deleted
// words, 20 protected ranges), beside the floor it cannot go below: parsing the same body and
// writing the six documents it wrote the way it writes them (pretty text, staged, then moved
// over their targets). Prints both times, their ratio and the body's size against the agent
// API's 1 MiB body limit.
//
// The line-edit case: an agent's request of 7,000 splits (seven in each line) and nothing else,
// completed from the previous save, as the agent sends it. Timed after a plain save of the same
// task, against that plain save and against a save of the same 8,000 lines sent already split.
//
// `--only save` or `--only floor` (then a count, 30 unless given) runs just that side that many
// times after the set-up, for timing the two as whole processes; a count of 0 times the set-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/json_kept.h"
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
constexpr int kOnlyRepeats = 30;

const char* const kEditFiles[] = {"review_state.json", "cut_plan.json",      "final_timeline.json",
                                  "final_copy.json",   "line_timeline.json", "review_log.json"};

struct Fixture {
  fs::path root;
  fs::path task;
  std::string body;
  std::string edit_body;   // only the line splits: the rest comes from the previous save
  std::string split_body;  // the lines the splits make, sent as they are
  std::vector<Json> documents;  // what one save wrote, for the floor
  std::size_t plain_written = 0;
  std::size_t edited_written = 0;
  std::size_t split_written = 0;
  std::size_t edited_lines = 0;
  Json request;  // the plain save's, for the already split one
  std::size_t delete_ranges = 0;
  std::size_t keep_ranges = 0;
  std::size_t final_lines = 0;
  std::size_t timeline_lines = 0;
};

std::size_t written_bytes(const fs::path& task) {
  std::size_t total = 0;
  for (const char* name : kEditFiles) total += fs::file_size(task / "edit" / name);
  return total;
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    out.root = fs::temp_directory_path() / fmt::format("kanvo-save-bench-{}", ::getpid());
    out.task = out.root / "task";
    fs::create_directories(out.task / "output");
    (void)write_json(out.task / "output" / "video_template_plan.json",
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
    out.request = request;
    Json splits = Json::array();
    for (int l = 0; l < kLines; ++l) {
      for (int k = 1; k <= kSplitsPerLine; ++k) {
        splits.push_back(Json{{"type", "split_before_word_idx"},
                              {"word_idx", l * kWordsPerLine + 2 * k},
                              {"material_edit_intent", "single_material_duration"},
                              {"planned_material_segments", {"a"}}});
      }
    }
    out.edit_body = to_compact(Json{{"task_dir", path_text(out.task)},
                                    {"line_edit_operations", std::move(splits)},
                                    {"line_edit_purpose", "material_matching"}});
    const auto answer = workbench_edit::save_state(out.body, out.root / "tasks.json");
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
    out.plain_written = written_bytes(out.task);
    fs::create_directories(out.root / "floor");
    return out;
  }();
  return f;
}

// The line-edit case, made when first needed: the edited save follows a plain one, whose
// state it completes the request from.
Fixture& edit_fixture() {
  static Fixture& made = [] -> Fixture& {
    Fixture& out = fixture();
    (void)workbench_edit::save_state(out.body, out.root / "tasks.json");
    const auto edited = workbench_edit::save_state(out.edit_body, out.root / "tasks.json");
    const Json* edited_lines = edited.status == 200 ? json_get(edited.value, "final_line_count") : nullptr;
    out.edited_lines = edited_lines != nullptr ? edited_lines->get<std::size_t>() : 0;
    if (out.edited_lines != static_cast<std::size_t>(kLines * (kSplitsPerLine + 1))) {
      std::fprintf(stderr, "the save with line edits made %zu lines: %s\n", out.edited_lines,
                   to_compact(edited.value).c_str());
      std::exit(1);
    }
    out.edited_written = written_bytes(out.task);
    Json split_request = out.request;
    split_request["review_lines"] = json_file_members(out.task / "edit" / "review_state.json",
                                                      std::array<std::string_view, 1>{"review_lines"})
                                        ->at("review_lines");
    out.split_body = to_compact(split_request);
    (void)workbench_edit::save_state(out.split_body, out.root / "tasks.json");
    out.split_written = written_bytes(out.task);
    return out;
  }();
  return made;
}

void save_once(Fixture& f) {
  const auto answer = workbench_edit::save_state(f.body, f.root / "tasks.json");
  if (answer.status != 200) std::fprintf(stderr, "save failed\n");
}

void edited_save_once(Fixture& f) {
  const auto answer = workbench_edit::save_state(f.edit_body, f.root / "tasks.json");
  if (answer.status != 200) std::fprintf(stderr, "save with line edits failed: %s\n", to_compact(answer.value).c_str());
}

void split_save_once(Fixture& f) {
  const auto answer = workbench_edit::save_state(f.split_body, f.root / "tasks.json");
  if (answer.status != 200) std::fprintf(stderr, "save of the split lines failed\n");
}

// What the save does with its documents, and nothing more: pretty text, staged beside each
// target, then moved over them.
void floor_once(Fixture& f) {
  auto parsed = parse_json(f.body);
  benchmark::DoNotOptimize(parsed);
  StagedFileWrites writes;
  for (std::size_t i = 0; i < f.documents.size(); ++i) {
    std::string text = to_pretty(f.documents[i]);
    text.push_back('\n');
    if (!writes.stage(f.root / "floor" / kEditFiles[i], text)) std::fprintf(stderr, "floor write failed\n");
  }
  for (std::size_t i = 0; i < f.documents.size(); ++i) {
    if (!writes.commit(i)) std::fprintf(stderr, "floor write failed\n");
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

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(1.0);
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
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--only") == 0) {
    void (*side)(Fixture&) = std::strcmp(argv[2], "save") == 0    ? save_once
                             : std::strcmp(argv[2], "floor") == 0 ? floor_once
                                                                  : nullptr;
    const int repeats = argc == 4 ? std::atoi(argv[3]) : kOnlyRepeats;
    if (side == nullptr || repeats < 0) return 2;
    Fixture& f = fixture();
    for (int i = 0; i < repeats; ++i) side(f);
    std::error_code ec;
    fs::remove_all(f.root, ec);
    return 0;
  }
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
  edit_fixture();
  // Each edited save follows a plain one, whose state it is completed from.
  std::vector<double> edited;
  std::vector<double> plain_ratios;
  std::vector<double> split_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double plain = seconds_of(save_once, f);
    edited.push_back(seconds_of(edited_save_once, f));
    const double split = seconds_of(split_save_once, f);
    plain_ratios.push_back(edited.back() / plain);
    split_ratios.push_back(edited.back() / split);
  }
  const auto of_limit = [](std::size_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kBodyLimit); };
  std::printf("paired rounds: %d; save median %.1f ms, parse + six staged writes median %.1f ms\n", kRounds,
              median(saves) * 1000, median(floors) * 1000);
  std::printf("ratio (median of the rounds' ratios): %.2f (goal at most 2); lowest %.2f, highest %.2f\n",
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  // On a loaded machine the medians drift with the other work; the fastest round of each side
  // is the nearest to a quiet machine's figure.
  const double fastest_save = *std::min_element(saves.begin(), saves.end());
  const double fastest_floor = *std::min_element(floors.begin(), floors.end());
  std::printf("fastest save %.1f ms, fastest parse + six staged writes %.1f ms: ratio %.2f\n", fastest_save * 1000,
              fastest_floor * 1000, fastest_save / fastest_floor);
  std::printf("the save made %zu delete ranges, %zu keep ranges, %zu final lines, %zu line timeline lines\n",
              f.delete_ranges, f.keep_ranges, f.final_lines, f.timeline_lines);
  std::printf("body: %zu bytes = %.2f of the 1 MiB body limit; six files: %zu bytes\n", f.body.size(),
              of_limit(f.body.size()), f.plain_written);
  std::printf("line edits: %d splits on %d lines make %zu lines; request %zu bytes = %.2f of the limit; "
              "six files: %zu bytes\n",
              kLines * kSplitsPerLine, kLines, f.edited_lines, f.edit_body.size(), of_limit(f.edit_body.size()),
              f.edited_written);
  std::printf("  save with the splits, median of %d rounds: %.1f ms\n", kRounds, median(edited) * 1000);
  std::printf("  / the plain save it follows: %.2f\n", median(plain_ratios));
  std::printf("  / a save of the same %zu lines sent already split (%zu bytes, six files %zu bytes): %.2f\n",
              f.edited_lines, f.split_body.size(), f.split_written, median(split_ratios));
  std::error_code ec;
  fs::remove_all(f.root, ec);
  benchmark::Shutdown();
  return 0;
}
