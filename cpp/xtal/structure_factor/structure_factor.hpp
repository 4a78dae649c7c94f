#pragma once
// X-ray structure factors by direct summation over atoms and their
// symmetry images: F(h) = sum over sites of occ f(s) sum over every
// operation T exp(2 pi i h.x'), with f the four-Gaussian form factor and T
// the isotropic or anisotropic displacement factor. Every operation counts,
// also where images coincide: the occupancy of a site on a special position
// is the file's, already divided by the site's multiplicity (a water on a
// two-fold axis has occupancy 0.5), so F(000) is the number of electrons in
// the unit cell. Runs on the calling thread.

#include <array>
#include <complex>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/cancellation.hpp"
#include "core/structure/structure.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/symmetry/operation.hpp"

namespace korvalin::xtal {

// U11, U22, U33, U12, U13, U23 in square angstrom, Cartesian.
using AnisotropicU = std::array<double, 6>;

// One atom prepared for summation.
struct ScatteringSite {
    std::variant<double, AnisotropicU> displacement;  // isotropic B (square angstrom) or U
    std::array<double, 3> fractional{};
    double occupancy = 1.0;
    std::uint8_t atomic_number = 0;
};

using StructureFactor = std::complex<double>;

// The phase of a row is 2 pi h.x' for every image x' of every site. Once
// |h.x'| reaches this many turns, the positions (32-bit, so 24 significant
// bits) no longer fix its fraction of a turn, and the sum would return
// noise, or infinities once the turns pass what the double-precision
// reduction handles: such a row is refused.
inline constexpr double kMaxPhaseTurns = 16777216.0;  // 2^24

// A site whose atomic number has no form factor (0 or above 98), or, with
// `row`, a row whose phase cannot be computed.
struct FactorError {
    std::uint8_t atomic_number = 0;
    std::optional<Hkl> row{};
    bool cancelled = false;  // the cancellation token was set before a row

    friend bool operator==(const FactorError&, const FactorError&) = default;
};

// E6016 with ("structure_factor", "no X-ray form factor is tabulated for
// atomic number " and the number); for a row, E5101 "the phase of reflection
// (h, k, l) cannot be computed in double precision" with ("hkl", "h k l");
// once cancelled, E1904.
core::Diagnostic factor_diagnostic(const FactorError& error);

class StructureFactorCalculator {
public:
    // The operations are viewed, not copied: they must outlive the
    // calculator.
    StructureFactorCalculator(std::span<const SymmetryOperation> operations, const CellTransform& cell) noexcept
        : operations_(operations), cell_(cell) {}

    std::expected<StructureFactor, FactorError> calculate(std::span<const ScatteringSite> sites, const Hkl& hkl) const;
    // The factors in row order; the first failure, if any: a site without a
    // form factor, then the first row whose phase reaches kMaxPhaseTurns
    // (an image with a NaN coordinate, a position not recorded, makes the
    // row NaN instead). No rows, no factors (and no failure).
    std::expected<std::vector<StructureFactor>, FactorError> calculate_many(std::span<const ScatteringSite> sites,
                                                                            std::span<const Hkl> rows) const;

private:
    std::span<const SymmetryOperation> operations_;
    CellTransform cell_;
};

// The structure factors of a structure's first model (every atom, weighted
// by its occupancy) under its cell and symmetry operations.
//   E5004 ("cell", "absent"): no cell, or the placeholder cell
//   the cell transform's finding for a degenerate cell
//   E6018 "structure has no resolved space group" ("symmetry", "no
//     operations", then the names and number the set carries): no symmetry
//     set, or one without operations
//   E6003 ("model", "0"): an ensemble without models
//   E6016 ("atom", "<row> has no element")
//   factor_diagnostic for an atomic number without a form factor, for a
//     row whose phase cannot be computed, or for a set `cancellation`
//     (checked before every row)
std::expected<std::vector<StructureFactor>, core::Diagnostic> structure_factors(
    const core::Structure& structure, std::span<const Hkl> rows, const core::CancellationToken* cancellation = nullptr);

}  // namespace korvalin::xtal
