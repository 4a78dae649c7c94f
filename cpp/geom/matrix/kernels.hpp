#pragma once
// What the distance-matrix forms share: the one formula behind every entry
// and the guarded allocation of an output. Internal to geom.

#include <cmath>
#include <cstddef>
#include <expected>
#include <new>
#include <stdexcept>

#include "geom/matrix/buffer.hpp"
#include "geom/matrix/matrix_error.hpp"
#include "geom/types.hpp"

namespace korvalin::geom::detail {

// out[k] = d(i, first + k) for first + k < n, converted to T.
template <class T>
inline void distance_row(const Position* positions, std::size_t n, std::size_t i, std::size_t first,
                         T* out) noexcept {
  const double xi = static_cast<double>(positions[i][0]);
  const double yi = static_cast<double>(positions[i][1]);
  const double zi = static_cast<double>(positions[i][2]);
  for (std::size_t j = first; j < n; ++j) {
    const double dx = static_cast<double>(positions[j][0]) - xi;
    const double dy = static_cast<double>(positions[j][1]) - yi;
    const double dz = static_cast<double>(positions[j][2]) - zi;
    out[j - first] = static_cast<T>(std::sqrt(dx * dx + dy * dy + dz * dz));
  }
}

// Rows start .. end - 1 of the full matrix of n positions, row-major.
template <class T>
inline void fill_rows(const Position* positions, std::size_t n, std::size_t start, std::size_t end,
                      T* out) noexcept {
  for (std::size_t i = start; i < end; ++i) distance_row(positions, n, i, 0, out + (i - start) * n);
}

// A buffer of `count` values; AllocationRefused when the allocation fails.
template <class T>
std::expected<Buffer<T>, MatrixError> allocate_values(std::size_t count) {
  try {
    Buffer<T> out;
    out.resize(count);
    return out;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(MatrixError::of(MatrixError::Kind::AllocationRefused));
}

}  // namespace korvalin::geom::detail
