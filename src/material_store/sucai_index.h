// Indexing a folder whose media are already sorted into category folders: every image and
// every video measured with ffprobe goes into material-cache.json inside the folder itself.
// The material database is not touched.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::material_store {

// {scan: {cache_path, inserted_or_changed, ok, root_path, skipped_invalid, total}}.
Result<Json> index_sucai_classified_directory(std::string_view root_path);

// Seconds from ffprobe's JSON: the first stream's duration text, else the format's (a stream
// text that does not read as a number does not fall back); 0 without one. Rounded to the
// millisecond, halves away from zero; nothing when not finite.
std::optional<double> sucai_probe_duration(const Json& probe);

}  // namespace kanvo::material_store
