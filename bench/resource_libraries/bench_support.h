// Timing pieces the resource-library benchmarks share: one timed run, the median of several,
// and the baseline of reading and writing an index file with the JSON module alone.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/posix_io.h"

namespace kanvo::bench {

// Milliseconds of one run of `work(fixture)`, or -1 when it reports failure.
template <class Fixture, class Work>
double timed_ms(const Fixture& f, Work work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work(f)) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Reads, parses, prints and writes the index file with the JSON module and its atomic writer
// (beside it, as "<name>.copy").
inline bool json_round_trip(const std::filesystem::path& index) {
  std::string text;
  if (posix_io::read_file(index, text) != 0) return false;
  auto parsed = parse_json(text, JsonDuplicates::Refuse);
  if (!parsed) return false;
  PrettyJsonOptions options;
  options.create_folders = false;
  return atomic_write_pretty_json(std::filesystem::path(index.string() + ".copy"), *parsed, options).has_value();
}

}  // namespace kanvo::bench
