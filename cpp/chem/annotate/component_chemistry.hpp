#pragma once
// Component chemistry: chemical component definitions applied to a whole
// structure. The result is a new structure in which
//
// - the bonds each residue's definition declares between its atoms join the
//   bond table (a bond the structure states keeps its record, one perceived
//   from distances takes the definition's order and provenance);
// - every chain whose residues are mostly of one polymer family gets its
//   polymer kind ("protein", "dna", "rna", "nucleic-hybrid", "saccharide");
// - with a polymer-link policy, consecutive residues are linked where its
//   rules and distances allow (order 5, provenance 1);
// - seven per-atom columns carry the chemistry the interaction analyses read:
//   "component_kind", "aromatic", "formalcharge", "hbond_donor",
//   "hbond_acceptor", "hbond_weak_acceptor" and "chirality" (an atom without
//   chemistry has presence Unknown in all seven, an undetermined chirality
//   presence Absent), replacing columns of those names;
// - the heavy atoms each residue lacks against its definition become the
//   structure's absent-atom list (core/structure/absent_atoms.hpp), what the
//   missing_atoms decision of an analysis acts on;
// - the findings say what was not applied: one W3202 for all residues with
//   heavy atoms whose names their definition lacks (those atoms get no
//   chemistry; the others of the residue do), one W3301 for all residues missing
//   definition atoms, one W3201 per component no provider knows, one W3302
//   per residue pair that cannot be linked, then the structure's validation
//   findings.
//
// Chains are cut into work units of at most 256 residues, matched on the
// context's share of the worker pool (serially on a pool thread) and merged
// in unit order on the calling thread: the result is the same for every
// worker count. The provider is asked once per component identifier.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chem/annotate/linkage.hpp"
#include "chem/provider/component_provider.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

// The names of the seven columns, in the order they are written.
inline constexpr std::string_view kAromaticColumn = "aromatic";
inline constexpr std::string_view kFormalChargeColumn = "formalcharge";
inline constexpr std::string_view kDonorColumn = "hbond_donor";
inline constexpr std::string_view kAcceptorColumn = "hbond_acceptor";
inline constexpr std::string_view kWeakAcceptorColumn = "hbond_weak_acceptor";
inline constexpr std::string_view kChiralityColumn = "chirality";

// How a chemistry result was made.
struct ChemistryProvenance {
    std::shared_ptr<const PolymerLinkPolicy> policy;  // null without a policy
    std::string algorithm = "component-chemistry";
    std::string dictionary_version;
};

struct AppliedChemistry {
    core::Structure structure;
    std::vector<core::Diagnostic> diagnostics;
    std::shared_ptr<const PolymerLinkPolicy> polymer_links;  // the policy applied, or null
    std::string dictionary_version;
    ChemistryProvenance provenance;
};

// Applies the definitions `components` gives to `structure` (never changed).
// Fails with E4003 ("required" = "finite positive polymer-link distance and
// attachment rules") for a policy with a non-finite or non-positive distance
// or no rules, before any work; with the provider's own finding when a
// lookup fails; E1904 when the context is cancelled; E3001 ("cause" = "chain
// index does not exist") when a chain's polymer kind cannot be stored; E1901
// ("limit" = "dictionary entries") when the symbol table is full.
std::expected<AppliedChemistry, core::Diagnostic> apply_component_chemistry(
    const core::Structure& structure, const ComponentProvider& components,
    std::optional<PolymerLinkPolicy> policy = std::nullopt,
    const core::ExecutionContext& context = core::ExecutionContext());

}  // namespace korvalin::chem
