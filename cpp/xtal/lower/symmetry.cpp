/*
 * Builds the SymmetrySet of the first data block from the listed operations if there are any, and
 * otherwise from the declared symbols and number. With listed operations, identify_listed looks
 * for the setting they form and lets it overrule declared names of another group. Without them,
 * resolve tries the Hall symbol, then the Hermann-Mauguin symbol, then the number. Errors end the
 * lowering; findings that do not are appended to the caller's notes.
 */
#include "xtal/lower/symmetry.hpp"

#include <array>
#include <unordered_set>
#include <vector>

#include "core/structure/unit_cell.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal {

namespace sg = space_group;

namespace {

std::optional<std::string> text_at_row_0(const cif::Category& category, std::string_view item) {
    return category.identifier(item, 0);
}

// The names and number a file declares, with the category and item the
// Hermann-Mauguin symbol came from.
struct Declared {
    std::optional<std::uint16_t> number;
    std::optional<std::string> hermann_mauguin;
    std::optional<std::string> hall_symbol;
    std::optional<std::string> crystal_system;
    // These view the string literals in kSources, so they stay valid after read_declared returns.
    // They are empty when no symbol was found.
    std::string_view hermann_mauguin_category, hermann_mauguin_item;
};

// Fills declared and returns nothing on success, or the finding of a bad number. The "space_group"
// category is read last and overrides "symmetry" field by field: if it gives only a number, the
// symbols from "symmetry" remain.
std::optional<core::Diagnostic> read_declared(const cif::DataBlock& block, Declared& declared) {
    struct Source {
        std::string_view category, number, hermann_mauguin, hall, crystal_system;
    };
    constexpr Source kSources[] = {
        {"symmetry", "Int_Tables_number", "space_group_name_H-M", "space_group_name_Hall", "cell_setting"},
        {"space_group", "IT_number", "name_H-M_alt", "name_Hall", "crystal_system"},
    };
    for (const Source& source : kSources) {
        const cif::Category* category = block.find(source.category);
        if (!category) continue;
        auto number = group_number(*category, source.number);
        // A bad number in either category ends the reading, even if the other one holds a good
        // number.
        if (!number) return std::move(number.error());
        if (*number) declared.number = *number;
        auto take = [&](std::optional<std::string>& field, std::string_view item) {
            if (auto text = text_at_row_0(*category, item)) field = std::move(text);
        };
        // The same condition as in take, so the recorded category and item belong to the symbol
        // that is finally kept.
        if (text_at_row_0(*category, source.hermann_mauguin)) {
            declared.hermann_mauguin_category = source.category;
            declared.hermann_mauguin_item = source.hermann_mauguin;
        }
        take(declared.hermann_mauguin, source.hermann_mauguin);
        take(declared.hall_symbol, source.hall);
        take(declared.crystal_system, source.crystal_system);
    }
    return std::nullopt;
}

// The explicit operation rows, or every bad row's finding.
std::expected<std::vector<SymmetryOperation>, core::Findings> read_operations(const cif::Category& category,
                                                                              std::string_view xyz_item) {
    std::vector<SymmetryOperation> operations;
    std::vector<core::Diagnostic> failures;
    std::unordered_set<std::string> seen;
    for (std::size_t r = 0; r < category.row_count(); ++r) {
        auto id = category.identifier("id", r);
        if (!id) {
            failures.push_back(symmetry_row_error(category.name(), "id", r));
            continue;
        }
        // The id is noted before the operation text is read, so a row without text still claims
        // its id and a later row with that id counts as repeated. A repeated row that also lacks
        // its text reports only the missing text.
        const bool repeated = !seen.insert(*id).second;
        auto xyz = category.identifier(xyz_item, r);
        if (!xyz) {
            failures.push_back(symmetry_row_error(category.name(), xyz_item, r));
            continue;
        }
        if (repeated) {
            failures.push_back(symmetry_row_error(category.name(), "id", r).with_context("value", *id));
            continue;
        }
        auto triplet = parse_triplet(*xyz);
        if (!triplet) {
            failures.push_back(
                std::move(triplet.error()).with_context("category", category.name()).with_context("row", r));
            continue;
        }
        // The id is moved only here, after the last finding that could quote it; seen holds its
        // own copy.
        operations.push_back(SymmetryOperation{std::move(*id), triplet->translation, triplet->rotation});
    }
    // One bad row discards all operations, as a partial list would describe another symmetry. A
    // category without rows succeeds with an empty list.
    if (!failures.empty()) return std::unexpected(core::Findings(std::move(failures)));
    return operations;
}

// A cell needs all six values; if one is missing or unreadable the result is no cell, not a
// finding, and the lookups then run without it.
std::optional<core::UnitCell> read_cell(const cif::DataBlock& block) {
    const cif::Category* category = block.find("cell");
    if (!category) return std::nullopt;
    constexpr std::array<std::string_view, 6> kItems = {"length_a",    "length_b",   "length_c",
                                                        "angle_alpha", "angle_beta", "angle_gamma"};
    std::array<double, 6> values{};
    for (std::size_t k = 0; k < kItems.size(); ++k) {
        auto v = category->rows(0).as_float(kItems[k]);
        if (!v) return std::nullopt;
        values[k] = *v;
    }
    return core::UnitCell{values[0], values[1], values[2], values[3], values[4], values[5]};
}

// The set is a by-value copy that the setting is applied to, so a failure drops it together with
// any partial change.
std::expected<SymmetrySet, core::Findings> applied(SymmetrySet set, const sg::SpaceGroupSetting& setting) {
    auto done = sg::apply(set, setting);
    if (!done) return std::unexpected(core::Findings(std::move(done.error())));
    return set;
}

// A Hermann-Mauguin symbol that names no setting: a warning that fails a
// strict read when nothing else gave the structure its operations.
core::Diagnostic unresolved_name(std::string_view name, const Declared& declared, bool operations_found) {
    return space_group_error()
        .with_context("value", name)
        .with_context("category", declared.hermann_mauguin_category)
        .with_context("item", declared.hermann_mauguin_item)
        .with_severity(operations_found ? core::Severity::Loose : core::Severity::Strict);
}

// Catalogue resolution of the declared names, once no operations are listed.
// A symbol that resolves to nothing leaves its finding in `notes`.
std::expected<SymmetrySet, core::Findings> resolve(SymmetrySet set, const std::optional<core::UnitCell>& cell,
                                                   const Declared& declared, std::vector<core::Diagnostic>& notes) {
    // A Hall symbol decides alone: if it cannot be resolved, the lowering fails and the
    // Hermann-Mauguin symbol and number are not tried.
    if (set.hall_symbol) {
        auto resolved = sg::resolve_hall(*set.hall_symbol);
        if (!resolved) return std::unexpected(core::Findings(std::move(resolved.error())));
        if (resolved->is_catalogue()) return applied(std::move(set), *resolved->setting);
        // The symbol describes operations outside the catalogue, so there is no setting to apply
        // and the operations come from the symbol itself. The declared number must be checked
        // before it is overwritten below.
        auto agreed = sg::check_number(set.international_number, resolved->international_number);
        if (!agreed) return std::unexpected(core::Findings(std::move(agreed.error())));
        set.international_number = resolved->international_number;
        set.operations = std::move(resolved->operations);
        return set;
    }
    std::optional<std::string> unresolved;
    // A blank symbol names nothing, is not looked up and is not worth a finding.
    if (set.hermann_mauguin && !sg::normalized(*set.hermann_mauguin).empty()) {
        auto found = sg::space_group_by_hermann_mauguin_in_cell(*set.hermann_mauguin, cell);
        if (found) return applied(std::move(set), **found);
        unresolved = *set.hermann_mauguin;
    }
    // The symbol named nothing: the number alone decides, and the finding
    // says whether it could.
    auto noted = [&](std::expected<SymmetrySet, core::Findings> result) {
        // A failed result passes through without a note. Otherwise the severity depends on whether
        // the number supplied operations, so this must wrap the final result of each path.
        if (unresolved && result) notes.push_back(unresolved_name(*unresolved, declared, !result->operations.empty()));
        return result;
    };
    if (!set.international_number) return noted(std::move(set));
    auto candidates = sg::space_group_settings(*set.international_number);
    if (!candidates) return std::unexpected(core::Findings(std::move(candidates.error())));
    if (candidates->empty()) return noted(std::move(set));
    // With a single setting the number leaves no choice, so it is applied even if the symbol was
    // not understood.
    if (candidates->size() == 1) return noted(applied(std::move(set), *candidates->front()));
    // Several settings remain and the declared symbol, unresolved or blank, does not say which.
    // The set keeps its names and gets no operations.
    if (set.hermann_mauguin) return noted(std::move(set));
    const sg::SpaceGroupSetting& first = *candidates->front();
    // Here only the number was declared. For a first setting with choice "H" or "R" the cell takes
    // part in the selection, through a second lookup by that setting's full symbol; without a cell
    // the first setting is used.
    if (cell && (first.choice == "H" || first.choice == "R")) {
        auto chosen = sg::space_group_by_hermann_mauguin_in_cell(first.hermann_mauguin_full, cell);
        if (!chosen) return std::unexpected(core::Findings(std::move(chosen.error())));
        return applied(std::move(set), **chosen);
    }
    return applied(std::move(set), first);
}

}  // namespace

// Lets the listed operations decide the group. Repeats are folded first, then the setting is
// looked up, and its number and names replace declared ones that are absent, blank or of another
// group. Disagreements become notes, not errors.
void identify_listed(SymmetrySet& set, const std::optional<core::UnitCell>& cell,
                     std::vector<core::Diagnostic>& notes) {
    // Counted before folding, so the finding can give the number of operations as listed.
    const std::size_t listed = set.operations.size();
    if (const std::size_t repeated = sg::fold_repeated(set.operations); repeated != 0) {
        notes.push_back(repeated_operations(listed, repeated));
    }
    auto found = sg::setting_of_operations(set.operations);
    // With a failed lookup or no matching setting, the set keeps its declared names and the folded
    // operations.
    if (!found || *found == nullptr) return;
    const sg::SpaceGroupSetting& setting = **found;
    // Must precede the assignment below, which would otherwise make the number agree with itself.
    if (auto agreed = sg::check_number(set.international_number, setting.international_number); !agreed) {
        notes.push_back(std::move(agreed.error()));
    }
    set.international_number = setting.international_number;
    set.hall_number = setting.hall_number;
    if (!setting.choice.empty()) set.choice = setting.choice;
    // A symbol of another group gives way to the setting's, with a finding;
    // one that names nothing is kept as written.
    const auto disagrees = [&](std::string_view symbol, std::optional<std::uint16_t> number) {
        // Only group numbers are compared, so a symbol for another setting of the same group is
        // kept. If the operations form group 19 and the symbol names group 18, the note carries
        // symbol_number 18 and a text ending in "(19)", and the caller replaces the symbol.
        if (!number || *number == setting.international_number) return false;
        notes.push_back(core::Diagnostic(core::Code::warning(6006))
                            .with_context("value", symbol)
                            .with_context("symbol_number", *number)
                            .with_context("operations", setting.hermann_mauguin + " (" +
                                                            std::to_string(setting.international_number) + ")"));
        return true;
    };
    if (set.hall_symbol && !sg::normalized(*set.hall_symbol).empty()) {
        auto named = sg::resolve_hall(*set.hall_symbol);
        if (disagrees(*set.hall_symbol, named ? std::optional(named->international_number) : std::nullopt)) {
            set.hall_symbol = setting.hall_symbol;
        }
    } else {
        // An absent or blank symbol is filled in without a finding.
        set.hall_symbol = setting.hall_symbol;
    }
    if (set.hermann_mauguin && !sg::normalized(*set.hermann_mauguin).empty()) {
        auto named = sg::space_group_by_hermann_mauguin_in_cell(*set.hermann_mauguin, cell);
        if (!disagrees(*set.hermann_mauguin, named ? std::optional((*named)->international_number) : std::nullopt)) {
            return;
        }
    }
    // Reached when the symbol is absent, blank or of another group; a symbol that agrees or names
    // nothing has returned above.
    set.hermann_mauguin = setting.hermann_mauguin;
}

std::expected<std::optional<std::uint16_t>, core::Diagnostic> group_number(const cif::Category& category,
                                                                           std::string_view item) {
    const cif::CifValue* value = category.value(item, 0);
    if (!value || value->is_unknown() || value->is_inapplicable()) return std::nullopt;
    auto n = value->as_integer();
    // Space groups are numbered 1 to 230, so 0, 231 and text that is no integer are errors, while
    // an absent, "?" or "." value is a success holding nothing.
    if (!n || *n < 1 || *n > 230) return std::unexpected(symmetry_error(item));
    return static_cast<std::uint16_t>(*n);
}

std::expected<SymmetrySet, core::Findings> lower_symmetry(const cif::Document& document) {
    // The notes are dropped on return, so callers of this overload see errors only.
    std::vector<core::Diagnostic> notes;
    return lower_symmetry(document, notes);
}

std::expected<SymmetrySet, core::Findings> lower_symmetry(const cif::Document& document,
                                                          std::vector<core::Diagnostic>& notes) {
    SymmetrySet set;
    if (document.blocks.empty()) return set;
    const cif::DataBlock& block = document.blocks.front();

    Declared declared;
    if (auto failure = read_declared(block, declared)) return std::unexpected(core::Findings(std::move(*failure)));
    // After these moves declared still holds the category and item of the Hermann-Mauguin symbol,
    // which is what resolve needs from it for its finding.
    set.international_number = declared.number;
    set.hermann_mauguin = std::move(declared.hermann_mauguin);
    set.hall_symbol = std::move(declared.hall_symbol);
    set.crystal_system = std::move(declared.crystal_system);

    const cif::Category* listed = block.find("space_group_symop");
    std::string_view xyz_item = "operation_xyz";
    // The older category is read only when the newer one is absent, not when it is present without
    // rows. The item name has to change with it.
    if (!listed) {
        listed = block.find("symmetry_equiv");
        xyz_item = "pos_as_xyz";
    }
    if (listed) {
        auto operations = read_operations(*listed, xyz_item);
        if (!operations) return std::unexpected(std::move(operations.error()));
        // An empty list falls through to the declared names.
        if (!operations->empty()) {
            set.operations = std::move(*operations);
            // The caller's list may already hold notes, so the category is added only to those
            // that identify_listed appends.
            const std::size_t first = notes.size();
            identify_listed(set, read_cell(block), notes);
            for (std::size_t k = first; k < notes.size(); ++k) notes[k].with_context("category", listed->name());
            return set;
        }
    }
    return resolve(std::move(set), read_cell(block), declared, notes);
}

}  // namespace korvalin::xtal
