#include "engine/facade/enrich.hpp"

#include <utility>

#include "chem/bonds/bond_perception.hpp"
#include "chem/secondary/assign.hpp"
#include "chem/standard/standard_chemistry.hpp"

namespace korvalin::engine::facade {

namespace {

// Failures of bond perception that stop the read: resources and cancellation.
bool stops_the_read(const core::Diagnostic& d) {
    return d.code == core::Code::error(1902) || d.code == core::Code::error(1904) ||
           d.code == core::Code::error(7001);
}

}  // namespace

ReachLookup look_up_bond_reach(const chem::TableStore& store) {
    auto named = store.profile_entry(chem::BondReach::profile_key);
    if (!named) return std::move(named.error());
    if (!*named) return NoReachTable{};
    auto selected = store.entry<chem::BondReach>(**named, chem::BondReach::profile_key);
    if (!selected) return std::move(selected.error());
    return std::move(selected->table);
}

std::expected<core::Structure, core::Diagnostic> enrich_model(const core::Structure& structure,
                                                              const ReachLookup& reach,
                                                              std::vector<core::Diagnostic>& findings,
                                                              const core::ExecutionContext& context) {
    core::Structure current = structure;
    if (std::holds_alternative<NoReachTable>(reach)) {
        findings.push_back(core::Diagnostic(core::Code::warning(3207)));
    } else if (const auto* error = std::get_if<chem::TableError>(&reach)) {
        findings.push_back(error->to_diagnostic());
    } else {
        const auto& table = std::get<chem::SharedTable<chem::BondReach>>(reach);
        auto perceived = chem::perceive_bonds_in(current, table->table, context);
        if (perceived) {
            current = std::move(*perceived);
        } else if (stops_the_read(perceived.error())) {
            return std::unexpected(std::move(perceived.error()));
        } else {
            findings.push_back(std::move(perceived.error()));
        }
    }

    current = chem::annotate_standard_chemistry(current);

    const auto assigned = chem::secondary::assign_secondary_structure_in(current, context);
    return chem::secondary::merge_secondary_structure(current, assigned);
}

}  // namespace korvalin::engine::facade
