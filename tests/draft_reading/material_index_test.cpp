/*
 * Pins how a draft's materials are looked up by id and how the ids a material depends on are
 * gathered. The index tests build a MaterialIndex over a parsed draft and compare what its lookups
 * and listing answer. The reference tests pass such an index to functions that walk JSON and keep
 * ids found there. An index points into its draft, so the draft must stay alive and unchanged
 * while the index is used. The last tests check small predicates that need no index.
 */
#include "draft_reading/material_index.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;
using Ids = std::vector<std::string>;

TEST(MaterialIndex, LaterBucketWinsAndOnlyTextIdsAreIndexed) {
  const Json draft = json_of(R"({"materials":{
      "texts":[{"id":"T","n":1}],
      "text_templates":[{"id":"T","n":2},{"id":5},{"name":"no id"}],
      "videos":[{"id":"V","n":3},{"id":""}],
      "audios":[{"id":"V","n":4},{"id":"A"},{"id":"A","n":6}],
      "stickers":{"id":"S"},
      "drafts":[{"id":"D","draft":{"materials":{"texts":[{"id":"inner"}]}}}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  struct Case {
    const char* id;
    std::optional<std::string_view> bucket;
    std::optional<int> n;
  };
  // Buckets are read in key order, not as written: the underscore sorts before s, so
  // text_templates comes before texts and T ends with n 1. V is met in audios first and replaced
  // by videos, and within audios the second A replaces the first. The empty text is a valid id, a
  // number is not, and a bucket that is no array gives nothing.
  const std::vector<Case> cases = {
      {"T", "texts", 1},   {"V", "videos", 3},   {"A", "audios", 6}, {"", "videos", std::nullopt},
      {"D", "drafts", {}}, {"inner", std::nullopt, {}}, {"S", std::nullopt, {}}, {"5", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.bucket_of(c.id), c.bucket) << c.id;
    if (c.n) {
      EXPECT_EQ(json_i64(*index.find(c.id)->material, "n"), *c.n) << c.id;
    }
  }
  // One entry per id, in bucket order then array order.
  std::vector<std::string> order;
  for (const auto& e : index.entries()) order.emplace_back(e.id);
  // A repeated id takes the place of its last element: V also stands in audios, ahead of A, yet it
  // is listed with videos, after T.
  EXPECT_EQ(order, (Ids{"A", "D", "T", "V", ""}));
  EXPECT_EQ(index.size(), 5u);
}

TEST(MaterialIndex, RefersIntoTheDraftInsteadOfCopying) {
  const Json draft = json_of(R"({"materials":{"videos":[{"id":"V"}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  // Equal addresses, not just equal values, show that the entry is the draft's own element.
  EXPECT_EQ(index.find("V")->material, &draft["materials"]["videos"][0]);
  EXPECT_TRUE(MaterialIndex::build(json_of(R"({"materials":[]})")).empty());
}

TEST(MaterialIndex, ListsUniqueIdsInBucketThenArrayOrder) {
  const Json draft = json_of(R"({"materials":{"videos":[{"id":"v2"},{"id":"v1"}],"audios":[{"id":"a"}],
      "texts":[{"id":"t"},{"id":7},{"id":"u"}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  std::vector<std::string> order;
  for (const auto& e : index.entries()) order.emplace_back(e.id);
  EXPECT_EQ(order, (Ids{"a", "t", "u", "v2", "v1"}));
  EXPECT_EQ(index.find("v1")->material, &draft["materials"]["videos"][1]);
}

// Many ids of every length, long ones, ids met twice, and texts that are no id but share an
// id's length, a long id's first 63 bytes or its hash slot's neighbours.
TEST(MaterialIndex, FindsEveryIdOfAnyLengthAndNothingElse) {
  Json videos = Json::array();
  Json audios = Json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t length = 1 + static_cast<std::size_t>(i) % 90;
    std::string id = std::to_string(i);
    // Pads with x up to a length that cycles from 1 to 90 and never cuts the digits: 95 gives
    // length 6 and 95xxxx, while 90 asks for length 1 and stays 90. The digits in front keep the
    // ids distinct.
    id.resize(std::max(length, id.size()), 'x');
    ids.push_back(id);
    (i % 2 == 0 ? videos : audios).push_back(Json{{"id", id}, {"n", i}});
  }
  videos.push_back(Json{{"id", ids[7]}, {"n", -1}});  // a later element of a known id
  videos.push_back(Json{{"id", ids[100]}, {"n", 100}});
  videos.push_back(Json{{"id", ids[100]}, {"n", 100}});
  const Json draft = Json{{"materials", Json{{"videos", videos}, {"audios", audios}}}};
  const MaterialIndex index = MaterialIndex::build(draft);
  EXPECT_EQ(index.size(), ids.size());
  std::set<std::string_view> listed;
  for (const auto& entry : index.entries()) {
    EXPECT_TRUE(listed.insert(entry.id).second) << entry.id;
    EXPECT_EQ(index.find(entry.id)->material, entry.ref.material) << entry.id;
  }
  // ids[100] was repeated as the last element of the last bucket, so its entry has moved to the
  // end.
  EXPECT_EQ(index.entries().back().id, ids[100]);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const MaterialRef* found = index.find(ids[i]);
    ASSERT_NE(found, nullptr) << ids[i];
    EXPECT_EQ(json_i64(*found->material, "n"), i == 7 ? -1 : static_cast<std::int64_t>(i)) << ids[i];
    EXPECT_EQ(found->bucket, i % 2 == 0 || i == 7 ? "videos" : "audios") << ids[i];
    std::string other = ids[i];
    other.back() = 'y';  // same length, not indexed
    EXPECT_EQ(index.find(other), nullptr) << other;
    EXPECT_EQ(index.find(ids[i] + "x"), nullptr) << ids[i];
  }
  EXPECT_EQ(index.find(""), nullptr);
  EXPECT_EQ(index.find(std::string(500, 'x')), nullptr);
  EXPECT_EQ(MaterialIndex().find("a"), nullptr);
  // An element without an id must not be filed under the empty text, which is a real id when
  // written out.
  EXPECT_EQ(MaterialIndex::build(json_of(R"({"materials":{"videos":[{"n":1}]}})")).find(""), nullptr);
}

TEST(CollectIndexedMaterialRefs, FindsWholeTextsOnly) {
  const Json draft = json_of(R"({"materials":{"texts":[{"id":"a"},{"id":"b"},{"id":"c"}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  struct Case {
    const char* name;
    const char* value;
    Ids before;
    Ids expected;
  };
  // The first case is walked by sorted member names b, m, z: the number gives nothing, the array
  // gives c then b, and z gives a. A string counts only when the whole of it is an id, so ab does
  // not yield a.
  const std::vector<Case> cases = {
      {"member order and array order", R"({"z":"a","m":["c","b"],"b":1})", {}, {"c", "b", "a"}},
      {"member names are not ids", R"({"a":1,"b":{"c":null}})", {}, {}},
      {"inside a longer text", R"({"content":"{\"id\":\"a\"}","x":"ab"})", {}, {}},
      {"kept once, earlier entries kept", R"(["b","a","b"])", {"zz", "a"}, {"zz", "a", "b"}},
      {"plain text value", R"("c")", {}, {"c"}},
  };
  for (const auto& c : cases) {
    Ids ids = c.before;
    collect_indexed_material_refs(json_of(c.value), index, ids);
    EXPECT_EQ(ids, c.expected) << c.name;
  }
}

TEST(CollectIndexedMaterialRefs, DeeplyNestedValueEndsWithAResult) {
  const Json draft = json_of(R"({"materials":{"texts":[{"id":"a"}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  // Parsed documents nest at most kMaxJsonDepth deep; a value built in code may go deeper.
  constexpr std::size_t depth = 200000;
  Json deep = "a";
  for (std::size_t i = 0; i < depth; ++i) deep = Json::array({std::move(deep)});
  Ids ids;
  // A walk that called itself once for each level could exhaust the stack here; the id at the very
  // bottom must still be found.
  collect_indexed_material_refs(deep, index, ids);
  EXPECT_EQ(ids, Ids{"a"});
}

TEST(DependencyIds, Closure) {
  struct Case {
    const char* name;
    const char* draft;
    const char* id;
    Ids expected;
  };
  // The answer is sorted by bytes, so a10 precedes a2, and leaves out the id asked for: A and B
  // mention each other, and asking for A gives B alone. Attached refs are kept even when no
  // material has them, like Z, but they are read for the starting material only: M is reached from
  // T, while N on M's segment is not.
  const std::vector<Case> cases = {
      {"attached refs once, non-texts ignored, unknown kept",
       R"({"materials":{"text_templates":[{"id":"T"}],"material_animations":[{"id":"A"}]},
           "tracks":[{"segments":[{"material_id":"T","extra_material_refs":["A","A",5,"Z"]}]}]})",
       "T", {"A", "Z"}},
      {"attached refs of other materials' segments are not followed",
       R"({"materials":{"text_templates":[{"id":"T","text_info_resources":[{"text_material_id":"M"}]}],
                        "texts":[{"id":"M"}],"material_animations":[{"id":"N"}]},
           "tracks":[{"segments":[{"material_id":"T"},{"material_id":"M","extra_material_refs":["N"]}]}]})",
       "T", {"M"}},
      {"mutual mentions end",
       R"({"materials":{"stickers":[{"id":"A","uses":"B"},{"id":"B","uses":"A"}]}})", "A", {"B"}},
      {"transitive mentions, sorted by bytes",
       R"({"materials":{"stickers":[{"id":"s","x":"a2"},{"id":"a2","y":"a10"},{"id":"a10"}]}})",
       "s", {"a10", "a2"}},
      {"unindexed id", R"({"materials":{}})", "nope", {}},
      {"segments and tracks of other types",
       R"({"materials":{"texts":[{"id":"E"}]},"tracks":[1,{"segments":"x"},{"segments":[2,{"material_id":"E","extra_material_refs":{}}]}]})",
       "E", {}},
      {"a nested draft is scanned when mentioned",
       R"({"materials":{"stickers":[{"id":"s","ref":"D"}],"texts":[{"id":"t"}],
                        "drafts":[{"id":"D","draft":{"x":"t"}}]}})",
       "s", {"D", "t"}},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(c.draft);
    const MaterialIndex index = MaterialIndex::build(draft);
    EXPECT_EQ(dependency_ids_for_material(draft, c.id, index), c.expected) << c.name;
  }
}

TEST(PopulateTextTemplateDependencies, TextElementsListThemselvesLast) {
  const Json draft = json_of(R"({"materials":{
      "text_templates":[{"id":"T","text_info_resources":[{"text_material_id":"M2"},{"text_material_id":"M1"}]}],
      "texts":[{"id":"M1"},{"id":"M2"},{"id":"E"},{"id":"F"},{"id":"a"}],
      "stickers":[{"id":"b"}]},
      "tracks":[{"segments":[{"material_id":"F","extra_material_refs":["b","a"]}]}]})");
  const MaterialIndex index = MaterialIndex::build(draft);
  Json assets = json_of(R"([{"material_id":"T","dependency_ids":["old"]},{"material_id":"E"},
                            {"material_id":"F"},{"material_id":5},"not an object"])");
  populate_text_template_dependencies(assets.get_ref<Json::array_t&>(), draft, index);
  struct Case {
    std::size_t at;
    Ids deps;
    Ids editable;
  };
  // T mentions M2 and M1; both are texts, so both lists hold them and the old list is replaced. F
  // is a text itself: its attached a and b come sorted, then F is added last although it would
  // sort before them, and the sticker b is left out of the editable ids.
  const std::vector<Case> cases = {
      {0, {"M1", "M2"}, {"M1", "M2"}},
      {1, {"E"}, {"E"}},
      {2, {"a", "b", "F"}, {"a", "F"}},
      {3, {}, {}},
  };
  for (const auto& c : cases) {
    // Converting null to a list throws, so the empty lists expected for the numeric id must really
    // have been written.
    EXPECT_EQ(assets[c.at]["dependency_ids"].get<Ids>(), c.deps) << c.at;
    EXPECT_EQ(assets[c.at]["editable_text_material_ids"].get<Ids>(), c.editable) << c.at;
  }
  EXPECT_EQ(assets[4], "not an object");
}

TEST(DecimalResourceIdField, FirstQualifyingKey) {
  struct Case {
    const char* object;
    std::optional<std::string_view> expected;
  };
  // The answer is the name of the first key whose value qualifies. Text is trimmed and must be
  // ASCII digits other than exactly 0, so 00 passes while 0 fails: the text is compared, not its
  // value. Numbers must be positive integers, which rules out 7.0.
  const std::vector<Case> cases = {
      {R"({"resource_id":"","effect_id":42})", "effect_id"},
      {R"({"resource_id":"0","music_id":" 9 "})", "music_id"},
      {R"({"resource_id":0})", std::nullopt},
      {R"({"resource_id":"00"})", "resource_id"},
      {R"({"resource_id":"007"})", "resource_id"},
      {R"({"resource_id":" 123 "})", "resource_id"},
      {R"({"resource_id":" 0 "})", std::nullopt},
      {R"({"resource_id":"12a"})", std::nullopt},
      {R"({"resource_id":"+5"})", std::nullopt},
      {R"({"resource_id":"-5"})", std::nullopt},
      {R"({"resource_id":"１２"})", std::nullopt},
      {R"({"resource_id":-5})", std::nullopt},
      {R"({"resource_id":7.0})", std::nullopt},
      {R"({"resource_id":true,"effect_id":null,"music_id":1})", "music_id"},
      {R"({})", std::nullopt},
      {R"("123")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_resource_id_field(json_of(c.object)), c.expected) << c.object;
  }
}

TEST(HasPositiveSourcePlatform, UnsignedNumberOrDecimalText) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Unlike the resource id check, this one does not trim spaces but allows a leading plus. Text is
  // judged by its value, so 007 passes, and must fit 64 unsigned bits: 18446744073709551615 is the
  // largest that does, and one more fails.
  const std::vector<Case> cases = {
      {"1", true},         {R"("+1")", true},   {R"("7")", true},     {R"("007")", true},
      {"0", false},        {R"("0")", false},   {R"("-1")", false},   {"1.0", false},
      {R"(" 1")", false},  {R"("7 ")", false},  {R"("")", false},     {R"("+")", false},
      {R"("7.0")", false}, {"-7", false},       {"true", false},      {"null", false},
      {R"("18446744073709551616")", false},     {R"("18446744073709551615")", true},
  };
  for (const auto& c : cases) {
    Json material = Json::object();
    material["source_platform"] = json_of(c.value);
    EXPECT_EQ(has_positive_source_platform(material), c.expected) << c.value;
  }
  EXPECT_FALSE(has_positive_source_platform(json_of("{}")));
}

TEST(IsManagedMaterialType, Table) {
  struct Case {
    const char* bucket;
    const char* type;
    bool expected;
  };
  // What counts as managed depends on the bucket: effects takes video_effect but not filter, and
  // audios takes music and sound but not extract_music. Bucket and type are both matched with
  // their case.
  const std::vector<Case> cases = {
      {"audio_effects", "x", true},       {"audio_effects", "", false},
      {"effects", "video_effect", true},  {"effects", "filter", false},
      {"material_animations", "animation", true}, {"material_animations", "in_animation", true},
      {"videos", "video", false},         {"audios", "music", true},
      {"audios", "sound", true},          {"audios", "extract_music", false},
      {"stickers", "sticker", true},      {"transitions", "transition", true},
      {"video_effects", "video_effect", true}, {"text_templates", "text_template", true},
      {"Audios", "music", false},         {"stickers", "Sticker", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_managed_material_type(c.bucket, c.type), c.expected) << c.bucket << "/" << c.type;
  }
}

}  // namespace
}  // namespace kanvo::draft_reading
