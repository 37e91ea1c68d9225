// Drafts parsed both ways (Json and LeanDocument), for tests requiring the readers to give the
// same results from either: the preset drafts kept under tests/ and a few hand-made drafts with
// the odd shapes a draft may take (escaped texts, repeated member names, numbers of every kind,
// members missing or of another type).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/lean_json.h"

namespace kanvo::draft_reading::testing {

// name labels failures, while tree and lean hold the same text parsed twice. Both outlive that
// text, which sits in a local list of drafts_both_ways, so neither may point back into it.
struct DraftBothWays {
  std::string name;
  Json tree;
  LeanDocument lean;
};

// Hand-made drafts. `timeline` places every kind of material the events tell apart; `nested`
// holds drafts for the main-draft choice; `raw` holds buckets carried raw with path members at
// every depth and names sorting around the package-paths member.
inline const std::vector<std::pair<std::string, std::string>>& odd_drafts() {
  static const std::vector<std::pair<std::string, std::string>> drafts = {
      {"timeline", R"({
        "duration": 5000000,
        "materials": {
          "texts": [{"id":"t1","content":"a"},{"id":"t2"},{"id":"t\"q\u00e9\ud83d\ude00"}],
          "text_templates": [{"id":"tt1","type":"text_template","text_info_resources":[{"text_material_id":"t1"}]}],
          "audios": [{"id":"a1","type":"music","path":"/x/a.mp3"},{"id":"a2","type":"sound"},{"id":"a3","type":7}],
          "effects": [{"id":"e1","type":"filter"},{"id":"e2","type":"video_effect"}],
          "stickers": [{"id":"s1"}],
          "video_effects": [{"id":"ve1"}],
          "masks": [{"id":"m1","resource_path":"C:\\m.png"}],
          "common_mask": [{"id":"m1"},{"id":"cm2"}],
          "audio_fades": [{"id":"f1"}],
          "transitions": [{"id":"tr1"}],
          "beats": [{"id":"b1","id":"b2"}],
          "videos": [{"id":"v1"},{"id":7}],
          "canvases": [{"id":"c1","path":"p"}],
          "drafts": "not an array"
        },
        "tracks": [
          {"id":"tk0","type":"video","name":"\u4e3b\u8f68","segments":[
            {"id":"sg0","material_id":"v1","extra_material_refs":["m1","tr1","f1",3,"m1","nope","b2","cm2"],
             "target_timerange":{"start":0,"duration":1000000},
             "clip":{"alpha":0.5,"rotation":-90,"scale":{"x":1.25,"y":"2"},"transform":{"x":-0.0,"y":1e-7}}},
            {"id":"sg1","material_id":"e1","extra_material_refs":["ve1"],
             "target_timerange":{"start":18446744073709551615,"duration":10},"clip":"none"},
            {"id":"sg2","material_id":"ve1","clip":{"transform":[1,2],"scale":{"x":1E+2}},
             "target_timerange":{"start":-5,"duration":2.5}},
            {"id":"sg3","material_id":"e2","extra_material_refs":["e2","ve1","ve1"],
             "target_timerange":{"start":3,"duration":18446744073709551615}},
            {"material_id":"s1","extra_material_refs":{"a":"m1"},"target_timerange":"late"},
            7
          ]},
          {"id":"tk1","type":"audio","segments":[
            {"id":"as0","material_id":"a1","volume":0.8,"extra_material_refs":["f1","a2"]},
            {"id":"as1","material_id":"a2","volume":"loud","target_timerange":{"start":1,"duration":0}},
            {"id":"as2","material_id":"a3","volume":null,"volume":123456789012345678901234567890},
            {"id":"as3","material_id":"a1","volume":-3,"source_timerange":{"start":1,"duration":2}}
          ]},
          {"id":"tk2","type":"text","segments":[
            {"id":"x0","material_id":"t1"},
            {"id":"x1","material_id":"tt1","extra_material_refs":["m1"]},
            {"id":"x2","material_id":"t\"q\u00e9\ud83d\ude00","extra_material_refs":["t1","m1"]}
          ]},
          {"id":"tk3","type":"text","segments":[
            {"id":"y0","material_id":"t1","target_timerange":{"start":0,"duration":1}},
            {"id":"y1","material_id":"t2"},{"id":"y2","material_id":"t1"},{"id":"y3","material_id":"t2"}
          ]},
          {"id":"tk4","type":"audio","segments":[{"id":"dropped"}],"segments":[
            {"i\u0064":"esc","material\u005fid":"a2","v\u006flume":0.25,"extra_material_refs":["f\u0031"]}]},
          {"type":"effect","segments":"none"},
          {"type":"sticker","type":"text","segments":[{"material_id":"t1"}]},
          "track"
        ]
      })"},
      {"nested", R"({
        "materials": {"texts":[{"id":"root"}], "drafts":[
          {"draft":{"materials":{"texts":[{"id":"n1"}]},"tracks":[{"type":"text","segments":[{"material_id":"n1"}]}],"duration":10}},
          {"id":"no draft"},
          {"draft":"text"},
          {"draft":{"materials":{"texts":[{"id":"n1"}],"audios":[{"id":"a"}]},"tracks":[{}],"duration":10,"duration":9}},
          {"draft":{"materials":{"texts":[{"id":"n1"}],"audios":[{"id":"a"}]},"tracks":[{}],"duration":9}},
          {"draft":{"materials":{"texts":{"id":"n"}},"duration":-1}},
          {"draft":{"materials":{"text_templates":[{"id":"x"}],"videos":[1,2],"images":[3]},"duration":1e10}},
          7
        ]},
        "tracks":[]
      })"},
      {"raw", R"({
        "materials": {"x":[1]},
        "materials": {
          "placeholders":[{"id":"p1","_packaged_resources":"old","_a":1,"A":2,"_z":3,
            "a":{"file_path":"x","Path":"y","inner_uri":"z","uri":"short","nest":[{"path":"q","v":1.5e300}]}}],
          "material_animations":[{"id":"","path":"gone"},{"id":"p1","type":"in_animation"},{"no":"id"}],
          "speeds":[],
          "sound_channel_mappings":[1,"two",null,true,-0.0,18446744073709551615,-9223372036854775808,
            {"\u00fcber":"\\n\"","a_very_long_member_name_that_is_longer_than_forty_eight_bytes":"x"}],
          "vocal_separations":{"id":"an object bucket"},
          "z\u0000":[{"id":"ctl"}],
          "texts":[{"id":"t"}],
          "videos":[{"id":"v","path":"x"}],
          "\"quoted\"":[{"id":"p1","~z":1,"path":{"id":"p1"}}],
          "effects":[{"id":"p1","id":"e9","_packaged_resources":[]}]
        },
        "tracks":{"not":"an array"}
      })"},
      {"a number", "7"},
      {"an array", "[]"},
      {"an empty object", "{}"},
  };
  // The last three entries are a number, an empty array and an empty object, so the readers are
  // also asked about a root that has no materials or tracks to offer.
  return drafts;
}

// Every draft both ways, the preset drafts first. A text that parse_json refuses is left out
// (after checking that the lean document refuses it too).
inline std::vector<DraftBothWays> drafts_both_ways() {
  namespace fs = std::filesystem;
  // Pairs of label and JSON text. The files go in before the hand-made drafts, and the loop at the
  // end relies on that order.
  std::vector<std::pair<std::string, std::string>> texts;
  const fs::path tests = fs::path(KANVO_SOURCE_DIR) / "tests";
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code overloads keep a missing folder from throwing: the walk then finds no files,
  // and the check on files below reports it.
  for (fs::recursive_directory_iterator it(tests, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename() == "draft_content.json" && p.parent_path().filename() == "preset_draft") files.push_back(p);
  }
  // The order in which a directory is walked is unspecified; sorting makes the drafts come in the
  // same order on each run and machine.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    // Binary mode keeps the bytes as stored, with no newline translation on Windows, so both
    // parsers get the file's exact text.
    std::ifstream in(p, std::ios::binary);
    // The label is the path below tests with forward slashes, so a failure names the same draft on
    // each platform.
    texts.emplace_back(fs::relative(p, tests).generic_string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  // Without this, a wrong source folder would leave just the hand-made drafts and the tests built
  // on this list would still pass.
  EXPECT_FALSE(files.empty()) << "no preset drafts found under " << tests;
  // Taken before the hand-made drafts are added, so an index below this number means a text read
  // from a file.
  const std::size_t presets = texts.size();
  for (const auto& draft : odd_drafts()) texts.push_back(draft);

  std::vector<DraftBothWays> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto& [name, text] = texts[i];
    auto tree = parse_json(text);
    auto lean = LeanDocument::parse(text);
    // The two parsers must agree on what is valid JSON, not just on the content of what they
    // accept.
    EXPECT_EQ(tree.has_value(), lean.has_value()) << name;
    // A file may hold a broken draft, but a hand-made one has to parse. The message is built when
    // the check fails, and by then tree has no value, so calling error() is valid.
    EXPECT_TRUE(i < presets || tree.has_value()) << name << ": " << tree.error();
    // A failed EXPECT does not leave the function, so this also covers the case where one parser
    // accepts and the other refuses; dereferencing the refused one below would be invalid.
    if (!tree || !lean) continue;
    // The parsed forms are moved, as a draft can be large; name is copied because it is still
    // bound to the entry in texts.
    out.push_back({name, std::move(*tree), std::move(*lean)});
  }
  return out;
}

}  // namespace kanvo::draft_reading::testing
