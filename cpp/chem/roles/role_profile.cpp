/*
 * Applies a profile's rules to the atoms of a structure and returns a copy that carries the
 * resulting column. After the profile is checked, one pass over the atoms finds each component
 * definition through a cache that lives for the call, matches the rules and records a value with
 * its presence. The column is built before the structure data is copied, and the cache then yields
 * the identifiers that had no definition.
 */
#include "chem/roles/role_profile.hpp"

#include <map>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "chem/roles/polymer_atom_role.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

namespace {

// One bad rule rejects the whole profile. An empty rule list passes through the loop untouched and
// is refused by the last line, as is an empty profile identifier.
bool valid(const PolymerRoleProfile& profile) noexcept {
    if (!profile.rules) return false;
    for (const PolymerRoleRule& rule : *profile.rules) {
        if (!rule.component_id && !rule.component_kind) return false;
        if (rule.atom_name.empty() || rule.role == 0) return false;
    }
    return !profile.rules->empty() && !profile.id.empty();
}

std::uint32_t matching_roles(std::span<const PolymerRoleRule> rules, std::string_view atom_name,
                             const Component& definition) noexcept {
    std::uint32_t roles = 0;
    for (const PolymerRoleRule& rule : rules) {
        if (rule.atom_name != atom_name) continue;
        // The comparison uses the definition's own identifier, not the one written in the
        // structure.
        if (rule.component_id && *rule.component_id != definition.id) continue;
        if (rule.component_kind && *rule.component_kind != definition.kind) continue;
        // Matches accumulate, so rule order does not matter: roles 1 and 2 give 3.
        roles |= rule.role;
    }
    return roles;
}

}  // namespace

std::expected<PolymerRoleApplication, core::Diagnostic> apply_polymer_role_profile(const core::Structure& structure,
                                                                                   const ComponentProvider& provider,
                                                                                   const PolymerRoleProfile& profile) {
    if (!valid(profile)) {
        return std::unexpected(core::Diagnostic(core::Code::error(4003))
                                   .with_context("required", "non-empty versioned polymer role rules"));
    }
    const std::span<const PolymerRoleRule> rules = *profile.rules;
    const core::StructureData& data = structure.data();

    // Definitions found during this call (null: the provider has none), and
    // the last identifier seen, since the atoms of a residue share theirs.
    std::map<std::string, ComponentRef, std::less<>> definitions;
    std::optional<std::string_view> last_id;
    const Component* last_definition = nullptr;

    const std::uint32_t n = data.atom_count();
    // Rows start as Unknown, so the early exits of the loop below need not write anything.
    std::vector<std::pair<std::int64_t, core::Presence>> entries(n, {0, core::Presence::Unknown});
    for (std::uint32_t a = 0; a < n; ++a) {
        const core::AtomRef atom(data, core::AtomIndex(a));
        const std::optional<std::string_view> id = atom.component_name();
        if (!id) continue;
        // `last_id` starts without a value, so the first atom with an identifier does a lookup;
        // after that only a change of identifier reaches the map.
        if (id != last_id) {
            auto known = definitions.find(*id);
            if (known == definitions.end()) {
                ComponentAnswer answer = provider.get(*id);
                if (!answer) return std::unexpected(std::move(answer.error()));
                // A null definition is stored too, which keeps an unknown component from being
                // asked for again and lets it be reported at the end.
                known = definitions.emplace(std::string(*id), std::move(*answer)).first;
            }
            last_id = id;
            // The map holds the reference until the call returns, so this raw pointer stays valid
            // while later entries are added.
            last_definition = known->second.get();
        }
        if (last_definition == nullptr) continue;
        const std::optional<std::string_view> name = atom.name();
        if (!name) continue;
        const std::uint32_t roles = matching_roles(rules, *name, *last_definition);
        entries[a] = roles != 0 ? std::pair{std::int64_t{roles}, core::Presence::Present}
                                : std::pair{std::int64_t{0}, core::Presence::Absent};
    }

    std::expected<core::IntegerColumn, core::CapacityError> column =
        core::IntegerColumn::from_entries(std::move(entries));
    if (!column) {
        return std::unexpected(core::Diagnostic(core::Code::error(6009))
                                   .with_message("polymer-role column exceeds the supported row count")
                                   .with_context("cause", column.error().message()));
    }
    core::StructureData copy = data;
    copy.annotations.insert(kPolymerAtomRoleColumn, std::move(*column));

    PolymerRoleApplication result{core::Structure(std::move(copy)), {}, std::string(provider.version()), profile.id};
    // Walking the map in key order is what makes the unresolved list sorted and free of
    // duplicates.
    for (const auto& [id, definition] : definitions) {
        if (!definition) result.unresolved.push_back(id);
    }
    return result;
}

}  // namespace korvalin::chem
