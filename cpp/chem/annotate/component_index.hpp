#pragma once
// Atom lookup by name in a component definition: the definition's atom
// positions sorted by atom_id, searched by bisection.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chem/model/component.hpp"

namespace korvalin::chem::annotate {

class ComponentIndex {
public:
    ComponentIndex() = default;

    // The index of a component, which must outlive it.
    static ComponentIndex build(const Component& component);

    const Component& component() const noexcept { return *component_; }
    // The atom positions ordered by atom_id, bytewise (equal ids in any order).
    std::span<const std::uint32_t> order() const noexcept { return order_; }

    // The position of an atom whose atom_id equals `name`; any one of them
    // when the definition repeats the id.
    std::optional<std::uint32_t> position(std::string_view name) const noexcept;
    // Every position whose atom_id equals `name`, in index order.
    std::span<const std::uint32_t> positions(std::string_view name) const noexcept;

private:
    const Component* component_ = nullptr;
    std::vector<std::uint32_t> order_;
};

// The positions of the atoms bonded to the atom named `name`, in definition
// bond order: the other end of every bond that names it at either end, when
// that end has a position.
std::vector<std::uint32_t> bonded_positions(const ComponentIndex& index, std::string_view name);

}  // namespace korvalin::chem::annotate
