#include "draft_reading/raw_buckets.h"

#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;

// The text of the lean reading of `text`, which must be the tree's text.
std::string lean_text(std::string_view text, const Json& resources) {
  auto document = LeanDocument::parse(std::string(text));
  if (!document) throw std::invalid_argument("bad fixture JSON: " + document.error());
  return build_raw_buckets_text(document->root(), resources);
}

const char* kResources = R"([
  {"package_path":"Resources/_ai_package/image/p1.png","references":[{"material_id":"m1"},{"material_id":"m1"}]},
  {"package_path":"Resources/_ai_package/image/p2.png","references":[{"material_id":"x"},{"material_id":"m1"}]},
  {"references":[{"material_id":"m1"}]},
  {"package_path":"Resources/_ai_package/other/p3","references":"m1"},
  {"package_path":"Resources/_ai_package/other/empty","references":[{"material_id":""}]},
  {"package_path":"Resources/_ai_package/other/n","references":[{"material_id":5}]}])";

TEST(BuildRawBuckets, KeepsOnlyOtherNonEmptyArrayBuckets) {
  const Json materials = json_of(R"({
      "texts":[{"id":"t"}],"text_templates":[{}],"videos":[{}],"images":[{}],"audios":[{}],
      "transitions":[{"id":"tr"}],"effects":[{"id":"e","path":"/a"}],"stickers":[],"canvases":{"id":"c"},
      "drafts":[{"id":"D","draft":{"materials":{"videos":[{"id":"v","path":"/x","cover_uri":"u"}]}}}],
      "zz_unknown":[1,"Resources/x"]})");
  EXPECT_EQ(build_raw_buckets(materials, json_of("[]")), json_of(R"({
      "drafts":[{"id":"D","draft":{"materials":{"videos":[{"id":"v"}]}}}],
      "effects":[{"id":"e"}],
      "zz_unknown":[1,"Resources/x"]})"));
  EXPECT_EQ(build_raw_buckets(json_of("[]"), json_of("[]")), Json::object());
}

TEST(SanitizeRawPaths, Table) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"packaged material",
       R"({"id":"m1","path":"/a.png","name":"n","resource_id":"7"})",
       R"({"_packaged_resources":["Resources/_ai_package/image/p1.png","Resources/_ai_package/image/p2.png"],
           "id":"m1","name":"n","resource_id":"7"})"},
      {"path keys at every depth",
       R"({"id":"q","a":{"FILE_PATH":"/x","b":[{"cover_uri":"u","keep":"/y"}]},"Path":"/z"})",
       R"({"id":"q","a":{"b":[{"keep":"/y"}]}})"},
      {"existing member replaced", R"({"id":"m1","_packaged_resources":"old"})",
       R"({"_packaged_resources":["Resources/_ai_package/image/p1.png","Resources/_ai_package/image/p2.png"],"id":"m1"})"},
      {"numeric id is not matched", R"({"id":5,"path":"/a"})", R"({"id":5})"},
      {"id-less objects get nothing", R"({"inner":{"path":"/a"},"list":[{}]})", R"({"inner":{},"list":[{}]})"},
      {"empty id gets nothing", R"({"id":"","path":"/a"})", R"({"id":""})"},
      {"nested object with its own id", R"({"id":"z","sub":{"id":"x"}})",
       R"({"id":"z","sub":{"_packaged_resources":["Resources/_ai_package/image/p2.png"],"id":"x"}})"},
      {"strings that look like paths stay", R"(["/abs/a.png","C:\\x.png"])", R"(["/abs/a.png","C:\\x.png"])"},
      {"scalars", "3.5", "3.5"},
  };
  const Json resources = json_of(kResources);
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_raw_paths(json_of(c.value), resources), json_of(c.expected)) << c.name;
    // The text writer gives the same value in a bucket.
    const Json materials = Json{{"effects", Json::array({json_of(c.value)})}};
    const std::string expected = to_compact(build_raw_buckets(materials, resources));
    EXPECT_EQ(build_raw_buckets_text(materials, resources), expected) << c.name;
    EXPECT_EQ(lean_text(R"({"effects":[)" + std::string(c.value) + "]}", resources), expected) << c.name;
  }
}

// The text is written member by member; the tree sorts its keys, so the package paths must
// land where the tree puts them, around keys that sort before and after the underscore.
TEST(BuildRawBucketsText, WritesTheTreesCompactText) {
  const Json resources = json_of(kResources);
  const std::vector<const char*> cases = {
      R"({"effects":[{"id":"m1","Zeta":1,"^caret":2,"`tick":3,"a":4}]})",
      R"({"effects":[{"id":"m1","_a":1,"_packaged_resourcesX":2,"_packaged_resource":3}]})",
      R"({"effects":[{"id":"m1","_packaged_resources":{"path":"/a"},"é":"ü"}]})",
      R"({"effects":[{"id":"x","ABC":"line\nbreak \"quoted\" \u0001"}],"stickers":[{"id":"m1"}]})",
      R"({"effects":[{"id":"m1"},{"id":"m1","sub":[[{"id":"x","path":"/p"}],1.5,null,true]}]})",
      R"({"effects":[{"id":"m1","path":"/only/a/path"}],"videos":[{"id":"m1"}],"beats":[]})",
      R"({"effects":[],"texts":[{"id":"m1"}]})",
      R"([1,2])",
      // Parts that nothing changes beside parts that change, at several depths.
      R"({"effects":[{"id":"q","a":{"b":[{"c":{"d":1}},{"e":[{"f":"\u00e9\n"}],"path":"/p"}],"g":{"h":[]}},)"
      R"("i":[[{"j":{"k":"v"}}],[{"l":{"id":"m1"}}]],"m":{"_packaged_resources":{"n":1}}}]})",
      // A replaced member takes what it held with it; one left alone keeps its own package paths.
      R"({"effects":[{"id":"m1","_packaged_resources":[{"id":"x","path":"/p"}],"z":{"id":"x"}},)"
      R"({"id":"none","_packaged_resources":[{"id":"m1"},{"id":"x","_packaged_resources":1}]},{"id":"x","a":{}}]})",
      // Member names that need escapes, at and past the length written in one piece.
      R"({"effects":[{"id":"m1","a\"b":1,"a\\b":2,"\u0001":3,"\u007f":4,"\u00e9t\u00e9":5,"":6,)"
      R"("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv":7,"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw":8,)"
      R"("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu\"":{"x\ty":[{"id":"m1"}]}}]})",
      // Escapes in the last bytes of names a little longer than eight bytes, and plain names of
      // every length up to that.
      R"({"effects":[{"id":"m1","abcdefghi\"":1,"abcdefghij\u00e9":2,"abcdefgh\t":3,"abcdefghijklmno\u007f":4,)"
      R"("b":5,"bc":6,"bcd":7,"bcde":8,"bcdef":9,"bcdefg":10,"bcdefgh":11,"bcdefghi":12,"bcdefghij":13}]})",
  };
  for (const char* text : cases) {
    const Json materials = json_of(text);
    const std::string expected = to_compact(build_raw_buckets(materials, resources));
    EXPECT_EQ(build_raw_buckets_text(materials, resources), expected) << text;
    EXPECT_EQ(lean_text(text, resources), expected) << text;
  }
}

// The unpackaged text handed on in pieces as it is written, and read back in pieces of any
// size: the package paths land where the text written whole puts them, also when a gap, a
// replaced value or the byte that decides a comma falls at a piece's end.
TEST(BuildRawBucketsText, TheSameTextWrittenAndReadInPieces) {
  const Json resources = json_of(kResources);
  const Json materials = json_of(R"({"effects":[
      {"id":"m1"},{"id":"m1","a":1},{"id":"x","_packaged_resources":[{"id":"m1","path":"/p"}],"z":{"id":"m1"}},
      {"id":"none","b":[{"id":"x"},{"id":"m1","_packaged_resources":1,"zz":2}]},{"id":"m1","path":"/a","~":[]}],
      "stickers":[{"id":"x"},{"id":"m1","_a":{"id":"m1"}}]})");
  const std::string expected = build_raw_buckets_text(materials, resources);
  ASSERT_EQ(expected, to_compact(build_raw_buckets(materials, resources)));
  for (const std::size_t hand_on_at : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
    std::string unpackaged;
    std::size_t handed = 0;
    const UnpackagedRawBuckets written = write_raw_buckets_unpackaged(
        materials,
        [&](std::string_view piece) {
          unpackaged += piece;
          ++handed;
        },
        hand_on_at);
    EXPECT_TRUE(written.text.empty());
    EXPECT_EQ(written.handed, unpackaged.size());
    if (hand_on_at == 1) {
      EXPECT_GT(handed, 10U);
    }
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{5}, unpackaged.size()}) {
      std::string filled;
      RawBucketFill fill(written.gaps, resources, [&filled](std::string_view piece) { filled += piece; });
      for (std::size_t at = 0; at < unpackaged.size(); at += step) fill.read(std::string_view(unpackaged).substr(at, step));
      EXPECT_EQ(filled, expected) << "handed on from " << hand_on_at << " bytes, read " << step << " at a time";
    }
  }
}

// Scalars are written in place, not through the writer: every kind must come out as the writer
// writes it, at the ends of the number ranges and with bytes that need escapes or replacing.
TEST(BuildRawBucketsText, WritesEveryScalarAsTheWriterDoes) {
  const Json resources = json_of(kResources);
  Json element = Json::object();
  element["id"] = "m1";
  element["int_min"] = std::numeric_limits<std::int64_t>::min();
  element["int"] = -7;
  element["unsigned_max"] = std::numeric_limits<std::uint64_t>::max();
  element["zero"] = 0U;
  element["floats"] = Json::array({0.1, -0.0, 1e-7, 12.0, 1.5e16, -2.5e-300, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity()});
  element["literals"] = Json::array({true, false, nullptr});
  element["texts"] = Json::array({"", "é\"\\/\n\t\x01\x7F", std::string("bad \xFF\xC3 end"), "路径"});
  element["held"] = prewritten_json(R"({"b":[1,"x"]})");
  element["bytes"] = Json::binary({1, 2, 3});
  const Json materials = Json{{"effects", Json::array({element, 3.25, "top", nullptr})}};
  EXPECT_EQ(build_raw_buckets_text(materials, resources), to_compact(build_raw_buckets(materials, resources)));
}

}  // namespace
}  // namespace kanvo::draft_reading
