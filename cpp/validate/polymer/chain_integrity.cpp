#include "validate/polymer/chain_integrity.hpp"

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::validate {

std::string CompletenessError::message() const {
    return kind_ == Kind::RequiresLabelOrAuth ? "chain completeness requires label or auth identifier namespace"
                                              : "a polymer chain has no identifier in the requested namespace";
}

core::Diagnostic CompletenessError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(6103)).with_message(message());
}

std::expected<std::vector<ChainCompleteness>, CompletenessError> completeness(const core::Structure& structure,
                                                                              core::contract::Namespace names) {
    using core::contract::Namespace;
    const core::StructureData& data = structure.data();
    const core::Topology& topology = data.topology;
    std::vector<ChainCompleteness> out;
    for (const core::ChainRef chain : core::chain_refs(data)) {
        const std::size_t c = chain.index().index();
        if (c >= topology.chains.entity.size()) continue;
        const std::uint32_t entity = topology.chains.entity[c];
        if (entity >= topology.entities.sequence_range.size()) continue;
        const auto [start, end] = topology.entities.sequence_range[entity];
        if (end < start) continue;
        const std::uint64_t canonical = end <= topology.entities.sequence.size() ? end - start : 0;
        if (canonical == 0) continue;
        if (names != Namespace::Label && names != Namespace::Auth) {
            return std::unexpected(CompletenessError(CompletenessError::Kind::RequiresLabelOrAuth));
        }
        const auto name = names == Namespace::Label ? chain.label() : chain.auth_label();
        if (!name) return std::unexpected(CompletenessError(CompletenessError::Kind::MissingIdentifier));
        ChainCompleteness record;
        record.chain = std::string(*name);
        record.observed = core::observed_sequence(chain).size();
        record.canonical = canonical;
        for (const auto& [position, component] : core::missing_residues(chain)) {
            record.missing.emplace_back(static_cast<std::uint32_t>(position), component);
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace korvalin::validate
