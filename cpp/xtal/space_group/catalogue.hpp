#pragma once
// The catalogue of the 530 conventional space-group settings (the settings
// listed by Hall symbol in International Tables, Volume B), decoded once per
// process from a built-in blob, with lookup by International Tables number
// and by Hermann-Mauguin symbol. Every failure is E6018 without context.
//
// Blob layout (little-endian): the magic "PDBXSG01", a u16 count (530), then
// 530 records back to back: u16 serial (its 1-based position), u16 number
// (1 to 230), four texts (a length byte and UTF-8: short symbol, full symbol,
// Hall symbol, choice), a u16 operation count m and m operations of nine
// signed rotation bytes (row by row) and three unsigned bytes t (w = t/12).

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal::space_group {

// One setting. Operations have ids "1", "2", ... by position, identity
// first, translations in [0, 1) with denominators dividing 12.
struct SpaceGroupSetting {
    std::string hermann_mauguin;       // short symbol, screw axes with "_" (P2_12_12_1)
    std::string hermann_mauguin_full;  // full symbol of this setting (P 1 2_1 1)
    std::string hall_symbol;           // possibly with an origin shift (P 31 2 (0 0 4))
    std::string choice;                // b, c1, -cba, 1, 2, H, R, ... or empty
    std::vector<SymmetryOperation> operations;
    std::uint16_t hall_number = 0;           // serial, 1 to 530; 0 for a setting outside the catalogue
    std::uint16_t international_number = 0;  // 1 to 230

    // A new set with the operations, the short and Hall symbols, the choice
    // (absent when empty) and both numbers; no crystal system.
    SymmetrySet symmetry_set() const;
};

inline constexpr std::size_t kSettingCount = 530;

// Decodes a catalogue blob: every record in sequence, nothing after the
// last. Any read past the end, serial out of sequence, number outside 1 to
// 230, invalid UTF-8 or trailing byte fails the whole decoding.
std::expected<std::vector<SpaceGroupSetting>, core::Diagnostic> decode_catalogue(std::span<const unsigned char> blob);

// A catalogue over a blob, decoded on first use (concurrent first callers
// wait for it). A decoding failure is kept and a copy of it is returned by
// every call, forever; decoding is never retried. The blob must outlive the
// catalogue.
class Catalogue {
public:
    explicit Catalogue(std::span<const unsigned char> blob) noexcept : blob_(blob) {}
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // The process-wide catalogue over the built-in blob.
    static const Catalogue& builtin() noexcept;

    // All settings in serial order.
    std::expected<std::span<const SpaceGroupSetting>, core::Diagnostic> settings() const;

private:
    std::span<const unsigned char> blob_;
    mutable std::once_flag once_;
    mutable std::optional<std::expected<std::vector<SpaceGroupSetting>, core::Diagnostic>> state_;
};

// The built-in catalogue's settings.
std::expected<std::span<const SpaceGroupSetting>, core::Diagnostic> settings();

// Every setting of an International Tables number, in catalogue order. A
// number outside 1 to 230 fails before the catalogue is touched.
std::expected<std::vector<const SpaceGroupSetting*>, core::Diagnostic> space_group_settings(
    std::uint16_t number, const Catalogue& catalogue = Catalogue::builtin());

// The setting a Hermann-Mauguin symbol names. Its `symbol_key` is looked up
// first among the aliases, the spellings files write (P 21/n, I 2, C m c a,
// B b c b:2; alias_table.hpp); else it is compared with the full, else the
// short symbol of every setting in turn. "P 1 21 1", "p212121" and
// "P2_12_12_1" all name a setting; the first setting of a type wins unless a
// qualifier after ":" names its choice ("R 3:R", "Fd-3m:2"); a leading H
// means the hexagonal axes of a rhombohedral type (H 3 is R 3:H). Last, over
// the built-in catalogue, the names CCP4 gives settings beyond it
// (ccp4_settings.hpp: P 21212(a), I 1 21 1). An unknown name is E6018 naming
// it ("value").
std::expected<const SpaceGroupSetting*, core::Diagnostic> space_group_by_hermann_mauguin(
    std::string_view symbol, const Catalogue& catalogue = Catalogue::builtin());

// Every run of ASCII white space collapsed to one space, leading and
// trailing white space removed: the form in which Hall symbols compare
// (case-sensitively).
std::string normalized(std::string_view text);

// Every Unicode white-space character and "_" removed, ASCII letters
// upper-cased: the form in which Hermann-Mauguin symbols compare.
std::string symbol_key(std::string_view text);

// symbol_key(text) == key and normalized(text) == name, computed on the fly
// without building the key.
bool symbol_key_equals(std::string_view text, std::string_view key) noexcept;
bool normalized_equals(std::string_view text, std::string_view name) noexcept;

}  // namespace korvalin::xtal::space_group
