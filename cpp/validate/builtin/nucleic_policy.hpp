#pragma once
// The nucleic policy table of nucleic-acid conformation scoring, in the table
// text format (chem/tables/table_text.hpp); none is built in. Four header
// windows classify the sugar pucker and the delta torsion expected with it;
// every data row is one window of allowed gamma torsions:
//
//   name: example-nucleic
//   version: 1
//   source: worked example
//   licence: MIT
//   c3_endo_phase: 0 36
//   c2_endo_phase: 144 180
//   c3_endo_delta: 65 104
//   c2_endo_delta: 125 165
//   20 95
//   140 215
//   260 335
//
// A window is the arc from `low` upwards to `high`, in degrees; `low` may be
// above `high` (the arc then passes 0).

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"

namespace korvalin::validate::builtin {

struct Window {
    double low = 0.0;
    double high = 0.0;

    // The angle lies on the arc, both ends included: (angle - low) mod 360 is
    // at most (high - low) mod 360. A window of zero width (mod 360) holds one
    // angle; NaN lies in no window.
    bool contains(double angle) const noexcept;

    friend bool operator==(const Window&, const Window&) = default;
};

// A window from two numbers `low high`; errors are labelled "nucleic policy
// table" at `line`.
std::expected<Window, chem::TableTextError> window(std::uint64_t line, std::string_view text);

class NucleicPolicy {
public:
    static constexpr std::string_view profile_key = "nucleic";
    static constexpr std::string_view kind_word = "nucleic";
    static constexpr std::string_view label = "nucleic policy table";
    static constexpr std::string_view file_option = "nucleic_table";

    static std::expected<chem::Provided<NucleicPolicy>, chem::TableTextError> decode(std::string_view bytes,
                                                                                     chem::TableIdentity fallback);

    std::vector<Window> gamma;  // at least one
    Window c3_endo_phase;
    Window c2_endo_phase;
    Window c3_endo_delta;
    Window c2_endo_delta;
};

}  // namespace korvalin::validate::builtin
