#include "material_search/vector_scoring.h"

#include <algorithm>
#include <cmath>

namespace kanvo::material_search {

namespace {

// Four doubles as one value; GCC lowers it to whatever vector width the target has.
typedef double VectorLanes __attribute__((vector_size(kVectorLanes * sizeof(double))));

std::optional<double> vector_scoring_cosine(const QueryVector& query, double dot, double squares) {
  if (!query.finite) return std::nullopt;
  const double denominator = std::sqrt(query.squares) * std::sqrt(squares);
  if (!(denominator > 0)) return std::nullopt;
  return std::clamp(dot / denominator, -1.0, 1.0);
}

}  // namespace

void InterleavedVectors::reset(std::size_t dim, std::size_t n) {
  dimension = dim;
  count = n;
  const std::size_t groups = (n + kVectorLanes - 1) / kVectorLanes;
  blocks.assign(groups * dim * kVectorLanes, 0.0);
  squares.assign(n, 0.0);
}

void InterleavedVectors::store(std::size_t slot, std::span<const double> values) {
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
    VectorLanes dot = {0, 0, 0, 0};
    for (std::size_t i = 0; i < dim; ++i) {
      VectorLanes b;
      __builtin_memcpy(&b, block + i * kVectorLanes, sizeof b);
      dot += q[i] * b;  // one rounding for the product, one for the sum, as in the scalar loop
    }
    const std::size_t lanes = std::min(kVectorLanes, vectors.count - first);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      out[first + lane] = vector_scoring_cosine(query, dot[lane], vectors.squares[first + lane]);
    }
  }
}

}  // namespace kanvo::material_search
