#pragma once
// Pi-stacking (parallel or T-shaped pairs of aromatic rings of different
// residues) and cation-pi interactions (positively charged atoms over the
// face of a ring of another residue).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "geom/eigen/symmetric_eigen.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

struct PiStackingOptions {
    double plane_fit_relative_tolerance = 1e-14;
    std::uint64_t plane_fit_maximum_sweeps = 24;
    double maximum_parallel_angle = 0.0;       // degrees
    double minimum_perpendicular_angle = 0.0;  // degrees
    float maximum_centre_distance = 0.0f;
};

struct StackingGeometry {
    double minimum_plane_distance = 0.0;
    double maximum_plane_distance = 0.0;
    double maximum_offset = 0.0;
    double maximum_t_face_angle = 0.0;  // degrees
    bool periodic = false;
};

enum class StackingKind : std::uint8_t { Parallel = 0, TShaped = 1 };

struct PiStacking {
    double angle_degrees = 0.0;
    std::uint32_t first_residue = 0;
    std::uint32_t second_residue = 0;
    std::uint32_t first_atom = 0;
    std::uint32_t second_atom = 0;
    float centre_distance = 0.0f;
    float plane_distance = 0.0f;
    float offset = 0.0f;
    StackingKind kind = StackingKind::Parallel;
};

struct PiStackingTable {
    std::vector<std::uint32_t> first_residue, second_residue, first_atom, second_atom;
    std::vector<float> centre_distance;
    std::vector<double> angle_degrees;
    std::vector<float> plane_distance, offset;
    std::vector<StackingKind> kind;
    static PiStackingTable with_capacity(std::size_t rows);
    void push(const PiStacking& row);
    std::size_t size() const noexcept { return first_residue.size(); }
};

struct PiStackingError {
    enum class Kind : std::uint8_t { InvalidOptions, PlaneFit, Position };
    Kind kind = Kind::InvalidOptions;
    geom::EigenError plane_fit = geom::EigenError::InvalidOptions;  // PlaneFit
    // Position: a ring atom or a cation without a finite position, as the
    // spatial refusal that names it ("atom 5 has a non-finite coordinate").
    spatial::SpatialError position{};
    std::string message() const;
    core::Code code() const noexcept;
    // Position keeps the spatial diagnostic with its "atom" item.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const PiStackingError&, const PiStackingError&) = default;
};

std::expected<PiStackingTable, PiStackingError> pi_stacking_with_geometry(const core::Structure& structure,
                                                                          const PiStackingOptions& options,
                                                                          const StackingGeometry& geometry);

struct CationPiOptions {
    double plane_fit_relative_tolerance = 1e-14;
    std::uint64_t plane_fit_maximum_sweeps = 24;
    double maximum_face_angle = 0.0;  // degrees
    float maximum_distance = 0.0f;
};

struct CationPi {
    std::uint32_t cation_residue = 0;
    std::uint32_t ring_residue = 0;
    std::uint32_t ring_atom = 0;
    float distance = 0.0f;
};

struct CationPiTable {
    std::vector<std::uint32_t> cation_residue, ring_residue, ring_atom;
    std::vector<float> distance;
    static CationPiTable with_capacity(std::size_t rows);
    void push(const CationPi& row);
    std::size_t size() const noexcept { return cation_residue.size(); }
};

struct CationPiError {
    enum class Kind : std::uint8_t { InvalidOptions, Stacking };
    Kind kind = Kind::InvalidOptions;
    PiStackingError stacking;  // Stacking
    std::string message() const;
    core::Code code() const noexcept;
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const CationPiError&, const CationPiError&) = default;
};

// Cations are atoms with a positive "formalcharge", histidine's excepted;
// one row per (cation residue, ring) with the shortest qualifying distance.
// A ring atom or a cation without a finite position fails the call
// (Stacking holding Position, the lowest such atom).
std::expected<CationPiTable, CationPiError> cation_pi_periodic(const core::Structure& structure,
                                                               const CationPiOptions& options, bool periodic);

}  // namespace korvalin::analysis
