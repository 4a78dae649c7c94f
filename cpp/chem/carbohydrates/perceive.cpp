/*
 * Runs the perception from end to end: it optionally applies dictionary chemistry to a copy,
 * searches rings residue by residue, then sorts them and has collect_links join them. Rings are
 * searched in a filtered bond view, whereas links read the full bond table of the same working
 * structure. One work budget spans all residues, and any failure along the way ends the call
 * without a partial report.
 */
#include "chem/carbohydrates/perceive.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "chem/annotate/component_chemistry.hpp"
#include "chem/carbohydrates/links.hpp"
#include "chem/carbohydrates/rings.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

std::expected<CarbohydrateReport, core::Diagnostic> carbohydrates(const core::Structure& structure,
                                                                  const ComponentProvider* components,
                                                                  bool spatial_fallback,
                                                                  const core::ExecutionContext& context) {
    CarbohydrateReport report;
    core::Structure working = structure;
    if (components != nullptr) {
        auto applied = apply_component_chemistry(structure, *components, std::nullopt, context);
        if (!applied) return std::unexpected(std::move(applied.error()));
        working = std::move(applied->structure);
        report.dictionary_version = std::string(components->version());
    }
    // Taken only after `working` has its final value, since everything below reads through this
    // reference.
    const core::StructureData& data = working.data();

    const core::BondTable view = saccharide::ring_bond_view(data.bonds);
    const core::BondAdjacency& adjacency = view.adjacency(data.atom_count());
    std::uint64_t budget = saccharide::kWorkBudget;
    // Each distinct identifier is looked up once. The map also holds the reference that the raw
    // `definition` pointer borrows from, so it must outlive each search.
    std::map<std::string, ComponentRef, std::less<>> definitions;

    std::vector<Monosaccharide> found;
    const core::ResidueTable& residues = data.topology.residues;
    for (std::uint32_t r = 0; r < residues.size(); ++r) {
        const core::ResidueRef residue(data, core::ResidueIndex(r));
        const std::optional<std::string_view> id = residue.name();
        if (!id) continue;
        const Component* definition = nullptr;
        if (components != nullptr) {
            auto it = definitions.find(*id);
            if (it == definitions.end()) {
                ComponentAnswer answer = components->get(*id);
                if (!answer) return std::unexpected(std::move(answer.error()));
                it = definitions.emplace(std::string(*id), std::move(*answer)).first;
            }
            definition = it->second.get();
        }
        const std::optional<SnfgSymbol> symbol = snfg_symbol(*id);
        if (!symbol && (definition == nullptr || definition->kind != ComponentKind::Saccharide)) continue;

        const core::ChildRange atoms = residue.atom_range();
        for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
            // The whole residue is checked before any ring search starts in it, so the search
            // never begins from a residue with an atom over the limit.
            if (adjacency.neighbours(a).size() > saccharide::kDegreeLimit)
                return std::unexpected(saccharide::degree_exceeded());
        }
        const std::size_t before = found.size();
        saccharide::RingSearch search(data, adjacency, residue.index(), symbol, definition, budget);
        for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
            const std::optional<core::Element> element = core::AtomRef(data, core::AtomIndex(a)).element();
            if (!element || element->atomic_number() != 8) continue;
            // Only the first slot is meaningful at length 1; extend writes each further slot
            // before reading it.
            std::array<std::uint32_t, 6> path{a};
            if (auto searched = search.extend(path, 1, found); !searched)
                return std::unexpected(std::move(searched.error()));
        }
        // A candidate residue that yielded no ring is reported here instead of vanishing silently.
        if (found.size() == before) report.incomplete_residues.push_back(residue.index());
    }

    // collect_links needs the rings grouped by ascending residue, and its links store positions in
    // this order, so the sort has to come first and the list moves into the report unchanged.
    std::stable_sort(found.begin(), found.end(), [](const Monosaccharide& x, const Monosaccharide& y) {
        if (x.residue != y.residue) return x.residue < y.residue;
        return x.ring_atoms < y.ring_atoms;
    });
    auto [links, terminal] = collect_links(data, found, spatial_fallback);
    report.monosaccharides = std::move(found);
    report.links = std::move(links);
    report.terminal_links = std::move(terminal);
    return report;
}

}  // namespace korvalin::chem
