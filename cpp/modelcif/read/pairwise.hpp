#pragma once
// The ma_qa_metric_local_pairwise loop streamed into a dense PAE matrix while
// the file is parsed, holding only the current loop row. The reader maps each
// item of the loop to a field slot, fills the slots value by value and calls
// the stream at the end of every loop row. The stream accepts only the one
// shape it can stream: one model and one metric, a square matrix given whole
// in row-major order (the loop opening on the diagonal cell of its first
// residue), and values the layout stores exactly. An operation answering
// false means the loop cannot be streamed: the reader then keeps it as an
// ordinary category, rebuilding the rows accepted so far through `cell`.
//
// Cells (i, j) and (j, i) are separate loop rows; no symmetry is assumed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cif/document/value.hpp"
#include "modelcif/dense/pae.hpp"

namespace korvalin::modelcif {

// One value of the current loop row, with its own reusable text buffer.
struct Field {
    enum class Kind : std::uint8_t { Empty, Inapplicable, Unknown, Text, Integer, Float };
    Kind kind = Kind::Empty;
    std::string text;
    std::int64_t integer = 0;
    double floating = 0.0;

    void set(const cif::CifValueRef& value);
    // The value as a CIF value; Empty reads as "?".
    cif::CifValue to_value() const;
    // Same kind and equal payload (texts by bytes, floats by bit pattern).
    bool same(const Field& other) const noexcept;
};

// The loop items the stream understands, by slot.
enum PairwiseSlot : std::uint8_t {
    kOrdinal = 0,
    kModel = 1,
    kAsym1 = 2,
    kSeq1 = 3,
    kComp1 = 4,
    kAsym2 = 5,
    kSeq2 = 6,
    kComp2 = 7,
    kMetric = 8,
    kValue = 9,
};
inline constexpr std::size_t kPairwiseSlots = 10;

// The slot of a loop item ("ordinal_id" ... "metric_value"); none for others.
std::optional<std::uint8_t> pairwise_slot(std::string_view item) noexcept;
// The item name of a slot.
std::string_view pairwise_item(std::uint8_t slot) noexcept;

class PairwiseStream {
public:
    PairwiseStream(std::uint64_t budget, std::uint8_t request, std::size_t position);

    // Validates the item set of the first loop row and processes that row.
    bool finish_first_row();
    // Takes the complete loop row held in the slots.
    bool process_row();
    // Allocates the matrix from matrix row 0; false when no layout stores
    // row 0 exactly.
    bool start_matrix();
    // Writes one cell, re-laying the matrix when the value would not be
    // stored exactly in the present layout.
    bool store(std::uint64_t row, std::uint64_t col, double value);
    // Keeps the refused item and value for the replay and gives up.
    void reject(std::string_view item, const Field& value);
    // Marks the stream given up (a refused row or an incomplete loop).
    void fail() noexcept { failed_ = true; }
    // The value `slot` had in accepted loop row `index` (from 0).
    cif::CifValue cell(std::uint64_t index, std::uint8_t slot) const;

    // Filled by the reader: the loop's slots in file order (learned from the
    // first loop row), the current loop row, and the next value's position.
    std::vector<std::uint8_t> order;
    std::array<Field, kPairwiseSlots> slots;
    std::size_t column = 0;

    std::uint64_t cells() const noexcept { return cells_; }
    bool header_done() const noexcept { return header_done_; }
    bool failed() const noexcept { return failed_; }
    std::size_t position() const noexcept { return position_; }
    const std::optional<PaeMatrix>& matrix() const noexcept { return matrix_; }
    std::optional<PaeMatrix>& matrix() noexcept { return matrix_; }
    const ResidueIndex& residues() const noexcept { return residues_; }
    ResidueIndex& residues() noexcept { return residues_; }
    const Field& saved_model() const noexcept { return saved_model_; }
    const Field& saved_metric() const noexcept { return saved_metric_; }
    const std::optional<std::pair<std::string, Field>>& rejected() const noexcept { return rejected_; }

private:
    struct Residue {
        std::string_view chain;
        std::int64_t seq;
        std::optional<std::string_view> component;
        friend bool operator==(const Residue&, const Residue&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const std::pair<std::string, std::int64_t>& k) const noexcept;
    };

    bool in_order(std::uint8_t slot) const noexcept;
    Residue residue(std::uint8_t chain, std::uint8_t seq, std::uint8_t comp) const noexcept;
    bool matches(const Residue& r, std::size_t entry) const noexcept;
    bool extend_row0(const Residue& col, double value);

    std::optional<PaeMatrix> matrix_;
    Field saved_model_, saved_metric_;
    ResidueIndex residues_;
    std::vector<double> row0_values_;
    std::unordered_set<std::pair<std::string, std::int64_t>, KeyHash> row0_keys_;
    std::optional<std::pair<std::string, Field>> rejected_;
    PrecisionProbe probe_;
    std::uint64_t budget_;
    std::uint8_t request_;
    std::size_t position_;
    std::uint64_t cells_ = 0;
    bool header_done_ = false;
    bool with_components_ = false;
    bool failed_ = false;
    bool float_seen_ = false;
};

}  // namespace korvalin::modelcif
