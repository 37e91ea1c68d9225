// The event timeline: where on the main draft's timeline each title, emphasis text, text
// template, audio, effect, sticker and attached material (mask, transition, fade, ...) is
// placed, each event naming its catalog asset by `asset_ref`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "draft_reading/material_index.h"
#include "base/json.h"
#include "base/text_list.h"
#include "base/lean_json.h"

namespace kanvo::draft_reading {

// The references a manifest check reads of each event, in event order: `event_ref` (else
// `event_id`) and `asset_ref`, each as its text, empty where it is absent or not a string. All
// in one buffer: a large draft has hundreds of thousands of events.
class EventRefs {
 public:
  void reserve(std::size_t events, std::size_t bytes) { refs_.reserve(2 * events, bytes); }
  void add(std::string_view event_ref, std::string_view asset_ref) {
    refs_.add(event_ref);
    refs_.add(asset_ref);
  }
  std::size_t size() const { return refs_.size() / 2; }
  std::string_view event_ref(std::size_t i) const { return refs_[2 * i]; }
  std::string_view asset_ref(std::size_t i) const { return refs_[2 * i + 1]; }
  bool operator==(const EventRefs&) const = default;

 private:
  TextList refs_;  // event_ref and asset_ref of each event in turn
};

// The references of a list of events read as a tree (elements that are no objects have
// none); nothing for a value that is no array.
EventRefs read_event_refs(const Json& events);

// The events' compact text and the references written into it, collected while writing so
// that the text need never be read back.
struct EventsText {
  std::string text;
  EventRefs refs;
};

// The events in track order, then segment order; within a segment the main material's event
// first, then the attached materials' in the order of `extra_material_refs`. A `texts`
// material gives an event only where the asset catalog makes it a text element (a "text"
// track that is not a standard subtitle track), and an event already given for the segment
// (an attached material listed twice) is not repeated, so every `event_ref` is unique and
// names an existing asset. Never fails. The compact text of the list (as to_compact writes
// it): a large draft's events are several times larger as a tree, and are only written. Reads
// the draft as either kind of parsed value (Json or LeanValue).
template <class J>
EventsText build_events(const J& root, const BasicMaterialIndex<J>& index, std::string_view slug);

}  // namespace kanvo::draft_reading
