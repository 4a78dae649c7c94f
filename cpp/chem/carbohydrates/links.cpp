/*
 * Builds glycosidic links from the bond table and, on request, from proximity alone. collect_links
 * indexes the anomeric atoms by atom number, walks the bond rows once, then passes the same index
 * to infer_links, which bins donors and acceptors in a grid and keeps only pairings that are
 * unique on both sides. Both routes use the same alternate-location and distance tests, and both
 * let acceptor_ring decide whether a link joins two monosaccharides or is terminal. `rings` must
 * be sorted by residue, and links store positions in it, so its order must not change afterwards.
 */
#include "chem/carbohydrates/links.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <tuple>

#include "core/structure/handles.hpp"

namespace korvalin::chem::saccharide {

namespace {

constexpr std::uint8_t kHydrogen = 1;
constexpr std::uint8_t kNitrogen = 7;
constexpr std::uint8_t kOxygen = 8;
constexpr std::uint8_t kSulfur = 16;

// A side-chain atom that may take a link. Component, atom name and element must all match, so an
// atom with the right name but another or no recorded element is refused.
struct AcceptorResidue {
    std::string_view component;
    std::string_view atom;
    std::uint8_t element;
};

// eligible_acceptor refuses component names that are not three characters long before it scans
// this table, so a row with a longer name would never match.
constexpr std::array<AcceptorResidue, 5> kAcceptorResidues{{
    {"ASN", "ND2", kNitrogen},
    {"SER", "OG", kOxygen},
    {"THR", "OG1", kOxygen},
    {"TYR", "OH", kOxygen},
    {"CYS", "SG", kSulfur},
}};

core::AtomRef ref(const core::StructureData& data, std::uint32_t atom) noexcept {
    return core::AtomRef(data, core::AtomIndex(atom));
}

// Folds a missing element and an unknown one into nullopt, which compares unequal to every atomic
// number.
std::optional<std::uint8_t> element_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const std::optional<core::Element> e = ref(data, atom).element();
    if (!e || !e->is_known()) return std::nullopt;
    return e->atomic_number();
}

// False for an unrecorded element. Callers that must refuse such atoms test for it themselves, as
// no_other_heteroatom does.
bool is_heteroatom(std::optional<std::uint8_t> e) noexcept {
    return e && (*e == kNitrogen || *e == kOxygen || *e == kSulfur);
}

std::optional<core::ResidueIndex> residue_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const std::optional<core::ResidueRef> residue = ref(data, atom).residue();
    if (!residue) return std::nullopt;
    return residue->index();
}

// Two atoms clash only when both carry an alternate location and the two differ: A against B
// clashes, while A against A, or A against an atom with none, does not. The value 0 stands for
// none in this comparison.
bool incompatible(const core::StructureData& data, std::uint32_t a, std::uint32_t b) noexcept {
    const auto alt = [&](std::uint32_t atom) -> std::uint32_t {
        const auto id = ref(data, atom).alt_id();
        return id && *id ? (*id)->raw() : 0;
    };
    const std::uint32_t x = alt(a), y = alt(b);
    return x != 0 && y != 0 && x != y;
}

bool in_ring(const Monosaccharide& ring, std::uint32_t atom) noexcept {
    return std::find(ring.ring_atoms.begin(), ring.ring_atoms.end(), core::AtomIndex(atom)) != ring.ring_atoms.end();
}

// The squared distance of two atoms when both have positions and it is
// finite and within the 1 to 2 Å window.
bool within_link_window(const core::StructureData& data, std::uint32_t a, std::uint32_t b) noexcept {
    const std::optional<core::Vec3f> p = ref(data, a).position();
    const std::optional<core::Vec3f> q = ref(data, b).position();
    if (!p || !q) return false;
    const float dx = (*p)[0] - (*q)[0], dy = (*p)[1] - (*q)[1], dz = (*p)[2] - (*q)[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    // The bounds are squares of 1 and 2 Å, both inclusive: atoms 1.4 Å apart give 1.96 and pass,
    // atoms 2.1 Å apart give 4.41 and fail. NaN and infinite coordinates fail as well.
    return std::isfinite(d2) && d2 >= 1.0f && d2 <= 4.0f;
}

// Whether every neighbour of the donor outside its ring (and other than
// `except`) has a recorded element that is no heteroatom.
bool no_other_heteroatom(const core::StructureData& data, const core::BondAdjacency& adjacency,
                         const Monosaccharide& ring, std::uint32_t donor, std::optional<std::uint32_t> except) {
    for (const core::AtomIndex neighbour : adjacency.neighbours(donor)) {
        const std::uint32_t n = neighbour.value();
        if ((except && n == *except) || in_ring(ring, n)) continue;
        const std::optional<std::uint8_t> e = element_of(data, n);
        // An unrecorded element counts against the donor because it could be a heteroatom; only
        // neighbours known to be something else let the donor through.
        if (!e || is_heteroatom(e)) return false;
    }
    return true;
}

// `acceptor` and `donor` are positions in the ring list, while `d` and `a` are atom indices.
// `acceptor` is empty for a terminal link.
CarbohydrateLink make_link(std::optional<std::size_t> acceptor, std::size_t donor, std::uint32_t d, std::uint32_t a,
                           core::BondProvenance provenance) {
    return CarbohydrateLink{acceptor, donor, core::AtomIndex(d), core::AtomIndex(a), provenance};
}

}  // namespace

std::optional<std::size_t> acceptor_ring(const core::StructureData& data, const core::BondAdjacency& adjacency,
                                         std::span<const Monosaccharide> rings, std::uint32_t atom) {
    const std::optional<core::ResidueIndex> residue = residue_of(data, atom);
    if (!residue) return std::nullopt;
    // Lands on the first ring of the atom's residue, so the loop below sees that residue's rings
    // alone. On an unsorted list the search could miss them.
    const auto first = std::lower_bound(rings.begin(), rings.end(), *residue,
                                        [](const Monosaccharide& m, core::ResidueIndex r) { return m.residue < r; });
    const std::span<const core::AtomIndex> neighbours = adjacency.neighbours(atom);
    for (auto it = first; it != rings.end() && it->residue == *residue; ++it) {
        const Monosaccharide& ring = *it;
        const auto matches = [&] {
            if (in_ring(ring, atom)) return true;
            // Two bonds of reach cover an oxygen on an exocyclic carbon: O6 of a hexopyranose is
            // no ring atom, nor is its neighbour C6, but C5 behind C6 is. The atoms passed on the
            // way may belong to any residue; only the ring has to be in the atom's own.
            for (const core::AtomIndex n : neighbours) {
                if (in_ring(ring, n.value())) return true;
                for (const core::AtomIndex m : adjacency.neighbours(n.value())) {
                    if (in_ring(ring, m.value())) return true;
                }
            }
            return false;
        };
        if (matches()) return static_cast<std::size_t>(it - rings.begin());
    }
    return std::nullopt;
}

bool eligible_acceptor(const core::StructureData& data, const core::BondAdjacency& adjacency,
                       std::span<const Monosaccharide> rings, std::uint32_t atom,
                       std::optional<std::uint32_t> left_out) {
    const std::optional<core::ResidueRef> residue = ref(data, atom).residue();
    if (!residue) return false;
    const std::span<const core::AtomIndex> neighbours = adjacency.neighbours(atom);
    if (neighbours.empty()) return false;
    std::size_t heavy = 0;
    for (const core::AtomIndex n : neighbours) {
        // For a bond that already exists the donor is left out, so the count describes the
        // acceptor without the link: an O4 bonded to its C4 and to the donor carbon counts 1, not
        // 2.
        if (left_out && n.value() == *left_out) continue;
        const std::optional<std::uint8_t> e = element_of(data, n.value());
        // Neighbours with no known element are not counted, so they neither satisfy nor spoil the
        // one-heavy-neighbour rule.
        if (e && *e != kHydrogen) ++heavy;
    }
    if (heavy != 1) return false;
    const std::optional<std::uint8_t> element = element_of(data, atom);
    // Once a ring is within reach the answer is settled here; the side-chain table is consulted
    // only for atoms that acceptor_ring ties to no ring.
    if (const std::optional<std::size_t> k = acceptor_ring(data, adjacency, rings, atom)) {
        return element == kOxygen && !in_ring(rings[*k], atom);
    }
    const std::optional<std::string_view> component = residue->name();
    const std::optional<std::string_view> name = ref(data, atom).name();
    if (!component || component->size() != 3 || !name) return false;
    return std::any_of(kAcceptorResidues.begin(), kAcceptorResidues.end(), [&](const AcceptorResidue& r) {
        return r.component == *component && r.atom == *name && element == r.element;
    });
}

void add_site(const core::StructureData& data, std::vector<GridEntry<Site>>& sites, Site site) {
    const std::optional<core::Vec3f> p = ref(data, site.atom).position();
    if (!p) return;
    if (!std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2])) return;
    // Scaling by 0.5 makes a cell 2 Å wide, the upper limit of within_link_window. Two atoms in
    // that window differ by at most one cell along each axis, so looking at adjacent cells is
    // enough.
    const std::optional<CellKey> key = cell_key_scaled((*p)[0], (*p)[1], (*p)[2], 0.5f);
    if (!key) return;
    sites.push_back(GridEntry<Site>{*key, site});
}

void infer_links(const core::StructureData& data, const core::BondAdjacency& adjacency,
                 std::span<const Monosaccharide> rings, std::span<const std::pair<std::uint32_t, std::size_t>> anomeric,
                 std::vector<CarbohydrateLink>& links, std::vector<CarbohydrateLink>& terminal) {
    std::vector<GridEntry<Site>> sites;
    for (const auto& [donor, m] : anomeric) {
        // With no atom excepted, a carbon already bonded to a heteroatom outside its ring is no
        // donor here. That also keeps a link found in the bond table from being inferred a second
        // time.
        if (no_other_heteroatom(data, adjacency, rings[m], donor, std::nullopt)) {
            add_site(data, sites, Site{true, m, donor});
        }
    }
    // Without donors nothing can pair, so the test of every atom below is spared.
    if (sites.empty()) return;
    const std::uint32_t atoms = data.atom_count();
    for (std::uint32_t a = 0; a < atoms; ++a) {
        // The ring index 0 is a filler for acceptors; the pairing loop reads `ring` from donor
        // sites only.
        if (eligible_acceptor(data, adjacency, rings, a)) add_site(data, sites, Site{false, 0, a});
    }

    const CellGrid<Site> grid = CellGrid<Site>::build(std::move(sites));
    const std::span<const Site> entries = grid.entries();
    NeighbourCursor cursor;
    std::vector<EntryRange> ranges;
    std::vector<std::tuple<std::size_t, std::uint32_t, std::uint32_t>> candidates;
    for (std::size_t c = 0; c < grid.cell_count(); ++c) {
        const EntryRange home = grid.cell(c);
        if (home.empty()) continue;
        bool has_donor = false;
        for (std::uint32_t i = home.begin; i < home.end; ++i) has_donor = has_donor || entries[i].donor;
        // Pairs are enumerated from the donor's cell alone, so a cell holding just acceptors needs
        // no neighbour lookup.
        if (!has_donor) continue;
        grid.neighbours(c, cursor, ranges);
        for (std::uint32_t i = home.begin; i < home.end; ++i) {
            const Site& donor = entries[i];
            if (!donor.donor) continue;
            for (const EntryRange range : ranges) {
                for (std::uint32_t j = range.begin; j < range.end; ++j) {
                    const Site& acceptor = entries[j];
                    if (acceptor.donor) continue;
                    if (incompatible(data, donor.atom, acceptor.atom)) continue;
                    const std::optional<core::ResidueIndex> residue = residue_of(data, acceptor.atom);
                    if (residue && *residue == rings[donor.ring].residue) continue;
                    if (!within_link_window(data, donor.atom, acceptor.atom)) continue;
                    candidates.emplace_back(donor.ring, donor.atom, acceptor.atom);
                }
            }
        }
    }

    // Sorting by ring, donor atom and acceptor atom puts the candidates of one ring side by side,
    // which the checks of k - 1 and k + 1 below rely on. Duplicates have to go first, since a pair
    // listed twice would look like an ambiguity and be dropped.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::uint32_t> acceptors;
    acceptors.reserve(candidates.size());
    // One entry per candidate, repeats kept on purpose: the number of equal entries tells how many
    // candidates compete for an acceptor.
    for (const auto& candidate : candidates) acceptors.push_back(std::get<2>(candidate));
    std::sort(acceptors.begin(), acceptors.end());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const auto& [m, donor, acceptor] = candidates[k];
        // A pairing survives only if its ring and its acceptor each occur once among all
        // candidates. With (0, 10, 50), (0, 10, 51) and (1, 20, 51), ring 0 has two choices and
        // loses both. Ring 1 has one, but atom 51 is counted twice, so it is dropped too, even
        // though its rival was rejected.
        if (k > 0 && std::get<0>(candidates[k - 1]) == m) continue;
        if (k + 1 < candidates.size() && std::get<0>(candidates[k + 1]) == m) continue;
        const auto [low, high] = std::equal_range(acceptors.begin(), acceptors.end(), acceptor);
        if (high - low != 1) continue;
        const std::optional<std::size_t> ring = acceptor_ring(data, adjacency, rings, acceptor);
        (ring ? links : terminal)
            .push_back(make_link(ring, m, donor, acceptor, core::BondProvenance::InferredDistance));
    }
}

}  // namespace korvalin::chem::saccharide

namespace korvalin::chem {

std::pair<std::vector<CarbohydrateLink>, std::vector<CarbohydrateLink>> collect_links(
    const core::StructureData& data, std::span<const Monosaccharide> rings, bool spatial_fallback) {
    using namespace saccharide;
    std::vector<std::pair<std::uint32_t, std::size_t>> anomeric;
    for (std::size_t m = 0; m < rings.size(); ++m) {
        // A ring without an anomeric atom can never be a donor, but it stays in `rings` and can
        // still accept links.
        if (rings[m].anomeric_atom) anomeric.emplace_back(rings[m].anomeric_atom->value(), m);
    }
    std::sort(anomeric.begin(), anomeric.end());
    const auto donor_ring = [&](std::uint32_t atom) -> std::optional<std::size_t> {
        // Index 0 is the smallest possible second member, so the search lands on the first entry
        // for this atom. Should two rings share an anomeric atom, the lower ring index wins.
        const auto it =
            std::lower_bound(anomeric.begin(), anomeric.end(), std::pair<std::uint32_t, std::size_t>{atom, 0});
        if (it == anomeric.end() || it->first != atom) return std::nullopt;
        return it->second;
    };

    const core::BondAdjacency& adjacency = data.bonds.adjacency(data.atom_count());
    std::vector<CarbohydrateLink> links;
    std::vector<CarbohydrateLink> terminal;
    if (!anomeric.empty()) {
        for (const core::BondRecord& bond : data.bonds.rows()) {
            const std::uint32_t a = bond.atom_a.value(), b = bond.atom_b.value();
            std::uint32_t donor = a, acceptor = b;
            // The donor may stand at either end of a bond record, so atom_a is tried first and the
            // roles are swapped when only atom_b is anomeric.
            std::optional<std::size_t> m = donor_ring(a);
            if (!m) {
                m = donor_ring(b);
                if (!m) continue;
                donor = b;
                acceptor = a;
            }
            const Monosaccharide& ring = rings[*m];
            const std::optional<core::ResidueIndex> residue = residue_of(data, acceptor);
            // Skips bonds within the saccharide, such as the one to its own anomeric hydroxyl. An
            // acceptor without a residue passes and ends up in a terminal link.
            if (residue && *residue == ring.residue) continue;
            if (!is_heteroatom(element_of(data, acceptor))) continue;
            if (incompatible(data, donor, acceptor)) continue;
            // Bonds inferred from distance must meet the stricter conditions of the proximity
            // search; bonds of any other provenance are accepted whatever their length.
            if (bond.provenance == core::BondProvenance::InferredDistance) {
                // The bond under test is excluded on both sides. Without that the acceptor, itself
                // a heteroatom, would always disqualify the donor, and the donor would count as a
                // second heavy neighbour of the acceptor.
                if (!no_other_heteroatom(data, adjacency, ring, donor, acceptor)) continue;
                if (!eligible_acceptor(data, adjacency, rings, acceptor, donor)) continue;
                if (!within_link_window(data, donor, acceptor)) continue;
            }
            const std::optional<std::size_t> k = acceptor_ring(data, adjacency, rings, acceptor);
            (k ? links : terminal).push_back(make_link(k, *m, donor, acceptor, bond.provenance));
        }
        if (spatial_fallback) infer_links(data, adjacency, rings, anomeric, links, terminal);
    }

    // Puts bonded and inferred links into one order. Entries with equal keys keep the order in
    // which they were appended, bonds before inferred pairings.
    std::stable_sort(links.begin(), links.end(), [](const CarbohydrateLink& x, const CarbohydrateLink& y) {
        return std::tie(x.donor, x.acceptor, x.donor_atom, x.acceptor_atom) <
               std::tie(y.donor, y.acceptor, y.donor_atom, y.acceptor_atom);
    });
    // The acceptor ring is empty in every terminal link and the donor ring fixes the donor atom,
    // so neither needs a place in this key.
    std::stable_sort(terminal.begin(), terminal.end(), [](const CarbohydrateLink& x, const CarbohydrateLink& y) {
        return std::tie(x.donor, x.acceptor_atom) < std::tie(y.donor, y.acceptor_atom);
    });
    return {std::move(links), std::move(terminal)};
}

}  // namespace korvalin::chem
