/*
 * Decodes a text table of hydrogen-bond roles and answers lookups by residue and atom name. The
 * table reader drives a line handler that collects the class headers into name sets and turns each
 * row into rules, and decoding then moves the filled table out. Classes are expanded while a row
 * is read, so a class has to be declared above the rows that use it. Lookups try exact atom names
 * first and prefixes second, and within each the order of the rows decides.
 */
#include "analysis/interaction/heavy_role_table.hpp"

#include "chem/tables/table_text.hpp"

namespace korvalin::analysis {

namespace {

// An Always rule ignores both flags. The other two each look at their own flag alone, so a Weak
// rule still applies at a chain start when `weak` is set.
bool applies(const RoleRule& rule, bool chain_start, bool weak) noexcept {
    return rule.condition == RuleCondition::Always || (rule.condition == RuleCondition::ChainStart && chain_start) ||
           (rule.condition == RuleCondition::Weak && weak);
}

// The non-empty pieces of `text` between any of the separator characters.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The test is `<=` so that text ending in a separator gets one last, empty pass that adds
    // nothing. In "ALA, GLY" the comma and the space are separate cuts: ALA ends at 3, the empty
    // piece at 4 is dropped, GLY runs from 5 to 8, and start = 9 ends the loop.
    while (start <= text.size()) {
        std::size_t stop = text.find_first_of(separators, start);
        if (stop == std::string_view::npos) stop = text.size();
        if (stop > start) out.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return out;
}

}  // namespace

class HeavyRoleLines final : public chem::TableLines {
public:
    HeavyRoleTable table;

    // Returns false, not an error, for a key that is none of the three classes, which leaves that
    // key to the caller.
    std::expected<bool, chem::TableTextError> header(std::uint64_t line, std::string_view key,
                                                     std::string_view value) override {
        std::set<std::string, std::less<>>* members = key == "amino"     ? &table.amino_
                                                      : key == "nucleic" ? &table.nucleic_
                                                      : key == "water"   ? &table.water_
                                                                         : nullptr;
        if (members == nullptr) return false;
        // A non-empty set doubles as the mark that the class was declared. This works because a
        // header that yields no name is refused below.
        if (!members->empty()) return fail(line, chem::concat({"`", key, "` is declared twice"}));
        // The set drops repeated names and keeps the rest in sorted order, whatever the order in
        // the file.
        for (std::string_view name : pieces(value, ", ")) members->emplace(name);
        if (members->empty()) return fail(line, chem::concat({"`", key, "` has no value"}));
        return true;
    }

    std::expected<void, chem::TableTextError> row(std::uint64_t line, std::string_view text) override {
        const std::vector<std::string_view> fields = chem::split_whitespace(text);
        if (fields.size() < 3) return fail(line, "expected `residues atoms role [condition]`");
        // The condition starts as Always, so a row of three fields needs no further assignment.
        RoleRule rule;
        if (fields[2] == "none") {
            rule.role = 0;
        } else if (fields[2] == "donor") {
            rule.role = 1;
        } else if (fields[2] == "acceptor") {
            rule.role = 2;
        } else if (fields[2] == "both") {
            // Both bits together: donor 1 plus acceptor 2.
            rule.role = 3;
        } else {
            return fail(line, chem::concat({"unknown role `", fields[2], "`; expected none, donor, acceptor or both"}));
        }
        if (fields.size() == 4 && fields[3] == "chain-start") {
            rule.condition = RuleCondition::ChainStart;
        } else if (fields.size() == 4 && fields[3] == "weak") {
            // Five or more fields also end here, because the two branches above demand exactly
            // four.
            rule.condition = RuleCondition::Weak;
        } else if (fields.size() != 3) {
            return fail(line, "the condition must be `chain-start` or `weak`");
        }
        // These views point into the row's text or into the strings of the class sets. Both stay
        // unchanged until the loops below have copied the names into the maps.
        std::vector<std::string_view> residues;
        for (std::string_view piece : pieces(fields[0], ",")) {
            // Reading the front is valid because `pieces` returns no empty piece.
            if (piece.front() != '@') {
                residues.push_back(piece);
                continue;
            }
            const std::set<std::string, std::less<>>* members = piece == "@amino"     ? &table.amino_
                                                                : piece == "@nucleic" ? &table.nucleic_
                                                                : piece == "@water"   ? &table.water_
                                                                                      : nullptr;
            if (members == nullptr) {
                return fail(line, chem::concat({"unknown class `", piece, "`; expected @amino, @nucleic or @water"}));
            }
            if (members->empty())
                return fail(line, chem::concat({"`", piece, "` is used before its class is declared"}));
            for (const std::string& name : *members) residues.push_back(name);
        }
        const std::vector<std::string_view> atoms = pieces(fields[1], ",");
        for (std::string_view residue : residues) {
            for (std::string_view atom : atoms) {
                // A trailing star selects prefix matching: "HB*" is stored as "HB", and a lone "*"
                // as an empty prefix that matches every atom name.
                if (atom.back() == '*') {
                    table.prefix_[std::string(residue)].emplace_back(std::string(atom.substr(0, atom.size() - 1)),
                                                                     rule);
                } else {
                    // Rules are appended, not replaced, so one atom can carry several conditions.
                    // With "SD acceptor weak" above "SD none", a weak lookup gives 2 and any other
                    // gives 0; in the reverse order the weak rule would never be reached.
                    table.exact_[std::string(residue)][std::string(atom)].push_back(rule);
                }
            }
        }
        return {};
    }

private:
    // The unexpected value converts to the result type of both `header` and `row`, so the two
    // share this helper.
    static std::unexpected<chem::TableTextError> fail(std::uint64_t line, std::string message) {
        return std::unexpected(chem::TableTextError{std::move(message), HeavyRoleTable::label, line});
    }
};

std::expected<chem::Provided<HeavyRoleTable>, chem::TableTextError> HeavyRoleTable::decode(std::string_view bytes,
                                                                                           chem::TableIdentity) {
    auto text = chem::text_of(label, bytes);
    if (!text) return std::unexpected(std::move(text.error()));
    HeavyRoleLines lines;
    auto identity = chem::read_table(*text, label, lines);
    if (!identity) return std::unexpected(std::move(identity.error()));
    // Class headers alone do not make a table: at least one row must have stored a rule.
    if (lines.table.exact_.empty() && lines.table.prefix_.empty()) {
        return std::unexpected(chem::TableTextError{"the table has no row", label, 0});
    }
    return chem::Provided<HeavyRoleTable>{std::move(*identity), std::move(lines.table)};
}

// An exact entry whose conditions all fail does not end the search; the prefix rules still get
// their turn. An empty result means no rule applied, which differs from a stored role of 0 for
// "none".
std::optional<std::uint8_t> HeavyRoleTable::rule(std::string_view residue, std::string_view atom, bool chain_start,
                                                 bool weak) const {
    if (const auto by_residue = exact_.find(residue); by_residue != exact_.end()) {
        if (const auto by_atom = by_residue->second.find(atom); by_atom != by_residue->second.end()) {
            for (const RoleRule& r : by_atom->second) {
                if (applies(r, chain_start, weak)) return r.role;
            }
        }
    }
    if (const auto patterns = prefix_.find(residue); patterns != prefix_.end()) {
        // Prefixes are tried in row order, not longest first, so a narrow prefix must stand above
        // a broader one to take effect.
        for (const auto& [prefix, r] : patterns->second) {
            if (atom.starts_with(prefix) && applies(r, chain_start, weak)) return r.role;
        }
    }
    return std::nullopt;
}

}  // namespace korvalin::analysis
