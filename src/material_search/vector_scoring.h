// Cosines of one query vector against many stored ones, vectorised across the stored vectors:
// each SIMD lane carries one stored vector through the same index-order sums as the scalar
// cosine(), so every result is the scalar result bit for bit. The library is compiled with
// floating-point contraction off: a fused multiply-add would change the last bits.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kanvo::material_search {

inline constexpr std::size_t kVectorLanes = 8;

// Stored vectors of one length, interleaved by lanes of kVectorLanes: element i of vector v
// is at blocks[(v / kVectorLanes) * dimension * kVectorLanes + i * kVectorLanes + v % kVectorLanes].
// Lanes past the last vector are zero.
struct InterleavedVectors {
  std::size_t dimension = 0;
  std::size_t count = 0;
  std::vector<double> blocks;
  std::vector<double> squares;  // Σb² of each vector, summed in index order

  // Makes room for `n` vectors of `dim` elements, all zero.
  void reset(std::size_t dim, std::size_t n);
  // Stores vector `slot` (dimension() elements) and its Σb².
  void store(std::size_t slot, std::span<const double> values);
  std::size_t bytes() const { return (blocks.capacity() + squares.capacity()) * sizeof(double); }
};

// The query's side of every cosine: Σa² in index order, and whether all its elements are finite.
struct QueryVector {
  explicit QueryVector(std::span<const double> values);
  std::span<const double> values;
  double squares = 0;
  bool finite = true;
};

// cosine(query, vector v) for every stored vector, into out[v] (nothing for the same reasons
// as cosine(): a query of another length or empty, a non-finite element, a zero norm).
void cosines(const QueryVector& query, const InterleavedVectors& vectors, std::span<std::optional<double>> out);

}  // namespace kanvo::material_search
