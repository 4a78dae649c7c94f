// The metadata lowering that ends every mmCIF and BinaryCIF read.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cif/lower/anisotropy.hpp"
#include "cif/lower/bonds.hpp"
#include "cif/lower/entry.hpp"
#include "cif/lower/readings.hpp"
#include "cif/lower/references.hpp"
#include "cif/lower/secondary.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::cif::lower {
namespace {

std::optional<core::PolymerKind> entity_poly_kind(std::string_view type) noexcept {
    static constexpr std::array<std::pair<std::string_view, core::PolymerKind>, 7> kKinds = {{
        {"polypeptide(L)", core::PolymerKind::Protein},
        {"polypeptide(D)", core::PolymerKind::Protein},
        {"polydeoxyribonucleotide", core::PolymerKind::Dna},
        {"polyribonucleotide", core::PolymerKind::Rna},
        {"polydeoxyribonucleotide/polyribonucleotide hybrid", core::PolymerKind::NucleicHybrid},
        {"polysaccharide(D)", core::PolymerKind::Saccharide},
        {"polysaccharide(L)", core::PolymerKind::Saccharide},
    }};
    const std::string_view trimmed = trim_blanks(type);
    for (const auto& [word, kind] : kKinds)
        if (equals_ignoring_case(trimmed, word)) return kind;
    return std::nullopt;
}

// Chains whose polymer kind is still "other" take the kind entity_poly gives
// their entity (the first row naming it decides).
void lower_polymer_kinds(const DataBlock& block, core::StructureData& data) {
    const Category* poly = block.find("entity_poly");
    if (poly == nullptr) return;
    std::vector<std::pair<std::uint32_t, core::PolymerKind>> pairs;
    std::string scratch;
    for (std::size_t r = 0; r < poly->row_count(); ++r) {
        auto id = identifier_at(poly, "entity_id", r, scratch);
        if (!id) continue;
        auto type = text_at(poly, "type", r);
        if (!type) continue;
        auto kind = entity_poly_kind(*type);
        if (!kind) continue;
        auto symbol = data.symbols.get(*id);
        if (!symbol) continue;
        if (auto entity = data.topology.entities.find_by_id(*symbol)) pairs.emplace_back(entity->value(), *kind);
    }
    if (pairs.empty()) return;
    auto& chains = data.topology.chains;
    for (std::size_t c = 0; c < chains.size() && c < chains.polymer_kind.size(); ++c) {
        if (chains.polymer_kind[c] != core::PolymerKind::Other) continue;
        for (const auto& [entity, kind] : pairs) {
            if (entity == chains.entity[c]) {
                chains.polymer_kind.mut()[c] = kind;
                break;
            }
        }
    }
}

}  // namespace

Lowered finish_model(const DataBlock& block, core::StructureData data, core::Diagnostics findings,
                     core::CoordinateStore coordinates) {
    data.coordinates = std::move(coordinates);
    lower_polymer_kinds(block, data);
    lower_struct_conn(block, data, findings);
    lower_anisotropy(block, data);
    lower_secondary_structure(block, data);
    findings.extend(core::validate(data));
    core::SequenceReferences references = read_sequence_references(block, findings);
    core::Structure structure(std::move(data));
    if (!references.references.empty() || !references.alignments.empty())
        structure = structure.with_extension(std::move(references));
    return Lowered{std::move(structure), std::move(findings)};
}

}  // namespace korvalin::cif::lower
