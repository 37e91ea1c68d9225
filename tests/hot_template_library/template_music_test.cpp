/*
 * Runs the music collector on inline drafts and checks the entries it appends, in order, for a
 * draft and the drafts nested in it. The output list is also the record of what was already found,
 * so calls sharing a list share their check for duplicates.
 */
#include "hot_template_library/template_music.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"

namespace kanvo::hot_template_library {
namespace {

using testing::json;

// Ids and types are trimmed and types lowercased, so " Music " becomes music; a blank or missing
// id, a type that is no string, or one such as sound is passed over. The second a1 and the nested
// b are dropped because the first one wins, across depths too. A nested path uses the raw id, as
// in root.drafts[ x7 ], or the position when there is none, as in drafts[2]. That draft's audios
// are no list, yet its own drafts are still walked.
TEST(TemplateMusicTest, ListsEachMusicAudioOnce) {
  const Json draft = json(R"({"materials":{
      "audios":[
        {"id":"  a1 ","type":" Music ","name":"song","path":"/m/a.mp3","resource_id":"r1","music_id":"m1","duration":1500000},
        {"id":"b","type":"BGM","duration":2.5},
        {"id":"c","type":"extract_music","name":7},
        {"id":"d","type":"sound"},{"id":"e"},{"id":"f","type":3},{"type":"music"},{"id":"  ","type":"music"},
        {"id":"a1","type":"music","name":"repeat"}],
      "drafts":[
        {"id":" x7 ","draft":{"materials":{"audios":[{"id":"b","type":"music"},{"id":"n1","type":"bgm"}]}}},
        {"id":"no draft"},
        {"draft":{"materials":{"audios":"none","drafts":[{"draft":{"materials":{"audios":[{"id":"deep","type":"music"}]}}}]}}},
        {"id":"bare","draft":{"tracks":[],"materials_missing":{"drafts":[{"draft":{"materials":{"audios":[{"id":"hidden","type":"music"}]}}}]}}}]}})");
  std::vector<Json> entries;
  collect_hot_template_bgm_materials(draft, entries, "root", 0);
  EXPECT_EQ(to_compact(Json(entries)), to_compact(json(R"([
    {"draft_path":"root","duration_us":1500000,"material_id":"a1","music_id":"m1","name":"song","nested_depth":0,
     "path":"/m/a.mp3","resource_id":"r1","type":"music"},
    {"draft_path":"root","duration_us":2.5,"material_id":"b","music_id":null,"name":null,"nested_depth":0,
     "path":null,"resource_id":null,"type":"bgm"},
    {"draft_path":"root","duration_us":null,"material_id":"c","music_id":null,"name":7,"nested_depth":0,
     "path":null,"resource_id":null,"type":"extract_music"},
    {"draft_path":"root.drafts[ x7 ]","duration_us":null,"material_id":"n1","music_id":null,"name":null,
     "nested_depth":1,"path":null,"resource_id":null,"type":"bgm"},
    {"draft_path":"root.drafts[2].drafts[0]","duration_us":null,"material_id":"deep","music_id":null,"name":null,
     "nested_depth":2,"path":null,"resource_id":null,"type":"music"}])")));
}

// The seeded entry was not collected by these calls, yet its material_id is enough to make the
// second call skip kept.
TEST(TemplateMusicTest, DraftsWithoutMaterialsAddNothing) {
  std::vector<Json> entries = {json(R"({"material_id":"kept"})")};
  collect_hot_template_bgm_materials(json(R"({"tracks":[]})"), entries, "root", 0);
  collect_hot_template_bgm_materials(json(R"({"materials":{"audios":[{"id":"kept","type":"music"}]}})"), entries,
                                     "root", 0);
  EXPECT_EQ(entries.size(), 1u);
}

}  // namespace
}  // namespace kanvo::hot_template_library
