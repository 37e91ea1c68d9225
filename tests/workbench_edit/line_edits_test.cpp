/*
 * Checks how subtitle lines held as JSON are split and merged, and how a line is found, named and
 * rebuilt from its words. The builders line, split and merge make input that passes the general
 * checks, so a refusal case alters just the part it is about. A call to
 * apply_review_line_operations gives either the new list or a message, and longer lists are
 * compared with hand-worked results or with the same function fed its own output, one operation
 * per call. Words are the source of a line's text, times and word_indices, while ids depend on the
 * whole list, so one operation can affect lines it does not name.
 */
#include "workbench_edit/line_edits.h"
#include "support/inline_json.h"

#include <gtest/gtest.h>

#include <random>

namespace kanvo::workbench_edit {
namespace {

using testing::json;

// A line of words with the given indices, each word one second long starting at its index.
Json line(std::string_view id, std::initializer_list<int> indices) {
  Json words = Json::array();
  for (const int i : indices) {
    // Each word ends where the next index starts, so a line's expected times can be read off its
    // indices: words 40 and 41 span 40.0 to 42.0.
    words.push_back({{"idx", i}, {"text", fmt::format("w{}", i)}, {"start", i * 1.0}, {"end", i + 1.0}});
  }
  Json out = {{"words", words}};
  // An empty id leaves the key out altogether, which makes the line take its id from another field
  // or from its position.
  if (!id.empty()) out["line_id"] = id;
  return out;
}

// Two planned segments are the least that the multi-material intent accepts, so this operation can
// fail only over its word index unless a case changes it.
Json split(int word_idx) {
  return {{"type", "split_before_word_idx"},
          {"word_idx", word_idx},
          {"material_edit_intent", "multi_material_layout"},
          {"planned_material_segments", {"a", "b"}}};
}

// The key decides how the line is addressed: word_idx takes a word anywhere in it, while
// right_word_idx also demands that the word be its first. For line_id the number is a placeholder
// that the caller overwrites with text.
Json merge(std::string_view key, int word_idx) {
  return {{"type", "merge_with_previous"},
          {key, word_idx},
          {"material_edit_intent", "single_material_duration"},
          {"planned_material_segments", {"a"}}};
}

std::vector<std::string> ids(const Json& lines) {
  std::vector<std::string> out;
  for (const Json& l : lines) out.push_back(l.at("line_id").get<std::string>());
  return out;
}

TEST(ApplyReviewLineOperations, RefusesOperationsWithTheirMessages) {
  const Json lines = Json::array({line("L1", {1, 2}), line("L2", {3, 4}), line("L3", {5, 6})});
  struct Case {
    const char* name;
    Json operation;
    std::string message;
  };
  Json five = split(2);
  five["planned_material_segments"] = {"a", "b", "c", "d", "e"};
  Json blank = split(2);
  // The ideographic space counts as blank. The expected message is the one about the count of 1 to
  // 4, not the one about too few for several materials, so a blank entry spoils the list instead
  // of being dropped from it.
  blank["planned_material_segments"] = {"a", " \u3000"};
  Json single_two = split(2);
  single_two["material_edit_intent"] = "single_material_duration";
  Json multi_one = merge("word_idx", 3);
  multi_one["material_edit_intent"] = "multi_material_layout";
  Json no_type = split(2);
  no_type.erase("type");
  Json other_type = split(2);
  other_type["type"] = "swap";
  Json fraction = split(2);
  // A whole number stored as a float is still not an integer to the check, so 2.0 is treated as a
  // missing word_idx.
  fraction["word_idx"] = 2.0;
  // Words 3 and 4 form L2, which gives the boundary cases: splitting at 3 would leave an empty
  // left half, and a right_word_idx of 4 is found but is not the first word. With no type, the
  // message simply ends after its colon.
  const std::vector<Case> cases = {
      {"NotAnObject", json("3"), "字幕结构调整必须说明素材匹配用途"},
      {"NoIntent", json(R"({"type": "merge_with_previous", "planned_material_segments": ["a"]})"),
       "字幕结构调整必须说明素材匹配用途"},
      {"FivePlanned", five, "字幕结构调整必须提供 1 到 4 个计划素材对象"},
      {"BlankPlanned", blank, "字幕结构调整必须提供 1 到 4 个计划素材对象"},
      {"SingleWithTwo", single_two, "单素材时长调整只能规划一个素材对象"},
      {"MultiWithOne", multi_one, "多素材版式调整至少需要两个素材对象"},
      {"NoType", no_type, "不支持的字幕结构操作："},
      {"OtherType", other_type, "不支持的字幕结构操作：swap"},
      {"SplitWithoutInteger", fraction, "拆分操作缺少 word_idx"},
      {"SplitUnknownWord", split(99), "找不到包含字级索引 99 的字幕行"},
      {"SplitAtFirstWord", split(3), "拆分点必须位于字幕行内部"},
      {"MergeUnknown", merge("word_idx", 99), "找不到要合并的字幕行"},
      {"MergeFirstLine", merge("word_idx", 1), "第一行不能与上一行合并"},
      {"MergeGuard", merge("right_word_idx", 4), "字级索引 4 不是后一行的第一个字，合并操作可能已经执行过"},
  };
  for (const auto& c : cases) {
    const auto got = apply_review_line_operations(lines, Json::array({c.operation}), Json::object());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.message) << c.name;
  }
}

TEST(ApplyReviewLineOperations, RefusesLinesWithoutUsableWords) {
  struct Case {
    const char* name;
    Json lines;
    Json operation;
    std::string message;
  };
  // A line without the words key and a line with an empty words array are different failures with
  // different messages, so both are built here.
  Json no_words = line("L2", {});
  no_words.erase("words");
  Json word_not_object = line("L2", {3});
  word_not_object["words"].push_back(5);
  // In the last three cases split(2) is valid for L1 itself. The call still fails, because the
  // first numbering syncs every line in the list and one bad line elsewhere refuses the whole
  // request.
  const std::vector<Case> cases = {
      {"MergePreviousWithoutWords", Json::array({no_words, line("L3", {5, 6})}), merge("word_idx", 5), "上一字幕行缺少 words"},
      {"MergeIntoEmptyLine", Json::array({line("L1", {}), line("L3", {5, 6})}), merge("word_idx", 5),
       "没有字级时间戳的字幕行不能自动合并"},
      {"OtherLineWithoutWordsFailsTheRenumbering", Json::array({line("L1", {1, 2}), line("L2", {3, 4}), no_words}),
       split(2), "字幕行缺少 words，不能执行语义拆分或合并"},
      {"OtherLineWithEmptyWords", Json::array({line("L1", {1, 2}), line("L2", {})}), split(2),
       "字幕行没有字级时间戳，不能执行语义拆分或合并"},
      {"WordThatIsNotAnObject", Json::array({line("L1", {1, 2}), word_not_object}), split(2),
       "字幕行缺少 words，不能执行语义拆分或合并"},
  };
  for (const auto& c : cases) {
    const auto got = apply_review_line_operations(c.lines, Json::array({c.operation}), Json::object());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.message) << c.name;
  }
}

TEST(ApplyReviewLineOperations, SplitGivesTheRightHalfAFreshIdAndSyncsBothHalves) {
  const Json lines = Json::array({line("L7", {38, 39, 40, 41}), line("L8", {42})});
  // The override is keyed by word index as text, so "41" changes the second word of the right half
  // and gives "w40改".
  const auto got = apply_review_line_operations(lines, Json::array({split(40)}), json(R"({"41": "改"})"));
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"L7", "L7_split_40", "L8"}));
  const Json& right = (*got)[1];
  EXPECT_EQ(right.at("text"), "w40改");
  EXPECT_EQ(right.at("text_authority"), "words");
  EXPECT_EQ(right.at("start"), 40.0);
  EXPECT_EQ(right.at("end"), 42.0);
  EXPECT_TRUE(right.at("start").is_number_float());
  EXPECT_EQ(right.at("word_indices"), json("[40, 41]"));
  // The index field counts from 1, so the element at array position 1 carries 2.
  EXPECT_EQ(right.at("index"), 2);
  EXPECT_EQ((*got)[0].at("word_indices"), json("[38, 39]"));

  // Repeating the split finds the word opening the right half.
  const auto again = apply_review_line_operations(*got, Json::array({split(40)}), Json::object());
  EXPECT_EQ(again.error(), "拆分点必须位于字幕行内部");

  // A split before the last word leaves a right half of one word.
  const auto last = apply_review_line_operations(lines, Json::array({split(41)}), Json::object());
  EXPECT_EQ((*last)[1].at("word_indices"), json("[41]"));
}

// Later operations re-sync and renumber only what they change: the outcome is the one of
// applying the operations one call at a time, each of which syncs and numbers every line.
TEST(ApplyReviewLineOperations, ALongListEndsAsOneOperationAtATime) {
  Json lines = Json::array();
  for (int l = 0; l < 6; ++l) lines.push_back(line(l == 2 ? "" : fmt::format("L{}", l), {l * 10, l * 10 + 1, l * 10 + 2, l * 10 + 3}));
  lines[4]["line_id"] = "L1";  // a repeated id, made unique by the first numbering
  // Covers lines that are changed more than once. Words 12 and 41 are split off and joined back,
  // while 0 to 3 go from {0,1},{2,3} through {0,1},{2},{3} to {0,1,2},{3}. Six splits and three
  // merges turn 6 lines into 9.
  const Json operations = Json::array({split(2), split(12), merge("word_idx", 12), split(41), split(3), merge("word_idx", 2),
                                       split(51), split(22), merge("right_word_idx", 41)});
  // Both overridden words sit at a split point that is merged again, so their replacement text has
  // to survive being synced in either line.
  const Json overrides = json(R"({"12": "改", "41": "换"})");
  const auto all = apply_review_line_operations(lines, operations, overrides);
  ASSERT_TRUE(all.has_value()) << all.error();
  // The reference result: each call gets the previous call's whole output, so every line is synced
  // and numbered again at each step.
  Json one_by_one = lines;
  for (const Json& operation : operations) {
    auto step = apply_review_line_operations(one_by_one, Json::array({operation}), overrides);
    ASSERT_TRUE(step.has_value()) << step.error();
    one_by_one = std::move(*step);
  }
  EXPECT_EQ(*all, one_by_one);
}

// Operations on one list, some of which fail: the list's outcome is the one of applying them
// one call at a time up to the first failure. Ids are chosen to collide with split ids and
// their numbered forms, and some words repeat an index another line holds.
TEST(ApplyReviewLineOperations, RandomListsEndAsOneOperationAtATime) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    // The raw generator output is reduced by hand because the standard fixes the values of mt19937
    // but not those of its distributions, so a seed names the same list on every library. The
    // bound must not be 0, hence the idx + 1 in the calls.
    const auto pick = [&](std::uint32_t n) { return static_cast<int>(random() % n); };
    const char* const names[] = {"A", "A_split_3", "A_split_3_2", "A_split_3_4", "B", " B ", "", "line_002", "A_2"};
    Json lines = Json::array();
    int idx = 0;
    for (int l = 0; l < 8; ++l) {
      std::vector<int> indices;
      // About one word in ten repeats an index without advancing the counter. The draw can also
      // hit idx itself, in which case the next fresh word becomes the duplicate. Each line gets 1
      // to 6 words, so none is empty.
      for (int w = 1 + pick(6); w > 0; --w) indices.push_back(pick(10) == 0 ? pick(idx + 1) : idx++);
      // The words are added afterwards because line takes an initializer list, which cannot be
      // made from a vector.
      Json made = line(names[pick(std::size(names))], {});
      for (const int i : indices) {
        made["words"].push_back({{"idx", i}, {"text", fmt::format("w{}", i)}, {"start", i * 1.0}, {"end", i + 1.0}});
      }
      lines.push_back(std::move(made));
    }
    // Half of the draws are splits, so lists tend to grow before merges shrink them. The word
    // index may be one past the last handed out, which gives a source of lookups that fail.
    const auto operation = [&]() -> Json {
      switch (pick(6)) {
        case 0:
        case 1:
        case 2: return split(pick(idx + 1));
        case 3: return merge("word_idx", pick(idx + 1));
        case 4: return merge("right_word_idx", pick(idx + 1));
        default: {
          Json by_id = merge("line_id", 0);
          by_id["line_id"] = pick(2) == 0 ? fmt::format("A_split_{}", pick(idx + 1)) : names[pick(std::size(names))];
          return by_id;
        }
      }
    };
    // Operations that fail are left out but for an occasional last one.
    const Json overrides = json(R"({"3": "改"})");
    Json operations = Json::array();
    Json one_by_one = lines;
    std::optional<std::string> failure;
    // Grows the list and its reference result together. A failing operation is normally dropped,
    // leaving one_by_one untouched; one time in eight it is kept, which ends the loop. So a list
    // has at most one failing operation, and it is the last.
    while (operations.size() < 30 && !failure) {
      Json next = operation();
      auto step = apply_review_line_operations(one_by_one, Json::array({next}), overrides);
      if (step) {
        one_by_one = std::move(*step);
      } else if (pick(8) == 0) {
        failure = step.error();
      } else {
        continue;
      }
      operations.push_back(std::move(next));
    }
    // The full list must reach the same end in a single call: the same lines, or the same message
    // as the failing step gave.
    const auto all = apply_review_line_operations(lines, operations, overrides);
    if (failure) {
      ASSERT_FALSE(all.has_value()) << "seed " << seed;
      EXPECT_EQ(all.error(), *failure) << "seed " << seed;
    } else {
      ASSERT_TRUE(all.has_value()) << "seed " << seed << ": " << all.error();
      EXPECT_EQ(*all, one_by_one) << "seed " << seed;
    }
  }
}

// The save's large case: seven splits in each of 1,000 lines of 16 words.
TEST(ApplyReviewLineOperations, SevenThousandSplits) {
  Json lines = Json::array();
  for (int l = 0; l < 1000; ++l) {
    std::vector<int> indices(16);
    for (int w = 0; w < 16; ++w) indices[w] = l * 16 + w;
    Json made = line(fmt::format("L{}", l), {});
    for (const int i : indices) made["words"].push_back({{"idx", i}, {"text", "字"}, {"start", i * 0.05}, {"end", (i + 1) * 0.05}});
    lines.push_back(std::move(made));
  }
  Json operations = Json::array();
  for (int l = 0; l < 1000; ++l) {
    for (int k = 1; k <= 7; ++k) operations.push_back(split(l * 16 + 2 * k));
  }
  const auto got = apply_review_line_operations(lines, operations, Json::object());
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 8000u);
  std::string id;
  for (std::size_t n = 0; n < got->size(); ++n) {
    const Json& l = (*got)[n];
    const int first = static_cast<int>(n) * 2;
    // Each split cuts the right half of the one before.
    id = n % 8 == 0 ? fmt::format("L{}", n / 8) : fmt::format("{}_split_{}", id, first);
    ASSERT_EQ(l.at("line_id"), id) << n;
    ASSERT_EQ(l.at("index"), n + 1) << n;
    ASSERT_EQ(l.at("word_indices"), Json::array({first, first + 1})) << n;
    ASSERT_EQ(l.at("text"), "字字") << n;
    ASSERT_EQ(l.at("start"), first * 0.05) << n;
    // Exact comparison of doubles works because the last word's end came from the same product:
    // its index is first + 1, and one more is first + 2.
    ASSERT_EQ(l.at("end"), (first + 2) * 0.05) << n;
  }
}

// A split id that many lines already hold in numbered forms: each split takes the least free
// number, also once a merge has given one back.
TEST(ApplyReviewLineOperations, SplitIdsTakeTheLeastFreeNumber) {
  Json lines = Json::array({line("S", {1, 2, 3})});
  // Takes S_split_2 and S_split_2_2 to S_split_2_200, one word each with indices from 10 up, clear
  // of the words 1 to 3 in S.
  for (int n = 0; n < 200; ++n) lines.push_back(line(n == 0 ? "S_split_2" : fmt::format("S_split_2_{}", n + 1), {10 + n}));
  // The first split has to go past all the taken forms to 201, and the merge after it undoes that.
  // Merging S_split_2_50 into its predecessor then leaves a gap at 50.
  Json operations = Json::array({split(2), merge("right_word_idx", 2), merge("line_id", 0)});
  operations[2]["line_id"] = "S_split_2_50";
  operations.push_back(split(2));  // takes 50 again
  // Cuts word 3 off the line now named S_split_2_50, so that line holds word 2 alone and the next
  // merge can remove it.
  operations.push_back(split(3));
  operations.push_back(merge("right_word_idx", 2));  // gives 50 back
  operations.push_back(split(2));
  const auto got = apply_review_line_operations(lines, operations, Json::object());
  ASSERT_TRUE(got.has_value()) << got.error();
  // Only the first four ids are compared, since the rest are the prepared lines. The total of 202
  // comes from 201 lines, four splits and three merges.
  std::vector<std::string> got_ids = ids(*got);
  got_ids.resize(4);
  EXPECT_EQ(got_ids, (std::vector<std::string>{"S", "S_split_2_50", "S_split_2_50_split_3", "S_split_2"}));
  EXPECT_EQ((*got)[1].at("word_indices"), json("[2]"));
  EXPECT_EQ(got->size(), 202u);
}

TEST(UniqueSplitLineId, CountsUpPastTakenIds) {
  // Both L7_split_40 and its form with 2 are taken, so the count reaches 3. The numbered forms
  // start at 2, the plain id being the first.
  const Json lines = Json::array({line("L7", {39, 40}), line("L7_split_40", {50}), line("L7_split_40_2", {51})});
  EXPECT_EQ(unique_split_line_id(lines, 0, 40), "L7_split_40_3");
  EXPECT_EQ(unique_split_line_id(lines, 0, 39), "L7_split_39");
  // Ids come from the line id rule: a line without an id is numbered by its position.
  EXPECT_EQ(unique_split_line_id(Json::array({line("", {1})}), 0, 1), "line_001_split_1");
}

TEST(ApplyReviewLineOperations, MergeKeepsThePreviousLineAndItsGuardCatchesARepeat) {
  const Json lines = Json::array({line("L1", {1}), line("L2", {2, 3}), line("L3", {4, 5})});
  const auto merged = apply_review_line_operations(lines, Json::array({merge("right_word_idx", 4)}), Json::object());
  ASSERT_TRUE(merged.has_value()) << merged.error();
  // L3 disappears into L2: the earlier line keeps its id and the words are appended in order, so
  // text and indices read straight on.
  EXPECT_EQ(ids(*merged), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ((*merged)[1].at("word_indices"), json("[2, 3, 4, 5]"));
  EXPECT_EQ((*merged)[1].at("text"), "w2w3w4w5");

  // Word 4 is now the third word of L2, whose first is 2, so the guard refuses the repeat.
  const auto guarded = apply_review_line_operations(*merged, Json::array({merge("right_word_idx", 4)}), Json::object());
  EXPECT_EQ(guarded.error(), "字级索引 4 不是后一行的第一个字，合并操作可能已经执行过");
  // Without the guard the joined line merges into its own predecessor.
  const auto again = apply_review_line_operations(*merged, Json::array({merge("word_idx", 4)}), Json::object());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(ids(*again), (std::vector<std::string>{"L1"}));
}

TEST(ApplyReviewLineOperations, RenumberingTrimsAndDeduplicatesIds) {
  Json blank = line("  ", {7, 8});
  Json by_id = line("", {9, 10});
  by_id["id"] = " X ";
  // Ids are settled in list order after the split. The second x becomes x_2, which pushes the line
  // that already had x_2 to x_2_2. The blank id becomes line_005 because the split moved that line
  // from fourth to fifth place, and X stays apart from x because case counts.
  const Json lines = Json::array({line("x", {1, 2}), line("x", {3, 4}), line("x_2", {5, 6}), blank, by_id});
  const auto got = apply_review_line_operations(lines, Json::array({split(2)}), Json::object());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"x", "x_split_2", "x_2", "x_2_2", "line_005", "X"}));
  EXPECT_EQ((*got)[4].at("index"), 5);
}

TEST(OperationLineIndex, FindsByWordThenById) {
  // The third line has a number as its id, so that the operation with line_id 5 shows that equal
  // numbers do not match.
  const Json lines = Json::array({line("A", {1, 2}), line("B", {3}), json(R"({"line_id": 5})")});
  struct Case {
    const char* name;
    const char* operation;
    std::optional<std::size_t> expected;
  };
  // An integer word index settles the search even when no line holds it: 9 gives nothing although
  // line A is named as well. A float such as 3.0 is passed over and the id decides. In the same
  // way, a line_id that is present but not text keeps right_line_id from being tried.
  const Case cases[] = {
      {"WordIdx", R"({"word_idx": 3})", 1},
      {"RightWordIdxWhenWordIdxAbsent", R"({"right_word_idx": 2})", 0},
      {"WordNotFoundDoesNotFallBackToId", R"({"word_idx": 9, "line_id": "A"})", std::nullopt},
      {"NonIntegerWordFallsToId", R"({"word_idx": 3.0, "line_id": "B"})", 1},
      {"LineId", R"({"line_id": "B"})", 1},
      {"RightLineId", R"({"right_line_id": "A"})", 0},
      {"IdNotTrimmed", R"({"line_id": " B"})", std::nullopt},
      {"NonTextLineIdHidesRightLineId", R"({"line_id": 5, "right_line_id": "A"})", std::nullopt},
      {"Nothing", R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_line_index(lines, json(c.operation)), c.expected) << c.name;
  EXPECT_EQ(operation_line_index(Json::array(), json(R"({"line_id": "A"})")), std::nullopt);
}

TEST(SyncReviewLineFromWords, JoinsTextsAndReadsTimesByTheRule) {
  // Mixes the time forms: a start of 1500 is read as milliseconds and gives 1.5, while an end of 3
  // stays 3.0 seconds. The last word has both text and word, and text wins.
  Json l = json(R"({"words": [
    {"idx": 12, "text": "a", "start": 1500, "end": 1.6},
    {"idx": 13, "word": "b", "start_ms": 1700, "end_ms": 2100},
    {"text": 5, "start": 2.2, "end": 2.5},
    {"idx": 14, "text": "c", "word": "d", "end": 3}
  ], "keep": true})");
  // Word 12 is replaced by "A", but the override for 13 is not text, so "b" stays. The word
  // without an idx contributes "none" and is left out of word_indices, which gives "Abnonec" from
  // four words and three indices.
  const Json overrides = json(R"({"12": "A", "": "none", "13": 7})");
  ASSERT_TRUE(sync_review_line_from_words(l, overrides).has_value());
  EXPECT_EQ(l.at("text"), "Abnonec");
  EXPECT_EQ(l.at("start"), 1.5);
  EXPECT_EQ(l.at("end"), 3.0);
  EXPECT_EQ(l.at("word_indices"), json("[12, 13, 14]"));
  // The sync writes into the line in place and leaves fields it does not derive as they were.
  EXPECT_EQ(l.at("keep"), true);
}

}  // namespace
}  // namespace kanvo::workbench_edit
