// Slots and tracks built directly in test tables.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "video_template_analysis/text_slots.h"

namespace kanvo::video_template_analysis::test {

struct SlotSpec {
  std::size_t segment_index = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 1000;
  std::string text = "字幕";
  std::string material_type = "subtitle";
  std::string draft_path = "root";
};

inline VideoTemplateTextSlot make_slot(std::size_t track_index, const SlotSpec& spec) {
  VideoTemplateTextSlot slot;
  slot.material_id = "m" + std::to_string(track_index) + "_" + std::to_string(spec.segment_index);
  slot.track_index = track_index;
  slot.segment_index = spec.segment_index;
  slot.draft_path = spec.draft_path;
  slot.start_ms = spec.start_ms;
  slot.duration_ms = spec.duration_ms;
  slot.material_type = spec.material_type;
  slot.text = spec.text;
  return slot;
}

inline VideoTemplateTextTrack make_track(std::size_t track_index, const std::vector<SlotSpec>& specs) {
  VideoTemplateTextTrack track;
  track.track_index = track_index;
  for (const SlotSpec& spec : specs) track.slots.push_back(make_slot(track_index, spec));
  return track;
}

// `count` cues of `text`, one every `step_ms` from `first_ms`, each lasting `duration_ms`.
inline VideoTemplateTextTrack cue_track(std::size_t track_index, std::size_t count, std::string text,
                                        std::uint64_t first_ms = 0, std::uint64_t step_ms = 2000,
                                        std::uint64_t duration_ms = 1000) {
  std::vector<SlotSpec> specs;
  for (std::size_t i = 0; i < count; ++i) {
    specs.push_back({.segment_index = i, .start_ms = first_ms + i * step_ms, .duration_ms = duration_ms, .text = text});
  }
  return make_track(track_index, specs);
}

// Slots of random starts and durations, for checking the indexed pairing against a plain scan:
// starts crowd a few hundred ms so that many share a start and a window, durations crowd a
// few values so that many tie, and some durations are huge, where the tolerance rounds.
inline std::vector<VideoTemplateTextTrack> random_cue_tracks(std::mt19937_64& random, std::size_t first_track,
                                                             std::size_t tracks, std::size_t slots,
                                                             const std::string& text) {
  std::vector<VideoTemplateTextTrack> out;
  for (std::size_t t = 0; t < tracks; ++t) {
    std::vector<SlotSpec> specs;
    for (std::size_t i = 0; i < slots; ++i) {
      std::uint64_t duration = random() % 4 == 0 ? random() % 5 * 250 : random() % 4000;
      if (random() % 16 == 0) duration = (std::uint64_t{1} << (40 + random() % 24)) + random() % 4096;
      specs.push_back({.segment_index = random() % 8,
                       .start_ms = random() % 600,
                       .duration_ms = duration,
                       .text = text,
                       .draft_path = random() % 8 == 0 ? "root.drafts[0]" : "root"});
    }
    out.push_back(make_track(first_track + t, specs));
  }
  return out;
}

// A chain of nested drafts `depth` levels below the root with one text at the innermost
// level, as JSON text.
inline std::string nested_text_chain(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"materials":{"drafts":[{"draft":)";
  text += R"({"materials":{"texts":[{"id":"deep","content":"Deep"}]},)"
          R"("tracks":[{"type":"text","segments":[{"material_id":"deep"}]}]})";
  for (std::size_t i = 0; i < depth; ++i) text += "}]}}";
  return text;
}

}  // namespace kanvo::video_template_analysis::test
