#pragma once
// The first step of a crystal-packing search: one model in fractional
// coordinates, its fractional bounding box and the per-axis margin of the
// cutoff, and the lattice translations that can bring one symmetry image of
// an atom within that margin of the box.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/execution/memory.hpp"
#include "core/structure/structure.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

// One usable atom of the model (40 bytes).
struct SourcePosition {
    Vector3 fractional{};
    std::uint32_t atom = 0;
    std::array<float, 3> position{};
};
static_assert(sizeof(SourcePosition) == 40);

struct PreparedImages {
    std::vector<SourcePosition> sources;  // ascending atom rows
    core::MemoryReservation reservation;  // 40 bytes per atom row of the structure
    CellTransform cell;
    Vector3 lower{};
    Vector3 upper{};
    Vector3 margin{};
};

// An inclusive range of lattice translations on one axis; empty when
// start > end.
struct TranslationRange {
    std::int32_t start = 0;
    std::int32_t end = -1;

    friend bool operator==(const TranslationRange&, const TranslationRange&) = default;
};

// Reserves `bytes` from the context's budget; E1902 ("reason" = the budget's
// message) when it cannot.
std::expected<core::MemoryReservation, core::Diagnostic> reserve(const core::ExecutionContext& context,
                                                                 std::uint64_t bytes);

// In order: E6016 ("cutoff") for a cutoff that is not finite and positive;
// E6016 ("symmetry" = "no explicit operators"); E5004 without a cell (or the
// cell's own failure); E1902 for the source reservation; E6003 ("model") for
// a model the coordinates do not hold; E5003 when no atom has a recorded,
// finite position.
std::expected<PreparedImages, core::Diagnostic> prepare_images(const core::Structure& structure,
                                                               const SymmetrySet& symmetry, std::uint32_t model,
                                                               const core::ExecutionContext& context, double cutoff);

// Per axis, the translations n with lower - margin <= image + n <= upper +
// margin. E6017 when a bound leaves the signed 32-bit range.
std::expected<std::array<TranslationRange, 3>, core::Diagnostic> image_ranges(const Vector3& image,
                                                                              const Vector3& lower,
                                                                              const Vector3& upper,
                                                                              const Vector3& margin);

}  // namespace korvalin::xtal
