/*
 * Finds which residues can fill a motif component and which of their atoms can stand for each
 * site. A requested atom name is first widened to a set of accepted names, from the declared
 * groups and, if asked, from the symmetry of the chemical definition; the residue's atoms are then
 * matched against that set. select_candidates runs this for every referenced site and required
 * atom of a residue and drops the residue when one of them finds no atom. The sorted site list
 * from referenced_sites sets the order in which sites are handled.
 */
#include "fx/mapping/candidates.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "chem/equivalence/equivalence.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::fx {

namespace {

using chem::ComponentKind;

// A kind not listed under the role disagrees, so a Metal rule turns down a Lipid. The return after
// the switch answers for a role value outside the enumerators.
bool role_agrees(ComponentRole role, ComponentKind kind) {
    switch (role) {
        case ComponentRole::Residue:
            return kind == ComponentKind::Peptide || kind == ComponentKind::NucleicAcid ||
                   kind == ComponentKind::Saccharide;
        case ComponentRole::Ligand:
        case ComponentRole::Cofactor: return kind == ComponentKind::Lipid || kind == ComponentKind::NonPolymer;
        case ComponentRole::Metal: return kind == ComponentKind::Ion;
    }
    return false;
}

// The names that may stand for one requested atom name in one residue.
class NameSet {
public:
    explicit NameSet(std::string_view atom) { names_.push_back(atom); }

    void add(std::string_view name) {
        if (!contains(name)) names_.push_back(name);
    }
    bool contains(std::string_view name) const { return std::ranges::find(names_, name) != names_.end(); }

private:
    // Views, not copies: the requested name, the groups and the definition must outlive the set.
    // Both callers build it as a temporary argument of atoms_named, so it is gone before they are.
    std::vector<std::string_view> names_;
};

NameSet name_set(std::string_view atom, std::span<const std::set<std::string>> groups,
                 const chem::Component* definition, const chem::equivalence::EquivalenceClasses* classes) {
    NameSet names(atom);
    // Only groups that hold the name itself count: a name pulled in from one
    // group does not pull in another.
    for (const std::set<std::string>& group : groups) {
        // With atom A and the groups {A, B} and {B, C} the names are A and B; C stays out because
        // its group does not hold A.
        if (!group.contains(std::string(atom))) continue;
        for (const std::string& name : group) names.add(name);
    }
    if (definition != nullptr && classes != nullptr) {
        const auto atoms = definition->atom_list();
        const auto at = std::ranges::find_if(atoms, [&](const chem::ComponentAtom& a) { return a.atom_id == atom; });
        const auto position = static_cast<std::size_t>(at - atoms.begin());
        // class_of runs parallel to the atom list. An atom the definition lacks adds no chemical
        // names, and the size checks here and in the loop keep a shorter class list from being
        // read past its end.
        if (at != atoms.end() && position < classes->class_of.size()) {
            const std::uint32_t wanted = classes->class_of[position];
            for (std::size_t i = 0; i < atoms.size() && i < classes->class_of.size(); ++i) {
                if (classes->class_of[i] == wanted) names.add(atoms[i].atom_id);
            }
        }
    }
    return names;
}

bool defines(const chem::Component& definition, std::string_view atom) {
    return std::ranges::any_of(definition.atom_list(), [&](const chem::ComponentAtom& a) { return a.atom_id == atom; });
}

// Several atoms may carry the same name, as alternate locations do, and all of them are returned.
// The range is walked upwards, which gives the ascending order the header promises. An atom
// without a name is passed over.
std::vector<core::AtomIndex> atoms_named(const core::Structure& structure, core::ResidueIndex residue,
                                         const NameSet& names) {
    std::vector<core::AtomIndex> out;
    const core::ChildRange range = core::ResidueRef(structure.data(), residue).atom_range();
    for (std::uint32_t a = range.first; a < range.end; ++a) {
        const std::optional<std::string_view> name = core::AtomRef(structure.data(), core::AtomIndex(a)).name();
        if (name && names.contains(*name)) out.push_back(core::AtomIndex(a));
    }
    return out;
}

// The equivalence classes of each definition met, computed once per
// definition and only when an atom it defines is asked for.
class ClassCache {
public:
    // Keyed by the definition's address, so residues that are handed the same definition object
    // share one computation. try_emplace leaves an empty entry for a new key, which is filled at
    // once. The pointer returned is owned by the cache and must not be used after it.
    const chem::equivalence::EquivalenceClasses* classes(const chem::ComponentRef& definition) {
        auto [it, fresh] = cache_.try_emplace(definition.get());
        if (fresh) it->second = {definition, chem::equivalence::equivalence_classes(*definition)};
        return it->second.second.get();
    }

private:
    std::unordered_map<const chem::Component*,
                       std::pair<chem::ComponentRef, std::shared_ptr<const chem::equivalence::EquivalenceClasses>>>
        cache_;
};

}  // namespace

MappingError MappingError::chemistry(core::Diagnostic diagnostic) {
    MappingError error;
    error.kind = Kind::Chemistry;
    error.diagnostic = std::move(diagnostic);
    return error;
}

MappingError MappingError::limit_exceeded(std::uint64_t limit) {
    MappingError error;
    error.kind = Kind::LimitExceeded;
    error.limit = limit;
    return error;
}

// A default-built error already has the kind Cancelled.
MappingError MappingError::cancelled() { return MappingError{}; }

std::string MappingError::message() const {
    switch (kind) {
        case Kind::Chemistry:
            // The diagnostic is optional, so an error built without one still gives a message,
            // ending after the colon.
            return "component chemistry could not be read: " + (diagnostic ? diagnostic->to_string() : std::string());
        case Kind::LimitExceeded:
            return "motif mapping exceeded the limit of " + std::to_string(limit) +
                   " mappings; raise the mapping limit, or stream and count the mappings instead of materialising them";
        case Kind::Cancelled: break;
    }
    return "motif mapping was cancelled";
}

std::vector<AtomSite> referenced_sites(const Motif& motif) {
    std::vector<AtomSite> out;
    for (const NamedConstraint& constraint : motif.constraints) {
        for (const AtomSite* s : constraint.constraint.sites()) out.push_back(*s);
    }
    // unique drops only neighbouring repeats, so the sort has to come first: b, a, b becomes a, b,
    // b and then a, b.
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<core::AtomIndex> atom_alternatives(const core::Structure& structure, core::ResidueIndex residue,
                                               std::string_view atom,
                                               std::span<const std::set<std::string>> equivalent_atoms,
                                               const chem::Component* definition, bool chemistry_aware) {
    // Held here so that the classes live until name_set has read them. When it stays null,
    // name_set uses the declared groups alone. The classes are requested on each call, whereas
    // select_candidates keeps them in a ClassCache.
    std::shared_ptr<const chem::equivalence::EquivalenceClasses> classes;
    const bool chemical = chemistry_aware && definition != nullptr && defines(*definition, atom);
    if (chemical) classes = chem::equivalence::equivalence_classes(*definition);
    return atoms_named(structure, residue, name_set(atom, equivalent_atoms, definition, classes.get()));
}

std::expected<std::vector<Candidate>, MappingError> select_candidates(const core::Structure& structure,
                                                                      std::string_view name, const ComponentRule& rule,
                                                                      std::span<const AtomSite> referenced,
                                                                      const chem::ComponentProvider* provider,
                                                                      core::contract::EquivalencePolicy equivalence) {
    const bool chemistry_aware = equivalence == core::contract::EquivalencePolicy::Ccd;
    // The referenced sites of this component, in the set's order.
    std::vector<const AtomSite*> sites;
    for (const AtomSite& s : referenced) {
        if (s.component == name) sites.push_back(&s);
    }
    ClassCache cache;
    std::vector<Candidate> out;
    // Residue indices are 32 bits wide; the cap keeps the cast in the loop from wrapping round to
    // an earlier residue.
    const std::size_t residues =
        std::min<std::size_t>(structure.data().topology.residues.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t r = 0; r < residues; ++r) {
        const core::ResidueIndex residue(static_cast<std::uint32_t>(r));
        const std::optional<std::string_view> id = core::ResidueRef(structure.data(), residue).name();
        if (!id) continue;
        // An empty id list admits every name. Testing the list before asking the provider means
        // that an unreadable definition of an excluded residue cannot fail the whole selection.
        if (!rule.component_ids.empty() && !rule.component_ids.contains(std::string(*id))) continue;
        chem::ComponentRef definition;
        if (provider != nullptr) {
            chem::ComponentAnswer answer = provider->get(*id);
            if (!answer) return std::unexpected(MappingError::chemistry(std::move(answer.error())));
            definition = std::move(*answer);
            if (definition != nullptr && !role_agrees(rule.role, definition->kind)) continue;
        }
        // Without a definition the role could not be checked, so only an explicit id list can
        // admit the residue. With no provider and an empty list, the result is therefore empty.
        if (definition == nullptr && rule.component_ids.empty()) continue;
        const auto alternatives = [&](std::string_view atom) {
            const chem::equivalence::EquivalenceClasses* classes = nullptr;
            if (chemistry_aware && definition != nullptr && defines(*definition, atom))
                classes = cache.classes(definition);
            return atoms_named(structure, residue, name_set(atom, rule.equivalent_atoms, definition.get(), classes));
        };
        Candidate candidate;
        candidate.residue = residue;
        bool complete = true;
        // One site without atoms rules the residue out, which upholds the rule that each site in a
        // Candidate has at least one atom. A component that no constraint refers to has no sites
        // here and goes straight on to the required atoms.
        for (const AtomSite* s : sites) {
            std::vector<core::AtomIndex> atoms = alternatives(s->atom);
            if (atoms.empty()) {
                complete = false;
                break;
            }
            // The sites arrive in ascending order, so the end of the map is the right hint for
            // each insertion.
            candidate.site_atoms.emplace_hint(candidate.site_atoms.end(), *s, std::move(atoms));
        }
        if (!complete) continue;
        // Required atoms go through the same widening, so an equivalent name meets the
        // requirement. The atoms found are only tested for, not stored in the candidate.
        if (!std::ranges::all_of(rule.required_atoms,
                                 [&](const std::string& atom) { return !alternatives(atom).empty(); })) {
            continue;
        }
        out.push_back(std::move(candidate));
    }
    return out;
}

}  // namespace korvalin::fx
