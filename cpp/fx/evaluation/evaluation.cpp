/*
 * Turns one mapping plan into a report. The plan's count is checked against the limit first; then
 * mappings come one at a time from a stream, each is measured against the structure, and the
 * profile decides on the measured values. The first failure ends the run, and the evaluations
 * gathered so far are dropped with it.
 */
#include "fx/evaluation/evaluation.hpp"

namespace korvalin::fx {

namespace {

// kind is left at its default, which is already MappingStage.
EvaluationError mapping_stage(MappingError error) {
    EvaluationError out;
    out.mapping = std::move(error);
    return out;
}

}  // namespace

std::string EvaluationError::message() const {
    if (kind == Kind::MappingStage) return "mapping stage failed: " + mapping.message();
    return "measurement stage failed: " + measurement.message();
}

std::expected<EvaluationReport, EvaluationError> evaluate_plan(
    const core::Structure& structure, std::span<const NamedConstraint> constraints,
    const std::shared_ptr<const MappingPlan>& plan, const VerdictProfile& profile, std::uint64_t mapping_limit,
    const MeasurementOptions& options, const core::CancellationToken& token) {
    const auto count = plan->count(token);
    if (!count) return std::unexpected(mapping_stage(count.error()));
    // Refused before anything is streamed or measured.
    if (*count > mapping_limit) return std::unexpected(mapping_stage(MappingError::limit_exceeded(mapping_limit)));
    EvaluationReport report;
    report.mapping_ambiguous = *count >= 2;
    // The count has passed the limit check, so mapping_limit also bounds this reservation.
    report.evaluations.reserve(static_cast<std::size_t>(*count));
    MappingStream stream = MappingPlan::stream(plan);
    // One buffer serves the whole stream, so each evaluation stores its own copy of the row.
    std::vector<std::uint32_t> row(plan->levels(), 0);
    const geom::Rigid identity;
    for (;;) {
        const auto more = stream.next_into(row, token);
        if (!more) return std::unexpected(mapping_stage(more.error()));
        if (!*more) break;
        const MappedMotif mapped = plan->mapping(row);
        auto measured = measure_constraints(structure, constraints, mapped, identity, options);
        if (!measured) {
            EvaluationError error;
            error.kind = EvaluationError::Kind::MeasurementStage;
            error.measurement = measured.error();
            return std::unexpected(std::move(error));
        }
        Evaluation evaluation;
        evaluation.index = report.evaluations.size();
        evaluation.residues = row;
        // The metrics are read before the set is moved away on the next line; the two steps cannot
        // be swapped.
        evaluation.verdict = profile.decide(measured->metrics());
        evaluation.measurements = std::move(*measured);
        report.evaluations.push_back(std::move(evaluation));
    }
    return report;
}

}  // namespace korvalin::fx
