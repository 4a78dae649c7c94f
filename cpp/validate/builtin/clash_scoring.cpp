/*
 * Turns the overlaps found by the steric clash search into a clashscore with counts per residue.
 * clash_score first refuses structures with unknown elements, then builds ClashAtoms, a flat
 * lookup of residue and element by atom row, and runs the search with the resolved radii. Each
 * reported pair then passes the hydrogen and polar rules before it is counted. is_polar reads the
 * same ClashAtoms lookup, so that must be built from the same structure that is passed beside it.
 */
#include "validate/builtin/clash_scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "chem/tables/table_store.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"
#include "validate/geometry/steric_overlap.hpp"

namespace korvalin::validate::builtin {

namespace {

constexpr std::uint8_t kHydrogen = 1;
constexpr std::uint8_t kNitrogen = 7;
constexpr std::uint8_t kOxygen = 8;
// A hydrogen farther than this from every atom of its residue belongs to none.
constexpr double kPolarReach = 1.3;

bool nitrogen_or_oxygen(std::uint8_t element) noexcept { return element == kNitrogen || element == kOxygen; }

// Atoms [first, end) of residue r, clipped to 32 bits; empty when the
// residue table does not reach r.
std::pair<std::uint64_t, std::uint64_t> atom_range(const core::ResidueTable& residues, std::uint64_t r) noexcept {
    // Each column is checked on its own, so a short one gives an empty range instead of a read
    // past its end. An atom without a residue also ends here, since kNoResidue lies beyond any
    // smaller table.
    if (r >= residues.size() || r >= residues.first_atom.size() || r >= residues.atom_count.size()) return {0, 0};
    const std::uint64_t first = residues.first_atom[r];
    // The end may lie past the last atom row, so callers clamp it before indexing.
    return {first, first + residues.atom_count[r]};
}

}  // namespace

ClashAtoms::ClashAtoms(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const std::uint32_t n = data.atom_count();
    residue.assign(n, kNoResidue);
    element.assign(n, 0);
    const core::ResidueTable& residues = data.topology.residues;
    // The cap keeps every stored residue number below kNoResidue, so the narrowing cast cannot
    // produce the marker. Where ranges overlap, the later residue wins.
    const std::uint64_t residue_count = std::min<std::uint64_t>(residues.size(), kNoResidue);
    for (std::uint64_t r = 0; r < residue_count; ++r) {
        const auto [first, end] = atom_range(residues, r);
        for (std::uint64_t atom = first; atom < std::min<std::uint64_t>(end, n); ++atom) {
            residue[atom] = static_cast<std::uint32_t>(r);
        }
    }
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        // Both ends are clamped to n before subtracting: with n = 100, a chunk over 96 to 112
        // gives 4 rows, and one starting at 100 or later gives none.
        const std::uint32_t rows = std::min(chunk.end_atom(), n) - std::min(chunk.first_atom(), n);
        for (std::uint32_t row = 0; row < rows; ++row) {
            const auto e = chunk.element(row);
            if (e && e->is_known()) element[chunk.first_atom() + row] = e->atomic_number();
        }
    }
}

bool is_polar(const ClashAtoms& atoms, const core::Structure& structure, std::uint32_t h) {
    const std::span<const core::Vec3f> positions = structure.positions();
    if (h >= positions.size() || h >= atoms.size()) return false;
    const core::ResidueTable& residues = structure.data().topology.residues;
    const auto [first, end] = atom_range(residues, atoms.residue[h]);
    if (first >= end) return false;
    const core::Vec3f& p = positions[h];
    // `end` stands for "no neighbour in reach" and makes the final test fail if no atom qualifies.
    std::uint64_t nearest = end;
    double best = std::numeric_limits<double>::infinity();
    for (std::uint64_t atom = first; atom < std::min<std::uint64_t>(end, positions.size()); ++atom) {
        if (atom == h) continue;
        const core::Vec3f& q = positions[atom];
        const double dx = double{p[0]} - double{q[0]};
        const double dy = double{p[1]} - double{q[1]};
        const double dz = double{p[2]} - double{q[2]};
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // NaN never qualifies; on a tie the earlier atom stays.
        if (d <= kPolarReach && d < best) {
            best = d;
            nearest = atom;
        }
    }
    // Only the single nearest atom decides: a hydrogen 1.0 from a carbon and 1.2 from an oxygen is
    // not polar.
    return nearest < end && nearest < atoms.size() && nitrogen_or_oxygen(atoms.element[nearest]);
}

std::expected<ClashScore, BuiltinError> clash_score(const core::Structure& structure, const ClashScoreOptions& options,
                                                    const chem::TableStore& store,
                                                    const core::ExecutionContext& context) {
    // A clash count over atoms of unknown element would be a wrong score, not
    // a partial one: such an atom has no radius and may be a hydrogen.
    if (const std::uint64_t unknown = core::unknown_element_count(structure.data()); unknown > 0) {
        return std::unexpected(BuiltinError::unknown_elements(unknown));
    }
    const ClashAtoms atoms(structure);
    const auto hydrogen_count =
        static_cast<std::uint64_t>(std::count(atoms.element.begin(), atoms.element.end(), kHydrogen));
    // options.hydrogens set to true means ignore them, hence the negation. A structure without
    // hydrogens ends up in the same mode as one whose hydrogens are ignored.
    const bool hydrogen_aware = !options.hydrogens && hydrogen_count > 0;

    auto resolved = ClashOptions::resolve(options.radii, spatial::SpatialBackend::Auto, store, options.tolerance);
    if (!resolved) return std::unexpected(BuiltinError::table(std::move(resolved.error())));
    auto table = clashes_with(structure, *resolved, context);
    if (!table) return std::unexpected(BuiltinError::spatial(std::move(table.error())));

    ClashScore score;
    const std::size_t residue_count = structure.data().topology.residues.size();
    score.residue_clashes.assign(residue_count, 0);
    // With the defaults this is 0.4 + 0.6 = 1.0: without hydrogens, an N/O pair overlapping by 0.7
    // is dropped, while a nitrogen/carbon pair with the same overlap counts.
    const float polar_threshold = options.tolerance + options.polar_margin;
    const auto is_h = [&](std::uint32_t atom) { return atom < atoms.size() && atoms.element[atom] == kHydrogen; };
    const auto is_n_or_o = [&](std::uint32_t atom) {
        return atom < atoms.size() && nitrogen_or_oxygen(atoms.element[atom]);
    };
    const auto residue_of = [&](std::uint32_t atom) -> std::uint64_t {
        return atom < atoms.size() ? atoms.residue[atom] : ClashAtoms::kNoResidue;
    };

    const std::size_t rows = std::min({table->first.size(), table->second.size(), table->overlap.size()});
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint32_t a = table->first[k];
        const std::uint32_t b = table->second[k];
        const float overlap = table->overlap[k];
        bool polar_contact = false;
        // A pair of two hydrogens takes this branch, and as b is neither N nor O it is never a
        // polar contact, so it counts when hydrogens are in use.
        if (is_h(a)) {
            if (!hydrogen_aware) continue;
            polar_contact = is_n_or_o(b) && is_polar(atoms, structure, a);
        } else if (is_h(b)) {
            if (!hydrogen_aware) continue;
            polar_contact = is_n_or_o(a) && is_polar(atoms, structure, b);
        }
        if (!hydrogen_aware && is_n_or_o(a) && is_n_or_o(b)) {
            if (overlap < polar_threshold) continue;
        } else if (polar_contact) {
            continue;
        }
        ++score.clashes;
        score.worst_overlap = std::max(score.worst_overlap, overlap);
        const std::uint64_t ra = residue_of(a);
        const std::uint64_t rb = residue_of(b);
        // A clash between two residues adds one to both, a clash inside one residue adds one only,
        // so the residue counts can sum to more than score.clashes. The bounds tests also skip
        // atoms without a residue.
        if (ra < residue_count) ++score.residue_clashes[ra];
        if (rb < residue_count && rb != ra) ++score.residue_clashes[rb];
    }

    // Ignored hydrogens leave the denominator as well as the count: 5 clashes in 1000 atoms, 500
    // of them hydrogens, score 10 when these are ignored.
    score.atoms = atoms.size() - (options.hydrogens ? hydrogen_count : 0);
    if (score.atoms > 0)
        score.clashscore = static_cast<double>(score.clashes) * 1000.0 / static_cast<double>(score.atoms);
    score.radius_table = resolved->radii.vdw->identity;
    score.options = options;
    score.hydrogen_aware = hydrogen_aware;
    return score;
}

}  // namespace korvalin::validate::builtin
