#pragma once
// A whole motif evaluation over one plan: count, refuse above the mapping
// limit, then stream, measure and decide every mapping in stream order.
// Runs on the calling thread; only counting and streaming look at the token.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "core/structure/structure.hpp"
#include "fx/mapping/candidates.hpp"
#include "fx/measurement/measurement.hpp"
#include "fx/stream/plan.hpp"
#include "fx/verdict/verdict.hpp"

namespace korvalin::fx {

struct Evaluation {
    std::uint64_t index = 0;              // position in stream order
    std::vector<std::uint32_t> residues;  // one per component, in plan order
    MeasurementSet measurements;
    Verdict verdict;
};

struct EvaluationReport {
    std::vector<Evaluation> evaluations;
    bool mapping_ambiguous = false;  // two mappings or more
};

struct EvaluationError {
    enum class Kind : std::uint8_t { MappingStage, MeasurementStage };
    Kind kind = Kind::MappingStage;
    MappingError mapping;          // MappingStage
    MeasurementError measurement;  // MeasurementStage

    // "mapping stage failed: ..." or "measurement stage failed: ...".
    std::string message() const;
};

std::expected<EvaluationReport, EvaluationError> evaluate_plan(
    const core::Structure& structure, std::span<const NamedConstraint> constraints,
    const std::shared_ptr<const MappingPlan>& plan, const VerdictProfile& profile, std::uint64_t mapping_limit,
    const MeasurementOptions& options, const core::CancellationToken& token);

}  // namespace korvalin::fx
