// Slots and tracks built directly in test tables.
#pragma once

#include <cstdint>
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
