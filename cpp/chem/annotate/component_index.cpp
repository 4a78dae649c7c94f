/*
 * Finds a component's atoms by name without scanning them: atom positions are sorted once by
 * atom_id, and lookups bisect that order. The index holds only a pointer to the component and
 * reads the ids through it, so the atom list must not change after the build. Bond neighbours come
 * from a scan of the bond list, with the name at the far end translated through the index.
 */
#include "chem/annotate/component_index.hpp"

#include <algorithm>

namespace korvalin::chem::annotate {

ComponentIndex ComponentIndex::build(const Component& component) {
    ComponentIndex index;
    index.component_ = &component;
    const std::span<const ComponentAtom> atoms = component.atom_list();
    index.order_.resize(atoms.size());
    for (std::uint32_t i = 0; i < index.order_.size(); ++i) index.order_[i] = i;
    std::stable_sort(index.order_.begin(), index.order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return atoms[a].atom_id < atoms[b].atom_id; });
    return index;
}

std::span<const std::uint32_t> ComponentIndex::positions(std::string_view name) const noexcept {
    // A default-constructed index has no component; the lookup then finds nothing instead of
    // dereferencing null.
    if (component_ == nullptr) return {};
    const std::span<const ComponentAtom> atoms = component_->atom_list();
    struct ByName {
        std::span<const ComponentAtom> atoms;
        // equal_range compares position with name and also name with position, so both argument
        // orders are needed.
        bool operator()(std::uint32_t a, std::string_view n) const noexcept { return atoms[a].atom_id < n; }
        bool operator()(std::string_view n, std::uint32_t a) const noexcept { return n < atoms[a].atom_id; }
    };
    const auto [first, last] = std::equal_range(order_.begin(), order_.end(), name, ByName{atoms});
    return std::span<const std::uint32_t>(order_).subspan(static_cast<std::size_t>(first - order_.begin()),
                                                          static_cast<std::size_t>(last - first));
}

std::optional<std::uint32_t> ComponentIndex::position(std::string_view name) const noexcept {
    const std::span<const std::uint32_t> found = positions(name);
    if (found.empty()) return std::nullopt;
    return found.back();
}

std::vector<std::uint32_t> bonded_positions(const ComponentIndex& index, std::string_view name) {
    std::vector<std::uint32_t> out;
    for (const ComponentBond& bond : index.component().bond_list()) {
        std::optional<std::uint32_t> other;
        if (bond.atom_id_1 == name) {
            other = index.position(bond.atom_id_2);
        } else if (bond.atom_id_2 == name) {
            other = index.position(bond.atom_id_1);
        } else {
            continue;
        }
        // A bond to a name the definition lacks adds nothing, and two bonds to one atom add its
        // position twice.
        if (other) out.push_back(*other);
    }
    return out;
}

}  // namespace korvalin::chem::annotate
