#pragma once
// Protein conformation scoring: per residue the backbone torsions phi, psi and
// omega and the side-chain torsions chi1 to chi4, with the Ramachandran
// category, density and class, the rotamer class and the peptide (omega)
// class, scored against a Ramachandran grid table, a rotamer table and a chi
// definition table.
//
// Every residue of the layout gets one row, in residue order. A residue that
// is not one of the twenty standard amino acids gets the empty row (every
// float NaN, every code 255); an amino acid fills in what it can
// measure. Missing atoms, chain breaks and residues without a chi definition
// or rotamer table are not errors: they leave NaN and 255 behind. An atom
// without a position counts as missing: no angle or class comes from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "validate/builtin/layout.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::validate::builtin {

// The counts of a protein table's class columns.
struct ProteinSummary {
    std::uint64_t rama_evaluated = 0;
    std::uint64_t rama_favoured = 0;
    std::uint64_t rama_allowed = 0;
    std::uint64_t rama_outliers = 0;
    std::uint64_t rotamer_evaluated = 0;
    std::uint64_t rotamer_favoured = 0;
    std::uint64_t rotamer_allowed = 0;
    std::uint64_t rotamer_outliers = 0;
    std::uint64_t omega_evaluated = 0;
    std::uint64_t cis_peptides = 0;
    std::uint64_t twisted_peptides = 0;

    static constexpr std::array<std::string_view, 11> kNames = {
        "rama_evaluated",    "rama_favoured",    "rama_allowed",    "rama_outliers",
        "rotamer_evaluated", "rotamer_favoured", "rotamer_allowed", "rotamer_outliers",
        "omega_evaluated",   "cis_peptides",     "twisted_peptides"};

    // The counts in the order of kNames.
    std::array<std::uint64_t, 11> values() const noexcept;

    friend bool operator==(const ProteinSummary&, const ProteinSummary&) = default;
};

// One row per layout residue in every column; `chi` holds four angles per
// residue (chi1 to chi4 of residue i at 4i to 4i + 3). Angles in degrees.
// Ramachandran categories: 0 general, 1 glycine, 2 trans-proline, 3
// cis-proline, 4 pre-proline, 5 isoleucine/valine. Ramachandran and rotamer
// classes: 0 outlier, 1 allowed, 2 favoured. Omega classes: 0 trans, 1 cis,
// 2 twisted.
struct ProteinTable {
    // The code of a class or category that was not evaluated.
    static constexpr std::uint8_t kNotScored = 255;

    std::vector<float> phi;
    std::vector<float> psi;
    // The peptide bond before the residue.
    std::vector<float> omega;
    std::vector<float> chi;
    std::vector<std::uint8_t> rama_category;
    // The grid cell the residue falls in; 0 when the table lacks the cell.
    std::vector<float> rama_density;
    std::vector<std::uint8_t> rama_class;
    std::vector<std::uint8_t> rotamer_class;
    std::vector<std::uint8_t> omega_class;
    // The Ramachandran, rotamer and chi-definition tables, in that order.
    std::vector<chem::TableIdentity> tables;

    std::size_t size() const noexcept { return phi.size(); }

    // Counts over the class columns: codes other than kNotScored are evaluated;
    // Ramachandran and rotamer codes other than 0 and 1 count as favoured.
    ProteinSummary summary() const noexcept;
};

// The peptide class of an omega angle in degrees: 1 (cis) at most 30 degrees
// from 0, 0 (trans) at least 150, else 2 (twisted).
std::uint8_t omega_class(double omega) noexcept;

// The 2-degree Ramachandran grid bin (0 to 179) of an angle in degrees, bin 0
// starting at -180: -180 and 180 both fall in bin 0.
std::size_t rama_bin(double angle) noexcept;

// The bin of a chi angle in degrees on a rotamer axis that divides [0,
// period) into `bins` equal bins; the angle is reduced modulo the period
// first. A quotient that is not a number, and an axis of no bins, give bin 0.
std::uint64_t rotamer_bin(double chi, std::uint64_t bins, double period) noexcept;

// Selects the Ramachandran, rotamer and chi-definition tables of `references`
// (in that order; the first that fails is the error) and scores every residue
// in blocks of 256 on the context's pool. The result does not depend on the
// worker count. A failed worker is BuiltinError::Panicked.
std::expected<ProteinTable, BuiltinError> protein_table(const Layout& layout, const ReferenceSet& references,
                                                        const core::ExecutionContext& context);

}  // namespace korvalin::validate::builtin
