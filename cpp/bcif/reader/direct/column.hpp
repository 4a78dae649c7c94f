#pragma once
// Decoded atom_site columns of the direct reader, kept in the narrowest form
// that holds them, and the feeding of their rows into the shared atom_site
// lowering.
//
// `DecodedColumn::decode` has two routes. The five float fields (Cartn_x,
// Cartn_y, Cartn_z, occupancy, B_iso_or_equiv) take the fused route, which
// recognises the chains writers use for coordinates ([scale] [Delta or
// RunLength] [IntegerPacking] ByteArray, or a lone float ByteArray) and
// decodes them in one pass into 32-bit floats. A chain whose shape the fused
// route refuses (an E1403) is decoded by the generic route instead, so
// valid files of other encoders still read; payload faults of a chain the
// fused route takes stay its own (E1401). Every other column takes the
// generic route: strings with 8-, 16- or 32-bit dictionary indices,
// integers at the narrowest signed width, or 64-bit floats. The usual
// chains are read there through plain step records straight into that
// storage (runs expanded only once the width is known); any other chain,
// and every fault, through the whole-chain decoder.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "bcif/codec/decode.hpp"
#include "bcif/reader/direct/container.hpp"
#include "cif/document/shared_text.hpp"
#include "cif/document/value.hpp"
#include "cif/lower/atom_site_row.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/util/numeric_buffer.hpp"

namespace korvalin::cif::lower {
class AtomBuilder;
class RaggedBuilder;
}  // namespace korvalin::cif::lower

namespace korvalin::bcif::reader::direct {

// A string column: the decoder's shared table and one index per row at the
// narrowest of three widths; an index at or past the table names no string.
// The storage a decoding sizes is written in full by it (or dropped with
// its failure), so it is not zeroed first.
struct StringValues {
    std::shared_ptr<const std::vector<cif::SharedText>> table;
    std::variant<core::Buffer<std::uint8_t>, core::Buffer<std::uint16_t>,
                 std::shared_ptr<const std::vector<std::uint32_t>>>
        indices;
};
struct IntegerValues {
    std::variant<core::Buffer<std::int8_t>, core::Buffer<std::int16_t>, core::Buffer<std::int32_t>,
                 core::Buffer<std::int64_t>>
        values;
};
struct FloatValues {
    std::variant<core::Buffer<float>, std::vector<double>> values;
};
using ColumnValues = std::variant<StringValues, IntegerValues, FloatValues>;

class DecodedColumn {
public:
    // Decodes a column of `rows` values; `as_float` selects the fused route.
    static std::expected<DecodedColumn, core::Diagnostic> decode(const DirectColumn& column, std::uint64_t rows,
                                                                 bool as_float);

    // The cell of `row`: "." (mask 1), "?" (mask 2), else the value; nothing
    // for a row past the values or a string index past the table.
    std::optional<cif::CifValueRef> value(std::size_t row) const noexcept;
    // The dictionary index of a string cell that names a string, else none.
    std::optional<std::uint32_t> key(std::size_t row) const noexcept;

    const ColumnValues& values() const noexcept { return values_; }
    const std::optional<core::Buffer<std::uint8_t>>& mask() const noexcept { return mask_; }
    std::size_t size() const noexcept;

private:
    DecodedColumn(ColumnValues values, std::optional<core::Buffer<std::uint8_t>> mask)
        : values_(std::move(values)), mask_(std::move(mask)) {}

    ColumnValues values_;
    std::optional<core::Buffer<std::uint8_t>> mask_;
};

namespace column {

inline constexpr std::size_t kFieldCount = 21;

// The field of an atom_site item (exact, case-sensitive): group_PDB 0 ...
// pdbx_PDB_model_num 20, in the numbering of the shared lowering.
std::optional<std::size_t> field_index(std::string_view item) noexcept;
// Fields 14 to 18: the coordinates, occupancy and B-factor.
constexpr bool is_float_field(std::size_t field) noexcept { return field >= 14 && field <= 18; }

}  // namespace column

// The decoded atom_site columns the lowering reads, one optional slot per
// field, and the category's row count.
struct AtomColumns {
    std::array<std::optional<DecodedColumn>, column::kFieldCount> fields;
    std::uint64_t row_count = 0;

    // Fills `row` with the cells of row `r` (dictionary indices as keys).
    void fill(std::size_t r, cif::lower::AtomSiteRow& row) const noexcept;
    // Lowers every row, in order, into the builder.
    void feed(cif::lower::AtomBuilder& builder) const;
    // Lowers every row into the ragged builder: each change of model
    // (`effective_model`) opens a model.
    void feed(cif::lower::RaggedBuilder& builder) const;
};

// The model number of row `r` when the model column holds an integer there.
std::optional<std::int64_t> model_number(const AtomColumns& columns, std::size_t r) noexcept;

// The model a row belongs to: its own number, else the open model's when
// that is 2 or more, else 1 (the rule of the atom lowering, so that a row
// without a number inside model 3 stays in model 3).
constexpr std::int64_t effective_model(std::optional<std::int64_t> own, std::optional<std::int64_t> open) noexcept {
    if (own) return *own;
    return open && *open >= 2 ? *open : 1;
}

// A maximal run [first, end) of rows of one model.
struct ModelRun {
    std::int64_t model = 1;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    friend bool operator==(const ModelRun&, const ModelRun&) = default;
};
// The runs of the rows in order; none without rows. A number that comes
// back after another starts a new run.
std::vector<ModelRun> model_runs(const AtomColumns& columns);

namespace external {

// The decoded mask of a column: nothing without one; E1403 "a BinaryCIF
// mask is not an integer array"; the decoded-length error when its length
// is not `rows`.
std::expected<std::optional<std::vector<std::int64_t>>, core::Diagnostic> decode_mask(
    const std::optional<DirectData>& mask, std::uint64_t rows);

}  // namespace external

}  // namespace korvalin::bcif::reader::direct
