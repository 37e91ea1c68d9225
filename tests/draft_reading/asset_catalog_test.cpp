/*
 * Checks how a draft's materials become the asset catalog, from the kind of one material, through
 * the record built for it, to the full set of lists. A material's bucket and type give its kind,
 * and kind, template name and material id form its asset_ref, as in bgm:demo:A. Packaged files are
 * attached through a look-up from material id to resources, and plain text joins the text
 * templates depending on where the tracks place it. Records with the same asset_ref merge when
 * their content is equal and otherwise fail the whole build, with masks as the exception.
 */
#include "draft_reading/asset_catalog.h"

#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>

#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;
using Refs = std::vector<std::string>;

// Runs the full build with the template name fixed to demo, which is why the expected refs contain
// ":demo:". The Result is returned unopened so that tests can look at the error too. A draft
// without a materials object is built as if it had an empty one.
Result<Json> catalog_of(const Json& draft, const Json& resources = Json::array()) {
  const MaterialIndex index = MaterialIndex::build(draft);
  const Json* materials = json_obj(draft, "materials");
  return build_assets(draft, materials ? *materials : Json::object(), index, resources, "demo");
}

// An asset without an asset_ref shows up as "?" instead of being dropped, so a comparison still
// sees the list's true length and order.
Refs refs_of(const Json& list) {
  Refs out;
  for (const Json& asset : list) out.push_back(asset.value("asset_ref", "?"));
  return out;
}

TEST(AssetKind, Table) {
  struct Case {
    const char* bucket;
    const char* material;
    const char* kind;
  };
  // For most buckets the name alone decides the kind; audios and effects also look at type. In
  // audios, music gives bgm, sound gives sound_effect, and another value or a number gives audio.
  // The filter match is case-sensitive, so "Filter" is a plain effect. The texts and videos
  // buckets fall through to the general "asset".
  const std::vector<Case> cases = {
      {"text_templates", "{}", "text_template"},  {"audios", R"({"type":"music"})", "bgm"},
      {"audios", R"({"type":"sound"})", "sound_effect"},
      {"audios", R"({"type":"extract_music"})", "audio"}, {"audios", R"({"type":1})", "audio"},
      {"effects", R"({"type":"filter"})", "filter"},   {"effects", R"({"type":"Filter"})", "effect"},
      {"video_effects", "{}", "video_effect"},         {"stickers", "{}", "sticker"},
      {"transitions", "{}", "transition"},             {"masks", "{}", "mask"},
      {"common_mask", "{}", "mask"},                   {"beats", "{}", "beat"},
      {"audio_fades", "{}", "audio_fade"},             {"audio_effects", "{}", "audio_effect"},
      {"texts", "{}", "asset"},                        {"videos", "{}", "asset"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_kind(c.bucket, json_of(c.material)), c.kind) << c.bucket << " " << c.material;
  }
}

TEST(BuildMaterialAsset, Members) {
  // Material A is referenced by two resources, one of them without sha256 and size. The reference
  // to the number 5 has no source_field and must not disturb what is collected for A.
  const Json resources = json_of(R"([
      {"id":"resource_0001","package_path":"Resources/_ai_package/audio/a.mp3","sha256":"ab","size":3,
       "references":[{"material_id":"A","material_bucket":"audios","source_field":"/path"},
                     {"material_id":5}]},
      {"id":"resource_0002","package_path":"Resources/_ai_package/other/b","is_directory":true,
       "references":[{"material_id":"A","source_field":"/extra/path"}]}])");
  // Turns the resource list round, from resources that name materials to materials that name
  // resources, so that building one asset needs no search through the whole list.
  const ResourceRefsByMaterial refs = resource_refs_by_material(resources);
  const Json asset = build_material_asset(
      refs, "demo", "audios",
      json_of(R"({"id":"A","type":"music","name":"song","resource_id":"","effect_id":"123",
                  "music_id":7,"category_id":"c","duration":5000000})"));
  // The top-level resource_id is empty in the material and falls back to effect_id, giving "123",
  // while identity keeps the empty original. The numeric music_id 7 becomes an empty string in
  // both places. package_path is taken from the first resource, and a missing sha256 or size
  // becomes null, while a missing is_directory becomes false.
  const Json expected = json_of(R"({
      "asset_ref":"bgm:demo:A","kind":"bgm","material_id":"A","name":"song","type":"music",
      "resource_id":"123","effect_id":"123","music_id":"","category_id":"c",
      "identity":{"bucket":"audios","material_id":"A","resource_id":"","effect_id":"123",
                  "music_id":"","category_id":"c"},
      "source_pointer":"/materials/audios/A","duration_us":5000000,
      "package_path":"Resources/_ai_package/audio/a.mp3",
      "resource_refs":[
        {"resource_ref":"resource_0001","package_path":"Resources/_ai_package/audio/a.mp3",
         "sha256":"ab","size":3,"is_directory":false,"source_field":"/path"},
        {"resource_ref":"resource_0002","package_path":"Resources/_ai_package/other/b",
         "sha256":null,"size":null,"is_directory":true,"source_field":"/extra/path"}]})");
  // Comparing the whole object also catches an added member, so a new field in the record needs a
  // change here.
  EXPECT_EQ(asset, expected);

  struct Case {
    const char* name;
    const char* bucket;
    const char* material;
    const char* pointer;
    Json expected;
  };
  // Malformed values turn into neutral ones instead of failing: a float or negative duration gives
  // 0 and a numeric resource id gives "". Without an id the ref ends after its last colon, and the
  // element 7 is treated as a material with no members. None of these materials has an entry in
  // refs, hence the null package_path.
  const std::vector<Case> cases = {
      {"float duration", "stickers", R"({"id":"S","duration":5000000.0})", "/duration_us", 0},
      {"negative duration", "stickers", R"({"id":"S","duration":-1})", "/duration_us", 0},
      {"no resource reference", "stickers", R"({"id":"S"})", "/package_path", nullptr},
      {"numeric resource id is absent", "effects", R"({"id":"E","resource_id":123})", "/resource_id", ""},
      {"no id", "stickers", R"({"name":"x"})", "/asset_ref", "sticker:demo:"},
      {"non-object element", "beats", "7", "/source_pointer", "/materials/beats/"},
      {"text template reuse", "text_templates", R"({"id":"T"})", "/reuse_mode", "clone_whole_template"},
      {"text template editable", "text_templates", R"({"id":"T"})", "/editable_text_material_ids",
       Json::array()},
  };
  for (const auto& c : cases) {
    const Json a = build_material_asset(refs, "demo", c.bucket, json_of(c.material));
    // at() throws when the pointer leads nowhere, so an expected null means that the member is
    // present and null, not that it is absent.
    EXPECT_EQ(a.at(Json::json_pointer(c.pointer)), c.expected) << c.name;
  }
  // Reuse members belong to text templates, so a sticker must lack the key altogether.
  EXPECT_FALSE(build_material_asset(refs, "demo", "stickers", json_of("{}")).contains("reuse_mode"));
}

TEST(BuildAssets, ListsAndOrder) {
  // Every bucket that feeds a list is filled here, together with videos, images and drafts, which
  // must not give assets. Audio n has no type and so lands in the general audio list beside x.
  const Json draft = json_of(R"({"materials":{
      "audios":[{"id":"m","type":"music"},{"id":"s","type":"sound"},{"id":"x","type":"extract_music"},
                {"id":"n"}],
      "effects":[{"id":"f","type":"filter"},{"id":"e","type":"x"}],
      "common_mask":[{"id":"cm"}],"masks":[{"id":"mk"}],
      "transitions":[{"id":"tr"}],"video_effects":[{"id":"ve"}],"audio_effects":[{"id":"ae"}],
      "audio_fades":[{"id":"af"}],"beats":[{"id":"b"}],"stickers":[{"id":"st"}],
      "videos":[{"id":"v"}],"images":[{"id":"i"}],"drafts":[{"id":"d","draft":{}}]}})");
  const auto catalog = catalog_of(draft);
  ASSERT_TRUE(catalog) << catalog.error();
  struct Case {
    const char* list;
    Refs refs;
  };
  // Lists do not map one to one onto buckets. The audios bucket is split over three lists by kind,
  // filters and effects share one list, and common_mask comes ahead of masks in theirs.
  // text_templates is expected even though the draft has none.
  const std::vector<Case> cases = {
      {"text_templates", {}},
      {"music", {"bgm:demo:m"}},
      {"sound_effects", {"sound_effect:demo:s"}},
      {"audio", {"audio:demo:x", "audio:demo:n"}},
      {"effects", {"filter:demo:f", "effect:demo:e"}},
      {"masks", {"mask:demo:cm", "mask:demo:mk"}},
      {"transitions", {"transition:demo:tr"}},
      {"video_effects", {"video_effect:demo:ve"}},
      {"audio_effects", {"audio_effect:demo:ae"}},
      {"audio_fades", {"audio_fade:demo:af"}},
      {"beats", {"beat:demo:b"}},
      {"stickers", {"sticker:demo:st"}},
  };
  // The count guards against an additional list, which the look-ups by name below would not
  // notice.
  EXPECT_EQ(catalog->size(), cases.size());
  for (const auto& c : cases) EXPECT_EQ(refs_of(catalog->at(c.list)), c.refs) << c.list;
  // Stickers carry the text-usage members.
  EXPECT_EQ(catalog->at("stickers")[0]["text_capacity"], "none");
  // Both mask buckets share a kind, so identity is where the source bucket can still be told.
  EXPECT_EQ(catalog->at("masks")[0]["identity"]["bucket"], "common_mask");
}

TEST(BuildAssets, OneAssetPerMaterial) {
  // Repetition comes in two forms: S is listed twice with equal content and placed five times,
  // while the texts recur over several tracks. The text tracks hold 3, 2, 1 and 1 segments, and
  // the first of them is the subtitle track.
  const Json draft = json_of(R"({"materials":{
      "stickers":[{"id":"S"},{"id":"S"}],
      "texts":[{"id":"E","content":"标题"},{"id":"sub","content":"字幕"}]},
    "tracks":[
      {"type":"sticker","segments":[{"material_id":"S"},{"material_id":"S"},{"material_id":"S"},
                                    {"material_id":"S"},{"material_id":"S"}]},
      {"type":"text","segments":[{"material_id":"sub"},{"material_id":"sub"},{"material_id":"sub"}]},
      {"type":"text","segments":[{"material_id":"E"},{"material_id":"E","x":1}]},
      {"type":"text","segments":[{"material_id":"E"}]},
      {"type":"text","segments":[{"material_id":"sub"}]}]})");
  const auto catalog = catalog_of(draft);
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(refs_of(catalog->at("stickers")), Refs{"sticker:demo:S"});
  // E (three placements on two tracks) gives one asset; `sub` becomes an element through its
  // lone placement outside the subtitle track.
  EXPECT_EQ(refs_of(catalog->at("text_templates")), (Refs{"text_template:demo:E", "text_template:demo:sub"}));
  const Json& e = catalog->at("text_templates")[0];
  EXPECT_EQ(e["kind"], "text_template");
  // A placed plain text shares the text_template kind but is cloned as a segment, unlike a real
  // template, which uses clone_whole_template. Its bucket and pointer still lead to texts, and it
  // is its own sole dependency and editable text.
  EXPECT_EQ(e["reuse_mode"], "clone_segment");
  EXPECT_EQ(e["identity"]["bucket"], "texts");
  EXPECT_EQ(e["source_pointer"], "/materials/texts/E");
  EXPECT_EQ(e["dependency_ids"], Json::array({"E"}));
  EXPECT_EQ(e["editable_text_material_ids"], Json::array({"E"}));
  EXPECT_EQ(e["classification_source"], "code");
  EXPECT_EQ(e["example_text"], "标题");
  EXPECT_EQ(e["display_name"], "标题");
  EXPECT_EQ(e["text_capacity"], "keyword");
}

// The placement on the video track must not count as one outside the subtitle track, or sub would
// become an element. Missing content is not what excludes it: X in AssetRefConflicts has none
// either and still becomes an asset.
TEST(BuildAssets, SubtitleOnlyTextIsNoAsset) {
  const Json draft = json_of(R"({"materials":{"texts":[{"id":"sub"}]},
    "tracks":[{"type":"text","segments":[{"material_id":"sub"},{"material_id":"sub"},{"material_id":"sub"}]},
              {"type":"video","segments":[{"material_id":"sub"}]}]})");
  const auto catalog = catalog_of(draft);
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->at("text_templates"), Json::array());
}

TEST(BuildAssets, TextTemplatesWithMembersAndResources) {
  // T lists M2 before M1, but the dependency ids are expected as M1, M2. M2 has no content, so the
  // example text has to come from M1.
  const Json draft = json_of(R"({"materials":{
      "text_templates":[{"id":"T","text_info_resources":[{"text_material_id":"M2"},{"text_material_id":"M1"}]}],
      "texts":[{"id":"M1","content":"hello"},{"id":"M2"}]},
    "tracks":[{"type":"text","segments":[{"material_id":"T","target_timerange":{"start":0,"duration":10},
                                          "clip":{"transform":{"y":0.5}}}]}]})");
  const Json resources = json_of(R"([
      {"id":"resource_0001","package_path":"Resources/_ai_package/other/font.ttf","sha256":"aa","size":1,
       "references":[{"material_id":"M1","source_field":"/font_path"}]},
      {"id":"resource_0002","package_path":"Resources/_ai_package/other/x","sha256":"bb","size":1,
       "references":[{"material_id":"M2","source_field":"/a"},{"material_id":"M1","source_field":"/b"}]}])");
  const auto catalog = catalog_of(draft, resources);
  ASSERT_TRUE(catalog) << catalog.error();
  const Json& t = catalog->at("text_templates")[0];
  EXPECT_EQ(t["asset_ref"], "text_template:demo:T");
  EXPECT_EQ(t["dependency_ids"], Json::array({"M1", "M2"}));
  EXPECT_EQ(t["editable_text_material_ids"], Json::array({"M1", "M2"}));
  EXPECT_EQ(t["text_role"], "title");
  EXPECT_EQ(t["example_text"], "hello");
  // The template's own package_path stays null because no resource refers to T itself; the files
  // of its member texts appear in resource_refs instead.
  EXPECT_EQ(t["package_path"], nullptr);
  // Each packaged file once, in dependency order.
  Refs files;
  // M1 brings resource_0001 and resource_0002, then M2 brings resource_0002 again, which is
  // dropped. Starting from M2 would have given the reverse order.
  for (const Json& r : t["resource_refs"]) files.push_back(r["resource_ref"]);
  EXPECT_EQ(files, (Refs{"resource_0001", "resource_0002"}));

  // Records made with one look-up give the same tree from another, equal one: the look-up
  // they were made with may be gone by then.
  const MaterialIndex index = MaterialIndex::build(draft);
  // Held by pointer so that it can be destroyed in the middle of the test, before the records are
  // turned into JSON.
  auto refs = std::make_unique<ResourceRefsByMaterial>(resource_refs_by_material(resources));
  // The classifier and the placements are temporaries that end with this statement, so the records
  // can't lean on them later either. The draft and the index stay alive to the end of the test.
  const auto records = collect_assets(draft, draft["materials"], index, *refs, TextElementClassifier(draft, index),
                                      material_placements(draft), "demo");
  ASSERT_TRUE(records) << records.error();
  refs.reset();
  // Collecting and then rendering in two steps must give exactly the catalog that build_assets
  // returned in one.
  EXPECT_EQ(assets_json(*records, resource_refs_by_material(resources)), *catalog);
}

TEST(BuildAssets, AssetRefConflicts) {
  struct Case {
    const char* name;
    const char* draft;
    std::string error;  // empty: succeeds
  };
  // Two stickers without an id both get sticker:demo:, so names a and b conflict while a and a
  // merge. "ab" with no type against "a" with type "b" would look equal if members were simply
  // joined, so they must be compared one by one. Beats stand first in the draft, yet the audio
  // conflict is reported, as catalog order decides. Music and sound with id a differ in kind and
  // therefore in ref, so they never meet.
  const std::vector<Case> cases = {
      {"two stickers without id and different names",
       R"({"materials":{"stickers":[{"name":"a"},{"name":"b"}]}})",
       "模板素材 asset_ref 重复且内容冲突：sticker:demo:"},
      {"two identical stickers without id", R"({"materials":{"stickers":[{"name":"a"},{"name":"a"}]}})",
       ""},
      {"text template and placed text element share an id",
       R"({"materials":{"text_templates":[{"id":"X"}],"texts":[{"id":"X"}]},
           "tracks":[{"type":"text","segments":[{"material_id":"X"}]}]})",
       "模板文字素材 asset_ref 重复且内容冲突：text_template:demo:X"},
      {"first conflict in catalog order wins",
       R"({"materials":{"beats":[{"id":"b"},{"id":"b","name":"x"}],"audios":[{"id":"a"},{"id":"a","name":"x"}]}})",
       "模板素材 asset_ref 重复且内容冲突：audio:demo:a"},
      {"same id, the same letters split between other members",
       R"({"materials":{"stickers":[{"id":"s","name":"ab"},{"id":"s","name":"a","type":"b"}]}})",
       "模板素材 asset_ref 重复且内容冲突：sticker:demo:s"},
      {"same id, another duration",
       R"({"materials":{"stickers":[{"id":"s","duration":1},{"id":"s","duration":2}]}})",
       "模板素材 asset_ref 重复且内容冲突：sticker:demo:s"},
      {"one id with two kinds is no conflict",
       R"({"materials":{"audios":[{"id":"a","type":"music"},{"id":"a","type":"sound"}]}})", ""},
  };
  for (const auto& c : cases) {
    const auto catalog = catalog_of(json_of(c.draft));
    if (c.error.empty()) {
      ASSERT_TRUE(catalog) << c.name << ": " << catalog.error();
    } else {
      ASSERT_FALSE(catalog) << c.name;
      // The message is compared in full because the ref at its end tells which material clashed,
      // and the wording before it differs for text templates.
      EXPECT_EQ(catalog.error(), c.error) << c.name;
    }
  }
}

// The two shared masks differ in bucket and so in identity, which would be a conflict for other
// kinds. Here the later one replaces the earlier but keeps its place: shared stays second, between
// a and b, and reports the masks bucket.
TEST(BuildAssets, MasksSharingAnIdKeepOneAsset) {
  const Json draft = json_of(R"({"materials":{"common_mask":[{"id":"a"},{"id":"shared"}],
                                              "masks":[{"id":"shared"},{"id":"b"}]}})");
  const auto catalog = catalog_of(draft);
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(refs_of(catalog->at("masks")), (Refs{"mask:demo:a", "mask:demo:shared", "mask:demo:b"}));
  EXPECT_EQ(catalog->at("masks")[1]["identity"]["bucket"], "masks");
}

}  // namespace
}  // namespace kanvo::draft_reading
