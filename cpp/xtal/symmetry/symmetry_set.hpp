#pragma once
// The crystallographic description a structure carries: its symmetry
// operations and space-group names, without a unit cell.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/structure/extensions.hpp"
#include "xtal/symmetry/operation.hpp"

namespace korvalin::xtal {

class SymmetrySet final : public core::ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.xtal.symmetry.v1";

    std::vector<SymmetryOperation> operations;
    std::optional<std::string> hermann_mauguin;  // short Hermann-Mauguin symbol
    std::optional<std::string> hall_symbol;
    std::optional<std::string> crystal_system;          // as read from a file only
    std::optional<std::string> choice;                  // unique-axis, origin or cell choice
    std::optional<std::uint16_t> hall_number;           // catalogue serial, 1 to 530
    std::optional<std::uint16_t> international_number;  // 1 to 230

    // No operations and no other field.
    bool is_empty() const noexcept {
        return operations.empty() && !hermann_mauguin && !hall_symbol && !crystal_system && !choice && !hall_number &&
               !international_number;
    }

    friend bool operator==(const SymmetrySet& a, const SymmetrySet& b) {
        return a.operations == b.operations && a.hermann_mauguin == b.hermann_mauguin &&
               a.hall_symbol == b.hall_symbol && a.crystal_system == b.crystal_system && a.choice == b.choice &&
               a.hall_number == b.hall_number && a.international_number == b.international_number;
    }
};

// The reflection query over a set's operations.
inline std::expected<ReflectionSymmetry, core::Diagnostic> reflection_symmetry(const SymmetrySet& set, Hkl hkl) {
    return reflection_symmetry(std::span<const SymmetryOperation>(set.operations), hkl);
}

}  // namespace korvalin::xtal
