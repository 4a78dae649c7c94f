/*
 * Finds settings by CCP4 name or number in the generated rows. A row with a Hall number leads to
 * an element of the given catalogue; a row without one leads to a setting built from the row's own
 * text and kept for the life of the process. A null pointer means that no setting was found, while
 * a diagnostic means that the catalogue could not be decoded.
 */
#include <string>
#include <vector>

#include "core/util/assert.hpp"
#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/symmetry/operation.hpp"

namespace korvalin::xtal::space_group {

namespace {

std::vector<SpaceGroupSetting> made_settings() {
    std::vector<SpaceGroupSetting> out;
    for (const Ccp4Setting& row : ccp4_setting_rows()) {
        if (row.hall_number != 0) continue;
        SpaceGroupSetting setting;
        setting.hermann_mauguin = std::string(row.name);
        setting.hermann_mauguin_full = std::string(row.name);
        setting.hall_symbol = std::string(row.hall_symbol);
        setting.international_number = row.number;
        std::string_view rest = row.operations;
        // Cuts off one triplet per pass: "x,y,z;-x,-y,z" gives the operations "1" and "2". When no
        // ";" is left the rest is the last triplet; a closing ";" leaves nothing and adds no empty
        // operation.
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            auto triplet = parse_triplet(rest.substr(0, end));
            // The rows are generated from a peer's table and checked by a test.
            KORVALIN_ASSERT(triplet.has_value(), "a generated CCP4 setting holds a malformed operation");
            setting.operations.push_back(SymmetryOperation{std::to_string(setting.operations.size() + 1),
                                                           triplet->translation, triplet->rotation});
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        out.push_back(std::move(setting));
    }
    return out;
}

// The setting of a row: the catalogue's, or the one made for it.
std::expected<const SpaceGroupSetting*, core::Diagnostic> setting_of_row(const Ccp4Setting& row,
                                                                         const Catalogue& catalogue) {
    if (row.hall_number == 0) {
        const auto made = ccp4_only_settings();
        // The made settings took their short symbol unchanged from the row, so an exact comparison
        // finds the one made for it.
        for (const SpaceGroupSetting& s : made) {
            if (s.hermann_mauguin == row.name) return &s;
        }
        return nullptr;
    }
    auto all = catalogue.settings();
    if (!all) return std::unexpected(std::move(all.error()));
    if (row.hall_number > all->size()) return nullptr;
    return &(*all)[row.hall_number - 1];
}

}  // namespace

std::span<const SpaceGroupSetting> ccp4_only_settings() {
    // Initialised once even when several threads call first. Pointers to the elements are handed
    // out, so the vector must not change afterwards.
    static const std::vector<SpaceGroupSetting> settings = made_settings();
    return settings;
}

std::expected<const SpaceGroupSetting*, core::Diagnostic> ccp4_setting_by_name(std::string_view symbol,
                                                                               const Catalogue& catalogue) {
    const std::string key = symbol_key(symbol);
    if (key.empty()) return nullptr;
    for (const Ccp4Setting& row : ccp4_setting_rows()) {
        if (symbol_key_equals(row.name, key)) return setting_of_row(row, catalogue);
    }
    return nullptr;
}

std::expected<const SpaceGroupSetting*, core::Diagnostic> ccp4_setting_by_number(std::int32_t number,
                                                                                 const Catalogue& catalogue) {
    // Rows without a CCP4 number store 0, so without this test a number of 0 would match the first
    // of them.
    if (number <= 230) return nullptr;
    for (const Ccp4Setting& row : ccp4_setting_rows()) {
        if (row.ccp4_number == number) return setting_of_row(row, catalogue);
    }
    return nullptr;
}

std::optional<std::uint16_t> group_of_number(std::int64_t stated) noexcept {
    if (stated >= 1 && stated <= 230) return static_cast<std::uint16_t>(stated);
    // 3018 gives 18. 2000 leaves 0 and 1231 leaves 231, so both give none, as do the numbers from
    // 231 to 1000.
    if (stated > 1000 && stated % 1000 >= 1 && stated % 1000 <= 230) return static_cast<std::uint16_t>(stated % 1000);
    return std::nullopt;
}

}  // namespace korvalin::xtal::space_group
