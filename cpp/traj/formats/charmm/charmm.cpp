/*
 * Reads a CHARMM CARD file in one forward pass over its lines and words the errors that can arise.
 * parse_charmm_record gathers title lines until the first line that is neither blank nor a title,
 * takes the atom count and the layout from it, then reads cards until the count is met. A
 * fixed-column card is cut by parse_fixed and a free one into tokens; both end in parse_fields, so
 * the field order is shared by the three layouts. The first failure ends the read, and no partial
 * card is returned.
 */
#include "traj/formats/charmm/charmm.hpp"

#include <array>
#include <optional>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string CharmmError::message() const {
    switch (kind) {
        case Kind::CountAbsent: return "CHARMM CARD atom count is absent or invalid";
        case Kind::CardTooShort: return "CHARMM atom card is too short";
        case Kind::InvalidCardField: return "invalid CHARMM atom-card field";
        case Kind::AtomTotalMismatch:
            return "CHARMM CARD expected " + std::to_string(expected) + " atoms, found " + std::to_string(found);
    }
    return "invalid CHARMM atom-card field";
}

namespace {

// Byte offsets from zero, the end one past the last byte: {11, 15} takes bytes 11 to 14.
struct Range {
    std::size_t start;
    std::size_t end;
};

// serial, residue serial, residue name, atom name, x, y, z, segment id,
// residue id, weight; the minimum line length last.
using Columns = std::array<Range, 10>;
// The order of the ranges must match the indices used in parse_fields. Bytes between two ranges,
// such as byte 10 here, belong to no field.
constexpr Columns kStandard{
    {{0, 5}, {5, 10}, {11, 15}, {16, 20}, {20, 30}, {30, 40}, {40, 50}, {51, 55}, {56, 60}, {60, 70}}};
constexpr Columns kExtended{
    {{0, 10}, {10, 20}, {22, 30}, {32, 40}, {40, 60}, {60, 80}, {80, 100}, {102, 110}, {112, 120}, {120, 140}}};

std::expected<std::string_view, CharmmError> field(std::string_view line, Range range) {
    // The end is checked before the bytes are cut. A column edge inside a character is also
    // reported as a short card, so that no field holds part of a character.
    if (range.end > line.size() || text::splits_character(line, range.start) ||
        text::splits_character(line, range.end)) {
        return std::unexpected(CharmmError::card_too_short());
    }
    return text::trim(line.substr(range.start, range.end - range.start));
}

std::expected<CharmmAtom, CharmmError> parse_fields(const std::vector<std::string_view>& fields) {
    // Ten is the minimum only: tokens after the tenth on a free card are ignored.
    if (fields.size() < 10) return std::unexpected(CharmmError::card_too_short());
    const auto serial = text::parse_signed<std::int64_t>(fields[0]);
    const auto residue_serial = text::parse_signed<std::int64_t>(fields[1]);
    const auto x = text::parse_f32(fields[4]);
    const auto y = text::parse_f32(fields[5]);
    const auto z = text::parse_f32(fields[6]);
    const auto weight = text::parse_f32(fields[9]);
    // Only the six numbers are checked here; a blank name in fixed columns is kept as an empty
    // string.
    if (!serial || !residue_serial || !x || !y || !z || !weight) {
        return std::unexpected(CharmmError::invalid_card_field());
    }
    CharmmAtom atom;
    atom.serial = *serial;
    atom.residue_serial = *residue_serial;
    atom.residue_name = std::string(fields[2]);
    atom.atom_name = std::string(fields[3]);
    atom.position = {*x, *y, *z};
    atom.segment_id = std::string(fields[7]);
    atom.residue_id = std::string(fields[8]);
    atom.weight = *weight;
    return atom;
}

// An extended card's weight may be written narrower than its 20 columns
// (the line then ends inside them), as CHARMM's own readers take it; a card
// that ends before the weight is too short.
std::expected<CharmmAtom, CharmmError> parse_fixed(std::string_view line, const Columns& columns,
                                                   std::vector<std::string_view>& fields) {
    // The layout is recognised by the table's address, so kExtended itself must be passed: a copy
    // would have to fill all 140 columns.
    const bool extended = &columns == &kExtended;
    // A standard card needs its full 70 bytes, an extended one 121, which reaches the first byte
    // of the weight.
    const std::size_t minimum = extended ? columns.back().start + 1 : columns.back().end;
    if (line.size() < minimum) return std::unexpected(CharmmError::card_too_short());
    fields.clear();
    for (Range range : columns) {
        // With the minimum met, only the weight can be shortened here: a line of 125 bytes gives
        // it bytes 120 to 124.
        if (extended && range.end > line.size()) range.end = line.size();
        auto piece = field(line, range);
        if (!piece) return std::unexpected(piece.error());
        fields.push_back(*piece);
    }
    return parse_fields(fields);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::expected<CharmmCard, CharmmError> parse_charmm_record(std::string_view text,
                                                           std::optional<std::uint64_t>* line_of_failure) {
    // Only failures returned through this helper write the caller's line; the other returns leave
    // it as it was.
    const auto failed = [&](CharmmError error, std::optional<std::uint64_t> at) {
        if (line_of_failure != nullptr) *line_of_failure = at;
        return std::unexpected(error);
    };
    CharmmCard card;
    text::LineCursor lines(text);
    std::string_view line;
    // Still empty after the loop when the text holds nothing but blank and title lines.
    std::optional<std::uint64_t> count;
    while (lines.next(line)) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        if (trimmed.front() == '*') {
            card.title.emplace_back(line);
            continue;
        }
        text::TokenCursor tokens(trimmed);
        // The line is not blank here, which is what lets the first token be dereferenced untested.
        count = text::parse_unsigned<std::uint64_t>(*tokens.next());
        if (!count) return failed(CharmmError::count_absent(), lines.line());
        bool free = false;
        bool extended = false;
        std::string_view word;
        while (tokens.next(word)) {
            free = free || equals_ignoring_case(word, "FREE");
            extended = extended || equals_ignoring_case(word, "EXT");
        }
        // FREE wins when both words are present, in either order.
        card.layout = free ? CharmmLayout::Free : extended ? CharmmLayout::Extended : CharmmLayout::Standard;
        break;
    }
    if (!count) return std::unexpected(CharmmError::count_absent());

    // The list grows with the cards found, never from the declared count.
    std::vector<std::string_view> fields;
    // The count is tested before a line is taken, so a count of 0 reads no card and lines after
    // the last card are ignored.
    while (card.atoms.size() < *count && lines.next(line)) {
        if (text::is_blank(line)) continue;
        std::expected<CharmmAtom, CharmmError> atom;
        if (card.layout == CharmmLayout::Free) {
            text::tokens(line, fields);
            atom = parse_fields(fields);
        } else {
            atom = parse_fixed(line, card.layout == CharmmLayout::Standard ? kStandard : kExtended, fields);
        }
        if (!atom) return failed(atom.error(), lines.line());
        card.atoms.push_back(std::move(*atom));
    }
    if (card.atoms.size() < *count) return std::unexpected(CharmmError::atom_total_mismatch(*count, card.atoms.size()));
    return card;
}

}  // namespace korvalin::traj
