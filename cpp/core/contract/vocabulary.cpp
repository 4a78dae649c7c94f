/*
 * Parses the text of policy decisions into their typed values, or into an error that names the
 * field, the input and what was expected. Decisions without a payload are matched against the
 * words policy_word gives for their variants. The others first try their "prefix:value" forms
 * through payload, then any plain words, and end in an error listing the accepted forms. Numeric
 * payloads go through a strict decimal reader and then a range check. Underscores and hyphens are
 * interchangeable in words and prefixes, while payloads are kept as typed.
 */
#include "core/contract/vocabulary.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvalin::core::contract {
namespace {

constexpr std::string_view kExpectedPositive = "a finite positive number";
constexpr std::string_view kExpectedNonNegative = "a finite non-negative number";
constexpr std::string_view kExpectedIndex = "index:<non-negative integer>";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Folds ASCII letters of the first argument only, so the second must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Compares the canonical form of `input` with `word` without building it.
bool canonical_equals(std::string_view input, std::string_view word) noexcept {
    if (input.size() != word.size()) return false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Only the input is mapped, so the word must be spelled with hyphens: "keep_all" matches
        // "keep-all". Case still counts, and "First" does not match "first".
        char c = input[i] == '_' ? '-' : input[i];
        if (c != word[i]) return false;
    }
    return true;
}

// The variant count of each fieldless decision.
template <typename E>
constexpr std::size_t kVariants = 0;
template <>
constexpr std::size_t kVariants<Namespace> = 3;
template <>
constexpr std::size_t kVariants<MissingPolicy> = 4;
template <>
constexpr std::size_t kVariants<HydrogenPolicy> = 3;
template <>
constexpr std::size_t kVariants<SymmetryPolicy> = 3;
template <>
constexpr std::size_t kVariants<RadiiSet> = 4;
template <>
constexpr std::size_t kVariants<Precision> = 2;
template <>
constexpr std::size_t kVariants<EquivalencePolicy> = 3;
template <>
constexpr std::size_t kVariants<PeriodicPolicy> = 3;

// A fieldless decision: the canonical input equals one of its words; the
// expected text lists every word in variant order.
template <typename E>
std::expected<E, PolicyParseError> parse_simple(std::string_view field, std::string_view word) {
    // The accepted spellings come from policy_word, the same source as the expected text below, so
    // the two agree. The list is built only after no word has matched.
    for (std::size_t i = 0; i < kVariants<E>; ++i) {
        auto value = static_cast<E>(i);
        if (canonical_equals(word, policy_word(value))) return value;
    }
    std::string expected;
    for (std::size_t i = 0; i < kVariants<E>; ++i) {
        if (i != 0) expected += ", ";
        expected += policy_word(static_cast<E>(i));
    }
    // The error carries the word as the caller typed it, not its canonical form.
    return std::unexpected(PolicyParseError(field, word, expected));
}

// Reads "+7" or "7" as an unsigned 32-bit number; none on any other text or
// on overflow.
std::optional<std::uint32_t> read_index(std::string_view text) noexcept {
    // One plus sign is dropped; a second one, or a minus, then fails the digit test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot wrap however long the text is. 4294967295 is accepted and
        // 4294967296 is not; leading zeros do no harm.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A float payload that must be finite and greater than zero (or, with
// `allow_zero`, at least zero; negative zero included).
std::expected<float, PolicyParseError> read_bounded_float(std::string_view field, std::string_view input,
                                                          std::string_view text, bool allow_zero) {
    auto value = read_float_payload(text);
    // The finite test comes on top of the comparison because infinity is greater than zero. A
    // literal too small for a float has already become zero here, so "1e-60" fails when zero is
    // not allowed and passes as 0 when it is.
    bool ok = value && std::isfinite(*value) && (allow_zero ? *value >= 0.0F : *value > 0.0F);
    if (!ok) {
        // The error shows the whole input, such as "crystal:-5", rather than just the number.
        return std::unexpected(PolicyParseError(field, input, allow_zero ? kExpectedNonNegative : kExpectedPositive));
    }
    return *value;
}

}  // namespace

// For the model value "index:x" this gives "invalid policy value for model: index:x (expected
// index:<non-negative integer>)".
std::string PolicyParseError::message() const {
    std::string out = "invalid policy value for ";
    out += field;
    out += ": ";
    out += value;
    out += " (expected ";
    out += expected;
    out += ')';
    return out;
}

Diagnostic PolicyParseError::to_diagnostic() const {
    // Value and expected text are attached as context besides being part of the message, so a
    // consumer need not take the message apart.
    return Diagnostic(Code::error(6104))
        .with_message(message())
        .with_field(field)
        .with_context("value", value)
        .with_context("expected", expected);
}

// Replaces underscores throughout the text, including anything after a colon. The parsers below
// compare with canonical_equals instead, which leaves payloads such as "my_id" untouched.
std::string canonical(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

// Has three outcomes: a view of the payload, an empty optional when the input does not have this
// prefix, and an error when the prefix is there with nothing after it. Callers must test the error
// first and the optional second. The view points into the input and lives no longer than that
// text.
std::expected<std::optional<std::string_view>, PolicyParseError> payload(std::string_view field, std::string_view input,
                                                                         std::string_view prefix) {
    // Splits at the first colon, so a payload may hold more of them: "explicit:A:10" yields
    // "A:10".
    auto colon = input.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (!canonical_equals(input.substr(0, colon), prefix)) return std::nullopt;
    std::string_view rest = input.substr(colon + 1);
    // Tested after the prefix, so "other:" is left for the caller's general error, while
    // "crystal:" reports "a value after 'crystal:'".
    if (rest.empty()) {
        std::string expected = "a value after '";
        expected += prefix;
        expected += ":'";
        return std::unexpected(PolicyParseError(field, input, expected));
    }
    return rest;
}

namespace {

// The decimal-literal reader behind both payload widths.
template <typename T>
std::optional<T> read_decimal(std::string_view text) noexcept {
    std::string_view body = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus. A second
    // sign fails below, as no digit is found before it.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The special words are matched here in any letter case, optionally signed. Callers that need
    // a finite number must reject them, as read_bounded_float does.
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    }
    // The sign is dropped for NaN, so "-nan" and "nan" give the same value.
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<T>::quiet_NaN();

    // Validate the grammar; from_chars is more lenient ("1e" reads as 1).
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    // Marks where the digits and the point end, so the scan for leading zeros further down does
    // not run into the exponent.
    std::size_t mantissa_end = i;
    std::int64_t exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            // Saturate far beyond any float range; only the sign matters then.
            if (exponent < 100'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Anything left over, such as a unit or a trailing space, makes the whole text invalid.
    if (i != body.size()) return std::nullopt;

    T value = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars reports overflow and underflow with the same code and leaves the value unchanged,
    // so the direction has to be worked out from the text.
    if (res.ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal magnitude of the
        // first non-zero digit: at or above 10^0 the literal is far too large.
        std::int64_t magnitude = 0;
        // Starts at the number of integer digits and drops by one for each leading zero, on either
        // side of the point. For "0.001e50" it goes from 1 to -2, and the magnitude is -2 - 1 + 50
        // = 47, an overflow. For "1e-60" the magnitude is -60, which gives zero.
        std::int64_t position = static_cast<std::int64_t>(int_digits);
        for (std::size_t k = 0; k < mantissa_end; ++k) {
            if (body[k] == '.') continue;
            if (body[k] != '0') break;
            --position;
        }
        magnitude = position - 1 + exponent;
        value = magnitude >= 0 ? std::numeric_limits<T>::infinity() : T(0);
    } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating also applies to a zero result, so "-0" and "-1e-60" read as float both give
    // negative zero.
    return negative ? -value : value;
}

}  // namespace

// Reads straight to float, so the decimal is rounded once; going through double could round twice.
std::optional<float> read_float_payload(std::string_view text) noexcept { return read_decimal<float>(text); }

std::optional<double> read_double_payload(std::string_view text) noexcept { return read_decimal<double>(text); }

// The field text passed in this and the following specialisations ends up in the error. It matches
// the part after "policy." in the keys of the provenance record.
template <>
std::expected<Namespace, PolicyParseError> parse_word<Namespace>(std::string_view word) {
    return parse_simple<Namespace>("identifiers", word);
}
template <>
std::expected<MissingPolicy, PolicyParseError> parse_word<MissingPolicy>(std::string_view word) {
    return parse_simple<MissingPolicy>("missing_atoms", word);
}
template <>
std::expected<HydrogenPolicy, PolicyParseError> parse_word<HydrogenPolicy>(std::string_view word) {
    return parse_simple<HydrogenPolicy>("hydrogens", word);
}
template <>
std::expected<SymmetryPolicy, PolicyParseError> parse_word<SymmetryPolicy>(std::string_view word) {
    return parse_simple<SymmetryPolicy>("symmetry", word);
}
template <>
std::expected<RadiiSet, PolicyParseError> parse_word<RadiiSet>(std::string_view word) {
    return parse_simple<RadiiSet>("vdw_radii", word);
}
template <>
std::expected<Precision, PolicyParseError> parse_word<Precision>(std::string_view word) {
    return parse_simple<Precision>("precision", word);
}
template <>
std::expected<EquivalencePolicy, PolicyParseError> parse_word<EquivalencePolicy>(std::string_view word) {
    return parse_simple<EquivalencePolicy>("atom_equivalence", word);
}
template <>
std::expected<PeriodicPolicy, PolicyParseError> parse_word<PeriodicPolicy>(std::string_view word) {
    return parse_simple<PeriodicPolicy>("periodic", word);
}

template <>
std::expected<AssemblyChoice, PolicyParseError> parse_word<AssemblyChoice>(std::string_view word) {
    constexpr std::string_view field = "assembly";
    auto bio = payload(field, word, "biological");
    if (!bio) return std::unexpected(std::move(bio.error()));
    // The first star reaches the optional and the second the view. The id is copied into a string,
    // since the view ends with the input.
    if (*bio) return AssemblyChoice::biological(std::string(**bio));

    auto crystal = payload(field, word, "crystal");
    if (!crystal) return std::unexpected(std::move(crystal.error()));
    if (*crystal) {
        // The radius must be above zero, so "crystal:0" is an error and does not fall back to
        // another form.
        auto radius = read_bounded_float(field, word, **crystal, /*allow_zero=*/false);
        if (!radius) return std::unexpected(std::move(radius.error()));
        return AssemblyChoice::crystal(*radius);
    }

    if (canonical_equals(word, "asymmetric-unit")) return AssemblyChoice::asymmetric_unit();
    // Also reached by a bare "biological" or "crystal", because payload ignores text without a
    // colon.
    return std::unexpected(PolicyParseError(field, word, "asymmetric-unit, biological:<id> or crystal:<radius>"));
}

template <>
std::expected<ModelChoice, PolicyParseError> parse_word<ModelChoice>(std::string_view word) {
    constexpr std::string_view field = "model";
    auto index = payload(field, word, "index");
    if (!index) return std::unexpected(std::move(index.error()));
    if (*index) {
        auto n = read_index(**index);
        // A bad number ends the parse here with the narrower expected text, so "index:-1" is told
        // about the index form and not about all the words.
        if (!n) return std::unexpected(PolicyParseError(field, word, kExpectedIndex));
        return ModelChoice::at(*n);
    }
    if (canonical_equals(word, "first")) return ModelChoice::first();
    if (canonical_equals(word, "all")) return ModelChoice::all();
    if (canonical_equals(word, "ensemble")) return ModelChoice::ensemble();
    return std::unexpected(PolicyParseError(field, word, "first, all, ensemble or index:<n>"));
}

template <>
std::expected<AlignmentPolicy, PolicyParseError> parse_word<AlignmentPolicy>(std::string_view word) {
    constexpr std::string_view field = "alignment";
    auto selection = payload(field, word, "explicit");
    if (!selection) return std::unexpected(std::move(selection.error()));
    if (*selection) return AlignmentPolicy::explicit_selection(std::string(**selection));
    using Kind = AlignmentPolicy::Kind;
    // Explicit is handled above because it needs a selection. A new plain kind must be added both
    // to this list and to the literal error text below, which is not derived from policy_word.
    for (Kind kind : {Kind::None, Kind::Global, Kind::Local}) {
        if (canonical_equals(word, policy_word(AlignmentPolicy::of(kind)))) {
            return AlignmentPolicy::of(kind);
        }
    }
    return std::unexpected(PolicyParseError(field, word, "none, global, local or explicit:<selection>"));
}

template <>
std::expected<AltlocPolicy, PolicyParseError> parse_word<AltlocPolicy>(std::string_view word) {
    constexpr std::string_view field = "altloc";
    auto label = payload(field, word, "label");
    if (!label) return std::unexpected(std::move(label.error()));
    // The label is taken as typed, so "label:_" keeps the underscore.
    if (*label) return AltlocPolicy::with_label(std::string(**label));
    using Kind = AltlocPolicy::Kind;
    // The order does not affect the result as long as the words differ, since the whole word must
    // match.
    for (Kind kind : {Kind::KeepAll, Kind::ConformerConsistent, Kind::First, Kind::HighestOccupancyPerResidue,
                      Kind::HighestOccupancyPerAtom}) {
        if (canonical_equals(word, policy_word(AltlocPolicy::of(kind)))) return AltlocPolicy::of(kind);
    }
    return std::unexpected(PolicyParseError(field, word,
                                            "keep-all, conformer-consistent, first, "
                                            "highest-occupancy-per-residue, "
                                            "highest-occupancy-per-atom or label:<id>"));
}

template <>
std::expected<ContactDefinition, PolicyParseError> parse_word<ContactDefinition>(std::string_view word) {
    constexpr std::string_view field = "contact_def";
    auto distance = payload(field, word, "distance");
    if (!distance) return std::unexpected(std::move(distance.error()));
    if (*distance) {
        // Zero is allowed as a tolerance but not as a probe: "distance:0" parses, "surface:0" is
        // rejected.
        auto tolerance = read_bounded_float(field, word, **distance, /*allow_zero=*/true);
        if (!tolerance) return std::unexpected(std::move(tolerance.error()));
        return ContactDefinition::distance_cutoff(*tolerance);
    }
    auto surface = payload(field, word, "surface");
    if (!surface) return std::unexpected(std::move(surface.error()));
    if (*surface) {
        auto probe = read_bounded_float(field, word, **surface, /*allow_zero=*/false);
        if (!probe) return std::unexpected(std::move(probe.error()));
        return ContactDefinition::surface_based(*probe);
    }
    // This decision has no plain words, so "distance" without a colon ends here too.
    return std::unexpected(PolicyParseError(field, word, "distance:<tolerance> or surface:<probe>"));
}

}  // namespace korvalin::core::contract
