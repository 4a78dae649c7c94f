#include "engine/facade/enrich.hpp"

#include <optional>
#include <span>
#include <utility>

#include "chem/bonds/bond_perception.hpp"
#include "chem/secondary/assign.hpp"
#include "chem/standard/standard_chemistry.hpp"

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
    // The atom facts are gathered once, with the reach table, and read by all
    // three steps; without a table each step reads the atoms itself.
    std::optional<chem::bonds::AtomFactSheet> sheet;
    std::optional<core::BondTable> bonds;
    if (std::holds_alternative<NoReachTable>(reach)) {
        findings.push_back(core::Diagnostic(core::Code::warning(3207)));
    } else if (const auto* error = std::get_if<chem::TableError>(&reach)) {
        findings.push_back(error->to_diagnostic());
    } else {
        const chem::BondReach& table = std::get<chem::SharedTable<chem::BondReach>>(reach)->table;
        std::expected<core::BondTable, core::Diagnostic> perceived =
            chem::perceived_bond_table(data, table, context, &sheet);
        if (perceived) {
            bonds = std::move(*perceived);
        } else if (stops_the_read(perceived.error())) {
            return std::unexpected(std::move(perceived.error()));
        } else {
            findings.push_back(std::move(perceived.error()));
        }
    }

    chem::StandardChemistryColumns columns = chem::standard_chemistry_columns(data, sheet ? &*sheet : nullptr);
    const auto assigned = chem::secondary::assign_secondary_structure_in(
        structure, context, sheet ? sheet->facts : std::span<const chem::bonds::AtomFacts>{});

    sheet.reset();
    const auto enrich = [&](core::StructureData& enriched) {
        if (bonds) enriched.bonds = std::move(*bonds);
        chem::insert_standard_chemistry(enriched.annotations, std::move(columns));
        chem::secondary::merge_secondary_into(enriched, assigned);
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
