// Lenient reads of draft members shared by the semantic builders.
#include "draft_semantics/draft_values.h"

#include "draft_reading/draft_format.h"

namespace kanvo::draft_semantics {

Json member_or_null(const Json& object, std::string_view key) {
  const Json* value = json_get(object, key);
  return value != nullptr ? *value : Json();
}

std::string string_or_empty(const Json& object, std::string_view key) {
  return std::string(draft_reading::string_field(object, key));
}

std::uint64_t time_or_zero(const Json* object, std::string_view key) {
  if (object == nullptr) return 0;
  return json_u64(*object, key).value_or(0);
}

const draft_reading::MaterialRef* find_material(const draft_reading::MaterialIndex& index,
                                                std::string_view id) {
  const draft_reading::MaterialRef* found = index.find(id);
  return found != nullptr && found->material != nullptr ? found : nullptr;
}

}  // namespace kanvo::draft_semantics
