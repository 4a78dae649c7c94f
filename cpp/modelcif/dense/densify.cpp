/*
 * Turns a pairwise metric loop kept as rows into a dense PAE matrix, but only if nothing is lost
 * by it. densify_pae first checks the shape: known columns, a square row count, a declared PAE
 * metric. It then takes the residue order from the first n rows and checks every row against it
 * while a probe gathers the values. Only then is a layout chosen and the matrix filled in a second
 * pass. The model is not changed until the last step, so each earlier return, whether false or an
 * error, leaves the category in place.
 */
#include "modelcif/dense/densify.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "modelcif/model/confidence.hpp"
#include "modelcif/read/pairwise.hpp"

namespace korvalin::modelcif {
namespace {

constexpr std::string_view kPairwise = "ma_qa_metric_local_pairwise";

// The smallest n with n * n >= rows; none when the search overflows.
std::optional<std::uint64_t> square_side(std::uint64_t rows) noexcept {
    // For 10 rows the estimate is 3; 9 is below 10, so the first loop stops at once and the second
    // climbs to 4. For 9 rows the first loop steps down to 2 and the second returns 3. Zero rows
    // give 0.
    auto n = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(rows)));
    // The double estimate is within a few units of the root; settle it exactly.
    while (n > 0) {
        std::uint64_t sq = 0;
        // Stepping down ends at a square strictly below rows, or at 0, so the climb that follows
        // cannot skip the smallest n that fits. An overflowing square counts as too large.
        if (!__builtin_mul_overflow(n, n, &sq) && sq < rows) break;
        --n;
    }
    for (;;) {
        std::uint64_t sq = 0;
        if (__builtin_mul_overflow(n, n, &sq)) return std::nullopt;
        if (sq >= rows) return n;
        ++n;
    }
}

// The number a metric_value cell holds: an integer (as a float) or a finite
// float.
std::optional<double> cell_number(const CompactColumn& column, std::size_t row) noexcept {
    const auto value = column.value(row);
    if (!value) return std::nullopt;
    if (auto whole = value->integer()) return static_cast<double>(*whole);
    // Infinity and NaN count as no number, which makes densify_pae keep the rows.
    if (auto floating = value->floating(); floating && std::isfinite(*floating)) return floating;
    return std::nullopt;
}

struct KeyHash {
    std::size_t operator()(const std::pair<std::string_view, std::int64_t>& key) const noexcept {
        // Mixing in the sequence number keeps the residues of one chain from sharing a hash. A
        // collision costs only time, since the set still compares the full pairs.
        return std::hash<std::string_view>{}(key.first) * 31u ^ std::hash<std::int64_t>{}(key.second);
    }
};

bool same(const ResidueIndex& index, const ResidueIndex::Entry& entry,
          const std::optional<PairwiseColumns::Residue>& residue) noexcept {
    // An unreadable residue matches nothing. The component takes part in the comparison too, so a
    // row that names another component at the same chain and number is refused.
    return residue && residue->seq == entry.seq && residue->chain == index.chain_of(entry) &&
           residue->component == index.component_of(entry);
}

}  // namespace

bool is_pae_type(std::string_view type) noexcept {
    // The length test comes first because the three characters are indexed directly below.
    if (type.size() != 3) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(type[0]) == 'p' && lower(type[1]) == 'a' && lower(type[2]) == 'e';
}

std::optional<PairwiseColumns> PairwiseColumns::find(const ModelCategory& category) noexcept {
    PairwiseColumns c;
    c.ordinal_id = category.column("ordinal_id");
    c.model_id = category.column("model_id");
    c.metric_id = category.column("metric_id");
    c.metric_value = category.column("metric_value");
    c.label_asym_id = {category.column("label_asym_id_1"), category.column("label_asym_id_2")};
    c.label_seq_id = {category.column("label_seq_id_1"), category.column("label_seq_id_2")};
    c.label_comp_id = {category.column("label_comp_id_1"), category.column("label_comp_id_2")};
    // ordinal_id and the component columns may stay null, so their users test for null before
    // reading them.
    if (c.model_id == nullptr || c.metric_id == nullptr || c.metric_value == nullptr) return std::nullopt;
    for (std::size_t side = 0; side < 2; ++side) {
        if (c.label_asym_id[side] == nullptr || c.label_seq_id[side] == nullptr) return std::nullopt;
    }
    return c;
}

std::optional<PairwiseColumns::Residue> PairwiseColumns::residue(std::size_t side, std::size_t row) const noexcept {
    const auto chain = optional_id(label_asym_id[side], row);
    if (!chain) return std::nullopt;
    const auto seq_value = label_seq_id[side] != nullptr ? label_seq_id[side]->value(row) : std::nullopt;
    const auto seq = seq_value ? seq_value->integer() : std::nullopt;
    if (!seq) return std::nullopt;
    Residue out{*chain, *seq, std::nullopt};
    // A component column that does not exist leaves the component unset and the residue usable. If
    // the column exists but the cell has no identifier, the whole residue is refused.
    if (label_comp_id[side] != nullptr) {
        out.component = label_comp_id[side]->identifier(row);
        if (!out.component) return std::nullopt;
    }
    return out;
}

Confidence<bool> densify_pae(ModelCif& model, std::uint64_t max_bytes, std::uint8_t request) {
    // 1. The first pairwise category, with items.
    std::size_t position = 0;
    while (position < model.categories.size() && model.categories[position].name != kPairwise) ++position;
    if (position == model.categories.size()) return false;
    const ModelCategory& category = model.categories[position];
    if (category.items.empty()) return false;

    // 2. Only the known items, and every required one.
    for (const std::string& item : category.items) {
        // The category is erased at the end, so the values of a column with no place in the dense
        // form would be lost with it.
        if (!pairwise_slot(item)) return false;
    }
    const auto columns = PairwiseColumns::find(category);
    if (!columns) return false;

    // 3. A perfect square of rows.
    const auto side = square_side(category.rows);
    // square_side rounds up, so the product has to be compared again: 10 rows give side 4, and 16
    // is not 10. Refusing zero also guarantees that row 0 exists for the reads below and that the
    // divisions by n are defined.
    if (!side || *side == 0 || *side * *side != category.rows) return false;
    const std::uint64_t n = *side;
    const std::uint64_t cells = category.rows;

    // 4. The model and the metric of the first row.
    const auto model_text = columns->model_id->identifier(0);
    const auto metric_text = columns->metric_id->identifier(0);
    if (!model_text || !metric_text) return false;

    // 5. The metric must be declared as a PAE metric.
    bool pae_metric = false;
    auto definitions = QualityMetrics::definitions(model);
    while (auto definition = definitions.next()) {
        // Both the id and the type have to match; a PAE definition under another id does not
        // qualify the metric these rows use.
        if (definition->id == *metric_text && is_pae_type(definition->type)) {
            pae_metric = true;
            break;
        }
    }
    if (!pae_metric) return false;

    // 6. The residue order, from the column residues of the first n rows.
    ResidueIndex residues;
    {
        std::unordered_set<std::pair<std::string_view, std::int64_t>, KeyHash> seen;
        seen.reserve(static_cast<std::size_t>(n));
        residues.entries.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t k = 0; k < n; ++k) {
            // In row-major order the first n rows share one row residue while the column residue
            // runs through the whole list. With n = 3, rows 0 to 2 therefore name column residues
            // 0, 1 and 2.
            const auto residue = columns->residue(1, static_cast<std::size_t>(k));
            // A repeated chain and number pair would give two matrix indices to one residue, so it
            // ends the attempt.
            if (!residue || !seen.emplace(residue->chain, residue->seq).second) return false;
            ResidueIndex::Entry entry;
            entry.seq = residue->seq;
            entry.chain = intern(residues.chains, residue->chain);
            if (residue->component) entry.component = intern(residues.components, *residue->component);
            residues.entries.push_back(entry);
        }
    }

    // 7. Every row in row-major order of that residue order, one model, one
    // metric, numeric values.
    PrecisionProbe probe;
    for (std::uint64_t r = 0; r < cells; ++r) {
        const auto row = static_cast<std::size_t>(r);
        if (columns->model_id->identifier(row) != model_text) return false;
        if (columns->metric_id->identifier(row) != metric_text) return false;
        if (columns->ordinal_id != nullptr) {
            const auto ordinal = columns->ordinal_id->value(row);
            const auto whole = ordinal ? ordinal->integer() : std::nullopt;
            // Ordinals have to count up from 1 without gaps, since the dense form has no place for
            // other numbering. The sign is tested before the cast to unsigned.
            if (!whole || *whole < 0 || static_cast<std::uint64_t>(*whole) != r + 1) return false;
        }
        // Dividing by n gives the matrix cell of a row: with n = 3, row 5 has to pair residue 1
        // with residue 2.
        if (!same(residues, residues.entries[r / n], columns->residue(0, row))) return false;
        if (!same(residues, residues.entries[r % n], columns->residue(1, row))) return false;
        const auto value = cell_number(*columns->metric_value, row);
        if (!value) return false;
        // The probe has to see every value before choose_layout runs, because the layout is picked
        // from what it observed.
        probe.observe_f64(*value);
    }

    // 8. The layout and the zeroed matrix.
    auto layout = choose_layout(max_bytes, request, probe, n);
    if (!layout) return std::unexpected(layout.error());
    auto matrix = PaeMatrix::zeroed(n, *layout, max_bytes);
    if (!matrix) return std::unexpected(matrix.error());

    // 9. The cells.
    for (std::uint64_t r = 0; r < cells; ++r) {
        // The checking pass has already refused any row without a number, so the 0.0 fallback is
        // not reached.
        const auto value = cell_number(*columns->metric_value, static_cast<std::size_t>(r));
        if (auto stored = matrix->set_f64(r / n, r % n, value.value_or(0.0)); !stored) {
            return std::unexpected(stored.error());
        }
    }

    // 10. Only an exact matrix replaces the rows.
    if (!matrix->is_exact()) return false;

    // 11. The dense form takes the category's place.
    DensePae dense{std::move(*matrix),       std::move(residues),       category.items,
                   std::string(*model_text), std::string(*metric_text), position};
    model.categories.erase(model.categories.begin() + static_cast<std::ptrdiff_t>(position));
    model.pae = std::move(dense);
    return true;
}

}  // namespace korvalin::modelcif
