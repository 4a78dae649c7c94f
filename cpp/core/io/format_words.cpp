/*
 * Turns option words into enum values and back, using one constant table per read option. The
 * parsers pass their table to one shared lookup, where a word's position becomes the enum value;
 * the reverse functions index the same table. Format words go through parse_format instead, but a
 * rejected word yields the same error type.
 */
#include "core/io/format_words.hpp"

#include <array>
#include <string>

namespace korvalin::core {

namespace {

// E appears in no member; it ties a table to its enum, so a lookup returns the right type without
// a cast by the caller.
template <typename E, std::size_t N>
struct Vocabulary {
    std::string_view field;
    // Written out separately from words, so a change to one must be repeated in the other or the
    // error lists the wrong choices.
    std::string_view expected;
    std::array<std::string_view, N> words;  // indexed by the enum value
};

constexpr Vocabulary<ParseMode, 3> kParseModes{
    "mode", "strict, permissive, recover", {"strict", "permissive", "recover"}};
constexpr Vocabulary<MissingElementPolicy, 2> kMissingElement{
    "missing_element", "preserve-unknown, infer-from-atom-name", {"preserve-unknown", "infer-from-atom-name"}};
constexpr Vocabulary<AmbiguousResidueBoundaryPolicy, 2> kResidueBoundary{
    "ambiguous_residue_boundary", "reject, infer-from-file-order", {"reject", "infer-from-file-order"}};
constexpr Vocabulary<OccupancyPolicy, 3> kOccupancy{
    "occupancy_policy", "keep, clamp, reject", {"keep", "clamp", "reject"}};

template <typename E, std::size_t N>
std::expected<E, contract::PolicyParseError> match(const Vocabulary<E, N>& vocabulary, std::string_view word,
                                                   bool hyphenate) {
    // With hyphenate set, "preserve_unknown" becomes "preserve-unknown", equals words[0] and
    // returns the enum value 0.
    const std::string candidate = hyphenate ? contract::canonical(word) : std::string(word);
    for (std::size_t i = 0; i < N; ++i) {
        if (candidate == vocabulary.words[i]) return static_cast<E>(i);
    }
    // Reports the word as the caller wrote it, not the translated candidate.
    return std::unexpected(contract::PolicyParseError(vocabulary.field, word, vocabulary.expected));
}

template <typename E, std::size_t N>
std::string_view word_of(const Vocabulary<E, N>& vocabulary, E value) {
    const auto index = static_cast<std::size_t>(value);
    // A value outside the table gives the first word, which keeps the index within the array.
    return index < N ? vocabulary.words[index] : vocabulary.words[0];
}

}  // namespace

std::expected<Format, contract::PolicyParseError> format_from_word(std::string_view word) {
    if (auto format = parse_format(word)) return *format;
    return std::unexpected(contract::PolicyParseError("format", word, format_words_expected()));
}

std::expected<ParseMode, contract::PolicyParseError> parse_mode_from_word(std::string_view word) {
    return match(kParseModes, word, true);
}

std::expected<MissingElementPolicy, contract::PolicyParseError> missing_element_policy_from_word(
    std::string_view word) {
    return match(kMissingElement, word, true);
}

std::expected<AmbiguousResidueBoundaryPolicy, contract::PolicyParseError> ambiguous_residue_boundary_policy_from_word(
    std::string_view word) {
    return match(kResidueBoundary, word, true);
}

std::expected<OccupancyPolicy, contract::PolicyParseError> occupancy_policy_from_word(std::string_view word) {
    // Passing false compares the word as written, without underscore translation.
    return match(kOccupancy, word, false);
}

std::string_view parse_mode_word(ParseMode mode) noexcept { return word_of(kParseModes, mode); }
std::string_view missing_element_policy_word(MissingElementPolicy policy) noexcept {
    return word_of(kMissingElement, policy);
}
std::string_view ambiguous_residue_boundary_policy_word(AmbiguousResidueBoundaryPolicy policy) noexcept {
    return word_of(kResidueBoundary, policy);
}
std::string_view occupancy_policy_word(OccupancyPolicy policy) noexcept { return word_of(kOccupancy, policy); }

}  // namespace korvalin::core
