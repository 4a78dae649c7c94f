/*
 * Looks up atoms by the role bits stored in an integer annotation and compares alternate
 * locations. `role_atom` scans a residue's contiguous atom range, reading the column that
 * `role_column` fetches, and treats absent data as no answer but an ambiguous match as an error.
 * `alt_compatible` reads one atom from each structure and leaves the verdict to the analysis
 * helper.
 */
#include "validate/polymer/backbone.hpp"

#include <string>

#include "analysis/interaction/atom_facts.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::validate {

namespace {

constexpr std::int64_t kRoleLimit = std::int64_t{1} << 18;

}  // namespace

const core::IntegerColumn* role_column(const core::Structure& structure) noexcept {
    return analysis::integer_annotation(structure.data(), chem::kPolymerAtomRoleColumn);
}

std::expected<std::optional<std::uint32_t>, core::Diagnostic> role_atom(const core::Structure& structure,
                                                                        std::uint32_t residue, std::uint32_t role) {
    const auto& residues = structure.data().topology.residues;
    if (residue >= residues.first_atom.size() || residue >= residues.atom_count.size()) return std::nullopt;
    const std::uint64_t first = residues.first_atom[residue];
    const std::uint64_t end = first + residues.atom_count[residue];
    // The sum is taken in 64 bits so it cannot wrap; past this check the casts of `atom` to 32
    // bits lose nothing.
    if (end > 0xFFFF'FFFFull) return std::nullopt;
    const core::IntegerColumn* column = role_column(structure);
    if (column == nullptr) return std::nullopt;
    std::optional<std::uint32_t> found;
    std::optional<analysis::AtomFacts> facts;
    for (std::uint64_t atom = first; atom < end; ++atom) {
        const auto value = analysis::integer_at(column, static_cast<std::uint32_t>(atom));
        // Negative values are rejected before the cast, since -1 would become all ones and match
        // every non-zero mask. With role 3, a value of 2 matches and a value of 4 does not.
        if (!value || *value < 0 || *value >= kRoleLimit || (static_cast<std::uint64_t>(*value) & role) == 0) continue;
        if (found) {
            // The role in another alternate conformation than the first one met:
            // the first conformation is the one checked.
            if (!facts) facts.emplace(structure);
            // Alternates 1 and 2 keep the first atom and scan on; 0 and 2, or 1 and 1, end in the
            // error.
            const std::uint32_t first_alt = facts->alt(*found), alt = facts->alt(static_cast<std::uint32_t>(atom));
            if (first_alt != 0 && alt != 0 && first_alt != alt) continue;
            return std::unexpected(core::Diagnostic(core::Code::error(4002))
                                       .with_context("residue", std::to_string(residue))
                                       .with_context("required", "unique polymer role " + std::to_string(role)));
        }
        found = static_cast<std::uint32_t>(atom);
    }
    return found;
}

bool alt_compatible(const core::Structure& first, std::uint32_t first_atom, const core::Structure& second,
                    std::uint32_t second_atom) noexcept {
    const std::uint32_t a = analysis::AtomFacts(first).alt(first_atom);
    const std::uint32_t b = analysis::AtomFacts(second).alt(second_atom);
    return analysis::altloc_compatible(a, b);
}

}  // namespace korvalin::validate
