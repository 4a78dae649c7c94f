/*
 * Finds the polymer type of each entity by walking the chains once, keeping the first type found
 * per entity, and then listing the entities that got one in index order.
 */
#include "cif/write/polymer.hpp"

#include <algorithm>

#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write::polymer {

std::string_view declared_type(std::uint8_t polymer_kind) noexcept {
    switch (polymer_kind) {
        case 1: return "polypeptide(L)";
        case 2: return "polydeoxyribonucleotide";
        case 3: return "polyribonucleotide";
        case 4: return "polydeoxyribonucleotide/polyribonucleotide hybrid";
        case 5: return "polysaccharide(D)";
        default: return {};
    }
}

std::vector<std::pair<std::uint32_t, std::string_view>> declared_polymer_types(const core::Structure& structure) {
    const core::Topology& t = structure->topology;
    const std::size_t entities = std::min<std::size_t>(t.entities.size(), 0xFFFF'FFFFu);
    std::vector<std::string_view> chosen(entities);
    const std::size_t chains = std::min(t.chains.entity.size(), t.chains.size());
    for (std::size_t c = 0; c < chains; ++c) {
        const std::uint32_t e = t.chains.entity[c];
        // An empty slot means no type yet, so a chain that declares nothing leaves the entity open
        // for a later one: kinds 0, 1, 3 on one entity give polypeptide(L). Chains whose entity
        // index lies outside the table are skipped.
        if (e >= entities || !chosen[e].empty()) continue;
        const auto kind =
            static_cast<std::uint8_t>(t.chains.polymer_kind_of(core::ChainIndex(static_cast<std::uint32_t>(c))));
        chosen[e] = declared_type(kind);
    }
    std::vector<std::pair<std::uint32_t, std::string_view>> out;
    for (std::size_t e = 0; e < entities; ++e) {
        if (!chosen[e].empty()) out.emplace_back(static_cast<std::uint32_t>(e), chosen[e]);
    }
    return out;
}

}  // namespace korvalin::cif::write::polymer
