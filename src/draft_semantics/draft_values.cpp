// Lenient reads of draft members shared by the semantic builders.
#include "draft_semantics/draft_values.h"

#include "draft_reading/draft_format.h"

namespace kanvo::draft_semantics {

// Copies the member through to_json, so the result is a Json of its own whichever parsed type the
// draft has.
template <class J>
Json member_or_null(const J& object, std::string_view key) {
  const J* value = json_get(object, key);
  return value != nullptr ? to_json(*value) : Json();
}

template <class J>
std::string string_or_empty(const J& object, std::string_view key) {
  // string_field hands out a view; the copy lets the result outlive the draft.
  return std::string(draft_reading::string_field(object, key));
}

template <class J>
std::uint64_t time_or_zero(const J* object, std::string_view key) {
  // A null object is accepted so that callers can pass the result of json_obj without testing it.
  if (object == nullptr) return 0;
  return json_u64(*object, key).value_or(0);
}

template <class J>
const draft_reading::BasicMaterialRef<J>* find_material(const draft_reading::BasicMaterialIndex<J>& index,
                                                        std::string_view id) {
  // An index entry can exist with a null material. Filtering it here lets callers such as
  // build_slots dereference `material` after a single null test.
  const draft_reading::BasicMaterialRef<J>* found = index.find(id);
  return found != nullptr && found->material != nullptr ? found : nullptr;
}

// Explicit instantiations of the four readers for one value type; a new reader template has to be
// added to this list to link from other files.
#define KANVO_DRAFT_VALUES_FOR(J)                                                   \
  template Json member_or_null(const J&, std::string_view);                         \
  template std::string string_or_empty(const J&, std::string_view);                 \
  template std::uint64_t time_or_zero(const J*, std::string_view);                  \
  template const draft_reading::BasicMaterialRef<J>* find_material(                 \
      const draft_reading::BasicMaterialIndex<J>&, std::string_view);

KANVO_DRAFT_VALUES_FOR(Json)
KANVO_DRAFT_VALUES_FOR(LeanValue)
#undef KANVO_DRAFT_VALUES_FOR

}  // namespace kanvo::draft_semantics
