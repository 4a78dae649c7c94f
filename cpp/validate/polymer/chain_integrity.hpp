#pragma once
// Chain completeness: for every polymer chain, how many residues were
// modelled, the length of its entity's canonical sequence, and the
// canonical positions no modelled residue carries. Topology only.
//
// Only a sequence the file gives (mmCIF entity_poly_seq, PDB SEQRES) can show
// what the model lacks. A polymer chain whose entity has none, or one built
// from the modelled residues, is listed with its completeness unknown: no
// canonical length and no missing positions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "core/symbol/interner.hpp"

namespace korvalin::validate {

struct ChainCompleteness {
    std::string chain;  // in the requested namespace
    std::uint64_t observed = 0;
    // None when the file gives no canonical sequence for the chain's entity:
    // its completeness is unknown, and `missing` is empty.
    std::optional<std::uint64_t> canonical;
    // Position (from 1) and the component identifier at it, ascending.
    std::vector<std::pair<std::uint32_t, core::SymbolId>> missing;
    // Atoms of the chain's residues: what a governed run counts as missing
    // when the chain's completeness is unknown.
    std::uint64_t atoms = 0;

    bool known() const noexcept { return canonical.has_value(); }

    friend bool operator==(const ChainCompleteness&, const ChainCompleteness&) = default;
};

class CompletenessError {
public:
    enum class Kind : std::uint8_t { RequiresLabelOrAuth, MissingIdentifier };

    explicit CompletenessError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    // "chain completeness requires label or auth identifier namespace"; "a
    // polymer chain has no identifier in the requested namespace".
    std::string message() const;
    // E6103 with message() as the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const CompletenessError&, const CompletenessError&) = default;

private:
    Kind kind_;
};

// One record per chain of an entity with sequence entries, and per polymer
// chain without them (a polymer entity or polymer kind or, where the file
// gives no kind, two or more standard residues), in chain-table order. The namespace is checked at the first such chain, so a structure
// of ligands and waters gives an empty list under any namespace.
std::expected<std::vector<ChainCompleteness>, CompletenessError> completeness(const core::Structure& structure,
                                                                              core::contract::Namespace names);

// W3303 naming the chains of `chains` whose completeness is unknown; none
// when every chain's is known.
std::optional<core::Diagnostic> unknown_completeness_finding(const std::vector<ChainCompleteness>& chains);

}  // namespace korvalin::validate
