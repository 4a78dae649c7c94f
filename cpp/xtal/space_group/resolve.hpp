#pragma once
// Resolution of the ways files name space groups against the catalogue: Hall
// symbols with a change of basis (settings outside the catalogue are derived
// exactly, and recognised when they coincide with a catalogue setting),
// rhombohedral Hermann-Mauguin symbols whose axes the cell decides, and
// International Tables numbers that must agree with the symbol.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/unit_cell.hpp"
#include "xtal/space_group/catalogue.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal::space_group {

// What a Hall symbol names: a catalogue setting, or operations derived by a
// change of basis (ids "1", "2", ...) with the International Tables number
// of the setting they were derived from.
struct HallResolution {
    const SpaceGroupSetting* setting = nullptr;  // set for a catalogue setting
    std::vector<SymmetryOperation> operations;   // derived operations otherwise
    std::uint16_t international_number = 0;

    bool is_catalogue() const noexcept { return setting != nullptr; }
};

// The Hall symbol's setting: the catalogue setting of that exact normalised
// symbol (over the built-in catalogue, also a CCP4 setting beyond it:
// "I 2yb"), else the setting of its core symbol taken through the basis in
// parentheses ("P 2yb (0 0 3)", "P 2yb (z,x,y)") and recognised by its
// operation keys, else derived operations. A symbol that resolves to nothing
// is E6018 naming it ("value", after whatever the basis said).
std::expected<HallResolution, core::Diagnostic> resolve_hall(std::string_view symbol,
                                                             const Catalogue& catalogue = Catalogue::builtin());

// Only a catalogue setting; a derived result fails with E6018.
std::expected<const SpaceGroupSetting*, core::Diagnostic> space_group_by_hall(
    std::string_view symbol, const Catalogue& catalogue = Catalogue::builtin());

// A normalised Hall symbol split into its core and the change of basis x' =
// P x + p written in its final parentheses: an x,y,z triplet, or an origin
// shift of three integers in twelfths. The basis has the id "basis".
struct BasisSplit {
    std::string_view core;
    SymmetryOperation basis;
};
std::expected<BasisSplit, core::Diagnostic> split_basis(std::string_view normalised);

// The exact inverse of an integer matrix of determinant +1 or -1.
std::expected<Rotation, core::Diagnostic> unimodular_inverse(const Rotation& matrix);

// The operation under the change of coordinates x' = P x + p: W' = P W P^-1,
// w' = P w + p - W' p reduced modulo 1; its id is index + 1.
std::expected<SymmetryOperation, core::Diagnostic> conjugate(const SymmetryOperation& basis,
                                                             const SymmetryOperation& operation, std::size_t index);

// The comparison key of an operation: rotation and translation modulo 1.
struct OperationKey {
    std::array<std::int32_t, 9> rotation{};
    Translation translation{};

    friend auto operator<=>(const OperationKey&, const OperationKey&) = default;
};
// The keys of operations as an ordered set; an operation whose translation
// cannot be reduced is left out.
std::set<OperationKey> operation_key(std::span<const SymmetryOperation> operations);

// Removes every operation equal to an earlier one (the same rotation, the
// translations equal modulo 1), keeping the first of each in list order
// with its id; returns how many were removed. A list of operations is a set:
// one listed twice still acts once.
std::size_t fold_repeated(std::vector<SymmetryOperation>& operations);

// The catalogue setting whose operations these are, compared as a set of
// rotations with translations modulo 1 (in any order, an operation listed
// twice counting once); none when no setting has exactly them (a setting
// outside the catalogue, or operations that do not form a group). Over the
// built-in catalogue, the CCP4 settings beyond it are tried last.
std::expected<const SpaceGroupSetting*, core::Diagnostic> setting_of_operations(
    std::span<const SymmetryOperation> operations, const Catalogue& catalogue = Catalogue::builtin());

// The setting of a Hermann-Mauguin symbol; for a rhombohedral type named
// without its axes ("R 3", not "R 3:R" or "H 3"), a cell with equal angles
// other than 90 degrees picks the rhombohedral setting and any other cell
// the hexagonal one.
std::expected<const SpaceGroupSetting*, core::Diagnostic> space_group_by_hermann_mauguin_in_cell(
    std::string_view symbol, const std::optional<core::UnitCell>& cell,
    const Catalogue& catalogue = Catalogue::builtin());

// E6018 ("declared_number", "symbol_number") when a declared number differs
// from the symbol's.
std::expected<void, core::Diagnostic> check_number(std::optional<std::uint16_t> declared, std::uint16_t symbol_number);

// Copies a setting into a set: numbers and choice from the setting, names
// only where the set has none, operations replaced. A declared number that
// differs fails and leaves the set untouched.
std::expected<void, core::Diagnostic> apply(SymmetrySet& set, const SpaceGroupSetting& setting);

}  // namespace korvalin::xtal::space_group
