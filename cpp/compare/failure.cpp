/*
 * Turns a comparison error into a message, a numeric code and a diagnostic that joins them. For
 * errors that wrap a spatial or superposition failure, the diagnostic keeps the outer code but
 * takes its remedy from the inner failure.
 */
#include "compare/failure.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/registry.hpp"
#include "core/diagnostic/render.hpp"

namespace korvalin::compare {

// The meaning of first and second depends on the kind. For a length mismatch they are the model
// and reference sizes, for a weight count the points and then the weights, and for the mapping
// limit first is the limit.
std::string CompareError::message() const {
    switch (kind) {
        case Kind::LengthMismatch:
            return "model has " + std::to_string(first) + " points but reference has " + std::to_string(second);
        case Kind::WeightCount:
            return "weights has " + std::to_string(second) + " entries but the coordinates have " +
                   std::to_string(first) + " points";
        case Kind::Superposition: return "superposition failed: " + superpose.message();
        case Kind::MappingLimit: return "atom mapping exceeded the limit of " + std::to_string(first) + " alternatives";
        case Kind::EmptyComponent: return "component has no atoms to compare";
        case Kind::InvalidMapping: return "comparison mapping is empty, out of bounds or not one-to-one";
        case Kind::InvalidCutoff: return "comparison distance cutoff must be finite and greater than zero";
        case Kind::InvalidLengthScale: return "comparison length scales must be finite and greater than zero";
        case Kind::NonFinite: return "comparison coordinates and score parameters must be finite";
        case Kind::Spatial: return "spatial comparison failed: " + spatial.message();
        case Kind::NoEligiblePairs: return "comparison domain contains no eligible pairs";
        case Kind::AmbiguousNamespace: return "comparison requires a concrete label or auth identifier namespace";
    }
    return {};
}

std::uint16_t CompareError::code() const noexcept {
    // Indexed by the numeric value of kind, so the entries must follow the order of the
    // enumerators, and a new kind needs its code at the matching place. Several kinds share a
    // code, so a code alone does not identify the kind.
    static constexpr std::array<std::uint16_t, 12> kCodes{5102, 5102, 5104, 1901, 5003, 5102,
                                                          5101, 5101, 5101, 4002, 5003, 6103};
    return kCodes[static_cast<std::size_t>(kind)];
}

core::Diagnostic CompareError::to_diagnostic() const {
    core::Diagnostic d = core::Diagnostic(core::Code::error(code())).with_message(message());
    // A failed search keeps E4002, whose hint speaks of the selection
    // language's columns, and a failed fit E5104, whose hint speaks of
    // collinear points even for too few of them: the help is that of the
    // inner failure's own cause.
    if (kind == Kind::Spatial || kind == Kind::Superposition) {
        const core::Diagnostic inner = kind == Kind::Spatial ? spatial.into_diagnostic() : superpose.to_diagnostic();
        const std::optional<std::string_view> own = inner.context_value(core::kRemedyLabel);
        // A remedy set on the inner diagnostic wins over the general hint for its code. The text
        // is copied into a string because inner ends with this block.
        d.with_context(core::kRemedyLabel, std::string(own ? *own : core::code_hint(inner.code)));
    }
    return d;
}

// A wrapped CompareError is converted here, while a diagnostic that is already complete is
// returned as a copy, unchanged.
core::Diagnostic MappedCompareError::to_diagnostic() const {
    if (const auto* compare = std::get_if<CompareError>(&error)) return compare->to_diagnostic();
    return std::get<core::Diagnostic>(error);
}

}  // namespace korvalin::compare
