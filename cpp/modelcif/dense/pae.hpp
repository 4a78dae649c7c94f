#pragma once
// The dense predicted-aligned-error (PAE) matrix of a predicted model: n x n
// residue-pair cells in row-major order (cell (i, j) at i * n + j), stored in
// the narrowest element layout its values allow. Integer layouts hold
// value x denominator rounded; float layouts hold IEEE half or single
// precision numbers. A matrix records the largest difference between a value
// it was given and what its cell decodes to, so exactness can be tested.
//
// Producers follow one order: observe every value with a fresh
// PrecisionProbe, ask `choose_layout` for a layout, `zeroed`, then `set_f64`
// every cell.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::modelcif {

// Element types; the value is also the byte by which a caller requests one.
enum class PaeElement : std::uint8_t { Uint8 = 0, Uint16 = 1, Float16 = 2, Float32 = 3 };
// The request byte that lets the policy choose the element.
inline constexpr std::uint8_t kAutomaticLayout = 255;

// "uint8", "uint16", "float16", "float32".
std::string_view dtype_name(PaeElement element) noexcept;
// 1, 2, 2, 4.
std::size_t cell_size(PaeElement element) noexcept;

struct PaeLayout {
    std::uint32_t denominator = 1;
    PaeElement element = PaeElement::Uint8;
    // Decimal places the stored values resolve (0 to 4); none when the
    // values follow no decimal grid.
    std::optional<std::uint8_t> decimals;

    friend bool operator==(const PaeLayout&, const PaeLayout&) = default;
};

// The failures of the dense PAE code, each with one fixed message.
struct ConfidenceError {
    enum class Kind : std::uint8_t {
        BudgetExceeded = 0,
        AllocationRefused = 1,
        NotFinite = 2,
        OutsideMatrix = 3,
        SideMismatch = 4,
        Incomplete = 5,
        UnknownResidue = 6,
        Conflict = 7,
        Json = 8,
        RowLength = 9,
    };
    Kind kind = Kind::AllocationRefused;
    // Numeric fields by variant: BudgetExceeded (needed, budget); OutsideMatrix
    // (row, col, side); SideMismatch (rows, side); Incomplete (needed, stated);
    // Conflict (row, col); Json (offset); RowLength (row, expected, got);
    // UnknownResidue (seq as signed in `a`).
    std::uint64_t a = 0, b = 0, c = 0;
    // Json: the expected text; UnknownResidue: the chain.
    std::string text;

    static ConfidenceError budget_exceeded(std::uint64_t needed, std::uint64_t budget) {
        return {Kind::BudgetExceeded, needed, budget, 0, {}};
    }
    static ConfidenceError allocation_refused() { return {Kind::AllocationRefused, 0, 0, 0, {}}; }
    static ConfidenceError not_finite() { return {Kind::NotFinite, 0, 0, 0, {}}; }
    static ConfidenceError outside(std::uint64_t row, std::uint64_t col, std::uint64_t side) {
        return {Kind::OutsideMatrix, row, col, side, {}};
    }
    static ConfidenceError side_mismatch(std::uint64_t rows, std::uint64_t side) {
        return {Kind::SideMismatch, rows, side, 0, {}};
    }
    static ConfidenceError incomplete(std::uint64_t needed, std::uint64_t stated) {
        return {Kind::Incomplete, needed, stated, 0, {}};
    }
    static ConfidenceError unknown_residue(std::string chain, std::int64_t seq) {
        return {Kind::UnknownResidue, static_cast<std::uint64_t>(seq), 0, 0, std::move(chain)};
    }
    static ConfidenceError conflict(std::uint64_t row, std::uint64_t col) { return {Kind::Conflict, row, col, 0, {}}; }
    static ConfidenceError json(std::uint64_t offset, std::string_view expected) {
        return {Kind::Json, offset, 0, 0, std::string(expected)};
    }
    static ConfidenceError row_length(std::uint64_t row, std::uint64_t expected, std::uint64_t got) {
        return {Kind::RowLength, row, expected, got, {}};
    }

    std::string message() const;
};

template <class T>
using Confidence = std::expected<T, ConfidenceError>;

// What a producer has seen of its values before it chooses a layout. The
// scales are 1, 10, 100, 1000 and 10000 (index k is the scale 10^k).
struct PrecisionProbe {
    static constexpr std::size_t kScales = 5;
    // Every finite value so far is an exact non-negative multiple of 1/10^k
    // whose scaled integer is at most 4294967295.
    std::array<bool, kScales> exact{true, true, true, true, true};
    // The largest scaled integer seen at scale k while it was exact.
    std::array<std::uint64_t, kScales> max_scaled{};
    // The largest value seen, in single precision; never below 0.
    float max_value = 0.0F;
    // Every finite value survives a round trip through half precision.
    bool half_exact = true;
    bool non_finite = false;

    void observe_f64(double value) noexcept;
};

// The layout for a matrix of side n whose every value `probe` observed.
// `request` is an element code or kAutomaticLayout. Fails with NotFinite when
// the probe saw a non-finite value, and with AllocationRefused or
// BudgetExceeded when the matrix would not fit `max_bytes`.
Confidence<PaeLayout> choose_layout(std::uint64_t max_bytes, std::uint8_t request, const PrecisionProbe& probe,
                                    std::uint64_t n);

class PaeMatrix {
public:
    // An all-zero matrix of side n. AllocationRefused when n x n or the byte
    // count overflows or memory is refused; BudgetExceeded above `max_bytes`.
    static Confidence<PaeMatrix> zeroed(std::uint64_t n, PaeLayout layout, std::uint64_t max_bytes);

    std::uint64_t size() const noexcept { return n_; }
    const PaeLayout& layout() const noexcept { return layout_; }
    PaeElement element() const noexcept { return layout_.element; }
    std::uint32_t denominator() const noexcept { return layout_.denominator; }
    std::string_view dtype() const noexcept { return dtype_name(layout_.element); }
    std::optional<double> declared_maximum() const noexcept { return declared_maximum_; }
    void set_declared_maximum(std::optional<double> value) noexcept { declared_maximum_ = value; }
    double max_quantisation_error() const noexcept { return max_quantisation_error_; }
    bool is_exact() const noexcept { return max_quantisation_error_ == 0.0; }
    std::uint64_t nbytes() const noexcept { return storage_.size(); }
    // The stored cells in native byte order, n * n elements row-major.
    std::span<const std::uint8_t> storage() const noexcept { return storage_; }

    // Stores a value: OutsideMatrix when row or col is not below n (tested
    // first), NotFinite for an infinite or NaN value (the cell unchanged).
    Confidence<void> set_f64(std::uint64_t row, std::uint64_t col, double value) noexcept;
    // The decoded cell; none outside the matrix.
    std::optional<double> get_f64(std::uint64_t row, std::uint64_t col) const noexcept;
    // The decoded cell at a row-major index below n * n, in single precision.
    float decode_at(std::size_t index) const noexcept;
    // Mean of the cells of the half-open block; none when a range is empty or
    // an end exceeds n.
    std::optional<double> block_mean(std::uint64_t row_start, std::uint64_t row_end, std::uint64_t col_start,
                                     std::uint64_t col_end) const noexcept;

private:
    PaeMatrix() = default;
    double value_at(std::size_t index) const noexcept;

    std::vector<std::uint8_t> storage_;
    PaeLayout layout_;
    std::uint64_t n_ = 0;
    std::optional<double> declared_maximum_;
    double max_quantisation_error_ = 0.0;
};

// Stores `value` into cell (row, col) of `matrix` and keeps the matrix exact:
// when the present layout does not store the value exactly, the layout is
// chosen again from `probe` (which has observed the value) and a new matrix
// receives every cell before this one in row-major order, then the value.
// False when the cell cannot be written or no other layout stores it exactly.
bool store_exact(PaeMatrix& matrix, std::uint64_t row, std::uint64_t col, double value, const PrecisionProbe& probe,
                 std::uint64_t max_bytes, std::uint8_t request);

// IEEE half precision from single precision (nearest, ties to even; overflow
// to infinity, underflow to signed zero) and back, exactly.
std::uint16_t float_to_half(float value) noexcept;
float half_to_float(std::uint16_t bits) noexcept;

// The residues of the rows (and columns) of a dense matrix, with their chain
// and component texts interned.
struct ResidueIndex {
    static constexpr std::uint32_t kNoComponent = 0xFFFFFFFFu;
    struct Entry {
        std::int64_t seq = 0;
        std::uint32_t chain = 0;
        std::uint32_t component = kNoComponent;
    };
    std::vector<std::string> chains;
    std::vector<std::string> components;
    std::vector<Entry> entries;

    // Chain text of entry k; component text, none without one.
    std::string_view chain_of(const Entry& e) const noexcept { return chains[e.chain]; }
    std::optional<std::string_view> component_of(const Entry& e) const noexcept {
        if (e.component == kNoComponent || e.component >= components.size()) return std::nullopt;
        return components[e.component];
    }
};

// The index of `text` in `list`, appending a copy when absent (searched from
// the newest entry, since loops repeat recent texts).
std::uint32_t intern(std::vector<std::string>& list, std::string_view text);

// The dense form of one ma_qa_metric_local_pairwise loop.
struct DensePae {
    PaeMatrix matrix;
    ResidueIndex residues;
    // The loop's item names in file order.
    std::vector<std::string> columns;
    std::string model_id;
    std::string metric_id;
    // Where the loop stood among the kept ModelCIF categories.
    std::size_t position = 0;
};

}  // namespace korvalin::modelcif
