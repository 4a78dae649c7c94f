/*
 * Finds anion-cation atom pairs within a distance and returns them as parallel columns. Candidates
 * from the formal charges and from the residue rule are gathered into two lists, which are sorted,
 * stripped of duplicates and made disjoint before they become the two selections of one pair
 * search. The fold relies on that disjointness to tell which atom of a pair is the anion, then
 * applies the bond, alternate-location and residue filters and measures the distance. Block
 * results are joined and sorted at the end.
 */
#include "analysis/interaction/salt_bridges.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

// Matched exactly, so a lower-case or variant name is not in the list.
constexpr std::array<std::string_view, 20> kStandard = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU",
                                                        "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
                                                        "PRO", "SER", "THR", "TRP", "TYR", "VAL"};

// Expects a residue name already checked against the standard list: the OXT and chain-start N
// rules do not look at the residue, so they apply to histidine and cysteine as well. An atom that
// no rule names carries no sign.
std::optional<Sign> sign_of(std::string_view residue, std::string_view atom, bool chain_first) noexcept {
    if (atom == "OXT") return Sign::Negative;
    if (residue == "ASP" && (atom == "OD1" || atom == "OD2")) return Sign::Negative;
    if (residue == "GLU" && (atom == "OE1" || atom == "OE2")) return Sign::Negative;
    if (chain_first && atom == "N") return Sign::Positive;
    if (residue == "LYS" && atom == "NZ") return Sign::Positive;
    if (residue == "ARG" && (atom == "NE" || atom == "NH1" || atom == "NH2")) return Sign::Positive;
    return std::nullopt;
}

}  // namespace

// Four-byte names are mapped here too, such as "LYSH" to "LYS". A mapped result views a string
// literal, while an unmapped one views the caller's own characters and lives only as long as they
// do.
std::string_view parent_residue(std::string_view name) noexcept {
    if (name.size() == 4) {
        // The forms GROMACS writes.
        for (std::string_view his : {"HIS1", "HISA", "HISB", "HISD", "HISE", "HISH"}) {
            if (name == his) return "HIS";
        }
        if (name == "CYS2" || name == "CYSH") return "CYS";
        if (name == "ASPH") return "ASP";
        if (name == "GLUH") return "GLU";
        if (name == "LYSH" || name == "LYSN") return "LYS";
        if (name == "ARGN") return "ARG";
        return name;
    }
    if (name.size() != 3) return name;
    for (std::string_view his : {"HID", "HIE", "HIP", "HSD", "HSE", "HSP"}) {
        if (name == his) return "HIS";
    }
    if (name == "CYX" || name == "CYM") return "CYS";
    if (name == "ASH") return "ASP";
    if (name == "GLH") return "GLU";
    if (name == "LYN") return "LYS";
    return name;
}

std::vector<TitratableAtom> titratable_atoms(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const AtomFacts facts(structure);
    std::vector<TitratableAtom> out;
    for_each_chain_atom(data, [&](std::uint32_t atom, bool chain_start) {
        const auto component = facts.component(atom);
        const auto name = facts.name(atom);
        // Atoms without a known component or name cannot be judged by the rule and are skipped.
        if (!component || !name || component->size() != 3) return;
        if (std::find(kStandard.begin(), kStandard.end(), *component) == kStandard.end()) return;
        if (const auto sign = sign_of(*component, *name, chain_start)) out.push_back({atom, *sign});
    });
    // The walk goes chain by chain, so ascending atom order is established here and does not
    // depend on how chains are laid out.
    std::sort(out.begin(), out.end(), [](const TitratableAtom& x, const TitratableAtom& y) { return x.atom < y.atom; });
    return out;
}

std::expected<SaltBridgeTable, SaltBridgeError> salt_bridges_with_options(const core::Structure& structure,
                                                                          const SaltBridgeOptions& options,
                                                                          const core::ExecutionContext& context) {
    // Failures to obtain a cell are translated into this function's own error kinds; only the
    // degenerate case carries a spatial error along.
    auto box = periodic_box_of(structure, options.periodic, options.allow_placeholder_cell);
    if (!box) {
        switch (box.error().kind) {
            case CellFault::Kind::Missing:
                return std::unexpected(SaltBridgeError{SaltBridgeError::Kind::MissingUnitCell, {}});
            case CellFault::Kind::Placeholder:
                return std::unexpected(SaltBridgeError{SaltBridgeError::Kind::PlaceholderUnitCell, {}});
            case CellFault::Kind::Degenerate:
                return std::unexpected(SaltBridgeError{SaltBridgeError::Kind::Spatial, box.error().error});
        }
    }
    // The result may succeed and still hold no box, which becomes a null pointer and plain
    // distances. The pointer looks into `box`, so `box` has to outlive the pair search.
    const spatial::PeriodicBox* periodic = *box ? &**box : nullptr;
    const core::StructureData& data = structure.data();
    const std::uint32_t atoms = data.atom_count();
    // Null switches the bond filter off. That happens when bonded pairs are wanted and also when
    // the structure has no bond data, in which case bonded pairs stay in the result.
    const core::BondAdjacency* bonded =
        !options.include_bonded && data.bonds.available() ? &data.bonds.adjacency(atoms) : nullptr;
    const auto positions = structure.positions();
    const std::size_t n = positions.size();

    const AtomFacts facts(structure);
    std::vector<std::uint32_t> anions, cations;
    // Without the annotation this source adds nothing and the residue rule alone supplies
    // candidates.
    if (const core::IntegerColumn* charges = integer_annotation(data, "formalcharge")) {
        for (std::uint32_t atom = 0; atom < atoms; ++atom) {
            const auto charge = integer_at(charges, atom);
            if (!charge || *charge == 0 || facts.histidine(atom)) continue;
            (*charge < 0 ? anions : cations).push_back(atom);
        }
    }
    // The rule runs whether or not formal charges exist, so an atom may now be listed twice, or
    // once in each list.
    for (const TitratableAtom& t : titratable_atoms(structure)) {
        (t.sign == Sign::Negative ? anions : cations).push_back(t.atom);
    }
    // Sorting comes first because std::unique drops only adjacent duplicates, and the set
    // operations and from_sorted below need ascending input. An ASP OD2 with a formal charge of -1
    // comes from both sources and is reduced to one entry here.
    for (auto* list : {&anions, &cations}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    std::vector<std::uint32_t> both;
    // The overlap is computed before either list is cut, so that both lose the same atoms. Anions
    // {4, 9} and cations {9, 12} share {9}, which leaves {4} and {12}.
    std::set_intersection(anions.begin(), anions.end(), cations.begin(), cations.end(), std::back_inserter(both));
    for (auto* list : {&anions, &cations}) {
        std::vector<std::uint32_t> kept;
        std::set_difference(list->begin(), list->end(), both.begin(), both.end(), std::back_inserter(kept));
        *list = std::move(kept);
    }
    const core::AtomSelection anion_set = core::AtomSelection::from_sorted(std::move(anions));
    const core::AtomSelection cation_set = core::AtomSelection::from_sorted(std::move(cations));

    const std::vector<std::uint32_t> alts = facts.alts();
    auto fold = [&](std::vector<SaltBridge>& out, std::uint32_t i, std::uint32_t j, float) {
        // The roles are not read from the order of i and j. Since no atom is in both sets,
        // membership in one of them settles which is which.
        const bool i_anion = anion_set.contains(i);
        const std::uint32_t anion = i_anion ? i : j;
        const std::uint32_t cation = i_anion ? j : i;
        if (bonded != nullptr) {
            const auto list = bonded->neighbours(anion);
            // The binary search needs the neighbour list in ascending order.
            if (std::binary_search(list.begin(), list.end(), core::AtomIndex(cation))) return;
        }
        // An empty list means there are no alternate locations to compare.
        if (!alts.empty() && !altloc_compatible(alts[anion], alts[cation])) return;
        if (!options.include_same_residue) {
            const auto ra = facts.residue(anion);
            const auto rc = facts.residue(cation);
            // Only two known, equal residues exclude a pair; an atom without a residue passes.
            if (ra && rc && *ra == *rc) return;
        }
        // The selections are built from atom indices, while n counts positions, so both indices
        // are checked before the coordinates are read.
        if (anion >= n || cation >= n) return;
        const auto& p = positions[anion];
        const auto& q = positions[cation];
        float distance;
        if (periodic != nullptr) {
            const auto d = periodic->displacement(spatial::Vec3d{p[0], p[1], p[2]}, spatial::Vec3d{q[0], q[1], q[2]});
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                // Each component is rounded to 32 bits before it is squared in 64 bits. The branch
                // without a box skips that rounding, so the two can differ in the last digits for
                // the same displacement.
                const double c = static_cast<double>(static_cast<float>(d[k]));
                sum += c * c;
            }
            distance = static_cast<float>(std::sqrt(sum));
        } else {
            const double dx = static_cast<double>(q[0]) - p[0];
            const double dy = static_cast<double>(q[1]) - p[1];
            const double dz = static_cast<double>(q[2]) - p[2];
            distance = static_cast<float>(std::sqrt((dx * dx + dy * dy) + dz * dz));
        }
        out.push_back({anion, cation, distance});
    };
    const spatial::PairRequest request{positions,
                                       periodic,
                                       anion_set,
                                       cation_set,
                                       context,
                                       pass_detail::options_with(options.backend),
                                       options.maximum_distance};
    auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return std::vector<SaltBridge>{}; }, fold);
    if (!blocks) return std::unexpected(SaltBridgeError{SaltBridgeError::Kind::Spatial, std::move(blocks.error())});
    // Rows arrive grouped by block, and the sort by (anion, cation) makes the order independent of
    // how the search was divided.
    std::vector<SaltBridge> rows = pass_detail::concatenate(std::move(*blocks));
    std::stable_sort(rows.begin(), rows.end(), [](const SaltBridge& x, const SaltBridge& y) {
        return x.anion != y.anion ? x.anion < y.anion : x.cation < y.cation;
    });
    // The three columns are filled together, so one index addresses the same bridge in each.
    SaltBridgeTable table;
    table.anion.reserve(rows.size());
    table.cation.reserve(rows.size());
    table.distance.reserve(rows.size());
    for (const SaltBridge& row : rows) {
        table.anion.push_back(row.anion);
        table.cation.push_back(row.cation);
        table.distance.push_back(row.distance);
    }
    return table;
}

}  // namespace korvalin::analysis
