/*
 * Turns the status, coverage and assumptions of an analysis result into text, and computes the
 * coverage ratio. An assumption's line is put together from smaller texts: the field, source and
 * impact each come from a debug_string overload, and a measured impact in turn quotes its metric
 * and formats its change. No state is kept between calls.
 */
#include "core/contract/analysis.hpp"

#include "core/contract/text_append.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::core::contract {

using detail::append_decimal;

std::string_view to_string(AnalysisStatus status) noexcept {
    switch (status) {
        case AnalysisStatus::Complete: return "complete";
        case AnalysisStatus::Partial: return "partial";
        case AnalysisStatus::Ambiguous: return "ambiguous";
    }
    // Reached only by a value cast from outside the enumerators. With no default case, compilers
    // can warn when a new enumerator is not handled.
    return "?";
}

double Coverage::fraction() const noexcept {
    // Avoids 0/0, which would give NaN. Nothing is clamped: 3 of 4 gives 0.75, and 5 of 4 would
    // give 1.25.
    if (intended == 0) return 1.0;
    return static_cast<double>(used) / static_cast<double>(intended);
}

std::string to_string(const Coverage& coverage) {
    std::string out = "Coverage(used=";
    append_decimal(out, coverage.used);
    out += ", intended=";
    append_decimal(out, coverage.intended);
    out += ", missing=";
    append_decimal(out, coverage.missing);
    out += ", ambiguous=";
    append_decimal(out, coverage.ambiguous);
    out += ')';
    return out;
}

std::string_view debug_string(AssumptionSource source) noexcept {
    switch (source) {
        case AssumptionSource::Explicit: return "Explicit";
        case AssumptionSource::ProfileDefault: return "ProfileDefault";
        case AssumptionSource::Inferred: return "Inferred";
    }
    return "?";
}

std::string debug_string(const Impact& impact) {
    switch (impact.kind) {
        case Impact::Kind::Unmeasured: return "Unmeasured";
        case Impact::Kind::Inert: return "Inert";
        case Impact::Kind::Measured: {
            std::string out = "Measured(MeasuredImpact { metric: ";
            append_debug_quoted(out, impact.measured.metric);
            out += ", change: ";
            out += format_float_debug(impact.measured.change);
            out += ", comparisons: ";
            append_decimal(out, impact.measured.comparisons);
            out += " })";
            return out;
        }
    }
    return "?";
}

std::string to_string(const Assumption& assumption) {
    std::string out(debug_string(assumption.field));
    out += " = ";
    // The value goes in raw, unlike a metric, which is quoted and escaped.
    out += assumption.value;
    out += " (";
    out += debug_string(assumption.source);
    out += ", ";
    out += debug_string(assumption.impact);
    out += " impact)";
    return out;
}

}  // namespace korvalin::core::contract
