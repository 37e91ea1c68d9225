/*
 * Checks the lookups that draft reading relies on against simpler equivalents. Members collected
 * together must be the same nodes a search by name finds, and a time range must read as its two
 * members would separately. Ids must compare and hash by their full content. Object sizes and id
 * lengths are varied widely so that a method suited to small input cannot differ unnoticed from
 * one for large input.
 */
#include "video_template_analysis/draft_members.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "video_template_analysis/reading_rules.h"

namespace kanvo::video_template_analysis {
namespace {

using testing::json;

// Each member draft_members reports, by name.
std::vector<std::pair<std::string, const Json*>> reported(const DraftMembers& m) {
  // The pointers refer into the JSON value that was read, so that value must outlive them, while
  // the DraftMembers may be a temporary. A member missing from this list goes unchecked in the
  // tests below.
  return {{"material_id", m.material_id},
          {"target_timerange", m.target_timerange},
          {"track_attribute", m.track_attribute},
          {"extra_material_refs", m.extra_material_refs},
          {"content", m.content},
          {"base_content", m.base_content},
          {"type", m.type},
          {"translate_original_text", m.translate_original_text},
          {"name", m.name},
          {"material_name", m.material_name},
          {"width", m.width},
          {"height", m.height},
          {"clip", m.clip},
          {"transform", m.transform},
          {"position", m.position},
          {"y", m.y},
          {"offset_y", m.offset_y},
          {"fixed_y", m.fixed_y}};
}

TEST(DraftMembersTest, FindWhatASearchFindsWhateverTheObjectsSize) {
  // Objects of every read member or every other one, padded with members of the same lengths
  // and of others, small enough to be walked and too large for it.
  const std::vector<std::string> near_names = {"x", "clap", "typo", "nome", "widths", "contenu", "fixed_x",
                                               "positio", "offset_x", "transfer", "material_ix"};
  for (const std::size_t padding : {0, 3, 20, 70, 200}) {
    for (const int parity : {0, 1, 2}) {
      Json value = Json::object();
      for (std::size_t p = 0; p < padding; ++p) {
        // The first 11 names are used bare to keep their lengths, such as clap beside clip. Later
        // ones get their number appended to stay unique: p = 20 gives transfer20.
        value[near_names[p % near_names.size()] + (p < near_names.size() ? "" : std::to_string(p))] = p;
      }
      const DraftMembers names_only = draft_members(Json::object());
      std::size_t n = 0;
      for (const auto& [name, ignored] : reported(names_only)) {
        // Parity 0 adds the members at even places, 1 those at odd places and 2 all of them, so
        // each member is tested both present and absent at every padding.
        if (parity == 2 || (n++ % 2) == static_cast<std::size_t>(parity)) value[name] = name + "!";
      }
      SCOPED_TRACE("padding " + std::to_string(padding) + ", parity " + std::to_string(parity));
      for (const auto& [name, found] : reported(draft_members(value))) {
        // These compare pointers, so an equal value found elsewhere in the object would not pass.
        EXPECT_EQ(found, json_get(value, name)) << name;
        EXPECT_EQ(draft_member(value, name), json_get(value, name)) << name;
      }
    }
  }
  // Values that are not objects have no members, even a string that spells a member's name.
  for (const char* other : {"[1,2]", "\"material_id\"", "null", "7"}) {
    for (const auto& [name, found] : reported(draft_members(json(other)))) EXPECT_EQ(found, nullptr) << name;
    EXPECT_EQ(draft_member(json(other), "y"), nullptr);
  }
}

TEST(DraftMembersTest, TimeRangesReadAsEachMemberWouldBe) {
  // The extra members bring this range to 22, while the other inputs cover missing members, wrong
  // number types and values that are not objects.
  std::string wide = R"({"start":1500,"duration":2499)";
  for (int i = 0; i < 20; ++i) wide += ",\"p" + std::to_string(i) + "\":1";
  wide += "}";
  for (const std::string& text : {std::string(R"({"start":1500,"duration":2499})"), std::string(R"({"duration":500})"),
                                 std::string(R"({"start":-1,"duration":1.5})"), std::string(R"({"begin":9})"),
                                 std::string(R"([1500,2499])"), std::string("null"), wide}) {
    const Json range = json(text);
    const TimeRangeMs read = time_range_ms(&range);
    EXPECT_EQ(read.start_ms, ms_member(range, "start")) << text;
    EXPECT_EQ(read.duration_ms, ms_member(range, "duration")) << text;
  }
  EXPECT_EQ(time_range_ms(nullptr).start_ms, 0u);
  EXPECT_EQ(time_range_ms(nullptr).duration_ms, 0u);
}

TEST(DraftMembersTest, IdsHashAndCompareByEveryByte) {
  // Ids alike but for one byte, at every place of ids up to 40 bytes long.
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string id(length, 'a');
    for (std::size_t at = 0; at < length; ++at) {
      std::string other = id;
      other[at] = 'b';
      EXPECT_FALSE(same_id(id, other)) << length << " " << at;
      // Unequal hashes are not guaranteed for unequal ids in general, so a new hash function could
      // fail here on a chance collision. Lengths 1 to 40 make 820 such pairs.
      EXPECT_NE(id_hash(id), id_hash(other)) << length << " " << at;
    }
    EXPECT_TRUE(same_id(id, std::string(id)));
    EXPECT_EQ(id_hash(id), id_hash(std::string(id)));
    EXPECT_FALSE(same_id(id, id + "a"));
  }
  EXPECT_TRUE(same_id("", ""));
}

}  // namespace
}  // namespace kanvo::video_template_analysis
