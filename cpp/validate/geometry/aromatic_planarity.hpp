#pragma once
// Aromatic ring planarity: every perceived aromatic ring whose atoms lie,
// root-mean-square, more than `maximum_deviation` angstrom from their
// least-squares plane.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "geom/eigen/symmetric_eigen.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::validate {

struct PlanarityOptions {
    double maximum_deviation = 0.05;              // angstrom
    double plane_fit_relative_tolerance = 1e-14;  // of the eigen solver
    std::uint64_t plane_fit_maximum_sweeps = 24;
};

struct PlanarityFlag {
    double deviation = 0.0;     // RMS distance of the ring atoms from their plane
    std::uint32_t residue = 0;  // of the ring's first atom
    std::uint32_t first_atom = 0;

    friend bool operator==(const PlanarityFlag&, const PlanarityFlag&) = default;
};

class PlanarityError {
public:
    // Position: a ring atom without a finite position.
    enum class Kind : std::uint8_t { InvalidTolerance, PlaneFit, Position };

    static PlanarityError invalid_tolerance() noexcept { return PlanarityError(Kind::InvalidTolerance, {}); }
    static PlanarityError plane_fit(geom::EigenError error) noexcept { return PlanarityError(Kind::PlaneFit, error); }
    static PlanarityError unplaced(spatial::SpatialError error) noexcept {
        PlanarityError e(Kind::Position, {});
        e.position_ = error;
        return e;
    }

    Kind kind() const noexcept { return kind_; }
    geom::EigenError eigen() const noexcept { return eigen_; }
    const spatial::SpatialError& position() const noexcept { return position_; }

    // "planarity tolerance must be finite and non-negative"; "aromatic ring
    // plane fitting failed: " and the solver failure's name; the spatial
    // refusal's text ("atom 3 has a non-finite coordinate").
    std::string message() const;
    // E5101, or the solver failure's code, with message() as the message;
    // the spatial refusal's own diagnostic.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const PlanarityError&, const PlanarityError&) = default;

private:
    PlanarityError(Kind kind, geom::EigenError eigen) noexcept : kind_(kind), eigen_(eigen) {}
    Kind kind_;
    geom::EigenError eigen_;
    spatial::SpatialError position_{};
};

// The flagged rings sorted stably by (residue, first atom). No rings (no
// bonds, no "aromatic" annotation) is an empty list, even with invalid
// plane-fit settings; an invalid maximum deviation fails first. A ring atom
// without a finite position fails before any plane fit, naming the lowest
// such atom of all rings.
std::expected<std::vector<PlanarityFlag>, PlanarityError> nonplanar_aromatic_rings(const core::Structure& structure,
                                                                                   const PlanarityOptions& options);

}  // namespace korvalin::validate
