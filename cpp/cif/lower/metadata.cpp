#include "cif/lower/metadata.hpp"

#include <vector>

#include "cif/lower/entry.hpp"

namespace korvalin::cif::lower {
namespace {

struct ChainSnapshot {
    bool has_entity_id = false;
    core::SymbolId entity_id = core::NO_SYMBOL;
    core::SymbolId label = core::NO_SYMBOL;
    core::SymbolId auth_label = core::NO_SYMBOL;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

std::optional<std::uint32_t> first_without_id(const core::EntityTable& entities) {
    for (std::size_t i = 0; i < entities.size(); ++i)
        if (entities.id[i] == core::NO_SYMBOL) return static_cast<std::uint32_t>(i);
    return std::nullopt;
}

}  // namespace

void refresh(const DataBlock& block, bool keep_entry, core::StructureData& data, core::Diagnostics& findings) {
    using core::Code;
    using core::Diagnostic;
    if (!keep_entry) {
        data.metadata = core::EntryMetadata{};
        data.cell.reset();
        read_entry(block, data);
        read_cell(block, data);
    }

    const auto& old_chains = data.topology.chains;
    const auto& old_entities = data.topology.entities;
    std::vector<ChainSnapshot> snapshots;
    snapshots.reserve(old_chains.size());
    for (std::size_t c = 0; c < old_chains.size(); ++c) {
        ChainSnapshot s;
        const std::uint32_t entity = old_chains.entity[c];
        if (entity < old_entities.size() && old_entities.id[entity] != core::NO_SYMBOL) {
            s.has_entity_id = true;
            s.entity_id = old_entities.id[entity];
        }
        s.label = old_chains.label[c];
        s.auth_label = old_chains.auth_label[c];
        s.first = old_chains.first_residue[c];
        s.end = s.first + old_chains.residue_count[c];
        snapshots.push_back(s);
    }

    data.topology.entities = core::EntityTable{};
    read_entities(block, data, findings);
    const ChainEntityPairs pairs = read_asym_entities(block, data, findings);
    auto& entities = data.topology.entities;

    for (const ChainSnapshot& s : snapshots) {
        if (!s.has_entity_id || entities.find_by_id(s.entity_id)) continue;
        if (!entities.push_with_optional_id(s.entity_id, core::EntityKind::Unknown, core::NO_SYMBOL, {}))
            findings.push(Diagnostic(Code::error(3001)));
    }

    core::ChainTable chains;
    for (const ChainSnapshot& s : snapshots) {
        std::optional<std::uint32_t> entity;
        if (s.has_entity_id)
            if (auto found = entities.find_by_id(s.entity_id)) entity = found->value();
        if (!entity) {
            for (const auto& [label, index] : pairs) {
                if (label == s.label) {
                    entity = index;
                    break;
                }
            }
        }
        if (!entity) entity = first_without_id(entities);
        if (!entity) {
            auto pushed =
                entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Unknown, core::NO_SYMBOL, {});
            if (!pushed) {
                findings.push(Diagnostic(Code::error(3001)).with_context("cause", pushed.error().message()));
                continue;
            }
            entity = pushed->value();
        }
        const bool polymer = entities.kind[*entity] == core::EntityKind::Polymer;
        core::ChainRecord record{s.label, s.auth_label, *entity,
                                 polymer ? core::PolymerKind::Other : core::PolymerKind::None};
        if (!chains.push(record, s.first, s.end)) findings.push(Diagnostic(Code::error(3001)));
    }
    data.topology.chains = std::move(chains);
}

}  // namespace korvalin::cif::lower
