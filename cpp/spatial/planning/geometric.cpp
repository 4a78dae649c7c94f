// The neighbour-search operators of the selection language (within, around,
// beyond, the iso-distance layer) and the dispatch of geometric requests.

#include <bit>
#include <limits>
#include <optional>
#include <vector>

#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/kd/search.hpp"
#include "spatial/planning/backend_choice.hpp"
#include "spatial/planning/matching.hpp"
#include "spatial/planning/structure_spatial.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::spatial {

namespace {

// Joins several lambdas into one callable, so that std::visit in resolve() picks the lambda
// matching the request form. The using line brings every call operator into one overload set; a
// form without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The visitors' step for one pair, in either order: for each orientation
// (a, b) with a a candidate and b a reference atom, mark(a); an a past the
// per-atom array of n entries fails instead, and later pairs are ignored.
template <class Mark>
void for_each_side(std::uint32_t i, std::uint32_t j, const core::AtomSelection& candidates,
                   const core::AtomSelection& reference, std::uint64_t n, std::optional<core::Diagnostic>& failed,
                   Mark&& mark) {
    // A visitor returns nothing and cannot stop a running search, so the first failure is kept
    // here and the caller looks at it once search() has returned.
    if (failed) return;
    // With candidates {1, 2} and reference {2}, the pair (1, 2) marks 1; the reverse order is
    // skipped because 1 is not a reference atom. When both atoms are in both selections, both are
    // marked.
    for (const auto& [a, b] : {std::pair{i, j}, std::pair{j, i}}) {
        if (!candidates.contains(a) || !reference.contains(b)) continue;
        // Must come before mark, which indexes a per-atom array without a check of its own.
        if (a >= n) {
            failed = matching::atom_out_of_bounds(a);
            return;
        }
        mark(a);
    }
}

}  // namespace

// Calls visit(i, j, squared distance) for the pairs found, by one of two roads. The candidate may
// be either i or j, so a visitor has to test both orders. The returned error covers the search
// alone; a failure recorded inside the visitor is for the caller to check.
template <class Visit>
std::expected<void, core::Diagnostic> StructureSpatial::search(const core::AtomSelection& candidates,
                                                               const core::AtomSelection& reference, float radius,
                                                               Visit& visit) const {
    if (auto ok = options_.validate(); !ok) return std::unexpected(ok.error().into_diagnostic());
    // Either road refuses the same radius, with the radius named.
    if (!valid_cutoff(radius)) return std::unexpected(matching::invalid_radius(radius));
    SpatialBackend backend = options_.backend;
    if (backend == SpatialBackend::Auto) {
        auto chosen = choose_by_size(candidates.len(), reference.len(), options_);
        if (!chosen) return std::unexpected(chosen.error().into_diagnostic());
        backend = *chosen;
    }
    const Positions positions = structure_->positions();

    if (backend == SpatialBackend::BruteForce || backend == SpatialBackend::NeighborList) {
        // The visit road: the pair-visit engine over the two selections.
        auto workspace = IndexWorkspace::create(candidates, reference, positions.size(), *context_);
        if (!workspace) return std::unexpected(workspace.error().into_diagnostic());
        // The engine gets a copy of the options with the backend settled above, so Auto never
        // reaches it and the choice is not made twice.
        SpatialOptions options = options_;
        options.backend = backend;
        const PairSearchRequest request{positions, periodic_box(), candidates, reference, *context_, options, radius};
        auto done = visit_indices(request, workspace->queries(), workspace->targets(), visit);
        if (!done) return std::unexpected(done.error().into_diagnostic());
        return {};
    }

    // The index road: a cached index over the reference atoms.
    const bool cells = backend == SpatialBackend::CellList;
    const auto code = static_cast<std::uint8_t>(cells ? SpatialBackend::CellList : SpatialBackend::KdTree);
    // A cell list is keyed by the exact bits of the radius, so two radii that differ in the last
    // bit have different keys. The kd-tree puts 0 there, so requests with the same reference atoms
    // share one key whatever their radius.
    IndexKey key{code, cells ? std::bit_cast<std::uint32_t>(radius) : 0u,
                 matching::collect_selection_indices(reference)};
    auto index = cached_index(std::move(key), code, radius);
    if (!index) return std::unexpected(index.error());
    const std::vector<std::uint32_t> queries = matching::collect_selection_indices(candidates);
    // The index is a variant, and get_if gives null when it holds the cell list. The tree collects
    // its pairs before the first visit, so a failed tree search leaves the visitor untouched,
    // whereas the cell walk below visits as it goes.
    if (const auto* tree = std::get_if<KdTree>(index->get())) {
        auto pairs = tree->pairs(queries, radius);
        if (!pairs) return std::unexpected(pairs.error().into_diagnostic());
        for (const NeighborPair& pair : *pairs) visit(pair.i, pair.j, pair.distance_squared);
        return {};
    }
    // The walk reports the query atom first; reordering gives visitors the smaller index first, so
    // query 9 with neighbour 4 arrives as (4, 9).
    auto walked = cell::detail::for_each_query_neighbour(
        std::get<CellList>(**index), queries, radius,
        [&](std::uint32_t q, std::uint32_t b, float d2) { visit(std::min(q, b), std::max(q, b), d2); });
    if (!walked) return std::unexpected(walked.error().into_diagnostic());
    return {};
}

// Marks each sought atom that has a reference atom in range, then filters the candidates by mark
// or membership. With candidates {1, 2, 3}, reference {3} and only atom 1 near 3, atoms 1 and 2
// are sought, 1 is marked, and the result is {1, 3}.
std::expected<core::AtomSelection, core::Diagnostic> StructureSpatial::within(const core::AtomSelection& candidates,
                                                                              const core::AtomSelection& reference,
                                                                              float radius) const {
    const std::uint64_t n = structure_->positions().size();
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(n), 0);
    std::optional<core::Diagnostic> failed;
    // A candidate of the reference is kept whatever its neighbours: only the
    // others are searched for.
    const core::AtomSelection sought = difference(candidates, reference);
    // Either atom of a pair may be the candidate.
    auto visit = [&](std::uint32_t i, std::uint32_t j, float) {
        for_each_side(i, j, sought, reference, n, failed, [&](std::uint32_t a) { marks[a] = 1; });
    };
    if (auto ok = search(sought, reference, radius, visit); !ok) return std::unexpected(ok.error());
    if (failed) return std::unexpected(*failed);
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t c : candidates) {
        // for_each_side checks only atoms that turn up in a pair, so a candidate without
        // neighbours is checked here, before marks[c] is read.
        if (c >= n) return std::unexpected(matching::atom_out_of_bounds(c));
        if (marks[c] != 0 || reference.contains(c)) kept.push_back(c);
    }
    // The loop keeps the order of the candidates, which is what from_sorted relies on.
    return core::AtomSelection::from_sorted(std::move(kept));
}

// Judges a candidate by its nearest reference atom, not by whether some reference atom lies in the
// layer. For inner 3 and outer 5, a candidate at distances 2 and 4 from two reference atoms has
// nearest 4 (squared), below 9, and is dropped.
std::expected<core::AtomSelection, core::Diagnostic> StructureSpatial::iso_layer(
    float inner, float outer, const core::AtomSelection& candidates, const core::AtomSelection& reference) const {
    // Written as a negated condition so that a NaN bound, which fails each comparison, is refused
    // too. Equal bounds are accepted.
    if (!(inner <= outer && std::isfinite(inner) && inner >= 0.0f && std::isfinite(outer))) {
        return std::unexpected(matching::invalid_interval(inner, outer));
    }
    const std::uint64_t n = structure_->positions().size();
    // Starting from infinity lets the first finite squared distance replace the entry, with no
    // separate flag for atoms already seen.
    std::vector<float> nearest(static_cast<std::size_t>(n), std::numeric_limits<float>::infinity());
    std::optional<core::Diagnostic> failed;
    auto visit = [&](std::uint32_t i, std::uint32_t j, float d2) {
        for_each_side(i, j, candidates, reference, n, failed, [&](std::uint32_t a) {
            if (d2 < nearest[a]) nearest[a] = d2;
        });
    };
    if (auto ok = search(candidates, reference, outer, visit); !ok) return std::unexpected(ok.error());
    if (failed) return std::unexpected(*failed);
    const float inner2 = inner * inner;
    const float outer2 = outer * outer;
    std::vector<std::uint32_t> kept;
    for (const std::uint32_t c : candidates) {
        // A candidate that is itself a reference atom counts as distance 0, so an inner bound of 0
        // keeps it and one of 3 drops it.
        float d2 = 0.0f;
        if (!reference.contains(c)) {
            if (c >= n) return std::unexpected(matching::atom_out_of_bounds(c));
            d2 = nearest[c];
        }
        // Both ends belong to the layer. Comparing squares avoids a root for each atom.
        if (inner2 <= d2 && d2 <= outer2) kept.push_back(c);
    }
    return core::AtomSelection::from_sorted(std::move(kept));
}

std::expected<core::AtomSelection, core::Diagnostic> StructureSpatial::resolve(const GeometricRequest& request) const {
    using R = GeometricRequest;
    // std::visit needs the same return type from every lambda. Within and Beyond spell it out
    // because their return statements mix an expected with the result of difference().
    return std::visit(
        Overloaded{
            [&](const R::Within& r) -> std::expected<core::AtomSelection, core::Diagnostic> {
                auto found = within(r.candidates, r.reference, r.radius);
                // An error is passed on here as well. within() keeps candidates that are reference
                // atoms, so leaving them out takes the subtraction that follows.
                if (!found || r.include_reference) return found;
                return difference(*found, r.reference);
            },
            [&](const R::Beyond& r) -> std::expected<core::AtomSelection, core::Diagnostic> {
                auto found = within(r.candidates, r.reference, r.radius);
                if (!found) return found;
                // The complement inside the candidates: with candidates {1, 2, 3}, reference {3}
                // and {1, 3} found within, the result is {2}. Reference atoms drop out since
                // within() keeps them.
                return difference(r.candidates, *found);
            },
            [&](const R::SphZone& r) {
                // A zone is a layer whose inner radius is 0, so zones and layers share one
                // routine; the cylindrical forms differ only in the band shape.
                return radial_from_target(r.candidates, r.reference, RadialShape::sphere(), 0.0f, r.radius);
            },
            [&](const R::SphLayer& r) {
                return radial_from_target(r.candidates, r.reference, RadialShape::sphere(), r.inner, r.outer);
            },
            [&](const R::IsoLayer& r) { return iso_layer(r.inner, r.outer, r.candidates, r.reference); },
            [&](const R::CyZone& r) {
                return radial_from_target(r.candidates, r.reference, RadialShape::band(r.lower_z, r.upper_z), 0.0f,
                                          r.radius);
            },
            [&](const R::CyLayer& r) {
                return radial_from_target(r.candidates, r.reference, RadialShape::band(r.lower_z, r.upper_z), r.inner,
                                          r.outer);
            },
            [&](const R::Point& r) {
                // The centre comes from the request itself, so this form needs no reference
                // selection and calls radial directly.
                return radial(r.candidates, Position{r.x, r.y, r.z}, RadialShape::sphere(), 0.0f, r.radius);
            },
        },
        request.form);
}

}  // namespace korvalin::spatial
