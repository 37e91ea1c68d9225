// A recognised transcript (a task's speech/segments.json) placed through a saved line timeline.
// The input holds both, split at the first NUL byte: the transcript, then the timeline.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.h"
#include "base/json.h"
#include "scratch.h"
#include "workbench_edit/word_timing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  const std::string_view transcript = input.substr(0, split);
  const std::string_view timeline_text = split < input.size() ? input.substr(split + 1) : std::string_view();
  const auto task = kanvo::fuzz::fresh_folder("task");
  kanvo::fuzz::write_bytes(task / "speech" / "segments.json", reinterpret_cast<const std::uint8_t*>(transcript.data()),
                           transcript.size());
  const kanvo::Json timeline = kanvo::parse_json(timeline_text).value_or(kanvo::Json());
  const auto words = kanvo::workbench_edit::video_template_word_times_from_task(task, timeline);
  for (const auto& word : words) {
    if (word.chars.empty()) std::abort();
  }
  return 0;
}
