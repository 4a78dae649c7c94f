/*
 * Turns the component categories of one data block into sorted indexes and answers questions by id
 * from them. Source::create moves the categories in, cuts the atom and bond tables into runs of
 * equal comp_id, and keeps an entry for each chem_comp row whose id has atom rows. Lookups by id
 * are binary searches over these vectors, so they rest on the sort order set here. From an entry,
 * control goes one of two ways: EntryCheck gives a yes or no, while lower_row builds the component
 * or its findings for both lowered and findings.
 */
#include "chem/provider/embedded_scan.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "chem/provider/lazy.hpp"

namespace korvalin::chem::embedded {

namespace {

// Takes the value's shared text when it has one and formats through scratch only otherwise. The
// formatted view may point into scratch, so it becomes shared text before scratch goes out of
// scope.
std::optional<cif::SharedText> shared_id_at(const cif::Column* column, std::size_t row) {
    const cif::CifValue* value = lowering::value_at(column, row);
    if (value == nullptr) return std::nullopt;
    if (const cif::SharedText* text = value->shared()) return *text;
    std::string scratch;
    const std::optional<std::string_view> formatted = value->as_identifier(scratch);
    if (!formatted) return std::nullopt;
    return cif::SharedText(*formatted);
}

// Byte equality, inlined: most rows repeat the comp_id of the row before.
bool same_bytes(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool has_identifier(const cif::CifValue* value) noexcept {
    return value != nullptr && !value->is_unknown() && !value->is_inapplicable();
}

}  // namespace

std::optional<cif::SharedText> shared_id(const cif::Category& category, std::string_view item, std::size_t row) {
    return shared_id_at(category.column(item), row);
}

std::vector<Run> runs(const cif::Category& category) {
    std::vector<Run> out;
    const cif::Column* comp_id = category.column("comp_id");
    const std::size_t rows = category.row_count();
    std::string scratch;
    for (std::size_t row = 0; row < rows; ++row) {
        // The id is compared as a view first: only the first row of a run makes
        // shared text.
        const cif::CifValue* value = lowering::value_at(comp_id, row);
        if (value == nullptr) continue;
        const cif::SharedText* text = value->shared();
        const std::optional<std::string_view> id = text != nullptr ? text->view() : value->as_identifier(scratch);
        if (!id) continue;
        // A run grows only while rows touch, so a row without an id also splits one. Ids ALA, ALA,
        // GLY, ALA in rows 0 to 3 give ALA [0, 2), GLY [2, 3), ALA [3, 4); the sort then puts the
        // two ALA runs side by side.
        if (!out.empty() && out.back().end == row && same_bytes(out.back().id.view(), *id)) {
            out.back().end = row + 1;
        } else {
            out.push_back(Run{text != nullptr ? *text : cif::SharedText(*id), row, row + 1});
        }
    }
    // Starts are distinct, so this order is the stable one.
    std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) {
        const auto order = a.id.view() <=> b.id.view();
        return order != 0 ? order < 0 : a.start < b.start;
    });
    return out;
}

// The runs must be sorted by id, as runs() leaves them. The result is a view into the caller's
// storage and lasts only as long as that does.
std::span<const Run> runs_of(std::span<const Run> runs, std::string_view id) noexcept {
    const auto first = std::lower_bound(runs.begin(), runs.end(), id,
                                        [](const Run& run, std::string_view key) { return run.id.view() < key; });
    auto last = first;
    while (last != runs.end() && last->id.view() == id) ++last;
    return runs.subspan(static_cast<std::size_t>(first - runs.begin()), static_cast<std::size_t>(last - first));
}

std::vector<std::size_t> rows_of(std::span<const Run> runs) {
    std::vector<std::size_t> rows;
    rows_of(runs, rows);
    return rows;
}

void rows_of(std::span<const Run> runs, std::vector<std::size_t>& out) {
    out.clear();
    // For runs that come from runs_of the rows ascend over the whole result, since runs of one id
    // are ordered by start and do not overlap: ALA runs [0, 2) and [3, 4) give 0, 1, 3.
    for (const Run& run : runs)
        for (std::size_t row = run.start; row < run.end; ++row) out.push_back(row);
}

std::optional<Source> Source::create(cif::Category chem_comp, cif::Category chem_comp_atom,
                                     std::optional<cif::Category> chem_comp_bond) {
    Source source(std::move(chem_comp), std::move(chem_comp_atom), std::move(chem_comp_bond));
    // The runs are taken from the members because the parameters have been moved from. They must
    // be in place before the loop below, which looks each chem_comp id up in atom_runs_.
    source.atom_runs_ = runs(source.chem_comp_atom_);
    if (source.chem_comp_bond_) source.bond_runs_ = runs(*source.chem_comp_bond_);
    const std::size_t rows = source.chem_comp_.row_count();
    if (rows == 0) return std::nullopt;
    const cif::Column* ids = source.chem_comp_.column("id");
    for (std::size_t row = 0; row < rows; ++row) {
        std::optional<cif::SharedText> id = shared_id_at(ids, row);
        if (id && !runs_of(source.atom_runs_, *id).empty()) source.entries_.push_back(Entry{std::move(*id), row});
    }
    if (source.entries_.empty()) return std::nullopt;
    // With ties ordered by row, the lower_bound in entry() lands on the first defining row of an
    // id. Sorting moves the entries, which works because each holds its cell through a unique_ptr;
    // the once_flag inside a cell cannot be moved.
    std::sort(source.entries_.begin(), source.entries_.end(), [](const Entry& a, const Entry& b) {
        const auto order = a.id.view() <=> b.id.view();
        return order != 0 ? order < 0 : a.row < b.row;
    });
    source.has_charge_ = source.chem_comp_atom_.column("charge") != nullptr;
    return source;
}

const Entry* Source::entry(std::string_view id) const noexcept {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                        [](const Entry& entry, std::string_view key) { return entry.id.view() < key; });
    return found != entries_.end() && found->id.view() == id ? &*found : nullptr;
}

std::vector<std::size_t> Source::atom_rows(std::string_view id) const { return rows_of(runs_of(atom_runs_, id)); }

std::vector<std::size_t> Source::bond_rows(std::string_view id) const {
    if (!chem_comp_bond_) return {};
    return rows_of(runs_of(bond_runs_, id));
}

bool Source::entry_is_valid(const Entry& entry) const { return EntryCheck(*this).valid(entry); }

EntryCheck::EntryCheck(const Source& source) noexcept
    : source_(&source),
      name_(source.chem_comp().column("name")),
      type_(source.chem_comp().column("type")),
      atoms_(source.chem_comp_atom()) {
    if (const cif::Category* bonds = source.chem_comp_bond()) bonds_.emplace(*bonds);
}

// The name and type are tested before any rows are gathered, and the first failure ends the check.
// The verdict must match what lower_row would get for the same entry, so a change to the lowering
// rules needs the same change here.
bool EntryCheck::valid(const Entry& entry) {
    if (!has_identifier(lowering::value_at(name_, entry.row))) return false;
    const cif::CifValue* type = lowering::value_at(type_, entry.row);
    if (type == nullptr || !type->text()) return false;
    rows_of(runs_of(source_->atom_runs(), entry.id), atom_rows_);
    bond_rows_.clear();
    if (bonds_) rows_of(runs_of(source_->bond_runs(), entry.id), bond_rows_);
    // No bond rows reads as no bond category.
    if (!topology_.valid(&atoms_, atom_rows_, bond_rows_.empty() ? nullptr : &*bonds_, bond_rows_)) return false;
    const lowering::CategoryRows atom_rows{&source_->chem_comp_atom(), atom_rows_};
    return lowering::coordinates_are_valid(atom_rows, /*ideal=*/true) &&
           lowering::coordinates_are_valid(atom_rows, /*ideal=*/false);
}

lowering::Lowered Source::lower_row(std::size_t row, std::string_view id) const {
    const std::vector<std::size_t> atoms = atom_rows(id);
    const std::vector<std::size_t> bonds = bond_rows(id);
    std::optional<lowering::CategoryRows> bond_rows;
    // An id without bond rows is lowered as if there were no bond category, the same reading as in
    // EntryCheck::valid. A non-empty list also shows that chem_comp_bond_ holds a value, since
    // bond_rows returns nothing without it.
    if (!bonds.empty()) bond_rows = lowering::CategoryRows{&*chem_comp_bond_, bonds};
    return lowering::component_from(chem_comp_, row, lowering::CategoryRows{&chem_comp_atom_, atoms}, bond_rows,
                                    /*embedded=*/true);
}

ComponentAnswer Source::lowered(const Entry& entry) const {
    // The entry must belong to this source, because its row is looked up in this source's
    // categories. A failure is kept like a success, so later calls get the same finding without
    // lowering again. If the lambda throws, call_once leaves the flag unset and the next call
    // tries again.
    return entry.lowered->get([&]() -> ComponentAnswer {
        lowering::Lowered lowered = lower_row(entry.row, entry.id);
        if (!lowered) return std::unexpected(first_finding(std::move(lowered.error())));
        return std::make_shared<const Component>(std::move(*lowered));
    });
}

std::vector<core::Diagnostic> Source::findings() const {
    std::vector<core::Diagnostic> out;
    const cif::Column* ids = chem_comp_.column("id");
    const std::size_t rows = chem_comp_.row_count();
    // Goes over chem_comp itself, since entries_ is sorted by id and would give the findings in
    // another order. The cells are bypassed because they keep just the first finding of a
    // definition; each row is lowered afresh and successes are dropped.
    for (std::size_t row = 0; row < rows; ++row) {
        const std::optional<cif::SharedText> id = shared_id_at(ids, row);
        if (!id || runs_of(atom_runs_, *id).empty()) continue;
        lowering::Lowered lowered = lower_row(row, *id);
        if (lowered) continue;
        for (core::Diagnostic& finding : lowered.error()) out.push_back(std::move(finding));
    }
    return out;
}

}  // namespace korvalin::chem::embedded
