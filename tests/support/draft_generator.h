// Synthetic JianyingPro drafts of any size for benchmarks and load tests: tracks, segments,
// materials per bucket, nested compound drafts and, optionally, resource files on disk that
// the materials name by path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "base/json.h"

namespace kanvo::testing {

struct DraftShape {
  std::size_t tracks = 10;
  std::size_t segments_per_track = 100;
  // Materials in each of texts, text_templates, videos, images, audios, stickers, effects,
  // transitions, material_animations and canvases. Segments cycle through them.
  std::size_t materials_per_bucket = 100;
  // Compound clips in the root's `drafts` bucket; each is a draft of `nested_shape` scaled by
  // `nested_scale` and itself nested `nesting_depth - 1` levels deeper.
  std::size_t nested_drafts = 0;
  std::size_t nesting_depth = 1;
  double nested_scale = 0.1;
  // When set, `resource_files` files of `resource_bytes` bytes each are written into this
  // folder and the video, image and audio materials name them by absolute path.
  std::optional<std::filesystem::path> resource_dir;
  std::size_t resource_files = 0;
  std::size_t resource_bytes = 1024;
  // As editors save a compound project: the root is a thin wrapper (one material per bucket,
  // one track with one segment) whose only nested draft is the full draft described above, so
  // that main-draft selection picks that one.
  bool thin_root = false;
  // When above 0, the words of each text are about this many characters long, as the cues of
  // a long spoken subtitle track are.
  std::size_t text_chars = 0;
  // Members as the editor writes them: segments with their whole clip, flags, layout and
  // keyframe members, each naming extra materials of its own (speed, canvas, sound channel
  // mapping, vocal separation, placeholder info, animation) held in their buckets; videos,
  // audios and texts with their usual member sets (crop, matting, stabilisation; styled
  // content with word timings, font and shadow fields). Without it a draft carries only the
  // members the analyses read.
  bool full_members = false;
};

Json generate_draft(const DraftShape& shape);

// Drafts shaped against the analyses' title steps, which must take time in proportion to
// their size.
// `count` text segments over `tracks` text tracks, all starting at 0 and each ending 200 ms
// after the one before, so that no two end together.
Json opening_texts_draft(std::size_t count, std::size_t tracks);
// `nested` compound drafts of one opening text each, and a root with one later text and
// `segments` video segments at 0 that each name `refs_per_segment` of the compound drafts.
Json nested_titles_draft(std::size_t nested, std::size_t segments, std::size_t refs_per_segment);

}  // namespace kanvo::testing
