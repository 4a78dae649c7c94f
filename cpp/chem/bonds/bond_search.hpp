#pragma once
// The steps of distance-based bond perception (see bond_perception.hpp): the
// per-atom facts gathered before the search, the search entries sorted into
// columns, and the search itself. Exposed for the perception code and its
// tests.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "chem/bonds/atom_facts.hpp"
#include "chem/radii/bond_reach.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/util/numeric_buffer.hpp"

namespace korvalin::chem::bonds {

// Squared distance limits and constants of the search.
inline constexpr float kPeptideLinkSquared = 3.0625f;       // 1.75 Å
inline constexpr float kPhosphodiesterLinkSquared = 3.61f;  // 1.9 Å
inline constexpr float kMinimumSquared = 0.16f;             // 0.4 Å
inline constexpr float kReachDivisor = 1.95f;
inline constexpr std::size_t kEntriesPerSearchBlock = 8192;
inline constexpr std::size_t kParallelSearchAtoms = 32768;
inline constexpr std::uint64_t kBytesPerSearchAtom = 128;

// The payload of one grid entry (trivially constructible, like AtomFacts).
struct GridAtom {
    std::uint32_t index;
    float x, y, z;
    float reach;
};

// Atoms that coincide: the same position, reach, hydrogen flag and
// alternate location. No two of one group are bonded (they lie 0 Å apart),
// and any two groups are bonded member for member or not at all, so a grid of
// crowded columns holds one entry per group (its index the group's number) and
// the search meets each pair of groups once rather than each pair of atoms.
struct AtomGroups {
    std::vector<std::uint32_t> start;    // group g holds members[start[g], start[g + 1])
    std::vector<std::uint32_t> members;  // atom indices, ascending within a group
};

// The reaches the grid was cut for. Its columns are a little wider than the
// bonding limit of two atoms of `narrow_reach`, so that such atoms find their
// partners in the 8 columns around their own, within that limit of their z;
// an atom of larger reach (a metal, in the built-in table) is "wide" and
// looks `wide_cells` columns far on each axis instead. `largest_reach` is at
// least the reach of every atom.
struct GridReach {
    float narrow_reach = 0.0f;
    float largest_reach = 0.0f;
    double edge = 0.0;
    const AtomGroups* groups = nullptr;  // the grid's entries are groups of atoms

    bool wide(const GridAtom& atom) const noexcept { return atom.reach > narrow_reach; }
    // Whether any atom may be wide: none is when no reach exceeds the narrow one.
    bool any_wide() const noexcept { return largest_reach > narrow_reach; }
    // The columns on each side of a wide atom's own that may hold its partners.
    std::int32_t wide_cells(const GridAtom& atom) const noexcept;
};

// A bond the search found: first atom below second, kind absent and
// provenance "inferred from distance" implied.
struct FoundBond {
    std::uint32_t first;
    std::uint32_t second;
    std::uint8_t order;
};

// The x and y cell of a search entry on a grid of the search edge.
struct ColumnKey {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend constexpr auto operator<=>(const ColumnKey&, const ColumnKey&) = default;
};

// Half-open range [begin, end) of a column grid's entries.
struct ColumnRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// The search entries sorted into columns: the occupied (x, y) cells in
// ascending key order, and the entries of each column ascending by z (by
// index among equal z), so that the partners of an entry in a column lie in
// one run around its own z. Keys may spread over the whole 32-bit range: no
// box of cells is laid out, so memory stays proportional to the entries.
class ColumnGrid {
public:
    ColumnGrid() = default;

    // From entries (in any order) and their keys, one key per entry.
    static ColumnGrid build(std::span<const ColumnKey> keys, std::span<const GridAtom> atoms);

    std::span<const GridAtom> entries() const noexcept { return entries_; }
    // The entries' z, in entry order, for the walks along a column.
    const float* zs() const noexcept { return zs_.data(); }
    std::size_t column_count() const noexcept { return keys_.size(); }
    std::span<const ColumnKey> column_keys() const noexcept { return keys_; }
    ColumnRange column(std::size_t c) const noexcept { return {starts_[c], starts_[c + 1]}; }
    // The first column whose key is not below (x, y); column_count() when none.
    std::size_t lower_bound(std::int64_t x, std::int64_t y) const noexcept;
    // Whether some column holds more than `limit` entries within `edge` of z.
    bool crowded(float edge, std::size_t limit) const noexcept;

private:
    std::vector<GridAtom> entries_;
    std::vector<float> zs_;
    std::vector<ColumnKey> keys_;
    std::vector<std::uint32_t> starts_;  // column c holds entries [starts_[c], starts_[c + 1])
};

// The integer cell of a search entry on a grid of the search edge
// (trivially constructible, like AtomFacts: arrays of keys are written once).
struct BoxKey {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t z;
};

// The search entries sorted into cells laid out column by column: the (x, y)
// columns of the keys' extent, with one empty column more on every side, and
// in each column beside one that holds entries the cells from one below the
// lowest z held in it and the columns beside it to one above the highest.
// The cells z - 1 to z + 1 of the columns beside any cell holding entries
// are thus found by index arithmetic alone. A box of cells over the whole
// extent would hold mostly empty cells in entries of irregular shape; the
// columns' own z ranges leave most of them out. For entries packed closely
// enough: at most kDenseCellsPerEntry cells and columns per entry (plus
// 4096), or, while the cells stay few enough to live in cache, up to
// kSparseCellsPerEntry. Each costs one offset: a pass over them, and fresh
// pages for many, which the column walk does without.
class DenseBox {
public:
    static constexpr std::uint64_t kDenseCellsPerEntry = 16;
    static constexpr std::uint64_t kSparseCellsPerEntry = 32;
    static constexpr std::uint64_t kSmallBoxCells = 131072;

    // From entries (in ascending index order) and their cells (counted from 0
    // on each axis); none when there would be too many cells.
    static std::optional<DenseBox> build(std::span<const BoxKey> keys, std::span<const GridAtom> atoms);

    // The number of entries, and entry k as the grid was given it.
    std::size_t size() const noexcept { return indices_.size(); }
    GridAtom entry(std::size_t k) const noexcept {
        const float* x = coordinates_.data() + k;
        return {indices_[k], x[0], x[stride_], x[2 * stride_], x[3 * stride_]};
    }
    // The entries' coordinates, one array per axis in entry order, each
    // followed by kLanes padding values, so that kLanes of them can be read from
    // any entry. The three arrays lie one after another, `stride()` apart,
    // and the reaches after them.
    static constexpr std::size_t kLanes = 4;
    const float* xs() const noexcept { return coordinates_.data(); }
    std::size_t stride() const noexcept { return stride_; }
    // The entries' indices and reaches, in entry order.
    const std::uint32_t* indices() const noexcept { return indices_.data(); }
    // One more than the largest index of an entry; 0 when there is none.
    std::uint64_t index_bound() const noexcept { return index_bound_; }
    const float* reaches() const noexcept { return coordinates_.data() + 3 * stride_; }

    // A column's cells: `cells` of them, for z from `low` on; the cell of z is
    // origin + z. A column far from all entries has none (all three 0).
    struct Column {
        std::int32_t low;
        std::int32_t cells;
        std::int64_t origin;
    };
    // A cell holding entries, its column and its z.
    struct Occupied {
        std::uint32_t cell;
        std::uint32_t column;
        std::int32_t z;
    };
    // The cells holding entries, in the order of their first entries.
    std::span<const Occupied> occupied() const noexcept { return {occupied_.get(), occupied_count_}; }
    // Cell c holds entries [offsets[c], offsets[c + 1]).
    const std::uint32_t* offsets() const noexcept { return offsets_.data(); }
    const Column* columns() const noexcept { return columns_.data(); }
    // Index steps of one column along y and along x.
    static constexpr std::size_t y_step() noexcept { return 1; }
    std::size_t x_step() const noexcept { return ny_; }
    // The column of a key's x and y; they must lie in the extent.
    std::size_t column(std::int64_t x, std::int64_t y) const noexcept {
        return static_cast<std::size_t>(x + 1) * ny_ + static_cast<std::size_t>(y + 1);
    }
    // The entries of the cells z0 to z1 of a column, clipped to its cells: one
    // run, the cells of a column being adjacent.
    ColumnRange run(std::size_t column, std::int64_t z0, std::int64_t z1) const noexcept {
        const Column& col = columns_[column];
        if (col.cells == 0) return {};
        const std::int64_t a = std::clamp<std::int64_t>(z0, col.low, std::int64_t{col.low} + col.cells);
        const std::int64_t b = std::clamp<std::int64_t>(z1 + 1, col.low, std::int64_t{col.low} + col.cells);
        return {offsets_[static_cast<std::size_t>(col.origin + a)], offsets_[static_cast<std::size_t>(col.origin + b)]};
    }
    // The extent of the keys on each axis.
    std::size_t span_x() const noexcept { return nx_ - 2; }
    std::size_t span_y() const noexcept { return ny_ - 2; }
    std::size_t largest_cell() const noexcept { return largest_; }

private:
    // Sized unset: the build writes every entry (and the padding) once.
    core::Buffer<std::uint32_t> indices_;
    core::Buffer<float> coordinates_;  // x, then y, then z, each stride_ long, then the reaches
    std::size_t stride_ = 0;
    std::vector<std::uint32_t> offsets_;
    core::Buffer<Column> columns_;  // sized unset: the build writes every column
    std::unique_ptr<Occupied[]> occupied_;
    std::size_t occupied_count_ = 0;
    std::size_t nx_ = 0, ny_ = 0;
    std::size_t largest_ = 0;
    std::uint64_t index_bound_ = 0;
};

// values[k] becomes the sum of values[0 .. k], four at a time where the
// processor allows.
void inclusive_sums(std::uint32_t* values, std::size_t count) noexcept;

// E1901 "a worker thread panicked during bond perception".
core::Diagnostic worker_panicked();

// Searches every column of the grid in blocks on the context's share of the
// pool and appends the bonds to `out` in block order, then those of the wide
// atoms; serially on the calling thread when the memory budget admits no
// window. Each pair of narrow atoms is met once: within a column from the
// entry of lower z, across columns from the column of lower key.
std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data, std::span<const AtomFacts> facts,
                                                     const ColumnGrid& grid, const GridReach& reach,
                                                     const core::ExecutionContext& context,
                                                     std::vector<FoundBond>& out);
// The same over the cells of a box: each pair of neighbour cells is visited
// once, from the cell of lower index.
std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data, std::span<const AtomFacts> facts,
                                                     const DenseBox& box, const GridReach& reach,
                                                     const core::ExecutionContext& context,
                                                     std::vector<FoundBond>& out);

}  // namespace korvalin::chem::bonds
