#pragma once
// FHI-aims geometry input: "atom" (Cartesian), "atom_frac" (fractional) and
// "lattice_vector" directives, "#" comments, other directives ignored. One
// structure; lengths in angstrom.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct AimsError {
    enum class Kind : std::uint8_t {
        IncompleteDirective = 0,
        InvalidCoordinate = 1,
        FractionalWithoutLattice = 2,
        TooManyLatticeVectors = 3,
        SingularLattice = 4,
    };

    Kind kind = Kind::IncompleteDirective;
    std::uint64_t line = 0;  // IncompleteDirective, InvalidCoordinate: 1-based

    static AimsError incomplete_directive(std::uint64_t line) { return {Kind::IncompleteDirective, line}; }
    static AimsError invalid_coordinate(std::uint64_t line) { return {Kind::InvalidCoordinate, line}; }
    static AimsError fractional_without_lattice() { return {Kind::FractionalWithoutLattice}; }
    static AimsError too_many_lattice_vectors() { return {Kind::TooManyLatticeVectors}; }
    static AimsError singular_lattice() { return {Kind::SingularLattice}; }

    // "incomplete FHI-aims coordinate directive on line 3", ...
    std::string message() const;

    friend bool operator==(const AimsError&, const AimsError&) = default;
};

struct AimsAtom {
    std::string species;
    Vec3f position{};  // Cartesian, angstrom

    friend bool operator==(const AimsAtom&, const AimsAtom&) = default;
};

struct AimsGeometry {
    std::optional<std::array<std::array<double, 3>, 3>> lattice;  // rows a, b, c
    std::vector<AimsAtom> atoms;

    friend bool operator==(const AimsGeometry&, const AimsGeometry&) = default;
};

std::expected<AimsGeometry, AimsError> parse_aims_geometry(std::string_view text);

}  // namespace korvalin::traj
