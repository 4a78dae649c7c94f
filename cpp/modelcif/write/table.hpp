#pragma once
// The ModelCIF categories of a value as the tables a writer emits, in output
// order: every kept category with rows, and the pairwise PAE loop rebuilt
// from the dense matrix at the place it had among them. Cells are computed
// on demand, so an n x n loop is never held as rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/value.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif::write {

inline constexpr std::string_view kPairwiseCategory = "ma_qa_metric_local_pairwise";

// What one item of the pairwise loop holds, decided once from its name.
enum class PairwiseKind : std::uint8_t { Ordinal = 0, Model = 1, Metric = 2, Asym = 3, Seq = 4, Comp = 5, Value = 6 };

struct PairwiseColumn {
    PairwiseKind kind = PairwiseKind::Value;
    // 1 or 2 for the residue items, 0 for the others.
    std::uint8_t side = 0;

    // "ordinal_id", "model_id", "metric_id", "label_asym_id_1/2",
    // "label_seq_id_1/2", "label_comp_id_1/2"; any other name is a value.
    static PairwiseColumn of_item(std::string_view item) noexcept;
};

// One table to write: a kept category, or the pairwise loop of the dense
// matrix. Borrows from the ModelCif value it was made from.
class ExportTable {
public:
    static ExportTable of_category(const ModelCategory& category) noexcept;
    // The pairwise loop of `model`, which must carry a DensePae.
    static ExportTable of_pairwise(const ModelCif& model);

    bool is_pairwise() const noexcept { return model_ != nullptr; }
    std::string_view name() const noexcept;
    std::span<const std::string> items() const noexcept;
    // n x n for the pairwise loop (the largest u64 when that overflows).
    std::uint64_t row_count() const noexcept;
    // The value of an item in a row; "?" for anything out of range. A text
    // borrows from the ModelCif value.
    cif::CifValueRef cell(std::size_t column, std::uint64_t row) const noexcept;

private:
    const ModelCategory* category_ = nullptr;
    const ModelCif* model_ = nullptr;
    std::vector<PairwiseColumn> columns_;
};

// The tables of `model` in output order: for each kept category c, the
// pairwise loop when it stood at c, then category c when it has rows; the
// pairwise loop last when it stood after every category. No pairwise table
// without a DensePae or for a matrix of side 0.
std::vector<ExportTable> export_tables(const ModelCif& model);

}  // namespace korvalin::modelcif::write
