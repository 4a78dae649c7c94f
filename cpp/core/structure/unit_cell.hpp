#pragma once

namespace korvalin::core {

// A crystallographic cell: edge lengths in angstrom, angles in degrees.
struct UnitCell {
    double a = 1.0;
    double b = 1.0;
    double c = 1.0;
    double alpha = 90.0;
    double beta = 90.0;
    double gamma = 90.0;

    // The conventional (1, 1, 1, 90, 90, 90) cell of a structure without a
    // lattice, each value within 1e-6; any NaN makes it a real cell.
    bool is_placeholder() const noexcept;

    friend bool operator==(const UnitCell&, const UnitCell&) = default;
};

}  // namespace korvalin::core
