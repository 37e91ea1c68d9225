// The preset store file another program wrote: its tables, categories and each preset's place.
#include <cstdint>
#include <string_view>

#include "fuzz_target.h"
#include "base/json.h"
#include "preset_library/preset_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto root = kanvo::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  const auto tables = kanvo::preset_library::read_store_tables(*root);
  (void)kanvo::preset_library::store_categories(tables);
  for (const auto& id : tables.node_order) (void)kanvo::preset_library::preset_category(tables, id);
  return 0;
}
