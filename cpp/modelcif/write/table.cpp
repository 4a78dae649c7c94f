/*
 * Presents the kept categories and the dense PAE matrix as one kind of table, so that a writer can
 * walk names, items and cells without knowing which it has. export_tables picks the tables and
 * their order; each table then answers from either its category or its model, told apart by which
 * pointer is set. Pairwise cells are worked out from the row number at each call. The tables hold
 * pointers into the ModelCif value, which must outlive them and stay unmoved.
 */
#include "modelcif/write/table.hpp"

#include <limits>

namespace korvalin::modelcif::write {

namespace {

const cif::CifValueRef kUnknown{cif::CifValueRef::Storage(cif::Unknown{})};

}  // namespace

// Runs once per column so that cell() can switch on a small enum instead of comparing names for
// each of n x n rows. "label_seq_id_2" becomes {Seq, 2}: the sequence number of the residue on the
// matrix column side.
PairwiseColumn PairwiseColumn::of_item(std::string_view item) noexcept {
    if (item == "ordinal_id") return {PairwiseKind::Ordinal, 0};
    if (item == "model_id") return {PairwiseKind::Model, 0};
    if (item == "metric_id") return {PairwiseKind::Metric, 0};
    if (item == "label_asym_id_1") return {PairwiseKind::Asym, 1};
    if (item == "label_asym_id_2") return {PairwiseKind::Asym, 2};
    if (item == "label_seq_id_1") return {PairwiseKind::Seq, 1};
    if (item == "label_seq_id_2") return {PairwiseKind::Seq, 2};
    if (item == "label_comp_id_1") return {PairwiseKind::Comp, 1};
    if (item == "label_comp_id_2") return {PairwiseKind::Comp, 2};
    return {PairwiseKind::Value, 0};
}

ExportTable ExportTable::of_category(const ModelCategory& category) noexcept {
    ExportTable table;
    table.category_ = &category;
    return table;
}

// Dereferences pae unchecked, so the caller tests it first, as export_tables does. columns_ stays
// parallel to pae->columns: an index into items() is also the column index for cell().
ExportTable ExportTable::of_pairwise(const ModelCif& model) {
    ExportTable table;
    table.model_ = &model;
    table.columns_.reserve(model.pae->columns.size());
    for (const std::string& item : model.pae->columns) table.columns_.push_back(PairwiseColumn::of_item(item));
    return table;
}

std::string_view ExportTable::name() const noexcept {
    return is_pairwise() ? kPairwiseCategory : std::string_view(category_->name);
}

std::span<const std::string> ExportTable::items() const noexcept {
    return is_pairwise() ? std::span<const std::string>(model_->pae->columns)
                         : std::span<const std::string>(category_->items);
}

std::uint64_t ExportTable::row_count() const noexcept {
    if (!is_pairwise()) return category_->rows;
    const std::uint64_t n = model_->pae->matrix.size();
    std::uint64_t rows = 0;
    // A side of 2^32 would need 2^64 rows, one more than the type holds, so the count is capped
    // instead of wrapping to 0.
    if (__builtin_mul_overflow(n, n, &rows)) return std::numeric_limits<std::uint64_t>::max();
    return rows;
}

cif::CifValueRef ExportTable::cell(std::size_t column, std::uint64_t row) const noexcept {
    if (!is_pairwise()) {
        if (column >= category_->columns.size()) return kUnknown;
        return category_->columns[column].value(static_cast<std::size_t>(row)).value_or(kUnknown);
    }
    const DensePae& pae = *model_->pae;
    const std::uint64_t n = pae.matrix.size();
    // The test for n == 0 has to come before the division and remainder below.
    if (column >= columns_.size() || n == 0) return kUnknown;
    // Rows run through the matrix row by row: with n = 3, row 7 is i = 2, j = 1.
    const std::uint64_t i = row / n;
    const std::uint64_t j = row % n;
    const PairwiseColumn kind = columns_[column];
    const ResidueIndex::Entry* residue = nullptr;
    if (kind.side != 0) {
        const std::uint64_t k = kind.side == 1 ? i : j;
        // Resolved before the switch so that the Asym, Seq and Comp cases can dereference the
        // residue: of_item gives those kinds side 1 or 2. A bad chain index blanks the sequence
        // number and component too.
        if (k >= pae.residues.entries.size()) return kUnknown;
        residue = &pae.residues.entries[static_cast<std::size_t>(k)];
        if (residue->chain >= pae.residues.chains.size()) return kUnknown;
    }
    using Storage = cif::CifValueRef::Storage;
    switch (kind.kind) {
        case PairwiseKind::Ordinal:
            // Ordinals start at 1, so row + 1 must still fit a signed 64-bit integer.
            if (row >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kUnknown;
            return cif::CifValueRef(Storage(static_cast<std::int64_t>(row + 1)));
        case PairwiseKind::Model: return cif::CifValueRef(Storage(std::string_view(pae.model_id)));
        case PairwiseKind::Metric: return cif::CifValueRef(Storage(std::string_view(pae.metric_id)));
        case PairwiseKind::Asym: return cif::CifValueRef(Storage(pae.residues.chain_of(*residue)));
        case PairwiseKind::Seq: return cif::CifValueRef(Storage(residue->seq));
        case PairwiseKind::Comp: {
            const auto component = pae.residues.component_of(*residue);
            if (!component) return kUnknown;
            return cif::CifValueRef(Storage(*component));
        }
        case PairwiseKind::Value: {
            const auto value = pae.matrix.get_f64(i, j);
            if (!value) return kUnknown;
            return cif::CifValueRef(Storage(*value));
        }
    }
    return kUnknown;
}

std::vector<ExportTable> export_tables(const ModelCif& model) {
    std::vector<ExportTable> tables;
    const bool pairwise = model.pae && model.pae->matrix.size() != 0;
    const std::size_t count = model.categories.size();
    tables.reserve(count + (pairwise ? 1 : 0));
    for (std::size_t c = 0; c < count; ++c) {
        // Tested before the check for rows, so an empty category still holds its place: with
        // position 1 and category 1 empty, the loop follows category 0.
        if (pairwise && model.pae->position == c) tables.push_back(ExportTable::of_pairwise(model));
        if (model.categories[c].rows != 0) tables.push_back(ExportTable::of_category(model.categories[c]));
    }
    if (pairwise && model.pae->position == count) tables.push_back(ExportTable::of_pairwise(model));
    return tables;
}

}  // namespace korvalin::modelcif::write
