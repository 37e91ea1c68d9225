// The resource walk, the text rules and the asset catalog read a draft parsed as a LeanDocument
// exactly as they read the same text parsed into a Json tree: every result, compared as compact
// text, is the same for both.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/lean_json.h"
#include "draft_reading/asset_catalog.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/material_index.h"
#include "draft_reading/resource_packaging.h"
#include "draft_reading/text_elements.h"
#include "json_fixture.h"
#include "support/draft_generator.h"
#include "support/temp_app_dir.h"

namespace kanvo::draft_reading {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using testing::json_of;

// One fixed value for both readings, as it goes into the asset references that are compared.
constexpr std::string_view kSlug = "demo";

Json classification_json(const TextClassification& c) {
  return Json::array({c.text_role, c.duration_policy, c.classification_confidence, c.classification_reason});
}

// text_is_display_name is added under a name of its own, so that a difference in this flag also
// shows in the compared text.
Json usage_json(const TextUsage& u) {
  Json asset = Json::object();
  write_text_usage(asset, u);
  asset["display_name_taken"] = u.text_is_display_name;
  return asset;
}

// The packaging of every indexed material (diagnostics as records and, in a second context, as
// text): resources, diagnostics and the first failure, if any.
template <class J>
Json packaging_json(const BasicMaterialIndex<J>& index, const fs::path& draft_dir, const fs::path& base_dir,
                    Json& resources) {
  Json out = Json::object();
  for (const bool as_text : {false, true}) {
    // A fresh context per pass keeps the resources and diagnostics of the first pass out of the
    // second, and the two base folders keep their packaged files apart.
    PackagingContext context;
    context.base_dir = base_dir / (as_text ? "text" : "tree");
    context.draft_dir = draft_dir;
    // The brackets here and after the loop turn what the context appends into one array text. It
    // goes into the report as a string, without being parsed.
    std::string text = "[";
    if (as_text) context.diagnostics_text = &text;
    std::string failure;
    for (const auto& entry : index.entries()) {
      const J& material = *entry.ref.material;
      // The first failure ends the pass, but what was collected until then stays in the report, so
      // both forms of a draft must fail at the same material with the same message.
      if (auto st = collect_and_package_paths(material, material, std::string(), entry.ref.bucket, entry.id, context);
          !st) {
        failure = st.error();
        break;
      }
    }
    text += ']';
    Json& side = out[as_text ? "text" : "tree"];
    side = Json{{"resources", context.resources}, {"failure", failure}};
    side["diagnostics"] = as_text ? Json(text) : context.diagnostics;
    if (!as_text) resources = context.resources;
  }
  return out;
}

// Everything the readers answer about one draft. The asset records are turned into their tree
// by the caller after the draft is gone.
struct Reading {
  // Filled by read_draft, except for the catalog entry, which finish adds last.
  Json report = Json::object();
  // An empty success until read_draft stores the outcome of collect_assets, which can also be an
  // error; finish then writes the error text instead of a catalog.
  Result<AssetRecords> records = AssetRecords();
  // Kept beside the records because assets_json needs both after the index and the draft are gone.
  ResourceRefsByMaterial refs;
};

// Puts the same questions to a Json tree or a lean root and gathers the answers in one report, so
// a difference between two reports comes from how the draft was read. The order counts: packaging
// fills resources, refs are made from those, and the assets need both. The draft must stay alive
// throughout, because the index entries point at its materials.
template <class J>
Reading read_draft(const J& draft, const fs::path& draft_dir, const fs::path& base_dir) {
  Reading r;
  const auto index = BasicMaterialIndex<J>::build(draft);
  Json resources;
  r.report["packaging"] = packaging_json(index, draft_dir, base_dir, resources);
  r.refs = resource_refs_by_material(resources);

  const std::uint64_t duration = draft_duration(draft);
  const BasicTextElementClassifier<J> classifier(draft, index);
  Json& materials = r.report["materials"] = Json::array();
  for (const auto& entry : index.entries()) {
    const J& material = *entry.ref.material;
    // Coverage is asked for the draft's own duration and for two fixed ones, 50'000 and
    // 10'000'000, so drafts whose duration reads as 0 are also tested with real lengths. class
    // comes from the classifier shared by the loop, class_alone from a call given just the draft
    // and the index; they are compared between the two forms of the draft, not with each other.
    materials.push_back(Json{
        {"id", entry.id},
        {"bucket", entry.ref.bucket},
        {"text", material_text(material, index)},
        {"kind", asset_kind(entry.ref.bucket, material)},
        {"covers", Json::array({material_covers_timeline(draft, entry.id, duration),
                                material_covers_timeline(draft, entry.id, 50'000),
                                material_covers_timeline(draft, entry.id, 10'000'000)})},
        {"class", classification_json(classifier.classify(entry.id))},
        {"class_alone", classification_json(classify_text_element(draft, index, entry.id))},
        {"usage", usage_json(text_usage(entry.id, json_str(material, "name"), index))},
        {"asset", build_material_asset(r.refs, kSlug, entry.ref.bucket, material)},
    });
  }
  // The loop asks about indexed ids alone; ghost, an id none of the odd drafts use, adds the
  // answers for a material that cannot be found.
  materials.push_back(classification_json(classifier.classify("ghost")));
  Json annotated = Json{{"material_id", "ghost"}};
  annotate_text_usage(annotated, index);
  materials.push_back(std::move(annotated));

  Json& subtitle_tracks = r.report["subtitle_tracks"] = Json::array();
  for (const J& track : draft_tracks(draft)) subtitle_tracks.push_back(is_standard_subtitle_track(track, index));

  const J* bucket_list = draft_materials(draft);
  // Stands in when the draft has no usable materials. It is a named local because buckets is a
  // reference and is still read by the two catalog calls below.
  const J no_materials;
  const J& buckets = bucket_list == nullptr ? no_materials : *bucket_list;
  const auto built = build_assets(draft, buckets, index, resources, kSlug);
  // A refusal is recorded as its error text, so both forms must also refuse a draft for the same
  // reason.
  r.report["built"] = built ? *built : Json(built.error());
  // The second way to the catalog: it gets the refs, classifier and placements already made here,
  // and returns records instead of a finished tree.
  r.records = collect_assets(draft, buckets, index, r.refs, classifier, classifier.placements(), kSlug);
  return r;
}

// The compact text of the reading; the catalog's tree is made once `drop` has let the draft go.
std::string finish(Reading r, const std::function<void()>& drop) {
  // Must run before assets_json. With the draft released, the records and refs have to carry what
  // they need themselves; a view left pointing into the draft would be read after its memory is
  // gone.
  drop();
  r.report["catalog"] = r.records ? assets_json(*r.records, r.refs) : Json(r.records.error());
  return to_compact(r.report);
}

// Reads `text` both ways in folders of `work`, expects the same answers and returns them.
std::string expect_same_reading(const std::string& text, const fs::path& draft_dir, const fs::path& work,
                         const std::string& label) {
  SCOPED_TRACE(label);
  Json tree = json_of(text);
  // read_draft has finished by the time finish calls the lambda, so emptying tree does not disturb
  // a running reader. The two readings package into folders named json and lean, so their texts
  // match only if the path of the work folder stays out of the report.
  const std::string from_tree = finish(read_draft(tree, draft_dir, work / "json"), [&] { tree = Json(); });
  auto document = LeanDocument::parse(text);
  EXPECT_TRUE(document) << document.error();
  // EXPECT_TRUE does not leave the function, and there is no root to read without a document.
  if (!document) return from_tree;
  const std::string from_lean =
      finish(read_draft(document->root(), draft_dir, work / "lean"), [&] { *document = LeanDocument(); });
  EXPECT_EQ(from_lean, from_tree);
  return from_tree;
}

TEST(LeanAssets, PresetDraftsReadTheSame) {
  const fs::path tests = fs::path(KANVO_SOURCE_DIR) / "tests";
  std::vector<fs::path> drafts;
  for (const auto& item : fs::recursive_directory_iterator(tests)) {
    const fs::path& p = item.path();
    if (p.filename() == "draft_content.json" && p.parent_path().filename() == "preset_draft") drafts.push_back(p);
  }
  ASSERT_FALSE(drafts.empty());
  std::sort(drafts.begin(), drafts.end());
  TempDir tmp;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const std::string text = read_file(drafts[i]);
    if (!parse_json(text)) continue;  // a fixture of a broken draft
    // Relative paths resolve against the folder the draft lies in, while packaged files go to a
    // numbered folder per draft, so equal file names from two drafts do not meet.
    expect_same_reading(text, drafts[i].parent_path(), tmp.path() / std::to_string(i),
                        fs::relative(drafts[i], tests).string());
  }
}

struct OddDraft {
  std::string name;
  std::string text;
};

// Drafts of the shapes a JSON text allows and an editor seldom writes. Relative paths name
// files of the draft folder the test makes.
const std::vector<OddDraft> kOddDrafts = {
    {"escaped texts, ids and paths",
     R"({"duration":1000000,"materials":{"texts":[)"
     R"({"id":"t\u00e9\"1","content":"<font>[\u4e09\\n\ud83d\ude00]</font>","name":"caf\u00e9"},)"
     R"({"id":"t2","content":"{\"text\":\"  \\u8bcd \\\"q\\\" \"}","text_info_resources":[{"text_material_id":"t\u00e9\"1"}]}],)"
     R"("audios":[{"id":"a\/1","type":"extract_music","path":"media\/a.mp3","music_id":"0"},)"
     R"({"id":"a2","type":"music","path":"C:\\JianyingPro\\User Data\\Cache\\m.mp3","music_id":" 7 "}],)"
     R"("stickers":[{"id":"s1","path":"media\\b.png","resource_id":"\u0031\u0032"}],)"
     R"("videos":[{"id":"v1","path":"C:\\JianyingPro\\User Data\\Cache\\v.mp4"}]},)"
     R"("tracks":[{"type":"text","segments":[{"material_id":"t\u00e9\"1","target_timerange":{"start":0,"duration":1000000}},)"
     R"({"material_id":"t2","extra_material_refs":["a\/1","s1"]}]}]})"},
    {"repeated member names",
     R"({"duration":5,"duration":2000000,"materials":{"texts":[{"id":"x","id":"t1","content":"one","content":"two"}],)"
     R"("audios":[{"id":"a1","type":"sound","type":"music","path":"media/a.mp3","path":"media/missing.mp3"}],)"
     R"("texts":[{"id":"t9","content":"later bucket wins"},{"id":"t9","content":"later element wins"}]},)"
     R"("tracks":[],"tracks":[{"type":"text","type":"text","segments":[)"
     R"({"material_id":"t9","material_id":"t9","target_timerange":{"start":0,"start":5,"duration":2000000}},)"
     R"({"material_id":"t9"},{"material_id":"t9"}]},)"
     R"({"type":"text","segments":[{"material_id":"t1","target_timerange":{"start":100,"duration":10}}]}]})"},
    {"numbers of every kind",
     R"({"duration":18446744073709551615,"materials":{"texts":[)"
     R"({"id":"n1","content":"abc","duration":-1,"clip":{"transform":{"y":1}}},)"
     R"({"id":"n2","content":"long text that has more than sixteen visible characters","duration":1.5e6,"clip":{"transform":{"y":0.15}}},)"
     R"({"id":"n3","content":"x","duration":1e300,"clip":{"transform":{"y":-0.0}}}],)"
     R"("effects":[{"id":"e1","type":"filter","effect_id":12,"path":"media/a.mp3"},{"id":"e2","effect_id":-3,"path":"media/b.png"},)"
     R"({"id":"e3","resource_id":0,"effect_id":1.0,"path":"media/pack"}],)"
     R"("audios":[{"id":"a1","type":"music","source_platform":1,"path":"media/a.mp3"},)"
     R"({"id":"a2","type":"sound","source_platform":"+18446744073709551616","path":"media/a.mp3"},)"
     R"({"id":"a3","type":"music","source_platform":-1,"music_id":1.5,"path":"media/a.mp3"}],)"
     R"("fonts":[{"id":"f1","font_resource_id":0,"font_path":"media/b.png"},{"id":"f2","font_resource_id":2.5,"font_path":"x.ttf"}]},)"
     R"("tracks":[{"type":"text","segments":[)"
     R"({"material_id":"n1","target_timerange":{"start":0,"duration":18446744073709551615}},)"
     R"({"material_id":"n2","target_timerange":{"start":-1,"duration":3000000}},)"
     R"({"material_id":"n3","target_timerange":{"start":1.0,"duration":4e6}}]}]})"},
    {"missing and mistyped members",
     R"({"duration":"10","materials":{"texts":{"id":"t0"},"audios":[1,"a",null,[],{"id":3},{"id":"a1","path":7},)"
     R"({"id":"a2","path":["media/a.mp3"],"meta":"  [{\"path\":\"media/b.png\"}]","extra":"{\"file_path\":\"media/a.mp3\"}"}],)"
     R"("stickers":[{"id":"s1","text_info_resources":{"text_material_id":"s1"},"content":7}],)"
     R"("common_mask":[{"id":"m1","name":"mask"}],"masks":[{"id":"m1","name":"mask"}],)"
     R"("text_templates":[{"id":"tt","text_info_resources":[7,{"text_material_id":5},{"text_material_id":"tt"}]}]},)"
     R"("tracks":[7,{"type":"text","segments":"none"},{"type":"text","segments":[1,{"material_id":7},)"
     R"({"material_id":"tt","target_timerange":[0,1],"clip":[]},{"material_id":"s1","clip":{"transform":"up"}}]}]})"},
    {"materials of another type", R"({"materials":[{"texts":[]}],"tracks":{"type":"text"}})"},
    {"no materials at all", R"({"tracks":[{"type":"text","segments":[{"material_id":"t"}]}]})"},
    {"a conflicting asset_ref",
     R"({"materials":{"effects":[{"id":"e","name":"a"},{"id":"e","name":"b"}]}})"},
    {"a conflicting text element",
     R"({"materials":{"text_templates":[{"id":"t"}],"texts":[{"id":"t","name":"other"}]},)"
     R"("tracks":[{"type":"text","segments":[{"material_id":"t"}]}]})"},
};

TEST(LeanAssets, OddDraftsReadTheSame) {
  TempDir tmp;
  const fs::path draft_dir = tmp.path() / "draft";
  // These files, and the folder media/pack, are what relative paths in the odd drafts can find.
  // media/missing.mp3 is not made, so the report can also contain the missing answer.
  write_file(draft_dir / "media/a.mp3", "mp3 bytes");
  write_file(draft_dir / "media/b.png", "png bytes");
  write_file(draft_dir / "media/pack/inner.bin", "folder bytes");
  std::string all;
  for (std::size_t i = 0; i < kOddDrafts.size(); ++i) {
    all += expect_same_reading(kOddDrafts[i].text, draft_dir, tmp.path() / std::to_string(i), kOddDrafts[i].name);
  }
  // The drafts reach the walk's and the catalog's every kind of answer.
  for (std::string_view reached : {"local_packaged", "\"missing\"", "built_in_id", "ambiguous", "external_font",
                                   "emphasis", "title", "full_timeline", "asset_ref 重复"}) {
    // Two reports would also be equal if the readers answered next to nothing, so the joined text
    // must contain these marks. The quotes inside "missing" make it match a whole JSON string and
    // not part of a longer word.
    EXPECT_NE(all.find(reached), std::string::npos) << reached;
  }
}

// A small draft with the members an editor writes, nested drafts and resource files on disk.
TEST(LeanAssets, GeneratedDraftReadsTheSame) {
  // The resource files are placed outside the draft folder handed to the readers, unlike in the
  // odd drafts, where they lie below it.
  TempDir tmp;
  kanvo::testing::DraftShape shape;
  shape.tracks = 4;
  shape.segments_per_track = 9;
  shape.materials_per_bucket = 5;
  shape.nested_drafts = 1;
  shape.resource_dir = tmp.path() / "resources";
  shape.resource_files = 3;
  shape.resource_bytes = 64;
  shape.text_chars = 24;
  shape.full_members = true;
  const std::string reading =
      expect_same_reading(to_compact(kanvo::testing::generate_draft(shape)), tmp.path() / "draft",
                          tmp.path() / "work", "generated");
  // Shows that resource files were really found and packaged, and that the two readings did not
  // just agree on finding none.
  EXPECT_NE(reading.find("local_packaged"), std::string::npos);
}

}  // namespace
}  // namespace kanvo::draft_reading
