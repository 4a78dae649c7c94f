#include "engine/facade/enrich.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "chem/bonds/bond_perception.hpp"
#include "chem/secondary/assign.hpp"
#include "chem/standard/standard_chemistry.hpp"
#include "core/structure/unlabelled_copies.hpp"
#include "core/util/block_pool.hpp"

namespace korvalin::engine::facade {

namespace {

// Failures of bond perception that stop the read: resources and cancellation.
bool stops_the_read(const core::Diagnostic& d) {
    return d.code == core::Code::error(1902) || d.code == core::Code::error(1904) || d.code == core::Code::error(7001);
}

}  // namespace

ReachLookup look_up_bond_reach(const chem::TableStore& store) {
    auto selected = store.profile_table<chem::BondReach>(chem::BondReach::profile_key);
    if (!selected) return std::move(selected.error());
    if (!*selected) return NoReachTable{};
    return std::move((*selected)->table);
}

std::expected<core::Structure, core::Diagnostic> enrich_model(core::Structure&& structure, const ReachLookup& reach,
                                                              std::vector<core::Diagnostic>& findings,
                                                              const core::ExecutionContext& context) {
    const core::StructureData& data = structure.data();
    // Residues written twice without alternate-location labels: bonds are
    // made within each copy, and the read says so.
    if (auto copies = core::unlabelled_copies_finding(data, core::unlabelled_copies(data))) {
        findings.push_back(std::move(*copies));
    }
    // The payload as it came in, for the work left pending: one copy (its
    // columns shared) for both tables, while the structure itself is changed
    // in place when no other handle shares it.
    const std::shared_ptr<const core::StructureData> snapshot =
        std::allocate_shared<core::StructureData>(core::PooledAllocator<core::StructureData>{}, data);
    std::optional<core::BondTable> bonds;
    if (std::holds_alternative<NoReachTable>(reach)) {
        findings.push_back(core::Diagnostic(core::Code::warning(3207)));
    } else if (const auto* error = std::get_if<chem::TableError>(&reach)) {
        findings.push_back(error->to_diagnostic());
    } else {
        const chem::SharedTable<chem::BondReach>& table = std::get<chem::SharedTable<chem::BondReach>>(reach);
        if (!context.is_cancelled() && chem::perception_takes_positions(data)) {
            // Perceived at the first bond access: the snapshot is the payload
            // as the reader left it, before the pending table joins it.
            bonds = chem::deferred_bond_table(snapshot, std::shared_ptr<const chem::BondReach>(table, &table->table));
        } else {
            // Perceived now, so that a cancelled read and positions that
            // perception refuses are reported by the read itself.
            std::expected<core::BondTable, core::Diagnostic> perceived =
                chem::perceived_bond_table(data, table->table, context);
            if (perceived) {
                bonds = std::move(*perceived);
            } else if (stops_the_read(perceived.error())) {
                return std::unexpected(std::move(perceived.error()));
            } else {
                findings.push_back(std::move(perceived.error()));
            }
        }
    }

    chem::StandardChemistryColumns columns = chem::standard_chemistry_columns(data);
    // Assigned and merged at the first access of the secondary structure,
    // from the payload as the reader left it: the assignment reports nothing
    // and reads no cancellation token, so waiting changes no finding.
    core::SecondaryTable secondary = chem::secondary::deferred_secondary_table(snapshot);

    const auto enrich = [&](core::StructureData& enriched) {
        if (bonds) enriched.bonds = std::move(*bonds);
        chem::insert_standard_chemistry(enriched.annotations, std::move(columns));
        enriched.secondary = std::move(secondary);
    };
    // The payload changed in place when no other handle shares it, copied otherwise.
    return std::move(structure).edited(enrich);
}

std::expected<core::Structure, core::Diagnostic> enrich_model(const core::Structure& structure,
                                                              const ReachLookup& reach,
                                                              std::vector<core::Diagnostic>& findings,
                                                              const core::ExecutionContext& context) {
    return enrich_model(core::Structure(structure), reach, findings, context);
}

}  // namespace korvalin::engine::facade
