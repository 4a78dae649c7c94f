#pragma once
// The space-group settings that CCP4 names beyond the catalogue of 530, as
// MTZ files write them: catalogue settings under CCP4's old numbers (1000 k
// plus the group's number: P 1 1 2 is 1003, P 2 21 21 is 3018), and settings
// outside the catalogue (alternative origins such as P 21212(a), centred
// cells such as I 1 21 1, C 4 2 2 or F 4/m m m), each with the number of the
// group it is a setting of. The rows are generated (ccp4_settings.cpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "xtal/space_group/catalogue.hpp"

namespace korvalin::xtal::space_group {

struct Ccp4Setting {
    std::string_view name;         // CCP4's symbol (I 1 21 1, P 21212(a))
    std::uint16_t ccp4_number;     // CCP4's number; 0 when CCP4 gives the setting none of its own
    std::uint16_t number;          // the International Tables number of its group
    std::uint16_t hall_number;     // the catalogue setting with these operations; 0 outside the catalogue
    std::string_view hall_symbol;  // outside the catalogue only
    std::string_view operations;   // outside the catalogue only: x,y,z triplets separated by ";"
};

// Every row, in the order of CCP4's table.
std::span<const Ccp4Setting> ccp4_setting_rows() noexcept;

// The rows outside the catalogue as settings, made once: short and full
// symbol the CCP4 name, the Hall symbol, no choice, Hall number 0 (none),
// operations numbered "1", "2", ... in the row's order.
std::span<const SpaceGroupSetting> ccp4_only_settings();

// The setting a CCP4 name designates (compared as Hermann-Mauguin symbols
// are, by `symbol_key`): a catalogue setting or one outside it; none for
// another name.
std::expected<const SpaceGroupSetting*, core::Diagnostic> ccp4_setting_by_name(
    std::string_view symbol, const Catalogue& catalogue = Catalogue::builtin());

// The setting of a CCP4 number above 230; none when CCP4 numbers no setting
// so.
std::expected<const SpaceGroupSetting*, core::Diagnostic> ccp4_setting_by_number(
    std::int32_t number, const Catalogue& catalogue = Catalogue::builtin());

// The group a stated number designates: the number itself from 1 to 230, the
// group of a CCP4 number (1000 k + N gives N); none otherwise (0, what files
// state for a setting without a number of its own, included).
std::optional<std::uint16_t> group_of_number(std::int64_t stated) noexcept;

}  // namespace korvalin::xtal::space_group
