#pragma once
// One atom_site row as the atom lowering reads it.
//
// Every reader of atom_site (the parsed-document lowering, the streaming
// mmCIF reader, the BinaryCIF reader) fills an `AtomSiteRow`: 27 borrowed
// value cells, one per `Field`, and hands it to `AtomBuilder::push_row`, the
// one implementation of the atom_site row rules. A reader maps its items to
// fields once per loop (`field_from_item`) and then only copies borrowed
// values into the cells, so a row costs no lookups by name and no virtual
// calls. A reader whose text column is dictionary-coded may also give each
// cell its dictionary index, which lets the builder intern that text once.

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/document/value.hpp"

namespace korvalin::cif::lower {

// The atom_site items the lowering reads; the value is the field's index.
enum class Field : std::uint8_t {
    GroupPdb = 0,
    Id = 1,
    TypeSymbol = 2,
    LabelAtomId = 3,
    AuthAtomId = 4,
    LabelAltId = 5,
    LabelCompId = 6,
    AuthCompId = 7,
    LabelAsymId = 8,
    AuthAsymId = 9,
    LabelEntityId = 10,
    LabelSeqId = 11,
    AuthSeqId = 12,
    InsCode = 13,
    CartnX = 14,
    CartnY = 15,
    CartnZ = 16,
    Occupancy = 17,
    BIso = 18,
    FormalCharge = 19,
    ModelNum = 20,
    AnisoU11 = 21,
    AnisoU22 = 22,
    AnisoU33 = 23,
    AnisoU12 = 24,
    AnisoU13 = 25,
    AnisoU23 = 26,
};

inline constexpr std::size_t kFieldCount = 27;

constexpr std::size_t index_of(Field f) noexcept { return static_cast<std::size_t>(f); }

// The item name of a field, after "_atom_site." ("aniso_U[1][1]" for the
// anisotropy fields).
std::string_view item_name(Field field) noexcept;

// The field of an item name (without "_atom_site."): exact, case-sensitive
// matching, except that the six anisotropy items also read with the prefix
// "aniso_u". Nothing for any other name.
std::optional<Field> field_from_item(std::string_view item) noexcept;

// The Cartn_x/y/z position of a row that reads reals (`read_real`): false
// unless all three read as reals within the float range ("nan", "inf" and
// numbers beyond the float range are no position).
template <typename Row>
bool read_position_of(const Row& row, std::array<float, 3>& out) noexcept {
    const std::array<Field, 3> fields = {Field::CartnX, Field::CartnY, Field::CartnZ};
    std::array<float, 3> p{};
    for (std::size_t i = 0; i < 3; ++i) {
        double v = 0.0;
        if (!row.read_real(fields[i], v)) return false;
        p[i] = static_cast<float>(v);
        if (!std::isfinite(p[i])) return false;
    }
    out = p;
    return true;
}

// One row: a borrowed value or absence per field, plus an optional
// dictionary index per field (all-ones for none).
class AtomSiteRow {
public:
    static constexpr std::uint32_t kNoKey = 0xFFFF'FFFFu;

    AtomSiteRow() noexcept { clear(); }

    // Every cell absent, every key none.
    void clear() noexcept {
        present_.fill(false);
        keys_.fill(kNoKey);
    }
    void set(Field field, CifValueRef value) noexcept {
        cells_[index_of(field)] = value;
        present_[index_of(field)] = true;
    }
    void set_absent(Field field) noexcept { present_[index_of(field)] = false; }
    // The dictionary index of the field's value in this row. Set it only for
    // a present value of a dictionary-coded column whose index lies below
    // the dictionary's length; rows of the same index must carry the same text.
    void set_key(Field field, std::uint32_t key) noexcept { keys_[index_of(field)] = key; }

    // The field's value, or nothing when the item is absent from the row.
    std::optional<CifValueRef> value(Field field) const noexcept {
        if (!present_[index_of(field)]) return std::nullopt;
        return cells_[index_of(field)];
    }
    // The identifier view: texts unchanged (borrowed), integers in decimal,
    // reals in their shortest form without exponent (written into
    // `scratch`); nothing for absent, "?" and ".".
    std::optional<std::string_view> identifier(Field field, std::string& scratch) const;
    // The integer view (an integer, or a text of sign and digits).
    std::optional<std::int64_t> integer(Field field) const noexcept {
        if (!present_[index_of(field)]) return std::nullopt;
        return cells_[index_of(field)].as_integer();
    }
    // The real view (a real, an integer, or a text that reads whole as a decimal number).
    std::optional<double> real(Field field) const noexcept {
        if (!present_[index_of(field)]) return std::nullopt;
        return cells_[index_of(field)].as_float();
    }
    // Only a text value.
    std::optional<std::string_view> text(Field field) const noexcept;
    // The Cartn_x/y/z position; nothing unless all three read as reals
    // within the float range.
    std::optional<std::array<float, 3>> position() const noexcept;
    // The integer, real and position views written into `out`; false (out
    // untouched) where the view above gives nothing. Numbers are read
    // straight from the cell, with no optional passed through memory.
    bool read_integer(Field field, std::int64_t& out) const noexcept {
        if (!present_[index_of(field)]) return false;
        const CifValueRef& cell = cells_[index_of(field)];
        if (const auto* v = std::get_if<std::int64_t>(&cell.storage())) {
            out = *v;
            return true;
        }
        const auto v = cell.as_integer();
        if (v) out = *v;
        return v.has_value();
    }
    bool read_real(Field field, double& out) const noexcept {
        if (!present_[index_of(field)]) return false;
        const CifValueRef& cell = cells_[index_of(field)];
        if (const auto* v = std::get_if<double>(&cell.storage())) {
            out = *v;
            return true;
        }
        if (const auto* v = std::get_if<std::int64_t>(&cell.storage())) {
            out = static_cast<double>(*v);
            return true;
        }
        const auto v = cell.as_float();
        if (v) out = *v;
        return v.has_value();
    }
    bool read_position(std::array<float, 3>& out) const noexcept { return read_position_of(*this, out); }
    std::optional<std::uint32_t> key(Field field) const noexcept {
        const std::uint32_t k = keys_[index_of(field)];
        return k == kNoKey ? std::nullopt : std::optional<std::uint32_t>(k);
    }

private:
    std::array<CifValueRef, kFieldCount> cells_{};
    std::array<bool, kFieldCount> present_{};
    std::array<std::uint32_t, kFieldCount> keys_{};
};

// The columns of a parsed atom_site category, resolved to fields once. Where
// both spellings of an anisotropy item are present, the first column wins.
class AtomSiteColumns {
public:
    explicit AtomSiteColumns(const Category& category);

    std::size_t row_count() const noexcept { return rows_; }
    // Fills `row` with the values of row `r` (absent where a column is missing
    // or shorter).
    void fill(std::size_t r, AtomSiteRow& row) const noexcept;
    // The column of a field, or null.
    const Column* column(Field field) const noexcept { return columns_[index_of(field)]; }

private:
    std::array<const Column*, kFieldCount> columns_{};
    std::size_t rows_ = 0;
};

}  // namespace korvalin::cif::lower
