/*
 * Spreads per-residue confidence values over the atoms of a structure's first model.
 * plddt_annotation gathers the matching rows into a map keyed by chain label and sequence number,
 * then walks chains, residues and atom ranges, looks up each residue once and repeats the answer
 * for its atoms. The map's keys are views into the model's text, so the map must not outlive the
 * model. The same type test decides the scaling and the separate count of scaled rows.
 */
#include "modelcif/lower/plddt.hpp"

#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "modelcif/model/confidence.hpp"

namespace korvalin::modelcif {
namespace {

using Key = std::pair<std::string_view, std::int64_t>;
using ResidueMap = std::map<Key, LocalMetric>;

bool is_plddt_type(std::string_view type) noexcept { return type.starts_with("pLDDT"); }

// The type of the first definition of the metric; none when undeclared.
std::optional<std::string_view> metric_type(const ModelCif& model, std::string_view metric) noexcept {
    // Scans from the start on every call, and the first match wins, so a later definition with the
    // same id has no effect.
    auto definitions = QualityMetrics::definitions(model);
    while (auto definition = definitions.next()) {
        if (definition->id == metric) return definition->type;
    }
    return std::nullopt;
}

ModelResult<ResidueMap> plddt_rows(const ModelCif& model) {
    ResidueMap residues;
    std::optional<std::string_view> model_id;
    auto local = QualityMetrics::local(model);
    while (auto row = local.next()) {
        const auto type = metric_type(model, row->metric_id);
        // Skipped before the model check, so rows of other metrics may name other models without
        // an error.
        if (!type || !is_plddt_type(*type)) continue;
        if (!model_id) {
            model_id = row->model_id;
        } else if (row->model_id != *model_id) {
            return std::unexpected(ModelCifError::mixed_models(std::string(*model_id), std::string(row->model_id)));
        }
        // The key leaves out the metric, so two different pLDDT metrics that both give a value for
        // one residue also count as a duplicate.
        const auto [at, added] = residues.try_emplace(Key{row->label_asym_id, row->label_seq_id}, *row);
        if (!added) {
            return std::unexpected(ModelCifError::duplicate_plddt(std::string(row->label_asym_id), row->label_seq_id));
        }
        // Scaled once, right after insertion: 0.87 is kept as 87, and later steps need not know
        // the metric's type.
        if (unit_interval_plddt(*type)) at->second.value *= 100.0;
    }
    return residues;
}

using Entry = std::pair<double, core::Presence>;

Entry residue_entry(const core::Structure& structure, const ResidueMap& residues, std::optional<std::string_view> chain,
                    std::uint32_t residue) noexcept {
    const core::ResidueTable& table = structure->topology.residues;
    // Decided before the chain is looked at, so a residue without a number is Absent even when its
    // chain label does not resolve.
    if (residue >= table.number.size() || table.number[residue] == core::NO_SEQUENCE_NUMBER) {
        return {0.0, core::Presence::Absent};
    }
    if (!chain) return {0.0, core::Presence::Unknown};
    const auto found = residues.find(Key{*chain, table.number[residue]});
    if (found == residues.end()) return {0.0, core::Presence::Unknown};
    // A row without label_comp_id matches on chain and number alone. When it has one, a residue
    // name that cannot be resolved counts as a mismatch.
    if (const auto& comp = found->second.label_comp_id) {
        const auto name = residue < table.name.size() ? structure.resolve(table.name[residue]) : std::nullopt;
        if (!name || *name != *comp) return {0.0, core::Presence::Unknown};
    }
    return {found->second.value, core::Presence::Present};
}

std::vector<Entry> atom_entries(const core::Structure& structure, const ResidueMap& residues) {
    std::vector<Entry> entries;
    entries.reserve(structure->atom_count());
    const core::Topology& topology = structure->topology;
    if (topology.models.empty()) return entries;
    const auto chains = topology.models.chains(core::ModelIndex(0));
    if (!chains) return entries;
    for (std::uint32_t c = chains->first; c < chains->end; ++c) {
        const std::optional<std::string_view> chain =
            c < topology.chains.label.size() ? structure.resolve(topology.chains.label[c]) : std::nullopt;
        const auto members = topology.chains.residues(core::ChainIndex(c));
        if (!members) continue;
        for (std::uint32_t r = members->first; r < members->end; ++r) {
            const auto atoms = topology.residues.atoms(core::ResidueIndex(r));
            if (!atoms) continue;
            // Entries are appended in walk order without consulting an atom index, so positions
            // match atoms only while the ranges of the first model follow one another in atom
            // order. A residue of 8 atoms adds 8 equal entries.
            entries.insert(entries.end(), atoms->size(), residue_entry(structure, residues, chain, r));
        }
    }
    return entries;
}

}  // namespace

// Looks for the exact text "[0,1]" after the prefix test: "pLDDT in [0,1]" is true, while plain
// "pLDDT" and a spelling with a space, "[0, 1]", are false.
bool unit_interval_plddt(std::string_view type) noexcept {
    return is_plddt_type(type) && type.find("[0,1]") != std::string_view::npos;
}

// Counts without the mixed-model and duplicate checks, so it can give a number for a model that
// plddt_annotation refuses.
std::uint64_t unit_interval_plddt_rows(const ModelCif& model) {
    std::uint64_t rows = 0;
    auto local = QualityMetrics::local(model);
    while (auto row = local.next()) {
        const auto type = metric_type(model, row->metric_id);
        if (type && unit_interval_plddt(*type)) ++rows;
    }
    return rows;
}

ModelResult<std::optional<core::RealColumn>> plddt_annotation(const ModelCif& model, const core::Structure& structure) {
    auto residues = plddt_rows(model);
    if (!residues) return std::unexpected(residues.error());
    // Returns before the coordinate check, so a structure with several coordinate models is no
    // error when there is nothing to annotate.
    if (residues->empty()) return std::nullopt;

    const core::CoordinateStore& coordinates = structure->coordinates;
    // Shared coordinates pass with any model count. Otherwise the count must be exactly 1, so zero
    // is refused too.
    if (!coordinates.is_shared() && coordinates.model_count() != 1) {
        return std::unexpected(ModelCifError::coordinate_models(coordinates.model_count()));
    }

    std::vector<Entry> entries;
    try {
        entries = atom_entries(structure, *residues);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelCifError::capacity_exceeded());
    } catch (const std::length_error&) {
        return std::unexpected(ModelCifError::capacity_exceeded());
    }
    auto column = core::RealColumn::from_entries(std::move(entries));
    if (!column) return std::unexpected(ModelCifError::capacity_exceeded());
    return std::optional<core::RealColumn>(std::move(*column));
}

}  // namespace korvalin::modelcif
