#pragma once
// Corresponding atoms of corresponding residues: atoms pair by name, except
// that the interchangeable atoms of a component (carboxylate oxygens, the
// paired atoms of a phenyl ring) take the target naming that lies closest
// to the reference; equally close namings are reported as alternatives.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "compare/failure.hpp"
#include "compare/matching/atom_equivalence.hpp"
#include "compare/matching/correspondence.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::compare {

enum class MappingStatus : std::uint8_t { Complete, Partial, Ambiguous, Indeterminate };

// "complete", "partial", "ambiguous", "indeterminate".
std::string_view status_name(MappingStatus status) noexcept;

// (reference atom, target atom).
using AtomPairs = std::vector<std::pair<std::size_t, std::size_t>>;
using NarrowAtomPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// Atom name -> the first atom of that name in a residue, in name order (a
// sorted flat list: residues hold a few dozen atoms).
class AtomNameIndex {
public:
    using Entry = std::pair<std::string_view, std::uint32_t>;

    AtomNameIndex() = default;
    // From (name, atom) in atom order; the first atom of each name is kept.
    explicit AtomNameIndex(std::vector<Entry> atoms);

    // The entry of the name; null when absent.
    const Entry* find(std::string_view name) const noexcept;
    bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

// The equally good namings of one residue pair, the chosen one first.
struct AtomMappingAlternative {
    std::vector<AtomPairs> mappings;
    core::ResidueIndex reference_residue;
    core::ResidueIndex target_residue;

    friend bool operator==(const AtomMappingAlternative&, const AtomMappingAlternative&) = default;
};

struct AtomMapping {
    std::vector<AtomMappingAlternative> alternatives;
    AtomPairs pairs;
    std::size_t swapped_residues = 0;
    MappingStatus status = MappingStatus::Complete;
};

AtomNameIndex atoms_by_name(const core::Structure& structure, core::ResidueIndex residue);

// Atoms of equal names, in the reference residue's atom order.
NarrowAtomPairs named_pairs(const core::Structure& reference, core::ResidueIndex reference_residue,
                            const core::Structure& target, core::ResidueIndex target_residue);

// The pairs of one naming of the fragment atoms, then the remaining equally
// named atoms; and whether any atom pairs with a differently named one.
std::pair<NarrowAtomPairs, bool> pairs_for_mapping(std::span<const chem::ComponentAtom> fragment_atoms,
                                                   const AtomNameIndex& reference, const AtomNameIndex& target,
                                                   const EquivalentAtomMapping& mapping);

// What atom correspondence learns of the components, kept between calls
// over one provider and one limit: components by name, their atom names in
// name order, and each fragment with its renamings by (component, kept atom
// positions).
struct AtomMappingCache {
    struct Symmetry {
        chem::Component fragment;
        std::expected<std::vector<EquivalentAtomMapping>, chem::equivalence::AutomorphismLimitExceeded> mappings;
    };
    std::map<std::string, chem::ComponentRef, std::less<>> components;
    std::map<const chem::Component*, std::vector<AtomNameIndex::Entry>> sorted_names;
    std::map<std::pair<const chem::Component*, std::vector<std::uint32_t>>, Symmetry> symmetries;
};

// The atom correspondence of the residue pairs. Fails with the provider's
// diagnostic, MappingLimit when a fragment has more automorphisms than
// `limit`, or InvalidMapping when an atom pairs twice.
std::expected<AtomMapping, MappedCompareError> map_atoms(
    const core::Structure& reference, const core::Structure& target,
    std::span<const std::pair<core::ResidueIndex, core::ResidueIndex>> residues,
    const chem::ComponentProvider& provider, std::size_t limit);
// The same with a cache shared between calls.
std::expected<AtomMapping, MappedCompareError> map_atoms(
    const core::Structure& reference, const core::Structure& target,
    std::span<const std::pair<core::ResidueIndex, core::ResidueIndex>> residues,
    const chem::ComponentProvider& provider, std::size_t limit, AtomMappingCache& cache);

}  // namespace korvalin::compare
