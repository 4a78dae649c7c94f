#pragma once
// Site candidates: the residues of a structure that may fill a motif
// component, each with the atoms that may fill every referenced site on it
// (the site's name, its declared and chemical equivalents, every alternate
// location); the error of the whole mapping stage; one materialised mapping.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/structure.hpp"
#include "fx/motif/model.hpp"

namespace korvalin::fx {

// Site alternatives: atom indices, ascending.
using SiteAtoms = std::map<AtomSite, std::vector<core::AtomIndex>>;

struct Candidate {
    // Every referenced site of the component, each with at least one atom.
    SiteAtoms site_atoms;
    core::ResidueIndex residue;
};

struct MappingError {
    enum class Kind : std::uint8_t { Chemistry, LimitExceeded, Cancelled };
    Kind kind = Kind::Cancelled;
    std::optional<core::Diagnostic> diagnostic;  // Chemistry
    std::uint64_t limit = 0;                     // LimitExceeded

    static MappingError chemistry(core::Diagnostic diagnostic);
    static MappingError limit_exceeded(std::uint64_t limit);
    static MappingError cancelled();

    // "component chemistry could not be read: error[...]: ...",
    // "motif mapping exceeded the limit of 10 mappings; ...",
    // "motif mapping was cancelled".
    std::string message() const;
};

// One mapping: the residue of every component and the alternatives of every
// referenced site.
struct MappedMotif {
    std::map<std::string, core::ResidueIndex> component_residues;
    SiteAtoms site_atoms;
};

// Every site of every constraint, sorted, without duplicates.
std::vector<AtomSite> referenced_sites(const Motif& motif);

// The residues that may fill component `name`, ascending by residue index.
// Fails only when the provider fails to read a definition.
std::expected<std::vector<Candidate>, MappingError> select_candidates(const core::Structure& structure,
                                                                      std::string_view name, const ComponentRule& rule,
                                                                      std::span<const AtomSite> referenced,
                                                                      const chem::ComponentProvider* provider,
                                                                      core::contract::EquivalencePolicy equivalence);

// The atoms of the residue whose names are `atom`, a name of an
// `equivalent_atoms` group holding it, or (chemistry-aware, with a
// definition) a name the definition's symmetry makes equivalent; ascending.
std::vector<core::AtomIndex> atom_alternatives(const core::Structure& structure, core::ResidueIndex residue,
                                               std::string_view atom,
                                               std::span<const std::set<std::string>> equivalent_atoms,
                                               const chem::Component* definition, bool chemistry_aware);

}  // namespace korvalin::fx
