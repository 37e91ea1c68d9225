// A local template whose one draft file came from outside: the whole analysis into manifest,
// analysis and resource package, then storing them.
#include <cstdint>

#include "fuzz_target.h"
#include "draft_template/analyzer.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto library = kanvo::fuzz::fresh_folder("video-templates-local");
  const auto template_dir = library / "fuzzed";
  kanvo::fuzz::write_bytes(template_dir / "preset_draft" / "draft_content.json", data, size);
  auto documents = kanvo::draft_template::analyzer::analyze(template_dir, "fuzzed");
  if (documents) (void)kanvo::draft_template::analyzer::persist(template_dir, *documents);
  return 0;
}
