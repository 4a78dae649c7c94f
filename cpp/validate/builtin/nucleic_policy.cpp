/*
 * Turns the text of a nucleic policy table into a `NucleicPolicy` and answers whether an angle
 * lies on one of its arcs. `decode` passes a `NucleicLines` to `chem::read_table`, which collects
 * the four named windows from header lines and a gamma window from each data row. Both kinds of
 * line are parsed by `window`. What concerns the table as a whole, a missing header or no gamma
 * row, can only be judged after reading, so `decode` checks it last and then moves the result out.
 */
#include "validate/builtin/nucleic_policy.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "chem/tables/table_text.hpp"
#include "validate/builtin/reference_tables.hpp"

namespace korvalin::validate::builtin {

namespace {

constexpr std::string_view kWhat = NucleicPolicy::label;

std::unexpected<chem::TableTextError> policy_fail(std::uint64_t line, std::string message) {
    return std::unexpected(chem::TableTextError{std::move(message), kWhat, line});
}

// x reduced into [0, 360).
double turn(double x) noexcept {
    // `fmod` keeps the sign of x, so negative remainders are shifted up: -30 becomes 330.
    const double r = std::fmod(x, 360.0);
    return r < 0.0 ? r + 360.0 : r;
}

class NucleicLines final : public chem::TableLines {
public:
    NucleicPolicy table;
    // Indexed in the order of `keys` in `header`; `decode` reads it by the same positions.
    // Optional, because a window of `0 0` is valid and must differ from one not given.
    std::array<std::optional<Window>, 4> named;

    std::expected<bool, chem::TableTextError> header(std::uint64_t line, std::string_view key,
                                                     std::string_view value) override {
        static constexpr std::array<std::string_view, 4> keys{"c3_endo_phase", "c2_endo_phase", "c3_endo_delta",
                                                              "c2_endo_delta"};
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (key != keys[k]) continue;
            if (named[k]) return policy_fail(line, chem::concat({"`", key, "` is given twice"}));
            const auto parsed = window(line, value);
            if (!parsed) return std::unexpected(parsed.error());
            named[k] = *parsed;
            return true;
        }
        // Not one of the four keys: false leaves the line to the caller, whereas a bad or repeated
        // window is an error.
        return false;
    }

    std::expected<void, chem::TableTextError> row(std::uint64_t line, std::string_view text) override {
        const auto parsed = window(line, text);
        if (!parsed) return std::unexpected(parsed.error());
        table.gamma.push_back(*parsed);
        return {};
    }
};

}  // namespace

bool Window::contains(double angle) const noexcept {
    if (std::isnan(angle)) return false;
    // Measuring both from `low` handles arcs through 0. For 300 to 40 the width is turn(-260) =
    // 100; angle 10 gives turn(-290) = 70 and is inside, angle 60 gives 120 and is outside. `0
    // 360` has width 0, so it is not the full circle.
    return turn(high - low) >= turn(angle - low);
}

std::expected<Window, chem::TableTextError> window(std::uint64_t line, std::string_view text) {
    const std::vector<std::string_view> tokens = chem::split_whitespace(text);
    if (tokens.size() != 2) return policy_fail(line, "expected two numbers `low high`");
    std::array<double, 2> values{};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::optional<double> value = finite_double(tokens[k]);
        if (!value) return policy_fail(line, chem::concat({"`", tokens[k], "` is not a number"}));
        values[k] = *value;
    }
    return Window{values[0], values[1]};
}

std::expected<chem::Provided<NucleicPolicy>, chem::TableTextError> NucleicPolicy::decode(std::string_view bytes,
                                                                                         chem::TableIdentity) {
    const auto text = chem::text_of(kWhat, bytes);
    if (!text) return std::unexpected(text.error());
    NucleicLines lines;
    auto identity = chem::read_table(*text, kWhat, lines);
    if (!identity) return std::unexpected(std::move(identity.error()));
    for (const std::optional<Window>& w : lines.named) {
        if (!w) return policy_fail(0, "c3_endo_phase, c2_endo_phase, c3_endo_delta and c2_endo_delta are all required");
    }
    if (lines.table.gamma.empty()) return policy_fail(0, "the table has no gamma window rows");
    NucleicPolicy& table = lines.table;
    table.c3_endo_phase = *lines.named[0];
    table.c2_endo_phase = *lines.named[1];
    table.c3_endo_delta = *lines.named[2];
    table.c2_endo_delta = *lines.named[3];
    return chem::Provided<NucleicPolicy>{std::move(*identity), std::move(table)};
}

}  // namespace korvalin::validate::builtin
