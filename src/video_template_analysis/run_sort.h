// Sorting of lists that mostly come in a few ascending runs already.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kanvo::video_template_analysis {

// Sorts by merging the ascending runs the list already holds, when there are few (slots come
// track by track, and a track's slots mostly end in order); else as std::sort. With `less` a
// strict total order the result is the one std::sort gives.
template <class T, class Less>
void sort_by_runs(std::vector<T>& list, const Less& less) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (less(list[i], list[i - 1])) bounds.push_back(i);
  }
  bounds.push_back(list.size());
  if (bounds.size() - 1 > list.size() / 8 + 1) {
    std::sort(list.begin(), list.end(), less);
    return;
  }
  const auto at = [&](std::size_t position) { return list.begin() + static_cast<std::ptrdiff_t>(position); };
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < bounds.size(); r += 2) {
      std::inplace_merge(at(bounds[r]), at(bounds[r + 1]), at(bounds[r + 2]), less);
      merged.push_back(bounds[r + 2]);
    }
    if (merged.back() != bounds.back()) merged.push_back(bounds.back());
    bounds = std::move(merged);
  }
}

}  // namespace kanvo::video_template_analysis
