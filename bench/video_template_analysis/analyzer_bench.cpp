// One video-template analysis of a generated preset with a draft of about 30 MB (5,000 styled
// subtitle cues with a paired translated track, two caption tracks, an opening title, 20
// nested compound drafts and thousands of media segments) next to reading and parsing the
// same file. Two more drafts are shaped against the title steps: 40,000 texts that all open
// the video (about 6 MB), and 2,000 compound clips with an opening text each, named by 400,000
// references of the main draft's segments (about 7 MB); each must take a small multiple of
// its parse.
//
// `--dump <folder> [preset folder...]` writes the compact analysis of the three generated
// presets and of each preset folder given, one file each, and runs no benchmark: outputs of two
// builds can then be compared byte for byte. `--once parse|analysis <preset folder>` reads and
// parses its draft, or analyses it, once and exits, for profilers and instruction counts
// (KANVO_BENCH_KEEP=1 with `--dump` keeps the generated presets under <folder>/generated).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/json.h"
#include "support/analysis_bench.h"
#include "support/draft_generator.h"
#include "video_template_analysis/video_template_analyzer.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

constexpr std::size_t kCues = 5000;
constexpr std::size_t kCaptionCues = 300;

std::string cue_content(const std::string& text, std::size_t length) {
  return fmt::format(
      R"({{"text":"{}","styles":[{{"range":[0,{}],"size":8,"fill":{{"content":{{"solid":{{"color":[1,1,1]}}}}}}}},)"
      R"({{"range":[0,2],"size":10,"fill":{{"content":{{"solid":{{"color":[1,0.8,0]}}}}}}}}]}})",
      text, length);
}

Json segment(const std::string& id, std::uint64_t start_ms, std::uint64_t duration_ms) {
  return Json{{"material_id", id},
              {"target_timerange", Json{{"start", start_ms * 1000}, {"duration", duration_ms * 1000}}},
              {"clip", Json{{"transform", Json{{"x", 0.0}, {"y", -0.72}}}}}};
}

// Appends a text track of `count` cues with their materials.
void add_text_track(Json& draft, const std::string& prefix, std::size_t count, std::uint64_t first_ms,
                    std::uint64_t step_ms, bool english) {
  Json& texts = draft["materials"]["texts"];
  Json segments = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = fmt::format("{}-{}", prefix, i);
    const std::string text = english ? fmt::format("Line {} of the spoken words", i)
                                     : fmt::format("第{}句口播字幕内容", i);
    const std::size_t length = english ? text.size() : 8 + std::to_string(i).size();
    texts.push_back(Json{{"id", id}, {"type", "subtitle"}, {"content", cue_content(text, length)}});
    segments.push_back(segment(id, first_ms + i * step_ms, step_ms - 200));
  }
  draft["tracks"].push_back(Json{{"type", "text"}, {"segments", std::move(segments)}});
}

void generate(const fs::path& preset) {
  kanvo::testing::DraftShape shape{.tracks = 10, .segments_per_track = 1500, .materials_per_bucket = 5000,
                            .nested_drafts = 20, .nesting_depth = 1, .nested_scale = 0.05};
  Json draft = kanvo::testing::generate_draft(shape);
  add_text_track(draft, "cue", kCues, 0, 2000, false);
  add_text_track(draft, "translated", kCues, 50, 2000, true);
  add_text_track(draft, "caption-a", kCaptionCues, 700, 3000, false);
  add_text_track(draft, "caption-b", kCaptionCues, 1200, 3100, false);
  draft["materials"]["texts"].push_back(Json{{"id", "title-0"}, {"content", "开场大标题"}});
  draft["materials"]["texts"].push_back(Json{{"id", "title-1"}, {"content", "副标题"}});
  draft["tracks"].push_back(Json{{"type", "text"},
                                 {"segments", Json::array({segment("title-0", 0, 3000), segment("title-1", 100, 2900)})}});
  const fs::path draft_file = preset / "preset_draft" / "draft_content.json";
  fs::create_directories(draft_file.parent_path());
  std::ofstream(draft_file, std::ios::binary) << to_compact(draft);
  std::ofstream(preset / "demo.json", std::ios::binary) << R"({"width":1920,"height":1080})";
}

void write_preset(const fs::path& preset, const Json& draft) {
  const fs::path draft_file = preset / "preset_draft" / "draft_content.json";
  fs::create_directories(draft_file.parent_path());
  std::ofstream(draft_file, std::ios::binary) << to_compact(draft);
}

bool analyze(const fs::path& preset) {
  return video_template_analysis::analyze_local_video_template(preset, "demo", "demo").has_value();
}

bool dump_analysis(const fs::path& preset, const fs::path& out) {
  const auto analysis = video_template_analysis::analyze_local_video_template(preset, "demo", "demo");
  std::ofstream(out, std::ios::binary) << (analysis ? to_compact(*analysis) : "error: " + analysis.error());
  return analysis.has_value();
}

int dump(const std::vector<kanvo::testing::AnalysisBench>& benches, const fs::path& folder,
         std::span<char*> presets) {
  fs::create_directories(folder);
  const fs::path scratch = folder / "generated";
  for (const auto& bench : benches) {
    const fs::path preset = scratch / bench.name;
    bench.generate(preset);
    dump_analysis(preset, folder / (bench.name + ".json"));
  }
  // Smaller shapes of the generator: a compound project, deeper nesting, long cue texts.
  const std::vector<std::pair<std::string, kanvo::testing::DraftShape>> shapes{
      {"thin-root", {.tracks = 6, .segments_per_track = 200, .materials_per_bucket = 300, .nested_drafts = 3,
                     .nesting_depth = 2, .nested_scale = 0.2, .thin_root = true}},
      {"deep-nesting", {.tracks = 4, .segments_per_track = 100, .materials_per_bucket = 150, .nested_drafts = 6,
                        .nesting_depth = 3, .nested_scale = 0.5}},
      {"long-cues", {.tracks = 5, .segments_per_track = 400, .materials_per_bucket = 400, .text_chars = 60}}};
  for (const auto& [name, shape] : shapes) {
    const fs::path preset = scratch / name;
    write_preset(preset, kanvo::testing::generate_draft(shape));
    dump_analysis(preset, folder / (name + ".json"));
  }
  // KANVO_BENCH_KEEP keeps the generated presets, for `--once` runs under a profiler.
  if (std::getenv("KANVO_BENCH_KEEP") == nullptr) fs::remove_all(scratch);
  for (const char* given : presets) {
    const fs::path preset(given);
    // Folders of the same final name are told apart by their parent's.
    const std::string name = preset.parent_path().filename().string() + "-" + preset.filename().string();
    dump_analysis(preset, folder / (name + ".json"));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<kanvo::testing::AnalysisBench> benches{
      {"video-template", generate, analyze},
      {"opening-texts",
       [](const fs::path& preset) { write_preset(preset, kanvo::testing::opening_texts_draft(40000, 40)); },
       analyze},
      {"nested-titles",
       [](const fs::path& preset) { write_preset(preset, kanvo::testing::nested_titles_draft(2000, 4000, 100)); },
       analyze}};
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
    const fs::path preset(argv[3]);
    if (std::strcmp(argv[2], "parse") == 0) {
      return parse_json(*read_regular_file(preset / "preset_draft" / "draft_content.json")).has_value() ? 0 : 1;
    }
    return analyze(preset) ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--dump") == 0) {
    return dump(benches, argv[2], std::span<char*>(argv + 3, static_cast<std::size_t>(argc - 3)));
  }
  return kanvo::testing::run_analysis_bench(argc, argv, benches);
}
