#pragma once
// The result of every policy-governed operation: the value or an explicit
// indeterminacy, with coverage, diagnostics, assumptions, provenance and the
// origin of renumbered atoms.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contract/outcome.hpp"
#include "core/contract/provenance.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core::contract {

enum class AnalysisStatus : std::uint8_t { Complete = 0, Partial = 1, Ambiguous = 2 };

// "complete", "partial", "ambiguous".
std::string_view to_string(AnalysisStatus status) noexcept;

// How much of the input an analysis used.
struct Coverage {
    std::uint32_t intended = 0;   // items the analysis should have used
    std::uint32_t used = 0;       // items it used
    std::uint32_t missing = 0;    // items absent from the input
    std::uint32_t ambiguous = 0;  // items left out as ambiguous

    // used / intended; 1.0 when intended is 0.
    double fraction() const noexcept;

    friend bool operator==(const Coverage&, const Coverage&) = default;
};

// "Coverage(used=3, intended=4, missing=0, ambiguous=1)".
std::string to_string(const Coverage& coverage);

// Where an assumed policy value came from.
enum class AssumptionSource : std::uint8_t { Explicit = 0, ProfileDefault = 1, Inferred = 2 };

// "Explicit", "ProfileDefault", "Inferred".
std::string_view debug_string(AssumptionSource source) noexcept;

// How much an outcome moved when the assumption was varied.
struct MeasuredImpact {
    std::string_view metric;  // static text: the outcome metric
    double change = 0.0;
    std::uint32_t comparisons = 0;

    friend bool operator==(const MeasuredImpact&, const MeasuredImpact&) = default;
};

struct Impact {
    enum class Kind : std::uint8_t { Unmeasured = 0, Inert = 1, Measured = 2 };

    Kind kind = Kind::Unmeasured;
    MeasuredImpact measured;  // Measured only

    static Impact unmeasured() { return {}; }
    static Impact inert() { return {Kind::Inert, {}}; }
    static Impact of(MeasuredImpact measured) { return {Kind::Measured, measured}; }

    friend bool operator==(const Impact&, const Impact&) = default;
};

// "Unmeasured", "Inert", or
// Measured(MeasuredImpact { metric: "rmsd", change: 0.5, comparisons: 3 }).
std::string debug_string(const Impact& impact);

// One assumption a result rests on.
struct Assumption {
    PolicyField field = PolicyField::Assembly;
    std::string value;  // the assumption written out as a sentence
    AssumptionSource source = AssumptionSource::Explicit;
    Impact impact;

    friend bool operator==(const Assumption&, const Assumption&) = default;
};

// "Altloc = <value> (ProfileDefault, Inert impact)".
std::string to_string(const Assumption& assumption);

// The result of a governed operation producing a T.
template <typename T>
struct Analysis {
    Outcome<T> value;
    AnalysisStatus status = AnalysisStatus::Complete;
    Coverage coverage;
    std::vector<Diagnostic> diagnostics;
    std::vector<Assumption> assumptions;
    Provenance provenance;
    std::optional<std::vector<std::uint32_t>> atom_origin;

    bool is_determinate() const noexcept { return value.is_determinate(); }

    // "indeterminate" whenever the value is indeterminate, else the status.
    std::string_view status_text() const noexcept {
        return value.is_determinate() ? to_string(status) : std::string_view("indeterminate");
    }

    // The value, or the indeterminacy as the error; everything else is dropped.
    std::expected<T, Indeterminacy> into_result() && {
        if (value.is_determinate()) return std::move(value).value();
        return std::unexpected(std::move(value).indeterminacy());
    }
};

}  // namespace korvalin::core::contract

namespace korvalin::core {
using contract::Analysis;
}  // namespace korvalin::core
