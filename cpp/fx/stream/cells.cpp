/*
 * Sorts the points of all candidates by grid cell and builds an index from cell to a contiguous
 * run of points. Grid::build computes keys, sorts, picks a dense or a sparse index from the
 * bounding box, and then copies the points in that same order. Grid::cell turns a key into a begin
 * and end position through whichever index is held. Both rest on one invariant: index positions
 * count entries in sorted order, so `points` must not be reordered after the build.
 */
#include "fx/stream/cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalin::fx {

namespace {

using Wide = __int128;

// An infinite size puts every coordinate in cell 0, since a finite one divided by it is zero and
// infinity over infinity is NaN. The limits are tested before the cast because converting an
// out-of-range double to an integer is undefined; 2^63 itself doesn't fit, hence >= on the upper
// side.
std::int64_t floor_key(float coordinate, double size) noexcept {
    const double q = std::floor(static_cast<double>(coordinate) / size);
    if (std::isnan(q)) return 0;
    if (q < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (q >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(q);
}

struct Entry {
    CellKey key;
    GridPoint point;
};

}  // namespace

CellKey cell_key(const core::Vec3f& position, double size) noexcept {
    return {floor_key(position[0], size), floor_key(position[1], size), floor_key(position[2], size)};
}

Grid Grid::build(double cell_size, std::span<const std::vector<SitePoint>> per_candidate) {
    Grid grid;
    grid.cell_size = cell_size;
    std::vector<Entry> entries;
    for (std::size_t c = 0; c < per_candidate.size(); ++c) {
        for (const SitePoint& p : per_candidate[c]) {
            entries.push_back({cell_key(p.position, cell_size), {static_cast<std::uint32_t>(c), p.position}});
        }
    }
    if (entries.empty()) return grid;
    // Lexicographic key order matches the dense numbering below and makes equal keys adjacent for
    // the sparse index. Points of one candidate in one cell keep their input order.
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.point.candidate < b.point.candidate;
    });
    CellKey low = entries.front().key;
    CellKey high = low;
    for (const Entry& e : entries) {
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], e.key[axis]);
            high[axis] = std::max(high[axis], e.key[axis]);
        }
    }
    const Wide limit = std::max<Wide>(4096, Wide{4} * static_cast<Wide>(entries.size()));
    std::array<std::uint64_t, 3> extents{};
    Wide product = 1;
    bool dense = true;
    for (int axis = 0; axis < 3 && dense; ++axis) {
        // Computed in 128 bits because saturated keys at both ends give an extent of 2^64, which
        // overflows 64 bits.
        const Wide extent = Wide{high[axis]} - Wide{low[axis]} + 1;
        if (extent > Wide{std::numeric_limits<std::uint64_t>::max()}) {
            dense = false;
            break;
        }
        extents[axis] = static_cast<std::uint64_t>(extent);
        product *= extent;  // at most limit^2 < 2^127 before the test below ends the loop
        if (product > limit) dense = false;
    }
    if (dense) {
        DenseCells table{low, extents, std::vector<std::uint32_t>(static_cast<std::size_t>(product) + 1, 0)};
        for (const Entry& e : entries) {
            // Row-major number with the first axis most significant. With extents 2, 3, 4, the
            // offset (1, 2, 3) gives (1 * 3 + 2) * 4 + 3 = 23, the last of 24 cells.
            const std::uint64_t n = ((static_cast<std::uint64_t>(e.key[0] - low[0]) * extents[1] +
                                      static_cast<std::uint64_t>(e.key[1] - low[1])) *
                                         extents[2] +
                                     static_cast<std::uint64_t>(e.key[2] - low[2]));
            ++table.offsets[n + 1];
        }
        // Running sums turn counts into starts: counts 2, 0, 3 give offsets 0, 2, 2, 5, so the
        // empty middle cell spans 2 to 2.
        for (std::size_t i = 1; i < table.offsets.size(); ++i) table.offsets[i] += table.offsets[i - 1];
        grid.cells = std::move(table);
    } else {
        SparseCells sparse;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i == 0 || entries[i].key != entries[i - 1].key) {
                sparse.keys.push_back(entries[i].key);
                sparse.starts.push_back(static_cast<std::uint32_t>(i));
            }
        }
        // The closing entry lets the last key find its end: keys K, K, L give starts 0, 2, 3.
        sparse.starts.push_back(static_cast<std::uint32_t>(entries.size()));
        grid.cells = std::move(sparse);
    }
    grid.points.reserve(entries.size());
    for (const Entry& e : entries) grid.points.push_back(e.point);
    return grid;
}

std::span<const GridPoint> Grid::cell(const CellKey& key) const noexcept {
    std::size_t begin = 0;
    std::size_t end = 0;
    if (const auto* dense = std::get_if<DenseCells>(&cells)) {
        std::uint64_t n = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const Wide offset = Wide{key[axis]} - Wide{dense->origin[axis]};
            // Tested per axis, since an offset past one axis would otherwise land on a cell of the
            // next row.
            if (offset < 0 || offset >= Wide{dense->extents[axis]}) return {};
            n = n * (axis == 0 ? 1 : dense->extents[axis]) + static_cast<std::uint64_t>(offset);
        }
        if (n + 1 >= dense->offsets.size()) return {};
        begin = dense->offsets[n];
        end = dense->offsets[n + 1];
    } else {
        const auto& sparse = std::get<SparseCells>(cells);
        const auto it = std::ranges::lower_bound(sparse.keys, key);
        if (it == sparse.keys.end() || *it != key) return {};
        const auto j = static_cast<std::size_t>(it - sparse.keys.begin());
        begin = sparse.starts[j];
        end = sparse.starts[j + 1];
    }
    if (begin > end || end > points.size()) return {};
    return std::span<const GridPoint>(points).subspan(begin, end - begin);
}

}  // namespace korvalin::fx
