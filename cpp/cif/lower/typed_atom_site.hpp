#pragma once
// atom_site held column by column in typed arrays, the way a columnar reader
// (BinaryCIF) decodes it, and the row view through which the atom lowering
// reads such columns in place: a row costs no filled cells, and each value
// is read only when a rule asks for it. The view answers every question
// exactly as an `AtomSiteRow` filled with the same cells would.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cif/document/shared_text.hpp"
#include "cif/document/value.hpp"
#include "cif/lower/atom_site_row.hpp"

namespace korvalin::cif::lower {

// One field's column: dictionary indices into a table of texts (an index at
// or past the table names no value), integers or reals of one width; with an
// optional mask per row (0 the value, 1 ".", 2 "?"). A row past `size` (or
// an absent column) has no value.
struct TypedColumn {
    enum class Kind : std::uint8_t { Absent, Str8, Str16, Str32, I8, I16, I32, I64, F32, F64 };
    Kind kind = Kind::Absent;
    const void* data = nullptr;
    std::size_t size = 0;
    const std::uint8_t* mask = nullptr;
    std::size_t mask_size = 0;
    const SharedText* table = nullptr;
    std::size_t table_size = 0;
    // Optionally, the dictionary index `key` gives for each of the
    // `keys_size` rows from `keys_first` on (kNoKey where it gives none),
    // worked out once for the rows a builder walks so that a row's lookup is
    // one load.
    static constexpr std::uint32_t kNoKey = 0xFFFF'FFFFu;
    const std::uint32_t* keys = nullptr;
    std::size_t keys_first = 0;
    std::size_t keys_size = 0;
    // Optionally, for an integer column of at most 32 bits, the stored
    // integer of each of the `ints_size` rows from `ints_first` on, where
    // every one of those rows holds an unmasked stored value.
    const std::int32_t* ints = nullptr;
    std::size_t ints_first = 0;
    std::size_t ints_size = 0;

    bool is_text() const noexcept { return kind == Kind::Str8 || kind == Kind::Str16 || kind == Kind::Str32; }
    bool is_integer() const noexcept {
        return kind == Kind::I8 || kind == Kind::I16 || kind == Kind::I32 || kind == Kind::I64;
    }
    bool is_real() const noexcept { return kind == Kind::F32 || kind == Kind::F64; }
    // The mask's state of row r (0 without a mask entry).
    [[gnu::always_inline]] std::uint8_t marker(std::size_t r) const noexcept {
        return r < mask_size ? mask[r] : std::uint8_t{0};
    }

    template <typename T>
    T at(std::size_t r) const noexcept {
        return static_cast<const T*>(data)[r];
    }
    // The stored integer of an integer column at an unmasked row below `size`.
    [[gnu::always_inline]] std::int64_t integer_at(std::size_t r) const noexcept {
        switch (kind) {
            case Kind::I8: return at<std::int8_t>(r);
            case Kind::I16: return at<std::int16_t>(r);
            case Kind::I32: return at<std::int32_t>(r);
            default: return at<std::int64_t>(r);
        }
    }
    // The stored real of a real column at an unmasked row below `size`.
    [[gnu::always_inline]] double real_at(std::size_t r) const noexcept {
        return kind == Kind::F32 ? static_cast<double>(at<float>(r)) : at<double>(r);
    }
    // The dictionary index of row r when it names a text, unmasked.
    [[gnu::always_inline]] std::optional<std::uint32_t> key(std::size_t r) const noexcept {
        if (r - keys_first < keys_size) {
            const std::uint32_t k = keys[r - keys_first];
            if (k == kNoKey) return std::nullopt;
            return k;
        }
        return stored_key(r);
    }
    // `key` read from the stored indices and mask.
    [[gnu::always_inline]] std::optional<std::uint32_t> stored_key(std::size_t r) const noexcept {
        if (!is_text() || marker(r) != 0 || r >= size) return std::nullopt;
        const std::uint32_t index = kind == Kind::Str8    ? at<std::uint8_t>(r)
                                    : kind == Kind::Str16 ? at<std::uint16_t>(r)
                                                          : at<std::uint32_t>(r);
        if (index >= table_size) return std::nullopt;
        return index;
    }
    // The cell of row r: "." or "?" where masked, else the value.
    std::optional<CifValueRef> value(std::size_t r) const noexcept {
        if (kind == Kind::Absent) return std::nullopt;
        if (const std::uint8_t m = marker(r); m != 0) {
            if (m == 1) return CifValueRef(Inapplicable{});
            return CifValueRef(Unknown{});
        }
        if (r >= size) return std::nullopt;
        if (is_text()) {
            const auto k = key(r);
            if (!k) return std::nullopt;
            return CifValueRef(table[*k].view());
        }
        if (is_integer()) return CifValueRef(integer_at(r));
        return CifValueRef(real_at(r));
    }
};

using TypedColumns = std::array<TypedColumn, kFieldCount>;

// Row r of typed columns, with the questions of `AtomSiteRow`.
class TypedRow {
public:
    TypedRow(const TypedColumns& columns, std::size_t r) noexcept : columns_(&columns), r_(r) {}

    std::optional<CifValueRef> value(Field field) const noexcept { return column(field).value(r_); }
    [[gnu::always_inline]] std::optional<std::string_view> identifier(Field field, std::string& scratch) const {
        const TypedColumn& c = column(field);
        if (c.is_text()) {
            const auto k = c.key(r_);
            if (!k) return std::nullopt;  // "." and "?" read as no identifier, like a missing text
            return c.table[*k].view();
        }
        return number_identifier(c, scratch);
    }
    std::optional<std::int64_t> integer(Field field) const noexcept {
        std::int64_t out = 0;
        if (!read_integer(field, out)) return std::nullopt;
        return out;
    }
    std::optional<double> real(Field field) const noexcept {
        double out = 0.0;
        if (!read_real(field, out)) return std::nullopt;
        return out;
    }
    [[gnu::always_inline]] std::optional<std::string_view> text(Field field) const noexcept {
        const TypedColumn& c = column(field);
        if (!c.is_text()) return std::nullopt;  // numbers, "." and "?" are no text
        const auto k = c.key(r_);
        if (!k) return std::nullopt;
        return c.table[*k].view();
    }
    std::optional<std::array<float, 3>> position() const noexcept {
        std::array<float, 3> out{};
        if (!read_position(out)) return std::nullopt;
        return out;
    }
    // The views above written into `out`, without an optional passed through
    // memory; false (out untouched) where they give nothing.
    [[gnu::always_inline]] bool read_integer(Field field, std::int64_t& out) const noexcept {
        const TypedColumn& c = column(field);
        if (r_ - c.ints_first < c.ints_size) {
            out = c.ints[r_ - c.ints_first];
            return true;
        }
        if (c.is_integer()) {
            if (c.marker(r_) != 0 || r_ >= c.size) return false;
            out = c.integer_at(r_);
            return true;
        }
        if (c.kind == TypedColumn::Kind::Absent) return false;
        const auto v = c.value(r_);
        const auto i = v ? v->as_integer() : std::nullopt;
        if (i) out = *i;
        return i.has_value();
    }
    [[gnu::always_inline]] bool read_real(Field field, double& out) const noexcept {
        const TypedColumn& c = column(field);
        if (c.is_real() || c.is_integer()) {
            if (c.marker(r_) != 0 || r_ >= c.size) return false;
            out = c.is_real() ? c.real_at(r_) : static_cast<double>(c.integer_at(r_));
            return true;
        }
        if (c.kind == TypedColumn::Kind::Absent) return false;
        const auto v = c.value(r_);
        const auto d = v ? v->as_float() : std::nullopt;
        if (d) out = *d;
        return d.has_value();
    }
    [[gnu::always_inline]] bool read_position(std::array<float, 3>& out) const noexcept {
        // Three unmasked 32-bit float cells read as themselves: a float widened
        // to double and narrowed back is the same float.
        const TypedColumn& x = column(Field::CartnX);
        const TypedColumn& y = column(Field::CartnY);
        const TypedColumn& z = column(Field::CartnZ);
        if (x.kind == TypedColumn::Kind::F32 && y.kind == TypedColumn::Kind::F32 && z.kind == TypedColumn::Kind::F32 &&
            (x.marker(r_) | y.marker(r_) | z.marker(r_)) == 0 && r_ < x.size && r_ < y.size && r_ < z.size) {
            const std::array<float, 3> p = {x.at<float>(r_), y.at<float>(r_), z.at<float>(r_)};
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
            out = p;
            return true;
        }
        return read_position_of(*this, out);
    }
    [[gnu::always_inline]] std::optional<std::uint32_t> key(Field field) const noexcept {
        return column(field).key(r_);
    }
    // Where the column's widened keys cover the row: true, with `out` its
    // dictionary index (kNoKey where the row names none). Only text columns
    // are widened, so a covered row without an index has no identifier.
    [[gnu::always_inline]] bool widened_key(Field field, std::uint32_t& out) const noexcept {
        const TypedColumn& c = column(field);
        if (r_ - c.keys_first >= c.keys_size) return false;
        out = c.keys[r_ - c.keys_first];
        return true;
    }
    // Whether a row without a dictionary index for the field has no
    // identifier either: a text column's or one with no stored value.
    [[gnu::always_inline]] bool keyless_is_empty(Field field) const noexcept {
        const TypedColumn& c = column(field);
        return c.is_text() || c.kind == TypedColumn::Kind::Absent || c.marker(r_) != 0 || r_ >= c.size;
    }

private:
    const TypedColumn& column(Field field) const noexcept { return (*columns_)[index_of(field)]; }
    // The identifier a number (or a "." or "?") of a column that is no text gives.
    [[gnu::always_inline]] std::optional<std::string_view> number_identifier(const TypedColumn& c,
                                                                             std::string& scratch) const {
        if (c.kind == TypedColumn::Kind::Absent || c.marker(r_) != 0 || r_ >= c.size) return std::nullopt;
        const auto v = c.value(r_);
        return v ? v->as_identifier(scratch) : std::nullopt;
    }

    const TypedColumns* columns_;
    std::size_t r_;
};

}  // namespace korvalin::cif::lower
