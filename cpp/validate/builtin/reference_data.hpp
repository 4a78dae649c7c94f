#pragma once
// Binary reference tables of conformation scoring: the Ramachandran density
// grids ("KVR2" containers) and the side-chain rotamer tables ("KVT2").
//
// Both containers start alike (little-endian integers):
//
//   magic    4 bytes   "KVR2" or "KVT2"
//   H        u16       length of the header text
//   header   H bytes   UTF-8 `key: value` lines of the reference-table text
//                      format (identity headers; the grids add `favoured` and
//                      `outlier`), no rows
//   body     rest      kind-specific, described with each kind below
//
// Both are table kinds of the reference-table store; every failure is a text
// error of the kind's label, at the header line for header faults and at line
// 0 for the container and the body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/util/text_hash.hpp"

namespace korvalin::validate::builtin {

// The number of Ramachandran categories the scoring knows (general, glycine,
// trans-proline, cis-proline, pre-proline, isoleucine/valine).
inline constexpr std::size_t kRamaCategories = 6;
// One grid: 180 x 180 bins of 2 degrees, phi-major, bin 0 at -180 degrees.
inline constexpr std::size_t kRamaBins = 180;
inline constexpr std::size_t kRamaCells = kRamaBins * kRamaBins;

// A cut-off of the Ramachandran header: a finite 32-bit float, zero or more;
// else "`{text}` is not a number" or "`{text}` is not a non-negative number",
// labelled "ramachandran table" at `line`.
std::expected<float, chem::TableTextError> cutoff(std::uint64_t line, std::string_view text);

// The classification cut-offs read from a Ramachandran header. A repeated key
// replaces the earlier value.
struct ThresholdHeader {
    // The density at and above which a cell is favoured, in every category.
    std::optional<float> favoured;
    // Per category code 0 to 5: a density below it is an outlier.
    std::optional<std::array<float, kRamaCategories>> outlier;

    // Takes `favoured` (one cut-off) and `outlier` (six, separated by white
    // space); answers false for every other key.
    std::expected<bool, chem::TableTextError> header(std::uint64_t line, std::string_view key, std::string_view value);
};

// Ramachandran density grids. Body: u8 N (at least six), then N records of
// 8 reserved bytes and 32400 value bytes; byte 0 is density 0, byte b > 0 is
// 10^((b - 1) * 6 / 254 - 6), so 1 is 0.000001 and 255 is 1. Bytes after the
// last record are ignored.
struct RamaGrids {
    static constexpr std::string_view profile_key = "ramachandran";
    static constexpr std::string_view kind_word = "rama";
    static constexpr std::string_view label = "ramachandran table";
    static constexpr std::string_view file_option = "rama_table";

    // One grid per category code (grids past the sixth are kept, unused), each
    // of kRamaCells densities, cell = phi bin * 180 + psi bin.
    std::vector<std::vector<float>> grids;
    std::array<float, kRamaCategories> outlier{};
    float favoured = 0.0f;

    // The identity comes from the header; `fallback` is not used.
    static std::expected<chem::Provided<RamaGrids>, chem::TableTextError> decode(std::string_view bytes,
                                                                                 chem::TableIdentity fallback);
};

// The density of a grid value byte.
float rama_density_of_byte(std::uint8_t byte) noexcept;

// One rotamer table: its chi axes and the class of every cell (2 favoured,
// 1 allowed, anything else outlier), row-major with the first axis slowest.
struct RotamerTable {
    // (bin count, period in degrees: 180 or 360), axis k indexed by chi k+1.
    std::vector<std::pair<std::uint64_t, double>> axes;
    std::vector<std::uint8_t> cells;
};

// Named rotamer tables. Body: u8 N (0 allowed), then N records:
//
//   u8 L, L bytes of UTF-8 name, u8 D, D axes of (u16 bins, u8 period: 1 is
//   180 degrees, anything else 360), u32 P, P bytes of payload
//
// The payload is a run of unsigned LEB128 numbers (at most 10 bytes each);
// each number v adds v >> 2 cells of class v & 3, and the cells must come to
// the product of the bin counts (1 for no axes). Bytes after the last record
// are ignored. Any fault of a record is "a table is damaged"; two records of
// one name are "a table name is repeated".
struct RotamerTables {
    static constexpr std::string_view profile_key = "rotamer";
    static constexpr std::string_view kind_word = "rotamer";
    static constexpr std::string_view label = "rotamer table";
    static constexpr std::string_view file_option = "rotamer_table";
    // The most cells the tables of one container may expand to together; a
    // record that would pass it is refused as damaged rather than allowed to
    // exhaust memory.
    static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 28;

    std::unordered_map<std::string, RotamerTable, core::TextHash, std::equal_to<>> tables;

    // The table of an exact name; null when there is none.
    const RotamerTable* find(std::string_view name) const noexcept {
        const auto found = tables.find(name);
        return found == tables.end() ? nullptr : &found->second;
    }

    // The identity comes from the header; `fallback` is not used.
    static std::expected<chem::Provided<RotamerTables>, chem::TableTextError> decode(std::string_view bytes,
                                                                                     chem::TableIdentity fallback);
};

}  // namespace korvalin::validate::builtin
