/*
 * Checks how text tracks are sorted into one main subtitle track, secondary tracks that pair with
 * it, extra tracks, and a leading title cut off the main track. A table of small cases covers the
 * ranking rules and both sides of each time limit. A randomized test then compares the pairing
 * with a plain scan over pairs of cues, and a large input with identical start times exercises the
 * same path at scale. The pairing tolerance, which the scan relies on, is checked separately.
 */
#include "video_template_analysis/subtitle_tracks.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_template_analysis/text_fixtures.h"

namespace kanvo::video_template_analysis {
namespace {

using test::cue_track;
using test::make_track;
using test::SlotSpec;

// Reduces owned tracks to their indexes in list order, so a comparison covers both membership and
// order.
std::vector<std::size_t> indexes(const std::vector<VideoTemplateTextTrack>& tracks) {
  std::vector<std::size_t> out;
  for (const auto& t : tracks) out.push_back(t.track_index);
  return out;
}

// The candidates are held as pointers, which needs this second overload.
std::vector<std::size_t> indexes(const std::vector<const VideoTemplateTextTrack*>& tracks) {
  std::vector<std::size_t> out;
  for (const auto* t : tracks) out.push_back(t->track_index);
  return out;
}

// The table fills this by position: {1, 3, {}, {}, {0}, {0, 1}} means main track 1 with 3 slots,
// no title, no secondary track, track 0 extra, and tracks 0 and 1 as candidates.
struct Expect {
  std::optional<std::size_t> main;
  // Counted after a leading title has been taken out, so a four-cue track that loses its title has
  // 3 here.
  std::size_t main_slots = 0;
  std::optional<std::uint64_t> leading_title_start;
  std::vector<std::size_t> secondary;
  std::vector<std::size_t> extra;
  // In input order, not by rank: tracks passed as 4, 2 are expected as {4, 2} even though track 2
  // wins.
  std::vector<std::size_t> candidates;
};

struct Case {
  const char* name;
  std::vector<VideoTemplateTextTrack> tracks;
  Expect expect;
};

// A main cue at 0 ms lasting `main_ms` and one English cue at `start_ms` lasting `duration_ms`.
std::vector<VideoTemplateTextTrack> pairing(std::uint64_t main_ms, std::uint64_t start_ms,
                                            std::uint64_t duration_ms,
                                            std::string path = "root") {
  // The second main cue at 100000 ms lets a case test the start window away from zero, and the
  // distance between the two keeps the English cue near one of them at most.
  return {make_track(0, {{.segment_index = 0, .start_ms = 0, .duration_ms = main_ms},
                         {.segment_index = 1, .start_ms = 100000, .duration_ms = main_ms}}),
          make_track(1, {{.segment_index = 0, .start_ms = start_ms, .duration_ms = duration_ms,
                          .text = "hello", .draft_path = path}})};
}

// A track needs at least one subtitle slot to be a candidate; without one it is not even listed as
// extra. Among candidates the primary script beats a larger track in the other script, then more
// slots win, then the earlier first slot, then the lower track index.
TEST(SubtitleTrackSelectionTest, ClassifiesTheTextTracks) {
  // A title is taken if it starts by 200 ms, lasts at least 2500 ms, leaves 800 ms before the next
  // cue, and the track has four slots: 200 + 2500 = 2700, and 3500 - 2700 = 800. Each "stays" or
  // "keep" case misses one limit by itself. The pairing cases sit on either side of the tolerance,
  // so a 1450 ms cue accepts 943 (507 apart) and refuses 942.
  std::vector<Case> cases = {
      {"more slots win", {cue_track(0, 2, "字幕"), cue_track(1, 3, "字幕")}, {1, 3, {}, {}, {0}, {0, 1}}},
      {"equal counts: earlier first slot",
       {cue_track(0, 2, "字幕", 500), cue_track(1, 2, "字幕", 100)}, {1, 2, {}, {}, {0}, {0, 1}}},
      {"equal starts: lower track index", {cue_track(4, 2, "字幕"), cue_track(2, 2, "字幕")},
       {2, 2, {}, {}, {4}, {4, 2}}},
      {"primary script over a larger secondary script track",
       {cue_track(0, 20, "hello"), cue_track(1, 2, "字幕")}, {1, 2, {}, {0}, {}, {0, 1}}},
      {"a lone secondary script track is the main track", {cue_track(0, 3, "hello")}, {0, 3, {}, {}, {}, {0}}},
      {"a mostly text track with one subtitle slot is taken whole",
       {make_track(0, {{.segment_index = 0, .material_type = "text"},
                       {.segment_index = 1, .start_ms = 2000, .material_type = "text"},
                       {.segment_index = 2, .start_ms = 4000}}),
        make_track(1, {{.segment_index = 0, .material_type = "text"}})},
       {0, 3, {}, {}, {}, {0}}},
      {"no subtitle slot anywhere",
       {make_track(0, {{.material_type = "text"}}), make_track(1, {})}, {std::nullopt, 0, {}, {}, {}, {}}},
      {"no tracks", {}, {std::nullopt, 0, {}, {}, {}, {}}},
      {"leading title taken at its limits",
       {make_track(0, {{.segment_index = 0, .start_ms = 200, .duration_ms = 2500},
                       {.segment_index = 1, .start_ms = 3500},
                       {.segment_index = 2, .start_ms = 5000},
                       {.segment_index = 3, .start_ms = 6000}})},
       {0, 3, 200, {}, {}, {0}}},
      {"title starting at 201 ms stays",
       {make_track(0, {{.segment_index = 0, .start_ms = 201, .duration_ms = 2500},
                       {.segment_index = 1, .start_ms = 3501},
                       {.segment_index = 2, .start_ms = 5000},
                       {.segment_index = 3, .start_ms = 6000}})},
       {0, 4, {}, {}, {}, {0}}},
      {"title lasting 2499 ms stays",
       {make_track(0, {{.segment_index = 0, .start_ms = 0, .duration_ms = 2499},
                       {.segment_index = 1, .start_ms = 3500},
                       {.segment_index = 2, .start_ms = 5000},
                       {.segment_index = 3, .start_ms = 6000}})},
       {0, 4, {}, {}, {}, {0}}},
      {"a gap of 799 ms keeps the title",
       {make_track(0, {{.segment_index = 0, .start_ms = 0, .duration_ms = 2500},
                       {.segment_index = 1, .start_ms = 3299},
                       {.segment_index = 2, .start_ms = 5000},
                       {.segment_index = 3, .start_ms = 6000}})},
       {0, 4, {}, {}, {}, {0}}},
      {"three slots keep the title",
       {make_track(0, {{.segment_index = 0, .start_ms = 0, .duration_ms = 2500},
                       {.segment_index = 1, .start_ms = 5000},
                       {.segment_index = 2, .start_ms = 6000}})},
       {0, 3, {}, {}, {}, {0}}},
      {"the taken title no longer pairs",
       {make_track(0, {{.segment_index = 0, .start_ms = 0, .duration_ms = 3000},
                       {.segment_index = 1, .start_ms = 5000},
                       {.segment_index = 2, .start_ms = 7000},
                       {.segment_index = 3, .start_ms = 9000}}),
        make_track(1, {{.segment_index = 0, .start_ms = 0, .duration_ms = 3000, .text = "title"}})},
       {0, 3, 0, {}, {1}, {0, 1}}},
      {"a translated track pairs", {cue_track(0, 6, "字幕"), cue_track(1, 6, "hello", 100)},
       {0, 6, {}, {1}, {}, {0, 1}}},
      {"shifted out of every window it is an extra track",
       {cue_track(0, 6, "字幕"), cue_track(1, 6, "hello", 151), cue_track(2, 2, "字幕")},
       {0, 6, {}, {}, {1, 2}, {0, 1, 2}}},
      {"1000 ms accepts 500", pairing(1000, 0, 500), {0, 2, {}, {1}, {}, {0, 1}}},
      {"1000 ms accepts 1500", pairing(1000, 0, 1500), {0, 2, {}, {1}, {}, {0, 1}}},
      {"1000 ms refuses 499", pairing(1000, 0, 499), {0, 2, {}, {}, {1}, {0, 1}}},
      {"1000 ms refuses 1501", pairing(1000, 0, 1501), {0, 2, {}, {}, {1}, {0, 1}}},
      {"2000 ms accepts 1300", pairing(2000, 0, 1300), {0, 2, {}, {1}, {}, {0, 1}}},
      {"2000 ms accepts 2700", pairing(2000, 0, 2700), {0, 2, {}, {1}, {}, {0, 1}}},
      {"2000 ms refuses 1299", pairing(2000, 0, 1299), {0, 2, {}, {}, {1}, {0, 1}}},
      {"2000 ms refuses 2701", pairing(2000, 0, 2701), {0, 2, {}, {}, {1}, {0, 1}}},
      {"1450 ms accepts 943", pairing(1450, 0, 943), {0, 2, {}, {1}, {}, {0, 1}}},
      {"1450 ms refuses 942", pairing(1450, 0, 942), {0, 2, {}, {}, {1}, {0, 1}}},
      {"a start 150 ms off pairs", pairing(1000, 100150, 1000), {0, 2, {}, {1}, {}, {0, 1}}},
      {"a start 151 ms off does not", pairing(1000, 100151, 1000), {0, 2, {}, {}, {1}, {0, 1}}},
      {"another draft never pairs", pairing(1000, 0, 1000, "root.drafts[0]"), {0, 2, {}, {}, {1}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept to show below that classifying does not shorten the caller's tracks.
    const auto before = c.tracks;
    const SubtitleTrackSelection s = classify_video_template_subtitle_tracks(c.tracks);
    // Fatal on mismatch, because the block below reads the expected value whenever the actual one
    // is set.
    ASSERT_EQ(s.main_track.has_value(), c.expect.main.has_value());
    if (s.main_track) {
      EXPECT_EQ(s.main_track->track_index, *c.expect.main);
      EXPECT_EQ(s.main_track->slots.size(), c.expect.main_slots);
    }
    ASSERT_EQ(s.leading_title_candidate.has_value(), c.expect.leading_title_start.has_value());
    if (s.leading_title_candidate) {
      EXPECT_EQ(s.leading_title_candidate->start_ms, *c.expect.leading_title_start);
      EXPECT_EQ(s.leading_title_candidate->segment_index, 0u);
    }
    EXPECT_EQ(indexes(s.secondary_tracks), c.expect.secondary);
    EXPECT_EQ(indexes(s.extra_tracks), c.expect.extra);
    EXPECT_EQ(indexes(s.candidates), c.expect.candidates);
    // The index collection is expected in ascending order while candidates keep input order, so
    // {4, 2} is compared as 2, 4.
    std::vector<std::size_t> sorted_candidates = c.expect.candidates;
    std::sort(sorted_candidates.begin(), sorted_candidates.end());
    EXPECT_EQ(std::vector<std::size_t>(s.subtitle_track_indexes.begin(), s.subtitle_track_indexes.end()),
              sorted_candidates);
    // The caller's tracks stay whole; the candidates keep the title cue.
    ASSERT_EQ(c.tracks.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(c.tracks[i].slots.size(), before[i].slots.size());
    if (s.leading_title_candidate) {
      // The title cases put the main track first in the input, so the front candidate is that
      // track before the cut: 3 remaining slots plus the title make 4.
      EXPECT_EQ(s.candidates.front()->slots.size(), c.expect.main_slots + 1);
    }
  }
}

TEST(SubtitleTrackSelectionTest, SelectReturnsOnlyTheBestCandidate) {
  EXPECT_TRUE(select_video_template_subtitle_tracks({}).empty());
  // Track 0 has the most slots but none of the subtitle type, so it does not compete; track 1 then
  // beats track 2 by script, both having one cue.
  const auto selected = select_video_template_subtitle_tracks(
      {make_track(0, {{.material_type = "text"}, {.segment_index = 1, .material_type = "text"}}),
       cue_track(1, 1, "字幕"), cue_track(2, 1, "hello")});
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].track_index, 1u);
}

// Which English tracks pair with the main track, against a scan of every pair of cues, on
// crowded random cues with huge durations among them.
TEST(SubtitleTrackSelectionTest, PairsWhatAScanOfEveryPairPairs) {
  // A fixed seed gives the engine the same sequence in each run, so a failing round can be
  // repeated.
  std::mt19937_64 random(94);
  for (int round = 0; round < 300; ++round) {
    // An English track is never the main one.
    std::vector<VideoTemplateTextTrack> tracks = test::random_cue_tracks(random, 0, 1, 1 + round % 6, "字幕");
    for (VideoTemplateTextTrack& track : test::random_cue_tracks(random, 1, 4, 1 + round % 12, "hello")) {
      tracks.push_back(std::move(track));
    }
    // The scan below reads the main track from this result rather than from tracks[0], since a
    // leading title may have been removed and must not pair.
    const SubtitleTrackSelection selection = classify_video_template_subtitle_tracks(tracks);
    ASSERT_TRUE(selection.main_track.has_value());
    ASSERT_EQ(selection.main_track->track_index, 0u);
    std::vector<std::size_t> expected;
    // Position and track index coincide here, so t can be compared with the reported indexes
    // directly.
    for (std::size_t t = 1; t < tracks.size(); ++t) {
      const bool pairs = std::ranges::any_of(tracks[t].slots, [&](const VideoTemplateTextSlot& c) {
        return std::ranges::any_of(selection.main_track->slots, [&](const VideoTemplateTextSlot& m) {
          // The times are unsigned, so the smaller is subtracted from the larger; 3 - 5 would wrap
          // to a huge value.
          const std::uint64_t gap = c.start_ms > m.start_ms ? c.start_ms - m.start_ms : m.start_ms - c.start_ms;
          const std::uint64_t apart =
              c.duration_ms > m.duration_ms ? c.duration_ms - m.duration_ms : m.duration_ms - c.duration_ms;
          // Both limits are inclusive, and the tolerance comes from the main cue's duration, not
          // the English one's. One matching pair of cues is enough for the whole track.
          return c.draft_path == m.draft_path && gap <= 150 && apart <= secondary_pairing_tolerance_ms(m.duration_ms);
        });
      });
      if (pairs) expected.push_back(t);
    }
    EXPECT_EQ(indexes(selection.secondary_tracks), expected) << "round " << round;
  }
}

// An English track of 40,000 cues against a main track of 40,000, all starting at 0 and none
// pairing: checked without comparing every pair (the time is the benchmark's).
TEST(SubtitleTrackSelectionTest, CuesStartingTogetherStayCheap) {
  // The starts are all equal, so the 150 ms window rules nothing out and about 1.6 billion pairs
  // remain. The durations differ by 4000 ms against a tolerance of 500, so no early match ends the
  // search.
  std::vector<VideoTemplateTextTrack> tracks{test::cue_track(0, 40001, "字幕", 0, 0, 1000),
                                             test::cue_track(1, 40000, "hello", 0, 0, 5000)};
  const SubtitleTrackSelection selection = classify_video_template_subtitle_tracks(tracks);
  ASSERT_TRUE(selection.main_track.has_value());
  EXPECT_EQ(selection.main_track->track_index, 0u);
  EXPECT_TRUE(selection.secondary_tracks.empty());
  EXPECT_EQ(indexes(selection.extra_tracks), std::vector<std::size_t>{1});
}

// The tolerance is 35% of the duration, cut to a whole number and raised to at least 500: 1000
// gives 350 and becomes 500, 1450 gives 507.5 and becomes 507.
TEST(SubtitleTrackSelectionTest, ToleranceIsComputedInFloatsAndRaisedTo500) {
  EXPECT_EQ(secondary_pairing_tolerance_ms(0), 500u);
  EXPECT_EQ(secondary_pairing_tolerance_ms(1000), 500u);
  EXPECT_EQ(secondary_pairing_tolerance_ms(1450), 507u);
  EXPECT_EQ(secondary_pairing_tolerance_ms(2000), 700u);
  // The largest duration becomes 2^64 as a double, and the product is rounded to a multiple of
  // 1024, which explains the odd last digits.
  EXPECT_EQ(secondary_pairing_tolerance_ms(UINT64_MAX), 6456360425798342656u);
}

}  // namespace
}  // namespace kanvo::video_template_analysis
