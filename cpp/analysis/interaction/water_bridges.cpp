/*
 * Builds water bridges from a structure's hydrogen bonds, with one pass over the bonds and one
 * over the waters found. Bonds with exactly one water end are grouped under that water atom's
 * index in an ordered map; each group is then sorted, stripped of repeats and paired off. The map
 * order and the sorted groups together give the table its promised order, so no final sort
 * follows. The water test stands alone and needs only the structure data.
 */
#include "analysis/interaction/water_bridges.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) return false;
    }
    return true;
}

}  // namespace

bool is_water(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return false;
    const std::uint32_t row = atom - chunk->first_atom();
    core::SymbolId id = chunk->component_id(row);
    const auto residue = chunk->residue(row, data.topology.residues);
    // The component recorded on the atom's own chunk row wins; the residue table is asked only
    // when the row has none.
    if (id == core::NO_SYMBOL && residue && residue->index() < data.topology.residues.size()) {
        id = data.topology.residues.name[residue->index()];
    }
    if (const auto text = data.symbols.resolve(id)) {
        std::string_view name = *text;
        while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
        while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
        for (std::string_view water : {"HOH", "WAT", "DOD", "H2O", "TIP3", "TIP", "SOL"}) {
            if (equal_ignoring_case(name, water)) return true;
        }
    }
    // Kinds 0 to 5 and 7 settle the answer as no. Kind 6, a value outside 0 to 7 or no value at
    // all leaves it to the atom count below.
    if (const auto kind = integer_at(integer_annotation(data, "component_kind"), atom)) {
        if (*kind >= 0 && *kind <= 7 && *kind != 6) return false;
    }
    if (!residue || residue->index() >= data.topology.residues.size()) return false;
    const std::uint64_t first = data.topology.residues.first_atom[residue->index()];
    const std::uint64_t count = data.topology.residues.atom_count[residue->index()];
    // Keeping first + count within 32 bits makes the casts of `a` in the loop lossless.
    if (count == 0 || first + count > 0xFFFF'FFFFull) return false;
    std::uint64_t oxygens = 0, hydrogens = 0;
    for (std::uint64_t a = first; a < first + count; ++a) {
        const core::AtomChunk* c = core::find_chunk(data.chunks.span(), static_cast<std::uint32_t>(a));
        const auto e = c ? c->element(static_cast<std::uint32_t>(a) - c->first_atom()) : std::nullopt;
        // A missing atom or an unknown element becomes 0, which lands in the last branch and
        // rejects the residue.
        const std::uint8_t z = e && e->is_known() ? e->atomic_number() : 0;
        if (z == 8) {
            ++oxygens;
        } else if (z == 1) {
            ++hydrogens;
        } else {
            return false;
        }
    }
    // A lone oxygen passes, since waters are often modelled without hydrogens; an oxygen with
    // three hydrogens does not.
    return oxygens == 1 && hydrogens <= 2;
}

HydrogenBondResult<WaterBridgeTable> water_bridges_with_policy(const core::Structure& structure,
                                                               const HydrogenBondGeometry& geometry,
                                                               const HydrogenBondPolicy& policy,
                                                               const core::ExecutionContext& context) {
    auto bonds = hydrogen_bonds_with_policy(structure, geometry, policy, context);
    if (!bonds) return std::unexpected(std::move(bonds.error()));
    const core::StructureData& data = structure.data();
    std::map<std::uint32_t, std::vector<std::uint32_t>> partners;
    for (std::size_t k = 0; k < bonds->size(); ++k) {
        const std::uint32_t d = bonds->donor[k];
        const std::uint32_t a = bonds->acceptor[k];
        const bool dw = is_water(data, d);
        const bool aw = is_water(data, a);
        // Equal flags mean water to water or no water at all; neither gives a partner.
        if (dw == aw) continue;
        if (dw) {
            partners[d].push_back(a);
        } else {
            partners[a].push_back(d);
        }
    }
    const AtomFacts facts(structure);
    std::vector<WaterBridge> bridges;
    for (auto& [water, list] : partners) {
        std::sort(list.begin(), list.end());
        // One atom can be bonded to the same water twice, say as donor and as acceptor. Partners
        // 9, 4, 9 become 4, 9 and give the single bridge (water, 4, 9). With repeats gone, t < u
        // also means first < second.
        list.erase(std::unique(list.begin(), list.end()), list.end());
        for (std::size_t t = 0; t < list.size(); ++t) {
            for (std::size_t u = t + 1; u < list.size(); ++u) {
                if (altloc_compatible(facts.alt(list[t]), facts.alt(list[u])))
                    bridges.push_back({water, list[t], list[u]});
            }
        }
    }
    WaterBridgeTable table;
    table.water.reserve(bridges.size());
    table.first.reserve(bridges.size());
    table.second.reserve(bridges.size());
    for (const WaterBridge& b : bridges) {
        table.water.push_back(b.water);
        table.first.push_back(b.first);
        table.second.push_back(b.second);
    }
    return table;
}

}  // namespace korvalin::analysis
