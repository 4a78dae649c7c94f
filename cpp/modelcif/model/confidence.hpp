#pragma once
// Views over the quality-metric categories of a ModelCif value. They borrow
// the value, never fail and allocate nothing: rows without the required
// identifiers or values are skipped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif {

// One ma_qa_metric row.
struct MetricDefinition {
    std::string_view id, type, mode;
    std::optional<std::string_view> name, software_group_id;
};

// One ma_qa_metric_local row.
struct LocalMetric {
    std::string_view model_id, label_asym_id, metric_id;
    std::int64_t label_seq_id = 0;
    std::optional<std::string_view> label_comp_id;
    double value = 0.0;
};

class MetricDefinitions {
public:
    explicit MetricDefinitions(const ModelCif& model) noexcept;
    std::optional<MetricDefinition> next() noexcept;

private:
    const CompactColumn *id_ = nullptr, *type_ = nullptr, *mode_ = nullptr, *name_ = nullptr, *group_ = nullptr;
    std::size_t row_ = 0, rows_ = 0;
};

class LocalMetrics {
public:
    explicit LocalMetrics(const ModelCif& model) noexcept;
    std::optional<LocalMetric> next() noexcept;

private:
    const CompactColumn *model_ = nullptr, *asym_ = nullptr, *seq_ = nullptr, *metric_ = nullptr, *value_ = nullptr,
                        *comp_ = nullptr;
    std::size_t row_ = 0, rows_ = 0;
};

struct QualityMetrics {
    static MetricDefinitions definitions(const ModelCif& model) noexcept { return MetricDefinitions(model); }
    static LocalMetrics local(const ModelCif& model) noexcept { return LocalMetrics(model); }
};

}  // namespace korvalin::modelcif
