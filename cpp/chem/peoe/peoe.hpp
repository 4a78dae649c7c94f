#pragma once
// Partial equalisation of orbital electronegativity (Gasteiger-Marsili) over
// a graph of typed atoms: each iteration moves charge along every bond from
// the less to the more electronegative atom, damped more at every step. The
// atom-typing rule picks each atom's parameter row from its element, its
// aromaticity, its highest bond multiplicity and its oxygen neighbours.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/element/element.hpp"

namespace korvalin::chem::peoe {

struct PeoeAtom {
    double initial_charge = 0.0;
    std::uint8_t parameter_row = 0;  // a row of kParameters
};

struct PeoeBond {
    std::size_t first = 0;
    std::size_t second = 0;
};

// The defaults are the published method's: twelve iterations damped by
// 1/2, 1/4, ... 1/4096.
struct PeoeOptions {
    std::size_t iterations = 12;
    double damping = 0.5;  // the damping of the first iteration
    double damping_factor = 0.5;
    double tolerance = 1e-12;
};

// A name as the messages of this module quote it: 'OXT'.
std::string single_quoted(std::string_view text);

struct PeoeError {
    enum class Kind : std::uint8_t {
        InvalidOptions,
        DuplicateAtomName,
        UnknownBondAtom,
        SelfBond,
        BondIndexOutsideAtomArray,
        UnsupportedAtom,
    };
    Kind kind = Kind::InvalidOptions;
    std::string atom_name;         // DuplicateAtomName, UnknownBondAtom
    std::size_t atom = 0;          // SelfBond, BondIndexOutsideAtomArray, UnsupportedAtom
    std::size_t atom_count = 0;    // BondIndexOutsideAtomArray
    core::Element element;         // UnsupportedAtom
    std::string_view environment;  // UnsupportedAtom

    // "BondIndexOutsideAtomArray { atom: 7, atom_count: 5 }" and the like.
    std::string to_string() const;
    // The error in words for users: what is wrong and with which atom.
    std::string describe() const;
};

struct Coefficients {
    double a;
    double b;
    double c;
};

inline constexpr std::size_t kParameterRows = 31;
extern const std::array<Coefficients, kParameterRows> kParameters;
inline constexpr double kHydrogenCationElectronegativity = 20.02;
inline constexpr std::string_view kUnparameterised = "unparameterised element";

// The parameter row of an atom, or none when its element has no parameters.
// `multiplicity` is the highest bond multiplicity (1 without bonds).
std::optional<std::uint8_t> peoe_parameter_row(std::uint8_t atomic_number, bool aromatic, unsigned multiplicity,
                                               std::size_t oxygen_neighbours) noexcept;

// One charge per atom, in atom order.
std::expected<std::vector<double>, PeoeError> peoe_charges(std::span<const PeoeAtom> atoms,
                                                           std::span<const PeoeBond> bonds, const PeoeOptions& options);

}  // namespace korvalin::chem::peoe
