#pragma once
// The one error type of the comparison scores (TM-score, GDT, the
// distance-difference score and the batch runs), and the error of the
// comparisons that first map a model onto its reference.

#include <cstdint>
#include <string>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "geom/superpose/superpose.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::compare {

struct CompareError {
    enum class Kind : std::uint8_t {
        LengthMismatch,      // E5102
        WeightCount,         // E5102
        Superposition,       // E5104
        MappingLimit,        // E1901
        EmptyComponent,      // E5003
        InvalidMapping,      // E5102
        InvalidCutoff,       // E5101
        InvalidLengthScale,  // E5101
        NonFinite,           // E5101
        Spatial,             // E4002, whatever the wrapped error
        NoEligiblePairs,     // E5003
        AmbiguousNamespace,  // E6103
    };

    Kind kind = Kind::NonFinite;
    // LengthMismatch: model and reference counts; WeightCount: point and
    // weight counts; MappingLimit: the limit in `first`.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    geom::SuperposeError superpose{};  // Superposition
    spatial::SpatialError spatial{};   // Spatial

    static CompareError of(Kind kind) noexcept { return CompareError{kind}; }
    static CompareError length_mismatch(std::uint64_t model, std::uint64_t reference) noexcept {
        return CompareError{Kind::LengthMismatch, model, reference};
    }
    static CompareError weight_count(std::uint64_t points, std::uint64_t weights) noexcept {
        return CompareError{Kind::WeightCount, points, weights};
    }
    static CompareError mapping_limit(std::uint64_t limit) noexcept { return CompareError{Kind::MappingLimit, limit}; }
    static CompareError superposition(geom::SuperposeError error) noexcept {
        CompareError e{Kind::Superposition};
        e.superpose = error;
        return e;
    }
    static CompareError from_spatial(spatial::SpatialError error) noexcept {
        CompareError e{Kind::Spatial};
        e.spatial = error;
        return e;
    }

    // The variant's fixed text, such as "model has 3 points but reference has 4".
    std::string message() const;
    // The variant's error code number.
    std::uint16_t code() const noexcept;
    // The code, its registry severity, message() as explicit message, no
    // context items.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const CompareError&, const CompareError&) = default;
};

// The error of the comparisons that combine correspondence and scoring:
// either a score's own error or the diagnostic a correspondence step gave.
struct MappedCompareError {
    std::variant<CompareError, core::Diagnostic> error;

    // A Compare error converts as CompareError does; a correspondence
    // diagnostic is returned unchanged.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const MappedCompareError&, const MappedCompareError&) = default;
};

}  // namespace korvalin::compare
