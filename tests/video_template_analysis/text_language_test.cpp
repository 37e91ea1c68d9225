/*
 * Checks two steps of finding translated captions: judging the language of a text or a track from
 * its characters, then pairing a main cue with its closest secondary cue. Most expectations sit in
 * tables whose rows mark both sides of a limit or isolate one tie-break. Pairing is exercised
 * through video_template_find_secondary_slot, which takes tracks directly, and through
 * find_secondary_slot over a prebuilt SlotTimeIndex. The indexed form is compared with a plain
 * scan on random cues, then run on a large set of identical timings.
 */
#include "video_template_analysis/text_language.h"

#include <random>
#include <span>
#include <tuple>

#include <gtest/gtest.h>

#include "video_template_analysis/text_fixtures.h"

namespace kanvo::video_template_analysis {
namespace {

using test::make_slot;
using test::make_track;
using test::SlotSpec;

TEST(TextLanguageTest, JudgesATextByItsScripts) {
  struct Case {
    const char* text;
    const char* language;  // nullptr for none
  };
  // The rows pin thresholds. Three Latin letters are enough and two are not, and Latin must be at
  // least double the Han count: 4 against 2 gives en, 5 against 3 gives none. Kana or Hangul must
  // outnumber Han, so 2 against 2 gives none. Accented letters do not count as Latin, and the two
  // characters above U+FFFF do not count as Han, or 3 against 2 would fail.
  const Case cases[] = {
      {"abcde中文", "en"},
      {"abcde中文字", nullptr},
      {"ab", nullptr},
      {"ab 12 !!", nullptr},
      {"abc", "en"},
      {"あい中", "ja"},
      {"カタカナ", "ja"},
      {"あい中文", nullptr},
      {"あい中文abcd", "en"},
      {"あ한국中", "ko"},
      {"한국", "ko"},
      {"한국中文", nullptr},
      {"\u3400\u4dbf\u9fffabcdef", "en"},
      {"éèàüöß", nullptr},
      {"abc\U00020000\U00020001", "en"},
      {"abc中中", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto language = video_template_text_language(c.text);
    if (c.language == nullptr) {
      EXPECT_FALSE(language.has_value()) << c.text;
    } else {
      // An empty result shows up as a mismatch with "none" instead of being dereferenced.
      EXPECT_EQ(language.value_or("none"), c.language) << c.text;
    }
  }
}

TEST(TextLanguageTest, ATrackIsSecondaryWhenHalfItsSlotsAreForeign) {
  const auto texts_track = [](std::vector<std::string> texts) {
    std::vector<SlotSpec> specs;
    for (std::size_t i = 0; i < texts.size(); ++i) specs.push_back({.segment_index = i, .text = texts[i]});
    return make_track(0, specs);
  };
  // Exactly half is enough: 2 foreign slots of 4 pass, while 1 of 3 in the next row does not. The
  // empty track needs its own row because zero of zero would also satisfy "at least half".
  EXPECT_TRUE(video_template_track_is_secondary(texts_track({"hello", "world", "中文", "字幕"})));
  EXPECT_FALSE(video_template_track_is_secondary(texts_track({"hello", "中文", "字幕"})));
  EXPECT_TRUE(video_template_track_is_secondary(texts_track({"hello"})));
  EXPECT_FALSE(video_template_track_is_secondary(texts_track({"中文"})));
  EXPECT_FALSE(video_template_track_is_secondary(texts_track({})));
}

TEST(TextLanguageTest, ATrackSpeaksItsMostVotedLanguage) {
  const auto hint = [](std::vector<std::string> texts) {
    std::vector<SlotSpec> specs;
    for (const auto& t : texts) specs.push_back({.text = t});
    const auto found = video_template_track_language_hint(make_track(0, specs));
    return found ? std::string(found->code) + "/" + std::string(found->name) : std::string("none");
  };
  // A 2 to 2 tie goes to Korean over English, and the next row gives Japanese the same preference
  // at 1 to 1. English wins only with more votes, as in the third row, where the Chinese text
  // casts none.
  EXPECT_EQ(hint({"hello", "world", "한국", "한국어"}), "ko/韩语");
  EXPECT_EQ(hint({"hello", "カタカナ"}), "ja/日语");
  EXPECT_EQ(hint({"hello", "world", "カタカナ", "中文"}), "en/英语");
  EXPECT_EQ(hint({"中文", "12"}), "none");
  EXPECT_EQ(hint({}), "none");
}

TEST(SecondarySlotTest, PairsTheClosestCueOfTheSameDraft) {
  const VideoTemplateTextSlot main = make_slot(0, {.segment_index = 0, .start_ms = 1000, .duration_ms = 1000});
  struct Case {
    const char* name;
    std::vector<VideoTemplateTextTrack> tracks;
    const char* expected;  // material id, or nullptr
  };
  // Rows after the window and draft checks tie on every earlier criterion, so only the named one
  // decides. For closer duration, starts 1100 and 900 are both 100 ms from 1000, and durations 500
  // and 1100 differ from 1000 by 500 and 100, so m2_1 wins.
  const std::vector<Case> cases = {
      {"150 ms late pairs", {make_track(2, {{.segment_index = 0, .start_ms = 1150}})}, "m2_0"},
      {"150 ms early pairs", {make_track(2, {{.segment_index = 0, .start_ms = 850}})}, "m2_0"},
      {"151 ms does not", {make_track(2, {{.segment_index = 0, .start_ms = 1151}, {.segment_index = 1, .start_ms = 849}})},
       nullptr},
      {"another draft never",
       {make_track(2, {{.segment_index = 0, .start_ms = 1000, .draft_path = "root.drafts[0]"}})}, nullptr},
      {"closer start first",
       {make_track(2, {{.segment_index = 0, .start_ms = 1100, .duration_ms = 1000},
                       {.segment_index = 1, .start_ms = 1050, .duration_ms = 10}})},
       "m2_1"},
      {"equal start difference: closer duration",
       {make_track(2, {{.segment_index = 0, .start_ms = 1100, .duration_ms = 500},
                       {.segment_index = 1, .start_ms = 900, .duration_ms = 1100}})},
       "m2_1"},
      {"then the lower track index",
       {make_track(3, {{.segment_index = 0, .start_ms = 900}}), make_track(2, {{.segment_index = 5, .start_ms = 1100}})},
       "m2_5"},
      {"then the lower segment index",
       {make_track(2, {{.segment_index = 7, .start_ms = 900}, {.segment_index = 6, .start_ms = 1100}})}, "m2_6"},
      {"then the first in list order",
       {make_track(2, {{.segment_index = 4, .start_ms = 1100, .text = "first"}}),
        make_track(2, {{.segment_index = 4, .start_ms = 900, .text = "second"}})},
       "m2_4"},
      {"no tracks", {}, nullptr},
  };
  for (const Case& c : cases) {
    const auto found = video_template_find_secondary_slot(main, c.tracks);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      // ASSERT leaves the test on failure, so the dereference below never sees an empty result.
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(found->material_id, c.expected) << c.name;
    }
  }
  // Both candidates in the list-order row have the id m2_4, so the table alone cannot tell them
  // apart; their texts can. The index 8 must follow that row if rows are added or moved before it.
  const auto first = video_template_find_secondary_slot(main, cases[8].tracks);
  EXPECT_EQ(first->text, "first");
}

// The indexed search against a scan of every slot, on crowded random cues.
TEST(SecondarySlotTest, FindsWhatAScanOfEverySlotFinds) {
  // One engine feeds all rounds, so a failing round can be reproduced only by replaying the rounds
  // before it.
  std::mt19937_64 random(94);
  for (int round = 0; round < 200; ++round) {
    const std::vector<VideoTemplateTextTrack> tracks = test::random_cue_tracks(random, 1, 3, 1 + round % 40, "hi");
    const SlotTimeIndex index(tracks);
    for (const VideoTemplateTextTrack& mains : test::random_cue_tracks(random, 0, 1, 20, "字幕")) {
      for (const VideoTemplateTextSlot& main : mains.slots) {
        const VideoTemplateTextSlot* expected = nullptr;
        std::tuple<std::uint64_t, std::uint64_t, std::size_t, std::size_t, std::size_t> best{};
        std::size_t order = 0;
        for (const VideoTemplateTextTrack& track : tracks) {
          for (const VideoTemplateTextSlot& c : track.slots) {
            // The position comes last in the key. Random segment indexes repeat within a track,
            // and this keeps full ties resolved to the earliest slot.
            const std::size_t position = order++;
            if (c.draft_path != main.draft_path) continue;
            // Times are unsigned, so the smaller is subtracted from the larger; 900 - 1100 would
            // wrap to a huge gap.
            const std::uint64_t gap = c.start_ms > main.start_ms ? c.start_ms - main.start_ms : main.start_ms - c.start_ms;
            if (gap > kSecondaryStartWindowMs) continue;
            const std::uint64_t apart =
                c.duration_ms > main.duration_ms ? c.duration_ms - main.duration_ms : main.duration_ms - c.duration_ms;
            const auto key = std::tuple(gap, apart, c.track_index, c.segment_index, position);
            if (expected == nullptr || key < best) {
              expected = &c;
              best = key;
            }
          }
        }
        // Compares addresses, not contents, so the index must return pointers into tracks itself.
        EXPECT_EQ(find_secondary_slot(main, index), expected) << "round " << round;
      }
    }
  }
}

// 20,000 main cues and 20,000 translations all starting together: found without comparing
// every pair (what is checked is the outcome; the time is the benchmark's).
TEST(SecondarySlotTest, CuesStartingTogetherStayCheap) {
  // A step of 0 puts every cue at 0 ms with equal durations, so only the segment index separates
  // candidates and each main cue must get segment 0.
  const VideoTemplateTextTrack secondary = test::cue_track(1, 20000, "hello", 0, 0, 1000);
  const SlotTimeIndex index(std::span(&secondary, 1));
  const VideoTemplateTextTrack mains = test::cue_track(0, 20000, "字幕", 0, 0, 1000);
  std::size_t found = 0;
  for (const VideoTemplateTextSlot& main : mains.slots) {
    const VideoTemplateTextSlot* secondary_slot = find_secondary_slot(main, index);
    if (secondary_slot != nullptr && secondary_slot->segment_index == 0) ++found;
  }
  EXPECT_EQ(found, 20000u);
}

}  // namespace
}  // namespace kanvo::video_template_analysis
