#include "chem/grid/cell_grid.hpp"

#include <bit>
#include <utility>

namespace korvalin::chem {

namespace {

std::int32_t saturated(std::int32_t value, int step) noexcept {
    const std::int64_t sum = static_cast<std::int64_t>(value) + step;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// The first position at or after `from` whose value is not below `value`,
// found by galloping forward from `from`.
template <class T>
std::size_t gallop(std::span<const T> values, std::size_t from, const T& value) noexcept {
    const std::size_t n = values.size();
    if (from >= n || !(values[from] < value)) return from;
    std::size_t lo = from, step = 1, hi = n;
    for (;;) {
        const std::size_t probe = lo + step;
        if (probe >= n) break;
        if (!(values[probe] < value)) {
            hi = probe;
            break;
        }
        lo = probe;
        step *= 2;
    }
    return static_cast<std::size_t>(std::lower_bound(values.begin() + static_cast<std::ptrdiff_t>(lo + 1),
                                                     values.begin() + static_cast<std::ptrdiff_t>(hi), value) -
                                    values.begin());
}

}  // namespace

bool is_dense_layout(std::uint64_t entries, const CellKey& lo, const CellKey& hi) noexcept {
    const auto extent = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - static_cast<std::int64_t>(a) + 1);
    };
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(extent(lo.x, hi.x), extent(lo.y, hi.y), &cells)) return false;
    if (__builtin_mul_overflow(cells, extent(lo.z, hi.z), &cells)) return false;
    const std::uint64_t per_entry = entries > std::numeric_limits<std::uint64_t>::max() / 16
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : 16 * entries;
    return cells <= std::min<std::uint64_t>(per_entry, 4190208) + 4096;
}

namespace grid_detail {

namespace {

std::uint64_t offset(std::int32_t value, std::int32_t low) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value) - low);
}

void dense_layout(std::span<const CellKey> keys, Cells& cells, std::vector<std::uint32_t>& order) {
    cells.layout = GridLayout::Dense;
    const std::size_t ny = cells.ny, nz = cells.nz;
    const std::size_t count = cells.nx * ny * nz;
    std::vector<std::uint32_t> cell_of(keys.size());
    cells.offsets.assign(count + 1, 0);
    std::uint32_t* offsets = cells.offsets.data();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::size_t c = (offset(keys[i].x, cells.min.x) * ny + offset(keys[i].y, cells.min.y)) * nz +
                              offset(keys[i].z, cells.min.z);
        cell_of[i] = static_cast<std::uint32_t>(c);
        ++offsets[c];
    }
    // Each cell's count becomes its end; the entries, taken from the last,
    // each step its cell's end back by one, so that a cell ends up holding its
    // entries in the caller's order and its offset where they begin.
    std::uint32_t total = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint32_t held = offsets[c];
        if (held != 0) {
            cells.occupied.push_back(static_cast<std::uint32_t>(c));
            cells.largest = std::max(cells.largest, held);
        }
        total += held;
        offsets[c] = total;
    }
    offsets[count] = static_cast<std::uint32_t>(keys.size());
    for (std::size_t i = keys.size(); i-- > 0;) order[--offsets[cell_of[i]]] = static_cast<std::uint32_t>(i);
}

// Stable least-significant-digit radix sort of `values` by the `bits` bits
// above bit `low_bit`; `spare` is scratch of the same size.
template <class V, class Code>
void radix_sort(std::vector<V>& values, std::vector<V>& spare, int low_bit, int bits, Code code) {
    constexpr int kDigit = 11;
    constexpr std::uint64_t kMask = (1u << kDigit) - 1;
    std::vector<std::uint32_t> count(std::size_t{1} << kDigit);
    for (int shift = low_bit; shift < low_bit + bits; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        for (const V& v : values) ++count[(code(v) >> shift) & kMask];
        std::uint32_t total = 0;
        for (std::uint32_t& c : count) total += std::exchange(c, total);
        for (const V& v : values) spare[count[(code(v) >> shift) & kMask]++] = v;
        values.swap(spare);
    }
}

// Appends one occupied cell (and its column when new) at entry position k.
void open_cell(Cells& cells, const CellKey& key, std::size_t k) {
    const ColumnKey column{key.x, key.y};
    if (cells.columns.empty() || column != cells.columns.back()) {
        cells.columns.push_back(column);
        cells.column_starts.push_back(static_cast<std::uint32_t>(cells.keys.size()));
    }
    cells.keys.push_back(key);
    cells.cell_z.push_back(key.z);
    cells.starts.push_back(static_cast<std::uint32_t>(k));
}

// The occupied cells in key order, entries sorted by key, then position. The
// three offsets of a key from `low` are packed into one code that orders as
// the keys do and radix-sorted: with the position in the low bits when both
// fit 64 bits, else beside it; keys too wide for one code are compared.
void sparse_layout(std::span<const CellKey> keys, const CellKey& low, const CellKey& high, Cells& cells,
                   std::vector<std::uint32_t>& order) {
    cells.layout = GridLayout::Sparse;
    const std::size_t n = keys.size();
    const int wy = std::bit_width(offset(high.y, low.y)), wz = std::bit_width(offset(high.z, low.z));
    const int bits = std::bit_width(offset(high.x, low.x)) + wy + wz;
    const int position_bits = std::bit_width(n - 1);
    const auto code_of = [&](const CellKey& key) {
        return offset(key.x, low.x) << (wy + wz) | offset(key.y, low.y) << wz | offset(key.z, low.z);
    };
    const auto finish = [&](auto key_at) {
        for (std::size_t k = 0; k < n; ++k) {
            const CellKey key = key_at(k);
            if (k == 0 || key != cells.keys.back()) open_cell(cells, key, k);
        }
        cells.starts.push_back(static_cast<std::uint32_t>(n));
        cells.column_starts.push_back(static_cast<std::uint32_t>(cells.keys.size()));
        for (std::size_t c = 0; c + 1 < cells.starts.size(); ++c) {
            cells.largest = std::max(cells.largest, cells.starts[c + 1] - cells.starts[c]);
        }
    };

    if (bits + position_bits <= 64) {
        std::vector<std::uint64_t> packed(n), spare(n);
        for (std::size_t i = 0; i < n; ++i) packed[i] = code_of(keys[i]) << position_bits | i;
        radix_sort(packed, spare, position_bits, bits, [](std::uint64_t v) { return v; });
        const std::uint64_t position_mask = (std::uint64_t{1} << position_bits) - 1;
        const std::uint64_t y_mask = (std::uint64_t{1} << wy) - 1, z_mask = (std::uint64_t{1} << wz) - 1;
        std::size_t cell_count = 0, column_count = 0;
        for (std::size_t k = 0; k < n; ++k) {
            order[k] = static_cast<std::uint32_t>(packed[k] & position_mask);
            const std::uint64_t code = packed[k] >> position_bits,
                                previous = k == 0 ? 0 : packed[k - 1] >> position_bits;
            cell_count += k == 0 || code != previous ? 1 : 0;
            column_count += k == 0 || code >> wz != previous >> wz ? 1 : 0;
        }
        cells.keys.reserve(cell_count);
        cells.cell_z.reserve(cell_count);
        cells.starts.reserve(cell_count + 1);
        cells.columns.reserve(column_count);
        cells.column_starts.reserve(column_count + 1);
        finish([&](std::size_t k) {
            const std::uint64_t code = packed[k] >> position_bits;
            return CellKey{static_cast<std::int32_t>(low.x + static_cast<std::int64_t>(code >> (wy + wz))),
                           static_cast<std::int32_t>(low.y + static_cast<std::int64_t>(code >> wz & y_mask)),
                           static_cast<std::int32_t>(low.z + static_cast<std::int64_t>(code & z_mask))};
        });
        return;
    }
    if (bits <= 64) {
        struct Coded {
            std::uint64_t code;
            std::uint32_t position;
        };
        std::vector<Coded> coded(n), spare(n);
        for (std::size_t i = 0; i < n; ++i) coded[i] = {code_of(keys[i]), static_cast<std::uint32_t>(i)};
        radix_sort(coded, spare, 0, bits, [](const Coded& c) { return c.code; });
        for (std::size_t k = 0; k < n; ++k) order[k] = coded[k].position;
    } else {
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    }
    finish([&](std::size_t k) { return keys[order[k]]; });
}

}  // namespace

Cells lay_out(std::span<const CellKey> keys, std::vector<std::uint32_t>& order) {
    Cells cells;
    order.assign(keys.size(), 0);
    if (keys.empty()) return cells;
    CellKey low = keys.front(), high = low;
    for (const CellKey& key : keys) {
        low = {std::min(low.x, key.x), std::min(low.y, key.y), std::min(low.z, key.z)};
        high = {std::max(high.x, key.x), std::max(high.y, key.y), std::max(high.z, key.z)};
    }
    if (!is_dense_layout(keys.size(), low, high)) {
        sparse_layout(keys, low, high, cells, order);
        return cells;
    }
    cells.min = low;
    cells.nx = offset(high.x, low.x) + 1;
    cells.ny = offset(high.y, low.y) + 1;
    cells.nz = offset(high.z, low.z) + 1;
    dense_layout(keys, cells, order);
    return cells;
}

void sparse_neighbours(const Cells& cells, std::size_t home, NeighbourCursor& cursor, std::vector<EntryRange>& out) {
    constexpr std::size_t kNone = NeighbourCursor::kNone;
    const std::span<const CellKey> keys = cells.keys;
    // Lookups resume where they stopped only while home cells come in
    // ascending order; a step back starts them afresh.
    if (cursor.last_home == kNone || home < cursor.last_home) {
        cursor.column_at.fill(0);
        cursor.column = kNone;
    }
    cursor.last_home = home;
    const CellKey h = keys[home];
    if (is_extreme_key(h)) {
        // Some neighbour keys leave the 32-bit range: each is the saturated sum,
        // looked up afresh, so one cell may come more than once.
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const CellKey key{saturated(h.x, dx), saturated(h.y, dy), saturated(h.z, dz)};
                    const std::size_t at =
                        static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
                    if (at < keys.size() && keys[at] == key) out.push_back({cells.starts[at], cells.starts[at + 1]});
                }
            }
        }
        cursor.column = kNone;  // the column walk starts afresh at the next cell
        return;
    }

    // Entering a column: find the nine neighbour columns (x ± 1, y ± 1) once.
    if (cursor.column == kNone || home >= cursor.column_end) {
        const auto next =
            std::upper_bound(cells.column_starts.begin(), cells.column_starts.end(), static_cast<std::uint32_t>(home));
        cursor.column = static_cast<std::size_t>(next - cells.column_starts.begin()) - 1;
        cursor.column_end = *next;
        const std::span<const ColumnKey> columns = cells.columns;
        std::size_t k = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy, ++k) {
                const ColumnKey wanted{h.x + dx, h.y + dy};
                const std::size_t at = gallop(columns, cursor.column_at[k], wanted);
                cursor.column_at[k] = at;
                const bool found = at < columns.size() && columns[at] == wanted;
                cursor.cell[k] = found ? cells.column_starts[at] : 0;
                cursor.cell_end[k] = found ? cells.column_starts[at + 1] : 0;
            }
        }
    }
    // In each neighbour column, the cells z - 1 to z + 1 are adjacent and their
    // entries contiguous: one range. Home cells rise in z along a column, so
    // each column's pointer only moves forward.
    const std::int32_t z = h.z;
    const std::span<const std::int32_t> cell_z = cells.cell_z;
    for (std::size_t k = 0; k < 9; ++k) {
        std::size_t first = cursor.cell[k];
        const std::size_t end = cursor.cell_end[k];
        while (first < end && cell_z[first] < z - 1) ++first;
        cursor.cell[k] = first;
        std::size_t last = first;
        while (last < end && cell_z[last] <= z + 1) ++last;
        if (last > first) out.push_back({cells.starts[first], cells.starts[last]});
    }
}

}  // namespace grid_detail

}  // namespace korvalin::chem
