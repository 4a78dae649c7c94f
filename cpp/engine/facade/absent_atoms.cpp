/*
 * Turns an entry's own missing-atom records into one list with a line per residue. The two
 * readers, one for PDB remark lines and one for mmCIF rows, apply the same filters (first model
 * named, usable residue number, no hydrogens) and feed each atom to a Collected. That groups atoms
 * by chain, number, insertion code and residue name, and finish turns the groups into the result,
 * labelled with where they came from. Records that cannot be read are skipped without an error.
 */
#include "engine/facade/absent_atoms.hpp"

#include <charconv>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace korvalin::engine::facade {

namespace {

using Key = std::tuple<std::string, std::int32_t, std::string, std::string>;

// Used on fixed columns and on numbers alike; a trailing carriage return goes too, so files with
// Windows line ends read the same.
std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Zero-based and half-open: field(line, 20, 24) is what PDB counts as columns 21 to 24. A line
// that ends early gives a shorter or empty field, so callers need no length check; first must not
// exceed end.
std::string_view field(std::string_view line, std::size_t first, std::size_t end) noexcept {
    if (first >= line.size()) return {};
    return trimmed(line.substr(first, std::min(end, line.size()) - first));
}

std::optional<std::int64_t> integer(std::string_view text) noexcept {
    text = trimmed(text);
    // std::from_chars accepts a minus sign but no plus, so a plus is taken off by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12" is 12, while "12A" and an empty field give none.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A hydrogen by its name: H, D or a digit then H/D first (PDB's "1HG1").
bool hydrogen_name(std::string_view name) noexcept {
    while (!name.empty() && name.front() >= '0' && name.front() <= '9') name.remove_prefix(1);
    // "1HG1" is reduced to "HG1" and counts; "CG1" does not, and neither does a name of digits
    // alone, which ends up empty.
    return !name.empty() && (name.front() == 'H' || name.front() == 'D');
}

// The map keeps residues in key order whatever order the records had, while atoms within a residue
// stay in reading order.
class Collected {
public:
    void add(Key key, std::string_view atom) {
        // A new residue starts from a count of 0 and an empty string. Adding CG and then CD gives
        // 2 and "CG CD"; an atom listed twice is counted twice.
        auto& [count, names] = residues_[std::move(key)];
        ++count;
        if (!names.empty()) names.push_back(' ');
        names.append(atom);
    }
    // Callable only on an object given up with std::move, because the name lists are moved out of
    // the map.
    std::optional<core::AbsentAtoms> finish(std::string source) && {
        if (residues_.empty()) return std::nullopt;
        std::vector<core::AbsentResidue> out;
        out.reserve(residues_.size());
        for (auto& [key, value] : residues_) {
            auto& [chain, number, insertion, name] = key;
            out.push_back(core::AbsentResidue{std::move(chain), number, std::move(insertion), std::move(name),
                                              value.first, std::move(value.second)});
        }
        return core::AbsentAtoms(std::move(source), std::move(out));
    }

private:
    std::map<Key, std::pair<std::uint32_t, std::string>> residues_;
};

}  // namespace

std::optional<core::AbsentAtoms> remark470_absent_atoms(const pdb::header::PdbHeaders& headers) {
    Collected collected;
    // Rows count only after the column heading; the prose before it could otherwise be misread as
    // residues.
    bool listing = false;
    std::optional<std::int64_t> first_model;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers.name(i) != "REMARK") continue;
        const std::string_view line = headers.line(i);
        if (field(line, 7, 10) != "470") continue;
        const std::string_view body = line.size() > 10 ? line.substr(10) : std::string_view();
        if (!listing) {
            // The column header line "  M RES CSSEQI  ATOMS" opens the list.
            listing = trimmed(body).starts_with("M RES CSSEQI");
            // The heading itself is left by this path too, so it is never parsed as a row.
            continue;
        }
        const std::string_view residue = field(line, 15, 18);
        const std::optional<std::int64_t> number = integer(field(line, 20, 24));
        // The range test is what makes the narrowing cast to std::int32_t further down lossless.
        if (residue.empty() || !number || *number < INT32_MIN || *number > INT32_MAX) continue;
        if (const std::optional<std::int64_t> model = integer(field(line, 10, 14))) {
            // The first number met is taken, not necessarily 1. A row whose model column is blank
            // is accepted as it is.
            if (!first_model) first_model = model;
            if (*model != *first_model) continue;
        }
        // Copied out once for the row, as each of its atoms needs its own key. A blank column
        // becomes an empty string.
        const std::string chain(field(line, 19, 20));
        const std::string insertion(field(line, 24, 25));
        std::string_view atoms = line.size() > 25 ? line.substr(25) : std::string_view();
        while (true) {
            atoms = trimmed(atoms);
            if (atoms.empty()) break;
            // For the last name find_first_of gives npos, and the minimum turns that into the end
            // of the text. "CG  CD1" yields CG and then CD1.
            const std::size_t end = std::min(atoms.find_first_of(" \t"), atoms.size());
            const std::string_view atom = atoms.substr(0, end);
            atoms.remove_prefix(end);
            if (hydrogen_name(atom)) continue;
            // A residue continued on another line has the same key, so its atoms join the same
            // entry.
            collected.add(Key{chain, static_cast<std::int32_t>(*number), insertion, std::string(residue)}, atom);
        }
    }
    return std::move(collected).finish("REMARK 470");
}

std::optional<core::AbsentAtoms> unobserved_absent_atoms(const cif::Document& document) {
    // Only the first data block is consulted; later blocks are ignored.
    if (document.blocks.empty()) return std::nullopt;
    const cif::Category* rows = document.blocks.front().find("pdbx_unobs_or_zero_occ_atoms");
    if (rows == nullptr) return std::nullopt;
    Collected collected;
    std::optional<std::string> first_model;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const std::optional<std::string> flag = rows->identifier("occupancy_flag", r);
        if (!flag || *flag != "1") continue;  // 0: modelled at zero occupancy
        if (std::optional<std::string> model = rows->identifier("PDB_model_num", r)) {
            if (!first_model) first_model = model;
            // Models are compared as text here, so they match only when written alike. A row
            // without a model number is kept.
            if (*model != *first_model) continue;
        }
        // Chosen column by column, not row by row: a row with an author chain but no author number
        // takes its number from the label column.
        const auto either = [&](std::string_view author, std::string_view label) {
            std::optional<std::string> text = rows->identifier(author, r);
            return text ? text : rows->identifier(label, r);
        };
        const std::optional<std::string> chain = either("auth_asym_id", "label_asym_id");
        const std::optional<std::string> number = either("auth_seq_id", "label_seq_id");
        const std::optional<std::string> residue = either("auth_comp_id", "label_comp_id");
        const std::optional<std::string> atom = either("auth_atom_id", "label_atom_id");
        if (!chain || !number || !residue || !atom) continue;
        const std::optional<std::int64_t> value = integer(*number);
        // The same bounds as for the remark, again needed before the cast to 32 bits.
        if (!value || *value < INT32_MIN || *value > INT32_MAX || hydrogen_name(*atom)) continue;
        collected.add(
            Key{*chain, static_cast<std::int32_t>(*value), rows->identifier("PDB_ins_code", r).value_or(""), *residue},
            *atom);
    }
    return std::move(collected).finish("pdbx_unobs_or_zero_occ_atoms");
}

}  // namespace korvalin::engine::facade
