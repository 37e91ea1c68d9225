// An SRT subtitle file from outside, read into subtitle items, and its timestamps on their own.
#include <cstdint>
#include <string_view>

#include "fuzz_target.h"
#include "scratch.h"
#include "template_packs/template_test.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto folder = kanvo::fuzz::fresh_folder("srt");
  kanvo::fuzz::write_bytes(folder / "test.srt", data, size);
  if (auto items = kanvo::template_packs::parse_srt_subtitles(folder / "test.srt")) {
    (void)kanvo::template_packs::srt_timeline_duration_ms(*items);
  }
  (void)kanvo::template_packs::srt_timestamp_ms(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
