#pragma once
// PAE densification after the fact: a ma_qa_metric_local_pairwise loop that
// was kept as an ordinary category (it could not be streamed, or it came from
// a parsed document) becomes the value's dense PAE matrix when it lists a
// complete square matrix of one PAE metric of one model in row-major order
// and an automatic layout stores every value exactly. Anything else leaves
// the category as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "modelcif/dense/pae.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif {

// The byte budget of one dense PAE matrix made while a file is read.
inline constexpr std::uint64_t kDensePaeBudget = 536870912;

// Whether a metric type names a PAE metric: exactly three characters that
// read "pae" once ASCII letters are lower-cased.
bool is_pae_type(std::string_view type) noexcept;

// The columns of a pairwise category by role, borrowed from the category.
// Index 0 of the per-side arrays is the row residue ("..._1"), index 1 the
// column residue ("..._2").
struct PairwiseColumns {
    const CompactColumn* ordinal_id = nullptr;
    const CompactColumn* model_id = nullptr;
    const CompactColumn* metric_id = nullptr;
    const CompactColumn* metric_value = nullptr;
    std::array<const CompactColumn*, 2> label_asym_id{};
    std::array<const CompactColumn*, 2> label_seq_id{};
    std::array<const CompactColumn*, 2> label_comp_id{};

    // The roles found in the category; none when a required one (all but
    // ordinal_id and the label_comp_id pair) is missing.
    static std::optional<PairwiseColumns> find(const ModelCategory& category) noexcept;

    struct Residue {
        std::string_view chain;
        std::int64_t seq = 0;
        std::optional<std::string_view> component;
    };
    // The residue of one side (0 or 1) at a row: the chain and, when the side
    // has a label_comp_id column, the component as identifier texts, the seq
    // as an integer; none when any of them is missing.
    std::optional<Residue> residue(std::size_t side, std::size_t row) const noexcept;
};

// Replaces the first ma_qa_metric_local_pairwise category by a DensePae at
// the same position when the loop has the regular shape; true when it did.
// Errors come only from the layout and the allocation of the matrix
// (BudgetExceeded, AllocationRefused); the category then stays too.
Confidence<bool> densify_pae(ModelCif& model, std::uint64_t max_bytes, std::uint8_t request);

}  // namespace korvalin::modelcif
