#include "analysis/trajectory/membrane_layers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/trajectory/pair_distribution.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

// Union-find over local site positions that several threads join into at
// once: a root is only ever pointed at a smaller root, by a compare and
// exchange that fails when another thread got there first, so every set's
// root is its smallest member and no join is lost. Parents only ever move
// towards smaller positions, which lets a find halve its path with plain
// loads and a compare and exchange.
class SharedDisjointSet {
public:
    explicit SharedDisjointSet(std::size_t n) : parent_(new std::atomic<std::uint32_t>[n]), size_(n) {
        for (std::size_t k = 0; k < n; ++k) parent_[k].store(static_cast<std::uint32_t>(k), std::memory_order_relaxed);
    }

    std::size_t size() const noexcept { return size_; }

    std::uint32_t find(std::uint32_t k) noexcept {
        for (;;) {
            std::uint32_t up = parent_[k].load(std::memory_order_relaxed);
            if (up == k) return k;
            const std::uint32_t above = parent_[up].load(std::memory_order_relaxed);
            if (above != up) parent_[k].compare_exchange_weak(up, above, std::memory_order_relaxed);
            k = above;
        }
    }

    // Once every join has returned: the root of every position in [begin,
    // end), out[k] for position k, in one ascending pass rather than a find
    // each. A parent is never above its child, so the root of a parent inside
    // the range is already known when the child is read; one below it is
    // followed up to its root (parts of the positions can then be taken on
    // several threads at once).
    void roots(std::span<std::uint32_t> out, std::size_t begin, std::size_t end) const noexcept {
        end = std::min({end, out.size(), size_});
        for (std::size_t k = begin; k < end; ++k) {
            std::uint32_t up = parent_[k].load(std::memory_order_relaxed);
            if (up >= begin) {
                out[k] = up < k ? out[up] : static_cast<std::uint32_t>(k);
                continue;
            }
            for (std::uint32_t above = parent_[up].load(std::memory_order_relaxed); above != up;
                 above = parent_[up].load(std::memory_order_relaxed)) {
                up = above;
            }
            out[k] = up;
        }
    }

    void join(std::uint32_t a, std::uint32_t b) noexcept {
        // Two places with one parent are in one set, for good (sets only ever
        // merge). Most links of a membrane fall inside a set already formed,
        // where both ends often hang from one parent: then nothing is found and
        // nothing written to lines that other threads read.
        if (parent_[a].load(std::memory_order_relaxed) == parent_[b].load(std::memory_order_relaxed)) return;
        for (;;) {
            a = find(a);
            b = find(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            std::uint32_t expected = a;  // the larger root joins the smaller one
            if (parent_[a].compare_exchange_strong(expected, b, std::memory_order_acq_rel)) return;
        }
    }

private:
    std::unique_ptr<std::atomic<std::uint32_t>[]> parent_;
    std::size_t size_ = 0;
};

// The place of a listed atom in an ascending atom list, in constant time:
// one bit per atom of the structure, the count of listed atoms before each
// byte of bits, and the count of set bits below each bit of a byte. Only a
// byte that holds a listed atom has its count read, so only those are
// written, from the list itself: the set-up follows the list, not the
// atoms, apart from clearing the bits.
class ListedRank {
public:
    ListedRank(std::span<const std::uint32_t> list, std::size_t atoms)
        : bits_((atoms + 7) / 8, 0), before_(new std::uint32_t[bits_.size()]) {
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::uint32_t atom = list[k];
            if (atom / 8 >= bits_.size()) continue;
            std::uint8_t& byte = bits_[atom / 8];
            // Ascending, so the first listed atom of a byte gives its count.
            if (byte == 0) before_[atom / 8] = static_cast<std::uint32_t>(k);
            byte |= static_cast<std::uint8_t>(1u << (atom % 8));
        }
    }

    // The place of `atom`, or nothing when it is not listed.
    std::optional<std::uint32_t> operator()(std::uint32_t atom) const noexcept {
        const std::size_t k = atom / 8;
        if (k >= bits_.size()) return std::nullopt;
        const unsigned bit = 1u << (atom % 8);
        if ((bits_[k] & bit) == 0) return std::nullopt;
        return before_[k] + kSetBits[bits_[k] & (bit - 1)];
    }

private:
    static constexpr std::array<std::uint8_t, 256> kSetBits = [] {
        std::array<std::uint8_t, 256> out{};
        for (unsigned v = 0; v < 256; ++v) out[v] = static_cast<std::uint8_t>(std::popcount(v));
        return out;
    }();

    std::vector<std::uint8_t> bits_;
    std::unique_ptr<std::uint32_t[]> before_;
};

// The leaflets of the ascending site list `list` from a partition of the
// places of a cell list over it, `order` the position in `list` of the
// site at each place (a site with no finite position has no place and is a
// leaflet of its own): ordered by smallest site, each one's sites
// ascending.
std::vector<Leaflet> leaflets_by_place(const SharedDisjointSet& set, std::span<const std::uint32_t> order,
                                       std::span<const std::uint32_t> list, const core::ExecutionContext& context) {
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // The root place of every place's set, then of each site's (none for a
    // site without a place): in parts of the places on the context's workers
    // when there are at least two parts of 8,192 places (each place writes its
    // own site), one part per task like the stretches of pair-search blocks
    // that ran before. Fewer places are read faster by this thread alone than by
    // workers that must first take the lines those blocks left on other
    // processors.
    std::vector<std::uint32_t> by_place(std::min(order.size(), set.size()));
    std::vector<std::uint32_t> leaflet_of(list.size(), kNone);
    auto part = [&](std::size_t begin, std::size_t end) {
        set.roots(by_place, begin, end);
        for (std::size_t p = begin; p < end; ++p) {
            const std::uint32_t k = order[p];
            if (k < leaflet_of.size()) leaflet_of[k] = by_place[p];  // every place holds a site
        }
    };
    const std::size_t places = by_place.size();
    core::SharedPool* pool = context.pool().get();
    constexpr std::size_t kRootPart = 8192;
    const std::size_t parts =
        pool == nullptr || places / kRootPart < 2 ? 1 : std::min(context.workers(), pool->threads());
    if (parts < 2 ||
        !spatial::share_with_caller(
            pool, parts, parts,
            [&](std::size_t c) { part(places / parts * c, c + 1 == parts ? places : places / parts * (c + 1)); })) {
        part(0, places);  // a part that failed leaves the whole to this thread
    }
    // In ascending site order the first site of a set is its smallest: it
    // numbers the set's leaflet. Sites of one leaflet mostly come in long
    // runs (lipids listed leaflet by leaflet or type by type), so the sites
    // are taken a run of one root at a time: each run's leaflet and each
    // leaflet's size first, then the runs copied into leaflets of known size.
    // The roots by place become the leaflet numbers by root.
    std::vector<std::uint32_t>& number = by_place;
    std::fill(number.begin(), number.end(), kNone);
    struct Run {
        std::uint32_t end = 0;
        std::uint32_t leaflet = 0;
    };
    std::vector<Run> runs;
    std::vector<std::uint32_t> size;
    const auto sites = static_cast<std::uint32_t>(list.size());
    for (std::uint32_t k = 0; k < sites;) {
        const std::uint32_t r = leaflet_of[k];
        std::uint32_t end = k + 1;
        std::uint32_t n = 0;
        if (r == kNone) {
            n = static_cast<std::uint32_t>(size.size());
            size.push_back(0);
        } else {
            while (end < sites && leaflet_of[end] == r) ++end;
            if (number[r] == kNone) {
                number[r] = static_cast<std::uint32_t>(size.size());
                size.push_back(0);
            }
            n = number[r];
        }
        size[n] += end - k;
        runs.push_back(Run{end, n});
        k = end;
    }
    std::vector<Leaflet> leaflets(size.size());
    std::vector<std::uint32_t*> cursor(size.size());
    for (std::size_t n = 0; n < size.size(); ++n) {
        leaflets[n].sites.resize(size[n]);
        cursor[n] = leaflets[n].sites.data();
    }
    std::uint32_t begin = 0;
    for (const Run& run : runs) {
        cursor[run.leaflet] = std::copy(list.data() + begin, list.data() + run.end, cursor[run.leaflet]);
        begin = run.end;
    }
    return leaflets;
}

}  // namespace

spatial::SpatialResult<std::vector<Leaflet>> identify_leaflets(
    spatial::Positions positions, const core::AtomSelection& sites, float connection_distance,
    spatial::SpatialBackend backend, const spatial::PeriodicBox* periodic, const core::ExecutionContext& context) {
    if (!spatial::valid_cutoff(connection_distance)) return std::unexpected(spatial::SpatialError::invalid_cutoff());
    spatial::SpatialOptions options;
    options.backend = backend;
    std::vector<Leaflet> leaflets;
    const spatial::PairSearchRequest request{positions, periodic, sites, sites, context, options, connection_distance};
    // On a dense grid the blocks join places in the cell list, with no
    // lookup per pair; the sites are then read back by place, the list
    // telling each place's site.
    std::optional<SharedDisjointSet> by_place;
    struct Nothing {};
    auto placed = spatial::consume_slot_pairs_within_any_order(
        request, [&](std::span<const std::uint32_t> atoms) { by_place.emplace(atoms.size()); },
        [](std::uint64_t, std::uint64_t) { return Nothing{}; },
        [&](Nothing&, std::uint64_t a, std::uint64_t b, float) {
            by_place->join(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
        },
        [](Nothing&&) {},
        [&](std::span<const std::uint32_t>, std::span<const std::uint32_t> list, std::span<const std::uint32_t> order) {
            leaflets = leaflets_by_place(*by_place, order, list, context);
        },
        // Blocks next to each other join places of the same cache lines (the
        // pairs of a block reach into the next one): each thread runs a
        // stretch of neighbouring blocks of its own, far from the others', so
        // that most joins find lines it wrote itself.
        kDescriptorBlocks, true);
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (*placed) return leaflets;

    // The ascending site list; a site's local position is its place in it.
    auto workspace = spatial::IndexWorkspace::create(sites, sites, positions.size(), context);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const std::span<const std::uint32_t> list = workspace->queries();
    SharedDisjointSet set(list.size());
    // The workspace checked every site against the positions.
    const ListedRank local(list, positions.size());
    // The blocks of the pair search (in parallel where the engine runs in
    // parallel) join their links straight into the one set; the partition
    // does not depend on the order of the joins.
    auto visited = spatial::consume_pairs_within_any_order(
        request, [] { return Nothing{}; },
        [&](Nothing&, std::uint32_t a, std::uint32_t b, float) {
            const auto ka = local(a);
            const auto kb = local(b);
            if (ka && kb) set.join(*ka, *kb);
        },
        [](Nothing&&) {}, kDescriptorBlocks);
    if (!visited) return std::unexpected(std::move(visited.error()));

    // A set's root is its smallest member, so in ascending order a site is
    // met after its root: each root opens the next leaflet, and the leaflets
    // come out ordered by smallest site with their sites ascending.
    std::vector<std::uint32_t> slot(list.size());
    for (std::uint32_t k = 0; k < list.size(); ++k) {
        const std::uint32_t root = set.find(k);
        if (root == k) {
            slot[k] = static_cast<std::uint32_t>(leaflets.size());
            leaflets.emplace_back();
        }
        leaflets[slot[root]].sites.push_back(list[k]);
    }
    return leaflets;
}

}  // namespace korvalin::analysis
