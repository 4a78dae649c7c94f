#include "validate/geometry/steric_overlap.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "analysis/interaction/atom_facts.hpp"
#include "chem/bonds/bond_perception.hpp"
#include "chem/tables/table_store.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unlabelled_copies.hpp"
#include "spatial/queries/reduce.hpp"
#include "validate/polymer/backbone.hpp"

namespace korvalin::validate {

namespace {

constexpr std::uint8_t kSulfur = 16;
constexpr std::uint8_t kHydrogen = 1;
// Heavy atoms of one residue closer than 2.1 angstrom are taken as bonded.
constexpr float kHeavyBond = 2.1f;
// Relative slack on a squared reach: far above the few ulps that separate
// the search's squared distance from the exact one.
constexpr float kPrefilterSlack = 1.001f;

using Neighbours = std::span<const core::AtomIndex>;

bool contains(Neighbours list, std::uint32_t atom) noexcept {
    return std::binary_search(list.begin(), list.end(), core::AtomIndex(atom));
}

bool share_atom(Neighbours a, Neighbours b) noexcept {
    return std::any_of(a.begin(), a.end(), [&](core::AtomIndex k) { return contains(b, k.index()); });
}

// Some neighbour m of a neighbour k of i, m other than i, bonded to j.
bool one_four(const core::BondAdjacency& adjacency, std::uint32_t i, Neighbours of_i, Neighbours of_j) noexcept {
    for (const core::AtomIndex k : of_i) {
        for (const core::AtomIndex m : adjacency.neighbours(static_cast<std::uint32_t>(k.index()))) {
            if (m.index() != i && contains(of_j, static_cast<std::uint32_t>(m.index()))) return true;
        }
    }
    return false;
}

// The perceived bonds a clash search keeps: every bond the file, the
// dictionary or the user gave, the polymer links perception inferred, and
// inferred bonds inside one residue or between two sulfurs.
void keep_perceived(const core::BondTable& perceived, const analysis::AtomFacts& facts, std::uint32_t n,
                    core::BondTableBuilder& builder) {
    for (std::size_t r = 0; r < perceived.size(); ++r) {
        const core::BondRecord record = perceived.row(r);
        bool keep =
            record.provenance != core::BondProvenance::InferredDistance || record.order == core::BondOrder::PolymerLink;
        if (!keep) {
            const auto a = static_cast<std::uint32_t>(record.atom_a.index());
            const auto b = static_cast<std::uint32_t>(record.atom_b.index());
            if (a < n && b < n) {
                const auto ra = facts.residue(a);
                const auto rb = facts.residue(b);
                keep = (ra && rb && *ra == *rb) || (facts.element(a) == kSulfur && facts.element(b) == kSulfur);
            }
        }
        if (keep) builder.push(record);
    }
}

// Bonds between the heavy atoms of each run of atoms of one residue closer
// than 2.1 angstrom, compared in 32-bit floats; never between two copies of
// a residue written twice without alternate-location labels.
void add_heavy_bonds(const core::StructureData& data, const analysis::AtomFacts& facts,
                     core::BondTableBuilder& builder) {
    const auto positions = facts.positions();
    std::vector<std::uint32_t> copy;  // 1 + the copy of an atom of a repeated name, else 0
    for (const core::UnlabelledCopies& residue : core::unlabelled_copies(data)) {
        if (copy.empty()) copy.assign(facts.atom_count(), 0);
        for (const core::CopiedAtom& atom : residue.atoms) {
            if (atom.atom < copy.size()) copy[atom.atom] = atom.copy + 1;
        }
    }
    const auto apart = [&](std::uint32_t a, std::uint32_t b) {
        return !copy.empty() && copy[a] != 0 && copy[b] != 0 && copy[a] != copy[b];
    };
    const float limit = kHeavyBond * kHeavyBond;
    std::vector<std::uint32_t> group;
    std::optional<std::uint32_t> current;
    const auto close = [&] {
        for (std::size_t x = 0; x < group.size(); ++x) {
            const core::Vec3f& p = positions[group[x]];
            for (std::size_t y = x + 1; y < group.size(); ++y) {
                const core::Vec3f& q = positions[group[y]];
                const float dx = p[0] - q[0];
                const float dy = p[1] - q[1];
                const float dz = p[2] - q[2];
                if (dx * dx + dy * dy + dz * dz < limit && !apart(group[x], group[y])) {
                    core::BondRecord record;
                    record.atom_a = core::AtomIndex(group[x]);
                    record.atom_b = core::AtomIndex(group[y]);
                    record.order = core::BondOrder::Single;
                    record.provenance = core::BondProvenance::InferredDistance;
                    builder.push(record);
                }
            }
        }
        group.clear();
    };
    const std::uint32_t n = facts.atom_count();
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        const auto residue = facts.residue(atom);
        if (residue != current) {
            close();
            current = residue;
        }
        if (!residue) continue;
        const auto element = facts.element(atom);
        if (element && *element != kHydrogen && atom < positions.size()) group.push_back(atom);
    }
    close();
}

// The bond table of the search: perceived, filtered and completed, or the
// structure's own when perception fails.
std::optional<core::BondTable> completed_bonds(const core::Structure& structure, const ClashOptions& options,
                                               const core::ExecutionContext& context) {
    auto perceived = chem::perceive_bonds_in(structure, options.reach->table, context);
    if (!perceived) return std::nullopt;
    const analysis::AtomFacts facts(structure);
    core::BondTableBuilder builder;
    keep_perceived(perceived->data().bonds, facts, facts.atom_count(), builder);
    add_heavy_bonds(structure.data(), facts, builder);
    return std::move(builder).finish_with_availability(true);
}

bool no_ionic_table(const chem::TableError& error) noexcept {
    const auto* missing = error.as<chem::TableError::NoTable>();
    return missing != nullptr && missing->kind == chem::IonicRadii::profile_key;
}

}  // namespace

std::expected<ClashOptions, chem::TableError> ClashOptions::resolve(const chem::TableRequest<chem::VdwRadii>& radii,
                                                                    spatial::SpatialBackend backend,
                                                                    const chem::TableStore& store, float tolerance) {
    chem::HeteroPolicy every;
    every.waters = every.ligands = every.ions = true;
    auto policy = chem::RadiusPolicy::resolve(radii, chem::MetalFallback::Ionic, every, store);
    if (!policy && no_ionic_table(policy.error())) {
        // No profile ships an ionic table by default; metals then keep the van
        // der Waals table's radius rather than failing every check.
        policy = chem::RadiusPolicy::resolve(radii, chem::MetalFallback::None, every, store);
    }
    if (!policy) return std::unexpected(std::move(policy.error()));
    auto reach = store.select<chem::BondReach>(std::nullopt, chem::BondReach::profile_key);
    if (!reach) return std::unexpected(std::move(reach.error()));
    ClashOptions options;
    options.reach = std::move(reach->table);
    options.radii = std::move(*policy);
    options.tolerance = tolerance;
    options.spatial_backend = backend;
    return options;
}

std::expected<ClashTable, spatial::SpatialError> clashes_with(const core::Structure& structure,
                                                              const ClashOptions& options,
                                                              const core::ExecutionContext& context) {
    const analysis::AtomFacts facts(structure);
    const std::uint32_t n = facts.atom_count();
    std::vector<float> radii(n, std::nanf(""));
    float largest = 0.0f;
    for (std::uint32_t atom = 0; atom < n; ++atom) {
        const auto element = facts.element(atom);
        if (!element) continue;
        if (const auto r = options.radii.radius(core::Element(*element))) {
            radii[atom] = *r;
            largest = std::max(largest, *r);  // a NaN radius never wins
        }
    }
    const float tolerance = options.tolerance;
    const float cutoff = 2.0f * largest - tolerance;
    if (cutoff <= 0.0f) return ClashTable{};

    std::optional<core::BondTable> rebuilt;
    if (options.perceive_bonds) rebuilt = completed_bonds(structure, options, context);
    const core::BondTable& bonds = rebuilt ? *rebuilt : structure.data().bonds;
    const core::BondAdjacency& adjacency = bonds.adjacency(n);

    if (!std::isfinite(cutoff)) return std::unexpected(spatial::SpatialError::invalid_cutoff());
    const auto positions = facts.positions();
    const core::AtomSelection all = core::AtomSelection::all(n);
    spatial::SpatialOptions spatial_options;
    spatial_options.backend = options.spatial_backend;
    const spatial::PairRequest request{positions, nullptr, all, all, context, spatial_options, cutoff};
    const bool one_four_out = options.exclude_one_four;
    // Alternate locations read once per atom, only when some atom has one.
    std::vector<std::uint32_t> alts = facts.alts();
    if (std::all_of(alts.begin(), alts.end(), [](std::uint32_t a) { return a == 0; })) alts.clear();
    auto windows = spatial::reduce_pairs_within_unsorted(
        request, [] { return std::vector<Clash>{}; },
        [&](std::vector<Clash>& acc, std::uint32_t i, std::uint32_t j, float d2) {
            if (i >= radii.size() || j >= radii.size()) return;
            const float ri = radii[i];
            const float rj = radii[j];
            if (std::isnan(ri) || std::isnan(rj)) return;
            // Most pairs within the cutoff are far from overlapping: the search's
            // squared distance, with a margin well beyond its rounding, rules
            // them out before the exact distance is taken.
            const float reach = (ri + rj) - tolerance;
            if (!(reach > 0.0f) || d2 > reach * reach * kPrefilterSlack) return;
            if (i >= positions.size() || j >= positions.size()) return;
            const core::Vec3f& p = positions[i];
            const core::Vec3f& q = positions[j];
            const double dx = double{p[0]} - double{q[0]};
            const double dy = double{p[1]} - double{q[1]};
            const double dz = double{p[2]} - double{q[2]};
            const auto distance = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
            const float overlap = (ri + rj) - distance;
            if (!(overlap > tolerance)) return;
            const Neighbours of_i = adjacency.neighbours(i);
            const Neighbours of_j = adjacency.neighbours(j);
            if (contains(of_i, j) || share_atom(of_i, of_j)) return;
            if (one_four_out && one_four(adjacency, i, of_i, of_j)) return;
            if (!alts.empty() && !analysis::altloc_compatible(alts[i], alts[j])) return;
            acc.push_back(Clash{i, j, overlap});
        });
    if (!windows) return std::unexpected(std::move(windows.error()));

    std::vector<Clash> clashes;
    for (auto& window : *windows) clashes.insert(clashes.end(), window.begin(), window.end());
    // Each pair occurs once, so an unstable sort gives the one order.
    std::sort(clashes.begin(), clashes.end(), [](const Clash& a, const Clash& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    ClashTable table;
    table.first.reserve(clashes.size());
    table.second.reserve(clashes.size());
    table.overlap.reserve(clashes.size());
    for (const Clash& c : clashes) {
        table.first.push_back(c.first);
        table.second.push_back(c.second);
        table.overlap.push_back(c.overlap);
    }
    return table;
}

}  // namespace korvalin::validate
