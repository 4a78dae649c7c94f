#pragma once
// Covalent bond lengths against the sum of the two elements' covalent radii
// for the bond's order: single-bond radii (the covalent table) for a single,
// polymer-link, quadruple or unknown order; double- or triple-bond radii for
// a double or triple bond; the mean of the single and double sums (an order
// of 1.5) for an aromatic one. A terminal oxygen of a phosphate, sulfate,
// carboxylate or nitro group (two or more oxygens bonded to the P, S, C or N
// and to nothing else, equivalent by resonance) is measured against the
// delocalised reference whatever order the template gives it: the
// double-bond sum for P and S, the order-1.5 mean for C and N. A multiple
// bond whose elements lack a radius of its order is measured against the
// single-bond sum, and says so. `bond_deviation` measures one bond record;
// `bond_length_deviations_checked` keeps the bonds of a structure whose
// length misses that expectation by more than a tolerance.
//
//   auto outliers = bond_length_deviations_checked(structure, table->table, 0.2f);

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chem/radii/element_radii.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::validate {

// The reference length a bond was measured against.
enum class BondReference : std::uint8_t {
    Single = 0,    // "single": single-bond radii
    Double = 1,    // "double": double-bond radii
    Triple = 2,    // "triple": triple-bond radii
    Aromatic = 3,  // "aromatic": the mean of the single- and double-bond sums
    // "single (no radius of the bond's order)": a double, triple or aromatic
    // bond whose elements lack a radius of that order.
    SingleFallback = 4,
    // "delocalised": a terminal oxygen of a phosphate, sulfate, carboxylate
    // or nitro group.
    Delocalised = 5,
};

// The word a table shows for `reference`.
std::string_view reference_word(BondReference reference) noexcept;

struct BondDeviation {
    std::uint32_t atom_a = 0;
    std::uint32_t atom_b = 0;
    float observed = 0.0f;   // Å
    float expected = 0.0f;   // radius(a) + radius(b), Å
    float deviation = 0.0f;  // observed - expected
    BondReference reference = BondReference::Single;

    friend bool operator==(const BondDeviation&, const BondDeviation&) = default;
};

struct BondMeasurement {
    float observed = 0.0f;
    float expected = 0.0f;
    float deviation = 0.0f;
    BondReference reference = BondReference::Single;
};

// None when either atom lies in no chunk, has no element or no single-bond
// radius, or has no slot in `positions`. A NaN position measures as NaN.
std::optional<BondMeasurement> bond_deviation(const core::Structure& structure, std::span<const core::Vec3f> positions,
                                              const chem::CovalentRadii& radii, std::uint32_t atom_a,
                                              std::uint32_t atom_b,
                                              core::BondOrder order = core::BondOrder::Single) noexcept;

// Of a bond that `bond_deviation` measures, the lower of its atoms whose
// position is not finite; none when both positions are finite.
std::optional<std::uint32_t> unplaced_bond_atom(std::span<const core::Vec3f> positions, std::uint32_t atom_a,
                                                std::uint32_t atom_b) noexcept;

// Whether `tolerance` is one a bond-length check accepts: finite and not
// negative (-0.0 is zero).
bool valid_bond_tolerance(float tolerance) noexcept;

// Bonds with |deviation| > tolerance, in bond-table order; empty when the
// bond table is not available. The tolerance is used as given. A measured
// bond with an atom whose position is not finite refuses the structure with
// NonFiniteCoordinate (E5101) naming the lowest such atom.
std::expected<std::vector<BondDeviation>, spatial::SpatialError> bond_length_outliers(const core::Structure& structure,
                                                                                      const chem::CovalentRadii& radii,
                                                                                      float tolerance);

// bond_length_outliers after a check of the tolerance: a NaN, infinite or
// negative one is refused with E5101 naming the parameter "tolerance",
// before the structure is read.
std::expected<std::vector<BondDeviation>, core::Diagnostic> bond_length_deviations_checked(
    const core::Structure& structure, const chem::CovalentRadii& radii, float tolerance);

}  // namespace korvalin::validate
