#pragma once
// The backbone torsions alpha .. zeta and the glycosidic torsion chi of every
// nucleotide, in degrees. Atoms are found by their polymer atom roles (the
// integer column "polymer_atom_role"), never by name; neighbouring
// nucleotides are joined only when the bond table links O3' of the first to
// P of the second. A torsion without its four atoms, its linked neighbour or
// a defined dihedral is absent (never NaN, never zero).
//
//   auto torsions = nucleic_torsions_with_policy(structure, policy);
//   if (torsions) for (const NucleicTorsions& t : *torsions) use(t.residue, t.alpha);

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::analysis::nucleotide {

struct NucleicTorsions {
    std::optional<double> alpha;    // O3'(previous) - P - O5' - C5'
    std::optional<double> beta;     // P - O5' - C5' - C4'
    std::optional<double> gamma;    // O5' - C5' - C4' - C3'
    std::optional<double> delta;    // C5' - C4' - C3' - O3'
    std::optional<double> epsilon;  // C4' - C3' - O3' - P(next)
    std::optional<double> zeta;     // C3' - O3' - P(next) - O5'(next)
    std::optional<double> chi;      // O4' - C1' - glycosidic atom - base reference atom
    core::ResidueIndex residue{0};

    friend bool operator==(const NucleicTorsions&, const NucleicTorsions&) = default;
};

struct NucleicTorsionError {
    enum class Kind : std::uint8_t { MissingRoleAnnotations = 0, AmbiguousRole = 1 };
    Kind kind = Kind::MissingRoleAnnotations;
    core::ResidueIndex residue{0};  // AmbiguousRole only
    std::int64_t role = 0;          // the role mask asked for; AmbiguousRole only

    // "nucleic torsions require explicit CCD polymer atom-role annotations";
    // "residue 3 has multiple atoms for polymer role 1024".
    std::string message() const;
    // E6103 or E5105 with the registry's severity and message().
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const NucleicTorsionError&, const NucleicTorsionError&) = default;
};

// One record per nucleotide (a residue with an atom of any nucleic role,
// whatever the alternate-location rule keeps), in ascending residue row.
// Roles are searched among the atoms the policy's alternate-location rule
// keeps (every atom when that rule is indeterminate). MissingRoleAnnotations
// without an integer role column; AmbiguousRole for two visible atoms of one
// searched role in a residue. Reads the structure only.
std::expected<std::vector<NucleicTorsions>, NucleicTorsionError> nucleic_torsions_with_policy(
    const core::Structure& structure, const core::AnalysisPolicy& policy);

}  // namespace korvalin::analysis::nucleotide
