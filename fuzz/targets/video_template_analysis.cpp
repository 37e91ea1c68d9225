// A JianyingPro preset folder whose draft came from outside, read into the video-template
// analysis document.
#include <cstdint>

#include "fuzz_target.h"
#include "scratch.h"
#include "video_template_analysis/video_template_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto preset = kanvo::fuzz::fresh_folder("preset");
  kanvo::fuzz::write_bytes(preset / "preset_draft" / "draft_content.json", data, size);
  (void)kanvo::video_template_analysis::analyze_local_video_template(preset, "fuzzed", "Fuzzed");
  return 0;
}
