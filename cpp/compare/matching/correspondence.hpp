#pragma once
// Which residues and chains of two structures (or of a structure and a free
// sequence) stand for each other: chains become one-letter sequences through
// the component dictionary, chains pair by sequence identity, residues by a
// global alignment of their chains or by their identifiers.
//
// Every failure here is a coded diagnostic: E4003 with context items naming
// the missing chemistry, the unusable namespace or the alignment failure; a
// provider's own finding passes through unchanged.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/structure.hpp"
#include "seq/align/types.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::compare {

template <typename T>
using Corresponded = std::expected<T, core::Diagnostic>;

// One chain's one-letter sequence, under its identifier in the namespace.
struct ChainSequence {
    std::string chain;
    std::string sequence;

    friend bool operator==(const ChainSequence&, const ChainSequence&) = default;
};

// The coded residues of a chain: (residue, one-letter code).
using ChainResidues = std::vector<std::pair<core::ResidueIndex, char>>;
// (reference residue, target residue) pairs.
using ResiduePairs = std::vector<std::pair<core::ResidueIndex, core::ResidueIndex>>;
// (query byte position, residue) pairs.
using SequencePlacement = std::vector<std::pair<std::size_t, core::ResidueIndex>>;

// A reference residue and the model residue with its identifier, if any.
struct ResidueCorrespondence {
    std::optional<core::ResidueIndex> model;
    core::ResidueIndex reference;

    friend bool operator==(const ResidueCorrespondence&, const ResidueCorrespondence&) = default;
};

// One chain pair: the chain identifier in the reference, in the target, and
// their sequence identity.
struct ChainMapping {
    std::string reference;
    std::string target;
    double identity = 0.0;

    friend bool operator==(const ChainMapping&, const ChainMapping&) = default;
};
using ChainAlternative = ChainMapping;

// The one-to-one assignment of greatest summed identity, and every other
// pair that reaches the minimum identity.
struct ChainAssignment {
    std::vector<ChainMapping> primary;
    std::vector<ChainAlternative> alternatives;

    friend bool operator==(const ChainAssignment&, const ChainAssignment&) = default;
};

// E4003 with the given context items and no explicit message.
core::Diagnostic correspondence_diagnostic(std::initializer_list<std::pair<std::string_view, std::string_view>> items);

// The one-letter code of a component: absent for a non-polymer component;
// E4003 when the provider does not know it or a polymer has no code.
Corresponded<std::optional<char>> component_code(const chem::ComponentProvider& provider, std::string_view id);

// The coded chains in chain-table order (label residue names whatever the
// namespace); chains without coded residue are left out.
Corresponded<std::vector<ChainSequence>> chain_sequences(const core::Structure& structure,
                                                         const chem::ComponentProvider& provider,
                                                         core::contract::Namespace ns);

// E4003 with ("alignment", the error's message).
core::Diagnostic alignment_diagnostic(seq::AlignError error);

// Equal aligned pairs over aligned pairs of the global alignment; 0 when
// nothing aligns.
Corresponded<double> identity(std::string_view first, std::string_view second, const seq::Scoring& scoring);

// The coded residues of every chain carrying the identifier, in order.
Corresponded<ChainResidues> chain_residues(const core::Structure& structure, std::string_view chain,
                                           const chem::ComponentProvider& provider, core::contract::Namespace ns);

// Residues paired along each mapping's chains by global alignment, in
// mapping then column order.
Corresponded<ResiduePairs> map_residues(const core::Structure& reference, const core::Structure& target,
                                        std::span<const ChainMapping> mappings, const chem::ComponentProvider& provider,
                                        core::contract::Namespace ns, const seq::Scoring& scoring);

// The query placed on the structure's coded residues by semi-global
// alignment (residue names read in the namespace).
Corresponded<SequencePlacement> map_sequence_to_structure(std::string_view query, const core::Structure& structure,
                                                          const chem::ComponentProvider& provider,
                                                          core::contract::Namespace ns, const seq::Scoring& scoring);

// One record per polymer reference residue of a known component, with the
// model residue of the same (chain, number, insertion code) and name. Chain
// identifiers and residue numbers are each read in `ns` when both structures
// carry them there, else in the other namespace when both carry that (the
// insertion code goes with author numbers); a residue without a label name
// is named by its author name.
Corresponded<std::vector<ResidueCorrespondence>> pair_residues_by_identifier(const core::Structure& reference,
                                                                             const core::Structure& model,
                                                                             const chem::ComponentProvider& provider,
                                                                             core::contract::Namespace ns);

// The chain assignment of `target` onto `reference` by sequence identity.
// E4003 ("min_identity", value) unless 0 <= min_identity <= 1.
Corresponded<ChainAssignment> assign_chains(const core::Structure& reference, const core::Structure& target,
                                            const chem::ComponentProvider& provider, core::contract::Namespace ns,
                                            double min_identity, const seq::Scoring& scoring);

// The shortest decimal that reads back to x, without exponent ("2", "0.5",
// "NaN", "inf", "-inf").
std::string plain_decimal(double x);

}  // namespace korvalin::compare
