#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/column/bit_vec.hpp"

namespace korvalin::core {

// Three-state presence of a per-row value.
enum class Presence : std::uint8_t {
    Present = 0,  // the row has a value
    Unknown = 1,  // a value exists but is not usable (unreadable, out of range)
    Absent = 2,   // no value at all; also every row past the end of a mask
};

// Appends one row to the two bit vectors of a mask. False (and nothing
// changed in the failing vector) when a vector already holds 2^32 - 1 bits.
bool push_presence(BitVec& present, BitVec& unknown, Presence state);

// Presence of every row of a column: either all present (no bit vectors) or
// two bit vectors of the column's length, `present` and `unknown`; a row with
// neither bit is absent.
class ValidityMask {
public:
    // An empty all-present mask.
    ValidityMask() = default;

    static ValidityMask all_present(std::uint32_t len) noexcept { return ValidityMask(len); }
    static ValidityMask masked(BitVec present, BitVec unknown) noexcept {
        return ValidityMask(std::move(present), std::move(unknown));
    }

    // A mask from per-row states; all-present when every state is Present.
    // None for more than 2^32 - 1 states. Not compacted.
    static std::optional<ValidityMask> try_from_iter(std::span<const Presence> states);

    // A chunk's mask from pending presence bytes (0 present, 1 unknown,
    // anything else absent) for `rows` rows, compacted.
    static ValidityMask from_presence_bytes(std::span<const std::uint8_t> states, std::uint32_t rows);

    Presence get(std::uint32_t row) const noexcept {
        if (!masked_) return row < len_ ? Presence::Present : Presence::Absent;
        if (present_.test(row)) return Presence::Present;
        if (unknown_.test(row)) return Presence::Unknown;
        return Presence::Absent;
    }

    // Turns a masked form whose rows are all present into the all-present form.
    void compact();

    bool is_all_present() const noexcept { return !masked_; }
    // Row count: `len` of the all-present form, the length of `present` otherwise.
    std::uint32_t size() const noexcept { return masked_ ? present_.size() : len_; }

    // The bit vectors of the masked form (empty vectors for all-present).
    const BitVec& present_bits() const noexcept { return present_; }
    const BitVec& unknown_bits() const noexcept { return unknown_; }

    bool shares_storage_with(const ValidityMask& other) const noexcept {
        return masked_ == other.masked_ && present_.shares_storage_with(other.present_) &&
               unknown_.shares_storage_with(other.unknown_);
    }

    friend bool operator==(const ValidityMask&, const ValidityMask&) = default;

private:
    explicit ValidityMask(std::uint32_t len) noexcept : len_(len) {}
    ValidityMask(BitVec present, BitVec unknown) noexcept
        : masked_(true), present_(std::move(present)), unknown_(std::move(unknown)) {}

    bool masked_ = false;
    std::uint32_t len_ = 0;  // all-present form only
    BitVec present_;
    BitVec unknown_;
};

// Builds a chunk's validity mask from its pending presence bytes; see
// ValidityMask::from_presence_bytes.
inline ValidityMask compact_validity(std::span<const std::uint8_t> states, std::uint32_t rows) {
    return ValidityMask::from_presence_bytes(states, rows);
}

}  // namespace korvalin::core
