#pragma once
// Nucleic-acid conformation of every residue: the five ribose ring torsions
// nu0-nu4, the sugar pucker they give (pseudorotation phase, amplitude and
// C3'-endo / C2'-endo / other class), the seven backbone torsions alpha to
// zeta and chi, and a sanity check of the sugar-phosphate backbone between
// each nucleotide and the one before it against the windows of a nucleic
// policy table.
//
//   const Layout layout(structure);
//   auto table = nucleic_table(layout, references, context);  // one row per residue
//
// Residues run in windows of 256 on the context's pool; the rows come back
// in residue order whatever the worker count.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "core/execution/context.hpp"
#include "validate/builtin/layout.hpp"
#include "validate/builtin/nucleic_policy.hpp"

namespace korvalin::validate::builtin {

// Pucker classes and the code of a value that was not evaluated.
inline constexpr std::uint8_t kC3Endo = 0;
inline constexpr std::uint8_t kC2Endo = 1;
inline constexpr std::uint8_t kOtherPucker = 2;
inline constexpr std::uint8_t kNotEvaluated = 255;

// Backbone findings (bits of `suite_flags`).
inline constexpr std::uint8_t kDeltaOffPucker = 1;          // delta outside its pucker's window
inline constexpr std::uint8_t kGammaOffWindows = 2;         // gamma in no gamma window
inline constexpr std::uint8_t kPreviousDeltaOffPucker = 4;  // the same for the preceding residue

// One row per layout residue in every column; `nu` holds five values per
// residue and `torsions` seven (alpha, beta, gamma, delta, epsilon, zeta,
// chi), residue-major. Undefined angles are NaN, unevaluated codes 255.
struct NucleicTable {
    std::vector<float> nu;
    std::vector<float> pucker_phase;      // degrees in [0, 360)
    std::vector<float> pucker_amplitude;  // degrees
    std::vector<std::uint8_t> pucker_class;
    std::vector<float> torsions;
    std::vector<std::uint8_t> suite_flags;
    std::vector<std::uint8_t> suite_class;    // 0 consistent, 1 flagged
    std::vector<chem::TableIdentity> tables;  // the nucleic policy table

    std::size_t size() const noexcept { return pucker_class.size(); }
};

// The ring torsions of one residue and, when all five are defined, its
// pucker.
struct Pucker {
    std::array<double, 5> nu{};  // degrees; NaN where undefined
    std::array<bool, 5> nu_defined{};
    bool defined = false;
    double phase = 0.0;      // degrees in [0, 360)
    double amplitude = 0.0;  // degrees
    std::uint8_t pucker_class = kNotEvaluated;
};

Pucker pucker_of(const NucleicPolicy& policy, const Layout& layout, std::size_t residue);

// Fails with `Table` when the policy table cannot be selected, `Panicked`
// when a worker fails.
std::expected<NucleicTable, BuiltinError> nucleic_table(const Layout& layout, const ReferenceSet& references,
                                                        const core::ExecutionContext& context);

}  // namespace korvalin::validate::builtin
