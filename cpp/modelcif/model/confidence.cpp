/*
 * Reads the metric rows of a ModelCif value one at a time. Each constructor looks up its category
 * and columns once and sets the row count last, after the required columns are found, so a missing
 * category or required column leaves zero rows and the cursor ends at once. next() moves past
 * unusable rows and returns the first usable one as views into the borrowed value, which must
 * therefore outlive the cursor and its results.
 */
#include "modelcif/model/confidence.hpp"

#include <cmath>

namespace korvalin::modelcif {
namespace {

bool is_dictionary(const CompactColumn* c) noexcept {
    return c != nullptr && std::holds_alternative<DictionaryColumn>(c->form());
}

}  // namespace

MetricDefinitions::MetricDefinitions(const ModelCif& model) noexcept {
    const ModelCategory* category = model.category("ma_qa_metric");
    if (category == nullptr) return;
    id_ = category->column("id");
    type_ = category->column("type");
    mode_ = category->column("mode");
    if (id_ == nullptr || type_ == nullptr || mode_ == nullptr) return;
    name_ = category->column("name");
    group_ = category->column("software_group_id");
    rows_ = static_cast<std::size_t>(category->rows);
}

std::optional<MetricDefinition> MetricDefinitions::next() noexcept {
    while (row_ < rows_) {
        // A column in another form gives no identifier for any row, so the whole category is given
        // up here instead of row by row.
        if (!is_dictionary(id_)) {
            row_ = rows_;
            return std::nullopt;
        }
        const std::size_t r = row_++;
        const auto id = id_->identifier(r);
        const auto type = type_->identifier(r);
        const auto mode = mode_->identifier(r);
        if (!id || !type || !mode) continue;
        return MetricDefinition{*id, *type, *mode, optional_id(name_, r), optional_id(group_, r)};
    }
    return std::nullopt;
}

LocalMetrics::LocalMetrics(const ModelCif& model) noexcept {
    const ModelCategory* category = model.category("ma_qa_metric_local");
    if (category == nullptr) return;
    model_ = category->column("model_id");
    asym_ = category->column("label_asym_id");
    seq_ = category->column("label_seq_id");
    metric_ = category->column("metric_id");
    value_ = category->column("metric_value");
    if (model_ == nullptr || asym_ == nullptr || seq_ == nullptr || metric_ == nullptr || value_ == nullptr) return;
    comp_ = category->column("label_comp_id");
    rows_ = static_cast<std::size_t>(category->rows);
}

std::optional<LocalMetric> LocalMetrics::next() noexcept {
    while (row_ < rows_) {
        const std::size_t r = row_++;
        const auto raw = value_->value(r);
        if (!raw) continue;
        std::optional<double> value = raw->floating();
        // An integer reading wins over a floating one, so a stored 90 becomes 90.0; infinities and
        // NaN are dropped just below.
        if (auto whole = raw->integer()) value = static_cast<double>(*whole);
        if (!value || !std::isfinite(*value)) continue;
        if (!is_dictionary(model_) || !is_dictionary(asym_)) continue;
        const auto model = model_->identifier(r);
        const auto asym = asym_->identifier(r);
        if (!model || !asym) continue;
        // The residue number is read through value(), because identifier() answers none for an
        // Integer column.
        const auto seq_value = seq_->value(r);
        const auto seq = seq_value ? seq_value->integer() : std::nullopt;
        if (!seq) continue;
        const auto metric = metric_->identifier(r);
        if (!metric) continue;
        return LocalMetric{*model, *asym, *metric, *seq, optional_id(comp_, r), *value};
    }
    return std::nullopt;
}

}  // namespace korvalin::modelcif
