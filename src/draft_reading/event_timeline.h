// The event timeline: where on the main draft's timeline each title, emphasis text, text
// template, audio, effect, sticker and attached material (mask, transition, fade, ...) is
// placed, each event naming its catalog asset by `asset_ref`.
#pragma once

#include <string>
#include <string_view>

#include "draft_reading/material_index.h"
#include "base/json.h"

namespace kanvo::draft_reading {

// The events in track order, then segment order; within a segment the main material's event
// first, then the attached materials' in the order of `extra_material_refs`. A `texts`
// material gives an event only where the asset catalog makes it a text element (a "text"
// track that is not a standard subtitle track), and an event already given for the segment
// (an attached material listed twice) is not repeated, so every `event_ref` is unique and
// names an existing asset. Never fails. The compact text of the list (as to_compact writes
// it): a large draft's events are several times larger as a tree, and are only written.
std::string build_events_text(const Json& root, const MaterialIndex& index, std::string_view slug);

}  // namespace kanvo::draft_reading
