// Ordinary subtitle presets: bilingual pairs of looks shown at exactly the same time, and a
// single-language preset for the lines of each primary look that no pair accounts for.
#pragma once

#include "base/json.h"

namespace kanvo::draft_semantics {

struct NormalSubtitlePresets {
  Json presets;  // array, bilingual records first, each kind in order of `preset_ref`
  Json policy;   // the subtitle policy object
};

// From the slots object and the subtitle style groups of `build_slots`; never fails.
NormalSubtitlePresets build_normal_subtitle_presets(const Json& slots,
                                                    const Json& subtitle_style_groups);

}  // namespace kanvo::draft_semantics
