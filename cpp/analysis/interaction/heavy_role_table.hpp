#pragma once
// The heavy-atom role table: for a residue name and an atom name, whether
// the atom is a hydrogen-bond donor, an acceptor, both or neither, for
// structures without modelled hydrogens. A reference table in the table
// text format, never built in:
//
//   name: example-roles
//   version: 1
//   source: worked example
//   licence: MIT
//   amino: ALA, GLY, SER
//   water: HOH WAT
//   @amino N donor
//   @amino O,OXT acceptor
//   SER OG both
//   MET SD acceptor weak
//   @water O both
//
// Rows are `residues atoms role [condition]`: comma lists of residue names
// or class references (@amino, @nucleic, @water, declared by the class
// headers before use), atom names or prefixes ending in "*", a role of
// none, donor, acceptor or both, and an optional "chain-start" or "weak".

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"

namespace korvalin::analysis {

enum class RuleCondition : std::uint8_t { Always = 0, ChainStart = 1, Weak = 2 };

struct RoleRule {
    RuleCondition condition = RuleCondition::Always;
    std::uint8_t role = 0;  // bit 0 donor, bit 1 acceptor
    friend bool operator==(const RoleRule&, const RoleRule&) = default;
};

class HeavyRoleTable {
public:
    static constexpr std::string_view profile_key = "heavy-roles";
    static constexpr std::string_view kind_word = "roles";
    static constexpr std::string_view label = "heavy-atom role table";
    static constexpr std::string_view file_option = "role_file";

    // The table of the text; the identity always comes from its headers.
    // Errors carry the label and the line ("the table has no row" at line 0).
    static std::expected<chem::Provided<HeavyRoleTable>, chem::TableTextError> decode(std::string_view bytes,
                                                                                      chem::TableIdentity fallback);

    // The role of the first applicable exact rule for (residue, atom), else of
    // the first applicable prefix rule; none when no rule applies. A
    // chain-start rule applies only with `chain_start`, a weak one with `weak`.
    std::optional<std::uint8_t> rule(std::string_view residue, std::string_view atom, bool chain_start,
                                     bool weak) const;

    const std::set<std::string, std::less<>>& amino_residues() const noexcept { return amino_; }
    const std::set<std::string, std::less<>>& nucleic_residues() const noexcept { return nucleic_; }
    const std::set<std::string, std::less<>>& water_residues() const noexcept { return water_; }

private:
    friend class HeavyRoleLines;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using Map = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

    Map<Map<std::vector<RoleRule>>> exact_;
    Map<std::vector<std::pair<std::string, RoleRule>>> prefix_;
    std::set<std::string, std::less<>> amino_, nucleic_, water_;
};

}  // namespace korvalin::analysis
