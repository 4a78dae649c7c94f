#pragma once
// Ionic radius tables: radii of ions by element, charge, coordination and
// spin state, as a user supplies them (there is no built-in table).
//
//   # element charge coordination spin effective crystal reliable
//   Fe 2 VI HS 0.78 0.92 yes
//   Fe 3 VI HS 0.645 0.785 yes
//   Zn 2 IV - 0.6 0.74 -
//
// Rows list elements in non-decreasing atomic-number order, so the rows of
// one element are contiguous. The profile names the table in use under
// "ionic-radii".

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/radii/table_rows.hpp"
#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem {

// Whether a row's source marks its values as reliable.
enum class Reliability : std::uint8_t { No = 0, Yes = 1, NotStated = 2 };

// One row.
struct IonicRadius {
    std::string coordination;  // free text
    float effective = 0.0f;    // effective ionic radius, ångström; any finite value
    float crystal = 0.0f;      // crystal radius, ångström; any finite value
    std::int8_t charge = 0;
    Spin spin = Spin::None;
    Reliability reliable = Reliability::NotStated;

    friend bool operator==(const IonicRadius&, const IonicRadius&) = default;
};

class IonicRadii {
public:
    static constexpr std::string_view profile_key = "ionic-radii";
    static constexpr std::string_view kind_word = "ionic";
    static constexpr std::string_view label = "ionic radius table";
    static constexpr std::string_view option = "";  // named by the profile only

    // Rows of exactly seven fields: element symbol (any letter case; D and T
    // are hydrogen) in non-decreasing atomic-number order, charge,
    // coordination, spin, effective radius, crystal radius and reliability
    // ("yes", "no" or "-"), checked in that order; at least one row. No header
    // beyond the identity headers. The identity comes from the headers, never
    // from `fallback`.
    static std::expected<Provided<IonicRadii>, TableTextError> decode(std::string_view bytes, TableIdentity fallback);

    // Every row, in table order.
    std::span<const IonicRadius> rows() const noexcept { return rows_; }

    // The rows of an atomic number, in table order; empty when not listed or
    // out of range.
    std::span<const IonicRadius> rows(std::size_t atomic_number) const noexcept {
        if (atomic_number >= ranges_.size()) return {};
        const auto [first, end] = ranges_[atomic_number];
        return std::span<const IonicRadius>(rows_).subspan(first, end - first);
    }

    // Appends a row of an element (for callers that build a table in code);
    // false, with nothing added, when the element comes before the last one
    // appended.
    bool push(core::Element element, IonicRadius row);
    // Whether `push` takes a row of the element next.
    bool in_order(core::Element element) const noexcept { return element.atomic_number() >= last_; }

private:
    std::vector<IonicRadius> rows_;
    // [first, end) of each element's rows; both 0 when it has none.
    std::array<std::pair<std::uint32_t, std::uint32_t>, core::Element::MAX_ATOMIC_NUMBER + 1> ranges_{};
    std::uint8_t last_ = 0;
};

}  // namespace korvalin::chem
