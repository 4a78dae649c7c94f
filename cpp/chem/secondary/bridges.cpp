#include "chem/secondary/bridges.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/util/short_sort.hpp"

namespace korvalin::chem::secondary {

namespace {

// Partners of a bridge lie at least this far apart in sequence: two residues
// two apart are held by the turn between them, not by a sheet.
constexpr std::size_t kBridgeSeparation = 3;

// Room for the ladders open on one row, more than a row usually holds.
constexpr std::size_t kOpenPerRow = 16;
// A row's bridges are few: sorted by insertion up to this many.
constexpr std::size_t kBridgeSortLimit = 16;

struct BridgeHash {
    std::size_t operator()(const Bridge& b) const noexcept {
        const std::uint64_t mixed =
            (static_cast<std::uint64_t>(b.i) * 0x9E3779B97F4A7C15ull) ^
            (static_cast<std::uint64_t>(b.j) + 0x632BE59BD9B4E019ull + static_cast<std::uint64_t>(b.orientation));
        return static_cast<std::size_t>(mixed ^ (mixed >> 29));
    }
};

}  // namespace

std::optional<Orientation> bridge_of(std::size_t i, std::size_t j, std::size_t residues, const BackboneLinks& links,
                                     const BondSet& bonds) noexcept {
    if (i < 1 || j < i + kBridgeSeparation || j + 1 >= residues) return std::nullopt;
    if (!links.no_break(i - 1, i + 1) || !links.no_break(j - 1, j + 1)) return std::nullopt;
    if ((bonds.contains(i - 1, j) && bonds.contains(j, i + 1)) ||
        (bonds.contains(j - 1, i) && bonds.contains(i, j + 1))) {
        return Orientation::Parallel;
    }
    if ((bonds.contains(i, j) && bonds.contains(j, i)) ||
        (bonds.contains(i - 1, j + 1) && bonds.contains(j - 1, i + 1))) {
        return Orientation::Antiparallel;
    }
    return std::nullopt;
}

std::vector<Bridge> bridge_candidates(std::span<const CandidatePair> pairs, std::size_t residues,
                                      const BackboneLinks& links, const BondSet& bonds) {
    std::vector<Bridge> found;
    for (const auto [i, j] : pairs) {
        if (const std::optional<Orientation> orientation = bridge_of(i, j, residues, links, bonds)) {
            found.push_back({i, j, *orientation});
        }
    }
    return found;
}

std::vector<Bridge> bridges_of_bonds(std::span<const DsspBackbone> backbones, const BondedRecords& records,
                                     const BackboneLinks& links) {
    const std::size_t residues = backbones.size();
    std::vector<Bridge> found;
    found.reserve(records.bonds.size());
    const auto test = [&](std::size_t x, std::size_t y) {
        if (x == y) return;
        const std::size_t i = std::min(x, y), j = std::max(x, y);
        // The bond patterns first: they fail for most pairs and read only the
        // bond set, the positions only for the pairs that hold one.
        const std::optional<Orientation> orientation = bridge_of(i, j, residues, links, records.bonds);
        if (orientation && records.candidate_pair(backbones, i, j)) found.push_back({i, j, *orientation});
    };
    // Every pattern is two bonds, and a bridge is met from one of them, the
    // bond (a, d), as the pair below with the other bond of its pattern:
    // Hbond(i, j) and Hbond(j, i) as (a, d) and (d, a); either parallel pattern
    // as (a, d - 1) and (d - 2, a); the second antiparallel one as
    // (a + 1, d - 1) and (d - 2, a + 2). A pair whose other bond is missing may
    // still be a bridge by another pattern, but then it is met from that
    // pattern's bond, so only pairs with that bond are tested.
    const BondSet& bonds = records.bonds;
    bonds.for_each([&](std::size_t a, std::size_t d) {
        if (bonds.contains(d, a)) test(a, d);
        if (d >= 2) {
            if (bonds.contains(d - 2, a)) test(a, d - 1);
            if (bonds.contains(d - 2, a + 2)) test(a + 1, d - 1);
        }
    });
    // In (i, j) order, a pair met from several bonds once (its orientation
    // depends on the pair alone): bucketed by i, each bucket sorted by j.
    std::vector<std::uint32_t> offsets(residues + 1, 0);
    for (const Bridge& b : found) ++offsets[b.i + 1];
    for (std::size_t r = 0; r < residues; ++r) offsets[r + 1] += offsets[r];
    std::vector<Bridge> ordered(found.size());
    for (const Bridge& b : found) ordered[offsets[b.i]++] = b;
    // offsets[r] is now where bucket r ends.
    std::size_t kept = 0, begin = 0;
    for (std::size_t r = 0; r < residues; ++r) {
        const std::size_t end = offsets[r];
        core::sort_short_run(ordered.data() + begin, ordered.data() + end, kBridgeSortLimit,
                             [](const Bridge& x, const Bridge& y) { return x.j < y.j; });
        for (std::size_t k = begin; k < end; ++k) {
            if (k == begin || ordered[k].j != ordered[k - 1].j) ordered[kept++] = ordered[k];
        }
        begin = end;
    }
    ordered.resize(kept);
    return ordered;
}

namespace {

// The predecessor of a bridge: (i - 1, j - 1) when parallel, (i - 1, j + 1)
// when antiparallel; none at the ends of the index range.
std::optional<Bridge> predecessor_of(const Bridge& bridge) noexcept {
    const auto [i, j, orientation] = bridge;
    if (i < 1) return std::nullopt;
    if (orientation == Orientation::Parallel) {
        if (j >= 1) return Bridge{i - 1, j - 1, orientation};
        return std::nullopt;
    }
    if (j < std::numeric_limits<std::size_t>::max()) return Bridge{i - 1, j + 1, orientation};
    return std::nullopt;
}

// Bridges in any order: the open ladders by their last bridge in a hash map.
std::vector<Ladder> ladders_in_any_order(std::span<const Bridge> bridges) {
    std::vector<Ladder> ladders;
    // The last bridge of every ladder still open for extension.
    std::unordered_map<Bridge, std::size_t, BridgeHash> open;
    open.reserve(bridges.size());
    for (const Bridge& bridge : bridges) {
        const auto [i, j, orientation] = bridge;
        const std::optional<Bridge> predecessor = predecessor_of(bridge);
        std::size_t position = ladders.size();
        const auto found = predecessor ? open.find(*predecessor) : open.end();
        if (found != open.end()) {
            position = found->second;
            open.erase(found);
            Ladder& ladder = ladders[position];
            ladder.i_last = i;
            ladder.j_min = std::min(ladder.j_min, j);
            ladder.j_max = std::max(ladder.j_max, j);
            ++ladder.bridges;
        } else {
            ladders.push_back({i, i, j, j, 1, orientation});
        }
        open[bridge] = position;
    }
    return ladders;
}

}  // namespace

std::vector<Ladder> build_ladders(std::span<const Bridge> bridges) {
    const bool by_row =
        std::is_sorted(bridges.begin(), bridges.end(), [](const Bridge& x, const Bridge& y) { return x.i < y.i; });
    if (!by_row) return ladders_in_any_order(bridges);
    // A predecessor lies on the row before its bridge, so with the bridges in
    // row order only the open ladders ending on the previous row can be
    // extended: those ending on `row` and on `row` - 1 are kept, each with the
    // bridge it ends with.
    std::vector<Ladder> ladders;
    ladders.reserve(bridges.size());
    std::vector<std::pair<Bridge, std::size_t>> previous, current;
    previous.reserve(kOpenPerRow);
    current.reserve(kOpenPerRow);
    std::size_t row = 0;
    bool started = false;
    for (const Bridge& bridge : bridges) {
        if (!started || bridge.i != row) {
            if (started && bridge.i == row + 1) {
                previous.swap(current);
            } else {
                previous.clear();
            }
            current.clear();
            row = bridge.i;
            started = true;
        }
        const std::optional<Bridge> predecessor = predecessor_of(bridge);
        auto found = previous.end();
        if (predecessor) {
            found = std::find_if(previous.begin(), previous.end(), [&](const std::pair<Bridge, std::size_t>& open) {
                return open.first == *predecessor;
            });
        }
        std::size_t position = ladders.size();
        if (found != previous.end()) {
            position = found->second;
            *found = previous.back();
            previous.pop_back();
            Ladder& ladder = ladders[position];
            ladder.i_last = bridge.i;
            ladder.j_min = std::min(ladder.j_min, bridge.j);
            ladder.j_max = std::max(ladder.j_max, bridge.j);
            ++ladder.bridges;
        } else {
            ladders.push_back({bridge.i, bridge.i, bridge.j, bridge.j, 1, bridge.orientation});
        }
        // A bridge listed twice keeps the later ladder, as the map would.
        const auto again =
            std::find_if(current.begin(), current.end(),
                         [&](const std::pair<Bridge, std::size_t>& open) { return open.first == bridge; });
        if (again != current.end()) {
            again->second = position;
        } else {
            current.emplace_back(bridge, position);
        }
    }
    return ladders;
}

void join_bulges(std::vector<Ladder>& ladders, std::size_t residues, const BackboneLinks& links) {
    for (std::size_t x = 0; x < ladders.size(); ++x) {
        Ladder& a = ladders[x];
        if (a.bridges == 0) continue;
        for (std::size_t y = x + 1; y < ladders.size(); ++y) {
            Ladder& b = ladders[y];
            if (b.i_first >= a.i_last + 6) break;
            if (b.bridges == 0 || b.i_first <= a.i_last || b.orientation != a.orientation) continue;
            // The j gap, a.j_min - b.j_max (antiparallel) or b.j_min - a.j_max
            // (parallel), must be in [0, 6).
            const std::size_t j_to = a.orientation == Orientation::Antiparallel ? a.j_min : b.j_min;
            const std::size_t j_from = a.orientation == Orientation::Antiparallel ? b.j_max : a.j_max;
            if (j_to < j_from || j_to - j_from >= 6) continue;
            const std::size_t j_gap = j_to - j_from;
            const std::size_t i_gap = b.i_first - a.i_last;
            if (!(i_gap < 3 || j_gap < 3)) continue;
            if (!(b.i_last < residues && links.no_break(a.i_first, b.i_last))) continue;
            const std::size_t lo = std::min(a.j_min, b.j_min), hi = std::max(a.j_max, b.j_max);
            if (!(hi < residues && links.no_break(lo, hi))) continue;
            a.i_last = b.i_last;
            a.j_min = lo;
            a.j_max = hi;
            a.bridges += b.bridges;
            b.bridges = 0;
        }
    }
}

}  // namespace korvalin::chem::secondary
