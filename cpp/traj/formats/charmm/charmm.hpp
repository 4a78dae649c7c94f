#pragma once
// CHARMM coordinate files in CARD form: asterisk title lines, an atom-count
// line (the words EXT or FREE choose the layout), then one card per atom in
// the standard or extended fixed columns or in free white-space form. One
// frame; positions in angstrom as written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct CharmmError {
    enum class Kind : std::uint8_t { CountAbsent = 0, CardTooShort = 1, InvalidCardField = 2, AtomTotalMismatch = 3 };

    Kind kind = Kind::CountAbsent;
    std::uint64_t expected = 0;  // AtomTotalMismatch
    std::uint64_t found = 0;     // AtomTotalMismatch

    static CharmmError count_absent() { return {Kind::CountAbsent}; }
    static CharmmError card_too_short() { return {Kind::CardTooShort}; }
    static CharmmError invalid_card_field() { return {Kind::InvalidCardField}; }
    static CharmmError atom_total_mismatch(std::uint64_t expected, std::uint64_t found) {
        return {Kind::AtomTotalMismatch, expected, found};
    }

    // "CHARMM CARD atom count is absent or invalid", "CHARMM CARD expected 5
    // atoms, found 4", ...
    std::string message() const;

    friend bool operator==(const CharmmError&, const CharmmError&) = default;
};

enum class CharmmLayout : std::uint8_t { Standard = 0, Extended = 1, Free = 2 };

// One atom card; texts trimmed.
struct CharmmAtom {
    std::int64_t serial = 0;
    std::int64_t residue_serial = 0;
    std::string residue_name;
    std::string atom_name;
    Vec3f position{};  // angstrom
    std::string segment_id;
    std::string residue_id;
    float weight = 0.0F;

    friend bool operator==(const CharmmAtom&, const CharmmAtom&) = default;
};

struct CharmmCard {
    std::vector<std::string> title;  // the title lines as written
    std::vector<CharmmAtom> atoms;
    CharmmLayout layout = CharmmLayout::Standard;

    friend bool operator==(const CharmmCard&, const CharmmCard&) = default;
};

// With `line`, a failure gives the 1-based line it lies at (the count line,
// or the atom card; none for a file that ends before its cards).
std::expected<CharmmCard, CharmmError> parse_charmm_record(std::string_view text,
                                                           std::optional<std::uint64_t>* line = nullptr);

}  // namespace korvalin::traj
