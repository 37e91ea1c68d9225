/*
 * Scores one query against many stored vectors, eight at a time, by walking interleaved blocks
 * with four pairs of doubles. reset() sizes the buffers, store() fills a slot and keeps its sum of
 * squares, and cosines() then needs only the dot products. reset() has to come first, and a slot
 * that was never stored counts as a zero vector and gets no result.
 */
#include "material_search/vector_scoring.h"

#include <algorithm>
#include <cmath>

namespace kanvo::material_search {

namespace {

// Two doubles, the width every x86-64 target holds in one register; four of them carry the
// eight lanes as independent sums.
typedef double VectorPair __attribute__((vector_size(2 * sizeof(double))));
// cosines() spells out four pairs by hand, so another lane count needs other code there.
static_assert(kVectorLanes == 8);

std::optional<double> vector_scoring_cosine(const QueryVector& query, double dot, double squares) {
  if (!query.finite) return std::nullopt;
  const double denominator = std::sqrt(query.squares) * std::sqrt(squares);
  // Written as a negation so that a NaN denominator, from a stored NaN, is turned away along with
  // zero.
  if (!(denominator > 0)) return std::nullopt;
  return std::clamp(dot / denominator, -1.0, 1.0);
}

}  // namespace

void InterleavedVectors::reset(std::size_t dim, std::size_t n) {
  dimension = dim;
  count = n;
  // Rounds up: 10 vectors take 2 groups, the second with six unused lanes.
  const std::size_t groups = (n + kVectorLanes - 1) / kVectorLanes;
  blocks.assign(groups * dim * kVectorLanes, 0.0);
  squares.assign(n, 0.0);
}

void InterleavedVectors::store(std::size_t slot, std::span<const double> values) {
  // With dimension 3, slot 10 starts at 1 * 3 * 8 + 2 = 26, and its elements lie at 26, 34 and 42.
  double* base = blocks.data() + (slot / kVectorLanes) * dimension * kVectorLanes + slot % kVectorLanes;
  double sum = 0;
  for (std::size_t i = 0; i < dimension; ++i) {
    base[i * kVectorLanes] = values[i];
    sum += values[i] * values[i];
  }
  squares[slot] = sum;
}

QueryVector::QueryVector(std::span<const double> v) : values(v) {
  for (const double x : v) {
    finite = finite && std::isfinite(x);
    squares += x * x;
  }
}

void cosines(const QueryVector& query, const InterleavedVectors& vectors, std::span<std::optional<double>> out) {
  const std::size_t dim = vectors.dimension;
  if (query.values.size() != dim || dim == 0) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(vectors.count), std::nullopt);
    return;
  }
  const double* q = query.values.data();
  for (std::size_t first = 0; first < vectors.count; first += kVectorLanes) {
    const double* block = vectors.blocks.data() + (first / kVectorLanes) * dim * kVectorLanes;
    VectorPair dot0 = {0, 0};
    VectorPair dot1 = {0, 0};
    VectorPair dot2 = {0, 0};
    VectorPair dot3 = {0, 0};
    for (std::size_t i = 0; i < dim; ++i) {
      const double* row = block + i * kVectorLanes;
      VectorPair b0;
      VectorPair b1;
      VectorPair b2;
      VectorPair b3;
      __builtin_memcpy(&b0, row, sizeof b0);
      __builtin_memcpy(&b1, row + 2, sizeof b1);
      __builtin_memcpy(&b2, row + 4, sizeof b2);
      __builtin_memcpy(&b3, row + 6, sizeof b3);
      const VectorPair a = {q[i], q[i]};
      // One rounding for each product, one for each sum, in index order, as in the scalar loop.
      dot0 += a * b0;
      dot1 += a * b1;
      dot2 += a * b2;
      dot3 += a * b3;
    }
    const double dots[kVectorLanes] = {dot0[0], dot0[1], dot1[0], dot1[1], dot2[0], dot2[1], dot3[0], dot3[1]};
    // For 10 vectors the second block yields 2 lanes, so padding never reaches `out`, which must
    // hold at least count entries.
    const std::size_t lanes = std::min(kVectorLanes, vectors.count - first);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      out[first + lane] = vector_scoring_cosine(query, dots[lane], vectors.squares[first + lane]);
    }
  }
}

}  // namespace kanvo::material_search
