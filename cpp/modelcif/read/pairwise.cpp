/*
 * Turns the rows of a pairwise loop into a square matrix and refuses rows that break the expected
 * order. finish_first_row settles whether components take part, then hands its row to process_row,
 * which takes the later rows too. The matrix size is unknown while its first row arrives, so
 * extend_row0 gathers those values until a row for another residue makes start_matrix allocate.
 * From then on cells_, the count of accepted rows, alone tells which cell comes next, and store
 * writes it. The cell method derives positions the same way, so accepted rows can be rebuilt after
 * a refusal.
 */
#include "modelcif/read/pairwise.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <new>

namespace korvalin::modelcif {
namespace {

// Indexed by PairwiseSlot, so the order here must follow that enum: kItems[3] is the name for
// kSeq1.
constexpr std::string_view kItems[kPairwiseSlots] = {
    "ordinal_id",      "model_id",       "label_asym_id_1", "label_seq_id_1", "label_comp_id_1",
    "label_asym_id_2", "label_seq_id_2", "label_comp_id_2", "metric_id",      "metric_value",
};

// A double holds every integer up to this size; the next one, 9007199254740993, would be rounded
// by the cast.
constexpr std::int64_t kLargestExactInteger = 9007199254740992;  // 2^53

}  // namespace

// Overwrites only the payload that belongs to the new kind. The others keep what an earlier row
// left there, so kind has to be checked before a payload is read.
void Field::set(const cif::CifValueRef& value) {
    switch (value.kind()) {
        case cif::ValueKind::Inapplicable: kind = Kind::Inapplicable; break;
        case cif::ValueKind::Unknown: kind = Kind::Unknown; break;
        case cif::ValueKind::Text:
            kind = Kind::Text;
            text.assign(*value.text());
            break;
        case cif::ValueKind::Integer:
            kind = Kind::Integer;
            integer = *value.integer();
            break;
        case cif::ValueKind::Float:
            kind = Kind::Float;
            floating = *value.floating();
            break;
    }
}

cif::CifValue Field::to_value() const {
    switch (kind) {
        case Kind::Inapplicable: return cif::CifValue::inapplicable();
        case Kind::Text: return cif::CifValue::text_value(text);
        case Kind::Integer: return cif::CifValue::integer_value(integer);
        case Kind::Float: return cif::CifValue::float_value(floating);
        default: return cif::CifValue::unknown();
    }
}

bool Field::same(const Field& other) const noexcept {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::Text: return text == other.text;
        case Kind::Integer: return integer == other.integer;
        // Comparing bits makes 0.0 and -0.0 differ, while a NaN equals a NaN with the same bits.
        case Kind::Float: return std::bit_cast<std::uint64_t>(floating) == std::bit_cast<std::uint64_t>(other.floating);
        default: return true;
    }
}

std::optional<std::uint8_t> pairwise_slot(std::string_view item) noexcept {
    for (std::uint8_t s = 0; s < kPairwiseSlots; ++s) {
        if (kItems[s] == item) return s;
    }
    return std::nullopt;
}

std::string_view pairwise_item(std::uint8_t slot) noexcept { return slot < kPairwiseSlots ? kItems[slot] : ""; }

std::size_t PairwiseStream::KeyHash::operator()(const std::pair<std::string, std::int64_t>& k) const noexcept {
    // The product spreads neighbouring sequence numbers over more bits before the chain hash is
    // mixed in; unsigned overflow just wraps. A collision costs only time, since the set still
    // compares whole pairs.
    return std::hash<std::string>{}(k.first) ^ (std::hash<std::int64_t>{}(k.second) * 0x9E3779B97F4A7C15ULL);
}

PairwiseStream::PairwiseStream(std::uint64_t budget, std::uint8_t request, std::size_t position)
    : budget_(budget), request_(request), position_(position) {}

bool PairwiseStream::in_order(std::uint8_t slot) const noexcept {
    return std::find(order.begin(), order.end(), slot) != order.end();
}

// The result borrows its texts from the slots, so it must not outlive the next change to them.
// Kinds are not checked here; process_row does that before it calls.
PairwiseStream::Residue PairwiseStream::residue(std::uint8_t chain, std::uint8_t seq,
                                                std::uint8_t comp) const noexcept {
    Residue r{slots[chain].text, slots[seq].integer, std::nullopt};
    if (with_components_) r.component = slots[comp].text;
    return r;
}

bool PairwiseStream::matches(const Residue& r, std::size_t entry) const noexcept {
    if (entry >= residues_.entries.size()) return false;
    const ResidueIndex::Entry& e = residues_.entries[entry];
    return r == Residue{residues_.chain_of(e), e.seq, residues_.component_of(e)};
}

bool PairwiseStream::finish_first_row() {
    for (std::uint8_t required : {kModel, kAsym1, kSeq1, kAsym2, kSeq2, kMetric, kValue}) {
        if (!in_order(required)) return false;
    }
    const bool comp1 = in_order(kComp1);
    // Components are given for both residues or for neither; one alone would leave the two sides
    // of a row impossible to compare.
    if (comp1 != in_order(kComp2)) return false;
    // Must be set before process_row runs, because residue reads it to decide whether a component
    // belongs to the identity.
    with_components_ = comp1;
    header_done_ = true;
    if (!process_row()) return false;
    column = 0;
    return true;
}

bool PairwiseStream::process_row() {
    if (in_order(kOrdinal)) {
        const Field& ordinal = slots[kOrdinal];
        // The sign is tested before the cast, which would turn a negative ordinal into a huge
        // unsigned one. Ordinals count from 1 without gaps, so the row after 4 accepted ones must
        // carry 5.
        if (ordinal.kind != Field::Kind::Integer || ordinal.integer < 0 ||
            static_cast<std::uint64_t>(ordinal.integer) != cells_ + 1) {
            return false;
        }
    }
    const Field& raw = slots[kValue];
    double value = 0.0;
    if (raw.kind == Field::Kind::Integer && raw.integer >= -kLargestExactInteger &&
        raw.integer <= kLargestExactInteger) {
        value = static_cast<double>(raw.integer);
    } else if (raw.kind == Field::Kind::Float && std::isfinite(raw.floating)) {
        value = raw.floating;
    } else {
        return false;
    }
    const bool is_float = raw.kind == Field::Kind::Float;
    if (cells_ == 0) {
        saved_model_ = slots[kModel];
        saved_metric_ = slots[kMetric];
    } else if (!slots[kModel].same(saved_model_) || !slots[kMetric].same(saved_metric_)) {
        return false;
    }
    for (std::uint8_t text : {kAsym1, kAsym2}) {
        if (slots[text].kind != Field::Kind::Text) return false;
    }
    for (std::uint8_t number : {kSeq1, kSeq2}) {
        if (slots[number].kind != Field::Kind::Integer) return false;
    }
    if (with_components_ && (slots[kComp1].kind != Field::Kind::Text || slots[kComp2].kind != Field::Kind::Text)) {
        return false;
    }
    const Residue row_residue = residue(kAsym1, kSeq1, kComp1);
    const Residue col_residue = residue(kAsym2, kSeq2, kComp2);
    if (!matrix_) {
        if (cells_ == 0) {
            // The first loop row has to name one residue twice, since it is cell (0, 0).
            if (!(row_residue == col_residue)) return false;
            if (!extend_row0(col_residue, value)) return false;
            float_seen_ = float_seen_ || is_float;
            return true;
        }
        // While the row side still names residue 0, each loop row adds one more column. The first
        // row with another residue ends this phase and fixes the size.
        if (matches(row_residue, 0)) {
            if (!extend_row0(col_residue, value)) return false;
            float_seen_ = float_seen_ || is_float;
            return true;
        }
        if (!start_matrix()) return false;
    }
    const std::uint64_t n = matrix_->size();
    // With 3 residues, the fourth loop row arrives with cells_ at 3 and belongs at row 1, column
    // 0. After 9 cells the row would be 3, which the next check refuses as one too many.
    const std::uint64_t row = cells_ / n;
    const std::uint64_t col = cells_ % n;
    if (row >= n) return false;
    // Both sides must repeat the residue order learned from matrix row 0, so a swapped or skipped
    // loop row is refused instead of landing in the wrong cell.
    if (!matches(row_residue, row) || !matches(col_residue, col)) return false;
    if (!store(row, col, value)) return false;
    // Set only once the cell is stored, so a refused float does not change how the accepted
    // integers are replayed.
    float_seen_ = float_seen_ || is_float;
    ++cells_;
    return true;
}

// Adds one column to matrix row 0. Both checks come before any change, so a refusal leaves the
// residues, values and count in step. The key leaves out the component: the same chain and
// sequence number with another component still counts as a duplicate.
bool PairwiseStream::extend_row0(const Residue& col, double value) {
    std::pair<std::string, std::int64_t> key{std::string(col.chain), col.seq};
    if (row0_keys_.contains(key)) return false;
    const std::uint64_t next = residues_.entries.size() + 1;
    // The final matrix is square, so a tenth residue already needs room for 100 cells.
    if (next * next > budget_) return false;
    row0_keys_.insert(std::move(key));
    ResidueIndex::Entry entry;
    entry.seq = col.seq;
    entry.chain = intern(residues_.chains, col.chain);
    if (col.component) entry.component = intern(residues_.components, *col.component);
    residues_.entries.push_back(entry);
    row0_values_.push_back(value);
    ++cells_;
    return true;
}

bool PairwiseStream::start_matrix() {
    const std::uint64_t n = residues_.entries.size();
    // The probe has to see all of row 0 before a layout is chosen from it.
    for (double v : row0_values_) probe_.observe_f64(v);
    auto layout = choose_layout(budget_, request_, probe_, n);
    if (!layout) return false;
    auto matrix = PaeMatrix::zeroed(n, *layout, budget_);
    if (!matrix) return false;
    for (std::size_t i = 0; i < row0_values_.size(); ++i) {
        if (!matrix->set_f64(0, i, row0_values_[i])) return false;
    }
    // No layout holds row 0 as given: keep its values for the replay.
    if (!matrix->is_exact()) return false;
    // Cleared only after every check has passed, since cell reads these values as long as there is
    // no matrix.
    row0_values_ = {};
    row0_keys_ = {};
    matrix_ = std::move(*matrix);
    return true;
}

bool PairwiseStream::store(std::uint64_t row, std::uint64_t col, double value) {
    probe_.observe_f64(value);
    return matrix_ && store_exact(*matrix_, row, col, value, probe_, budget_, request_);
}

void PairwiseStream::reject(std::string_view item, const Field& value) {
    rejected_.emplace(std::string(item), value);
    failed_ = true;
}

cif::CifValue PairwiseStream::cell(std::uint64_t index, std::uint8_t slot) const {
    if (index >= cells_) return cif::CifValue::unknown();
    // Without a matrix, all accepted cells lie in matrix row 0, so the index is the column. With 3
    // residues, index 7 becomes row 2, column 1, and its ordinal is 8.
    std::uint64_t row = 0;
    std::uint64_t col = index;
    if (matrix_) {
        const std::uint64_t n = matrix_->size();
        if (n == 0) return cif::CifValue::unknown();
        row = index / n;
        col = index % n;
    }
    const auto residue_value = [&](std::uint64_t entry, int part) {
        if (entry >= residues_.entries.size()) return cif::CifValue::unknown();
        const ResidueIndex::Entry& e = residues_.entries[entry];
        if (part == 0) return cif::CifValue::text_value(residues_.chain_of(e));
        if (part == 1) return cif::CifValue::integer_value(e.seq);
        const auto component = residues_.component_of(e);
        return component ? cif::CifValue::text_value(*component) : cif::CifValue::unknown();
    };
    switch (slot) {
        case kOrdinal: return cif::CifValue::integer_value(static_cast<std::int64_t>(index + 1));
        case kModel: return saved_model_.to_value();
        case kMetric: return saved_metric_.to_value();
        case kAsym1:
        case kSeq1:
        // Chain, sequence and component slots are consecutive on each side, so the difference is
        // the part number 0, 1 or 2.
        case kComp1: return residue_value(row, slot - kAsym1);
        case kAsym2:
        case kSeq2:
        case kComp2: return residue_value(col, slot - kAsym2);
        case kValue: {
            std::optional<double> v;
            if (matrix_) {
                v = matrix_->get_f64(row, col);
            } else if (index < row0_values_.size()) {
                v = row0_values_[index];
            }
            if (!v) return cif::CifValue::unknown();
            // One accepted float makes the replay give every cell as a float; otherwise all cells
            // were integers and are returned as such.
            if (float_seen_) return cif::CifValue::float_value(*v);
            return cif::CifValue::integer_value(static_cast<std::int64_t>(std::trunc(*v)));
        }
        default: return cif::CifValue::unknown();
    }
}

}  // namespace korvalin::modelcif
