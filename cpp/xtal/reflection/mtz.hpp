#pragma once
// MTZ reflection files, merged data only. A fixed 80-byte preamble, the
// reflections as rows of 32-bit floats (either byte order on reading,
// little-endian on writing), a header of 80-byte text records up to END
// naming and typing the columns and describing cell, symmetry and datasets,
// then history and the MTZENDOFHEADERS trailer.
//
// Both run on the calling thread over one in-memory buffer.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "xtal/reflection/reflection_table.hpp"

namespace korvalin::xtal {

// The table of a whole MTZ file, validated. Unmerged files (batch headers)
// are refused; bad input is a ReflectionError, never a partial table.
std::expected<ReflectionTable, ReflectionError> read_mtz(std::span<const std::uint8_t> bytes);

// The same, appending to `findings` what the file says oddly but not wrongly:
// SYMM records that list an operation twice (W6005, category "SYMM"; the
// table keeps every record, and the table's group counts each operation
// once). A file without SYMM records gets the operations of its SYMINF name,
// else of its number (resolve_symmetry_operations): when the name is blank
// or names nothing and the number decides, E6018 at severity Loose says so
// (category "SYMINF", "value" = the name, "number").
std::expected<ReflectionTable, ReflectionError> read_mtz(std::span<const std::uint8_t> bytes,
                                                         std::vector<core::Diagnostic>& findings);

// The bytes of an MTZ file holding the table, which read_mtz reads back. A
// table needs columns of one length, finite floats, a valid cell, a
// space-group number and name, symmetry operations, 3 to 200 columns whose
// labels are 1 to 30 bytes without white space, and room for its size in a
// 32-bit header position. Free text (title, operations, names, history,
// extra records) is cut to its record; a record whose numbers would be cut
// (cell, symmetry summary, resolution, column range, wavelength) is refused
// with InvalidMtz instead. The missing-value marker gets the digits it needs
// to read back as the same float.
std::expected<std::vector<std::uint8_t>, ReflectionError> write_mtz(const ReflectionTable& table);

// Room for a file of `size` bytes, asked for once, when every check has
// passed; a span of another size when there is none.
using MtzStorage = std::function<std::span<std::uint8_t>(std::size_t size)>;

// The same file written into the storage the caller gives, so that it can
// be the caller's own object; false (nothing written) when the storage gave
// no room.
std::expected<bool, ReflectionError> write_mtz_into(const ReflectionTable& table, const MtzStorage& storage);

// The longest MTZ column label.
inline constexpr std::size_t kMtzLabelLimit = 30;
// The most columns an MTZ file holds.
inline constexpr std::size_t kMtzColumnLimit = 200;
// The most history lines of one MTZHIST block.
inline constexpr std::size_t kMtzHistoryBlock = 30;

}  // namespace korvalin::xtal
