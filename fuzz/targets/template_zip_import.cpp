// A cover or layout template ZIP from outside, unpacked into a staging folder as an import
// does: names that would leave the folder, links and limits included.
#include <cstdint>

#include "fuzz_target.h"
#include "cover_layout_templates/cover_import.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto work = kanvo::fuzz::fresh_folder("import");
  kanvo::fuzz::write_bytes(work / "template.zip", data, size);
  // Small limits keep one input's writes small; the checks are the same.
  const kanvo::cover_layout_templates::CoverZipLimits limits{.max_entries = 200, .max_total_size = 16 << 20};
  (void)kanvo::cover_layout_templates::zip_template(work / "template.zip", work / "staging", limits);
  return 0;
}
