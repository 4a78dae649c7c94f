#pragma once
// Chain completeness: for every polymer chain, how many residues were
// modelled, the length of its entity's canonical sequence, and the
// canonical positions no modelled residue carries. Topology only.

#include <cstdint>
#include <expected>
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
    std::uint64_t canonical = 0;
    // Position (from 1) and the component identifier at it, ascending.
    std::vector<std::pair<std::uint32_t, core::SymbolId>> missing;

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

// One record per chain of an entity with sequence entries, in chain-table
// order. The namespace is checked at the first such chain, so a structure
// of ligands and waters gives an empty list under any namespace.
std::expected<std::vector<ChainCompleteness>, CompletenessError> completeness(const core::Structure& structure,
                                                                              core::contract::Namespace names);

}  // namespace korvalin::validate
