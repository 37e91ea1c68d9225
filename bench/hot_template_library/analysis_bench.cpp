// One hot-template analysis of a generated preset (a draft of about 20 MB with 3,000
// segments and 40 nested compound drafts) next to reading and parsing the same file.
#include <filesystem>
#include <fstream>

#include "hot_template_library/hot_template_analysis.h"
#include "support/analysis_bench.h"
#include "support/draft_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;

void generate(const fs::path& preset) {
  kanvo::testing::DraftShape shape{.tracks = 6, .segments_per_track = 500, .materials_per_bucket = 4000,
                                   .nested_drafts = 40, .nesting_depth = 1, .nested_scale = 0.05};
  const fs::path draft = preset / "preset_draft" / "draft_content.json";
  fs::create_directories(draft.parent_path());
  std::ofstream(draft, std::ios::binary) << to_compact(kanvo::testing::generate_draft(shape));
  std::ofstream(preset / "demo.json", std::ios::binary) << R"({"width":1080,"height":1920})";
}

}  // namespace

int main(int argc, char** argv) {
  return kanvo::testing::run_analysis_bench(
      argc, argv,
      {"hot-template", generate, [](const fs::path& preset) {
         return hot_template_library::analyze_local_hot_template(preset, "demo", "demo").has_value();
       }});
}
