#pragma once
// The words of the policy decisions: parsing a word into a decision value,
// and the error of a word that is not in a decision's vocabulary.
//
// Words are lower-case and hyphenated; every "_" reads as "-" and matching is
// otherwise exact and case-sensitive. Words with a payload ("index:3",
// "label:A", "crystal:8") are split at the first colon.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core::contract {

// A word that names no value of its decision.
struct PolicyParseError {
    std::string value;       // the rejected input, unchanged
    std::string expected;    // what would have been accepted
    std::string_view field;  // the decision name (static text), such as "periodic"

    // `field` must be static text; `value` and `expected` are copied.
    PolicyParseError(std::string_view field, std::string_view value, std::string_view expected)
        : value(value), expected(expected), field(field) {}

    // "invalid policy value for periodic: sideways (expected none, pbc, minimum-image)".
    std::string message() const;

    // E6104 with that message, the decision as its item, and the context items
    // "value" and "expected".
    Diagnostic to_diagnostic() const;

    friend bool operator==(const PolicyParseError&, const PolicyParseError&) = default;
};

// A copy of `word` with every "_" replaced by "-"; nothing else changes.
std::string canonical(std::string_view word);

// The prefix test of a "prefix:payload" word. None when the input has no
// colon, nothing before its first colon, or a text before the colon whose
// canonical form is not `prefix`; an error when nothing follows the colon;
// otherwise the text after the first colon, verbatim (later colons included).
std::expected<std::optional<std::string_view>, PolicyParseError> payload(std::string_view field, std::string_view input,
                                                                         std::string_view prefix);

// Parses the word of one decision type. Defined for the thirteen worded
// decision types: Namespace, AltlocPolicy, MissingPolicy, HydrogenPolicy,
// SymmetryPolicy, RadiiSet, Precision, AssemblyChoice, ModelChoice,
// EquivalencePolicy, AlignmentPolicy, PeriodicPolicy, ContactDefinition.
template <typename T>
std::expected<T, PolicyParseError> parse_word(std::string_view word);

template <>
std::expected<Namespace, PolicyParseError> parse_word<Namespace>(std::string_view word);
template <>
std::expected<AltlocPolicy, PolicyParseError> parse_word<AltlocPolicy>(std::string_view word);
template <>
std::expected<MissingPolicy, PolicyParseError> parse_word<MissingPolicy>(std::string_view word);
template <>
std::expected<HydrogenPolicy, PolicyParseError> parse_word<HydrogenPolicy>(std::string_view word);
template <>
std::expected<SymmetryPolicy, PolicyParseError> parse_word<SymmetryPolicy>(std::string_view word);
template <>
std::expected<RadiiSet, PolicyParseError> parse_word<RadiiSet>(std::string_view word);
template <>
std::expected<Precision, PolicyParseError> parse_word<Precision>(std::string_view word);
template <>
std::expected<AssemblyChoice, PolicyParseError> parse_word<AssemblyChoice>(std::string_view word);
template <>
std::expected<ModelChoice, PolicyParseError> parse_word<ModelChoice>(std::string_view word);
template <>
std::expected<EquivalencePolicy, PolicyParseError> parse_word<EquivalencePolicy>(std::string_view word);
template <>
std::expected<AlignmentPolicy, PolicyParseError> parse_word<AlignmentPolicy>(std::string_view word);
template <>
std::expected<PeriodicPolicy, PolicyParseError> parse_word<PeriodicPolicy>(std::string_view word);
template <>
std::expected<ContactDefinition, PolicyParseError> parse_word<ContactDefinition>(std::string_view word);

// A 32-bit float payload: one decimal literal without white space (optional
// sign, digits with an optional point and fraction, optional exponent), or
// inf, infinity or nan in any letter case. Rounded to the nearest float; a
// literal too large reads as infinity, one too small as zero. None when the
// text is not such a literal.
std::optional<float> read_float_payload(std::string_view text) noexcept;
// The same grammar read as a 64-bit float.
std::optional<double> read_double_payload(std::string_view text) noexcept;

}  // namespace korvalin::core::contract
