/*
 * Tests how resource references are cut out of strings, gathered from a whole JSON draft, merged
 * when they differ only in case, and sorted. The string tests go through refs_in, which starts
 * with an empty ResourceRefs; the draft tests pass their own to collect_resource_refs and look at
 * what it gathered.
 */
#include "template_packs/pack_refs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/small_stack_thread.h"

namespace kanvo::template_packs {
namespace {

// Gives the texts in the order they were first met, not sorted.
std::vector<std::string> texts_of(const ResourceRefs& refs) {
  std::vector<std::string> out;
  for (const auto& ref : refs.items()) out.push_back(ref.text);
  return out;
}

std::vector<std::string> refs_in(std::string_view text, std::string_view needle) {
  ResourceRefs refs;
  collect_string_resource_refs(text, needle, refs);
  return texts_of(refs);
}

// Runs each text against both needles. They differ only in the leading slash, so relative text and
// a needle glued to a name match the share needle alone. The search goes on inside a candidate
// already found, which is why /x/Resources/a/Resources/b.png yields both a/Resources/b.png and
// b.png. A candidate is dropped for a segment that is exactly two dots, while a..b.png stays.
TEST(ResourceRefs, FindsCandidatesInStringsForBothNeedles) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    V pack;   // after "/Resources/"
    V share;  // after "Resources/"
  };
  const std::vector<Case> cases = {
      {"combination path", "/d/Combination/Resources/audio/a.mp3", {"audio/a.mp3"}, {"audio/a.mp3"}},
      {"windows path with query", "C:\\d\\Resources\\img\\b.png?v=2", {"img/b.png"}, {"img/b.png"}},
      {"fragment", "/x/Resources/a.png#top", {"a.png"}, {"a.png"}},
      {"quotes end it", "url(\"/x/Resources/a.png\") '/x/Resources/b.png'", {"a.png", "b.png"}, {"a.png", "b.png"}},
      {"ascii space", "/x/Resources/a b.png", {"a"}, {"a"}},
      {"tab", "/x/Resources/a\tb.png", {"a"}, {"a"}},
      {"ideographic space", "/x/Resources/a\u3000b.png", {"a"}, {"a"}},
      {"no-break space", "/x/Resources/a\u00a0b.png", {"a"}, {"a"}},
      {"chinese names", "/x/Resources/视频/片段.mp4", {"视频/片段.mp4"}, {"视频/片段.mp4"}},
      {"nested needle gives a second reference", "/x/Resources/a/Resources/b.png", {"a/Resources/b.png", "b.png"},
       {"a/Resources/b.png", "b.png"}},
      {"leading slashes dropped", "/x/Resources//x.png", {"x.png"}, {"x.png"}},
      {"parent segment dropped", "/x/Resources/../x.png", {}, {}},
      {"inner parent segment dropped", "/x/Resources/a/../x.png", {}, {}},
      {"dots inside a name kept", "/x/Resources/a..b.png", {"a..b.png"}, {"a..b.png"}},
      {"empty candidate", "/x/Resources/", {}, {}},
      {"only slashes", "/x/Resources///", {}, {}},
      {"case of the needle counts", "/x/resources/a.png", {}, {}},
      {"relative text", "Resources/a.png", {}, {"a.png"}},
      {"glued to a name", "xResources/a.png", {}, {"a.png"}},
      {"no needle", "plain text", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refs_in(c.text, kPackResourcesNeedle), c.pack) << c.name;
    EXPECT_EQ(refs_in(c.text, kShareResourcesNeedle), c.share) << c.name;
  }
}

// The draft lists its keys out of order on purpose: the walk takes them sorted, so the array under
// "a" is read before "m", "n" and "z". Five matching strings fold into two references.
TEST(ResourceRefs, WalksValuesInKeyOrderAndFoldsCaseDuplicates) {
  auto draft = parse_json(R"({
    "z": {"path": "/r/Resources/b.png"},
    "a": ["/r/Resources/A.MP4", 3, null, true, {"deep": ["/r/Resources/a.mp4"]}],
    "m": "/r/Resources/A.MP4",
    "/r/Resources/key.png": "object keys are never read",
    "n": "/r/Resources/B.PNG"
  })");
  ASSERT_TRUE(draft.has_value()) << draft.error();
  ResourceRefs refs;
  collect_resource_refs(*draft, kPackResourcesNeedle, refs);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs.items()[0].text, "A.MP4");
  // The first spelling met becomes the text. "m" repeats A.MP4 exactly and so adds no third
  // spelling.
  EXPECT_EQ(refs.items()[0].spellings, (std::vector<std::string>{"A.MP4", "a.mp4"}));
  // "n" comes before "z": B.PNG is met first and stays.
  EXPECT_EQ(refs.items()[1].text, "B.PNG");
  EXPECT_EQ(refs.items()[1].spellings, (std::vector<std::string>{"B.PNG", "b.png"}));
}

// Lowercasing serves the comparison only, and the texts come back as they were added. Raw byte
// order would instead put A.png and Z.png first, ahead of _u.png.
TEST(ResourceRefs, SortsByAsciiLowercasedBytes) {
  ResourceRefs refs;
  for (const char* text : {"b.png", "a/x.png", "A.png", "_u.png", "Z.png"}) refs.add(text);
  // "." (0x2e) sorts before "/" (0x2f); "_" (0x5f) before lowercase letters, after uppercase ones.
  EXPECT_EQ(refs.sorted_texts(), (std::vector<std::string>{"_u.png", "A.png", "a/x.png", "b.png", "Z.png"}));
}

TEST(ResourceRefs, DeepDraftIsWalkedWithoutRecursion) {
  constexpr int kDepth = 250;  // an array and an object per step: 500 levels
  std::string text;
  // Two steps would give [{"k":[{"k":"/r/Resources/deep.png"}]}], which is four levels.
  for (int i = 0; i < kDepth; ++i) text += "[{\"k\":";
  text += "\"/r/Resources/deep.png\"";
  for (int i = 0; i < kDepth; ++i) text += "}]";
  auto draft = parse_json(text);
  ASSERT_TRUE(draft.has_value()) << draft.error();
  ResourceRefs refs;
  // Only the walk runs on the 256 KiB stack, where a recursive one could run out of room; parsing
  // has already been done on the test's own thread.
  kanvo::testing::run_with_stack(256 * 1024, [&] { collect_resource_refs(*draft, kPackResourcesNeedle, refs); });
  EXPECT_EQ(texts_of(refs), std::vector<std::string>{"deep.png"});
}

}  // namespace
}  // namespace kanvo::template_packs
