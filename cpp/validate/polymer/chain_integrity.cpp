/*
 * Builds one completeness record per polymer chain and turns the chains of unknown completeness
 * into a single warning. `completeness` looks up each chain's entity sequence, passes over chains
 * that have neither a sequence nor signs of being a polymer, then picks a name in the requested
 * namespace and counts residues and atoms. Missing residues are listed only where the sequence
 * came from the file. `unknown_completeness_finding` works on the finished records, so it comes
 * after `completeness`.
 */
#include "validate/polymer/chain_integrity.hpp"

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/topology/residue_names.hpp"

namespace korvalin::validate {

std::string CompletenessError::message() const {
    return kind_ == Kind::RequiresLabelOrAuth ? "chain completeness requires label or auth identifier namespace"
                                              : "a polymer chain has no identifier in the requested namespace";
}

core::Diagnostic CompletenessError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(6103)).with_message(message());
}

namespace {

// The chain's own polymer kind settles the answer when set, then the entity's kind when known;
// residue names are consulted only when both are silent. Under that last rule a chain with a
// single standard residue, such as a lone amino acid, is not a polymer.
bool is_polymer(const core::StructureData& data, core::ChainIndex chain, std::uint32_t entity) {
    const core::Topology& topology = data.topology;
    if (topology.chains.polymer_kind_of(chain) != core::PolymerKind::None) return true;
    const core::EntityTable& entities = topology.entities;
    const core::EntityKind kind = entity < entities.kind.size() ? entities.kind[entity] : core::EntityKind::Unknown;
    if (kind != core::EntityKind::Unknown) return kind == core::EntityKind::Polymer;
    const auto residues = topology.chains.residues(chain);
    if (!residues) return false;
    std::size_t standard = 0;
    // Counting stops at two, which is all the answer needs, so a long chain is not read through.
    for (std::uint32_t r = residues->first; r < residues->end && standard < 2; ++r) {
        const core::SymbolId name = r < topology.residues.name.size() ? topology.residues.name[r] : core::NO_SYMBOL;
        const auto text = data.symbols.resolve(name);
        standard += text && core::standard_residue_kind(*text) != core::StandardResidueKind::None;
    }
    return standard >= 2;
}

}  // namespace

std::expected<std::vector<ChainCompleteness>, CompletenessError> completeness(const core::Structure& structure,
                                                                              core::contract::Namespace names) {
    using core::contract::Namespace;
    const core::StructureData& data = structure.data();
    const core::Topology& topology = data.topology;
    const core::EntityTable& entities = topology.entities;
    std::vector<ChainCompleteness> out;
    for (const core::ChainRef chain : core::chain_refs(data)) {
        const std::size_t c = chain.index().index();
        // The entity's sequence (none for a chain without a usable entity).
        const std::uint32_t entity = c < topology.chains.entity.size() ? topology.chains.entity[c] : UINT32_MAX;
        std::uint64_t canonical = 0;
        // A chain without an entity carries UINT32_MAX, which fails this size test and leaves
        // `canonical` at 0. The range is half-open: start 10 and end 35 give 25 residues. An
        // inverted range, or one running past the sequence table, counts as no sequence.
        if (entity < entities.sequence_range.size()) {
            const auto [start, end] = entities.sequence_range[entity];
            if (start <= end && end <= entities.sequence.size()) canonical = end - start;
        }
        // Only a sequence the file gives shows what the model lacks. A
        // polymer chain without one is listed with its completeness unknown:
        // one the file calls a polymer, or, where the file says nothing of
        // its kind, one of two or more standard residues.
        const bool given = canonical != 0 && entities.source_of(entity) == core::SequenceSource::File;
        // Chains skipped here never reach the namespace check, so a structure in which every chain
        // is skipped succeeds with an empty list under any namespace.
        if (canonical == 0 && !is_polymer(data, chain.index(), entity)) continue;
        if (names != Namespace::Label && names != Namespace::Auth) {
            return std::unexpected(CompletenessError(CompletenessError::Kind::RequiresLabelOrAuth));
        }
        auto name = names == Namespace::Label ? chain.label() : chain.auth_label();
        // A chain whose completeness is unknown was never checked, so its
        // lack of an author identifier fails nothing: it is named by its
        // label, as the selection language names such a chain.
        if (!name && !given && names == Namespace::Auth) name = chain.label();
        // One chain without an identifier fails the whole call and discards the records already
        // gathered.
        if (!name) return std::unexpected(CompletenessError(CompletenessError::Kind::MissingIdentifier));
        ChainCompleteness record;
        record.chain = std::string(*name);
        record.observed = core::observed_sequence(chain).size();
        if (const auto residues = topology.chains.residues(chain.index())) {
            for (std::uint32_t r = residues->first; r < residues->end; ++r) {
                if (const auto atoms = topology.residues.atoms(core::ResidueIndex(r))) record.atoms += atoms->size();
            }
        }
        // A sequence from any source but the file still gets the chain listed, yet leaves
        // `canonical` and `missing` at their defaults.
        if (given) {
            record.canonical = canonical;
            for (const auto& [position, component] : core::missing_residues(chain)) {
                record.missing.emplace_back(static_cast<std::uint32_t>(position), component);
            }
        }
        out.push_back(std::move(record));
    }
    return out;
}

std::optional<core::Diagnostic> unknown_completeness_finding(const std::vector<ChainCompleteness>& chains) {
    constexpr std::size_t kNamed = 10;
    std::size_t unknown = 0;
    std::string named;
    for (const ChainCompleteness& chain : chains) {
        if (chain.known()) continue;
        // Naming stops at ten while the count goes on: with 12 unknown chains the text lists ten
        // and ends in ", +2 more".
        if (unknown < kNamed) {
            if (unknown != 0) named += ", ";
            named += chain.chain.empty() ? std::string("(unnamed)") : chain.chain;
        }
        ++unknown;
    }
    if (unknown == 0) return std::nullopt;
    if (unknown > kNamed) named += ", +" + std::to_string(unknown - kNamed) + " more";
    std::string message = "no canonical sequence was read for ";
    message += unknown == 1 ? "polymer chain " : std::to_string(unknown) + " polymer chains ";
    message += named;
    message += unknown == 1 ? " (the file gives no mmCIF entity_poly_seq or PDB SEQRES for it"
                            : " (the file gives no mmCIF entity_poly_seq or PDB SEQRES for them";
    message += "; a sequence built from the modelled residues shows none of the residues the model lacks), so ";
    message += unknown == 1 ? "its completeness is" : "their completeness is";
    message += " unknown";
    // `named` may be moved from here because its text has already been copied into the message.
    return core::Diagnostic(core::Code::warning(3303))
        .with_message(std::move(message))
        .with_context("chains", std::move(named));
}

}  // namespace korvalin::validate
