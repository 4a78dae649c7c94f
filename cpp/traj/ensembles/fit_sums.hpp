#pragma once
// The one pass of sums behind fitting many frames onto one centred set: the
// frame's point sum, its cross products with the set and its own scatter,
// all taken about a fixed origin, four points at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geom/types.hpp"

namespace korvalin::traj {

struct FrameSums;

// A set held as 64-bit coordinates four points at a time: the four x, the
// four y, then the four z (the points of each four in the order the sums take
// them), zeros past the last point.
struct PointColumns {
    std::size_t size = 0;
    std::vector<double> lanes;

    // The points less `origin`, widened to 64-bit floats first.
    PointColumns(std::span<const geom::Position> points, const geom::Vec3& origin);

    // The same, with the points' own sums about `origin` into `own`, in the
    // same pass where the processor runs the widest sums: the bits
    // frame_sums(points, *this, origin) gives.
    PointColumns(std::span<const geom::Position> points, const geom::Vec3& origin, FrameSums& own);
};

struct FrameSums {
    geom::Vec3 sum{};      // sum of (m - origin)
    geom::Mat3 cross{};    // sum of (m - origin) r^T, rows by the frame's axis
    geom::Mat3 scatter{};  // sum of (m - origin)(m - origin)^T
};

// Which code sums: the widest the processor runs, or plain arithmetic (the
// same values; kept callable so that the two can be compared).
enum class SumPath : std::uint8_t { Widest, Portable };

// Which of the frame's own scatter is summed: all of it, or its diagonal
// alone (the products of two different axes left zero), which is all that a
// fit needs of a frame once its spread is known not to be collinear.
enum class ScatterPart : std::uint8_t { Full, Diagonal };

// The sums of `frame` about `origin`; zeros unless the frame has as many
// points as `columns`. Each sum is kept in four lanes, every lane taking every
// fourth point in index order, and the lanes are joined as (0 + 1) + (2 + 3)
// at the end; each product is added by a fused multiply-add (one rounding).
// Every path does the same operations in the same order, so the result is
// the same bit for bit on every machine.
FrameSums frame_sums(std::span<const geom::Position> frame, const PointColumns& columns, const geom::Vec3& origin,
                     SumPath path = SumPath::Widest, ScatterPart part = ScatterPart::Full) noexcept;

// The sums of four frames side by side: each entry holds the four frames'
// values, frame k's in place k. Not zeroed when made: frame_sums_four fills
// it whole.
struct FrameSumsFour {
    using Lanes = std::array<double, 4>;
    std::array<Lanes, 3> sum;
    std::array<Lanes, 9> cross;
    std::array<Lanes, 9> scatter;
};

// frame_sums of four frames, each lane the same bits as frame_sums of its
// frame.
void frame_sums_four(std::span<const std::span<const geom::Position>, 4> frames, const PointColumns& columns,
                     const geom::Vec3& origin, FrameSumsFour& out, SumPath path = SumPath::Widest,
                     ScatterPart part = ScatterPart::Full) noexcept;

}  // namespace korvalin::traj
