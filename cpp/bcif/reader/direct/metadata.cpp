#include "bcif/reader/direct/metadata.hpp"

#include <compare>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

#include "bcif/codec/strings.hpp"
#include "bcif/container/support.hpp"
#include "bcif/reader/direct/steps.hpp"

namespace korvalin::bcif::reader::direct::metadata {
namespace {

using layout::Step;
using Steps = std::span<const Step>;
using Integers = steps::Integers;

// Below, false means "not decoded here": the generic decoder then decodes
// the column and words whatever fault made the chain fall through.

enum class Kind : std::uint8_t { Integers, Floats, Strings };

bool integers(const layout::Layout& layout, layout::Chain chain, Payload bytes, Integers& values, Integers& spare) {
    return steps::integers(layout.steps, chain, bytes, values, spare);
}

// A StringArray: the row indices in `scratch.integers`, the positions of
// the texts they name among the shared texts in `scratch.texts`. Indices
// are judged with the mask, later.
bool strings(const layout::Layout& layout, const Step& step, Payload bytes, Scratch& scratch,
             codec::SharedStrings& shared) {
    if (!integers(layout, step.data_encoding, bytes, scratch.integers, scratch.spare)) return false;
    if (!integers(layout, step.offset_encoding, step.offsets, scratch.offsets, scratch.spare)) return false;
    const Integers& offsets = scratch.offsets;
    const std::string_view data = step.string_data;
    const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
    if (n >= (std::uint64_t{1} << 31) || !steps::valid_offsets(offsets, data)) return false;
    scratch.texts.resize(n);
    std::uint32_t* positions = scratch.texts.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto start = static_cast<std::size_t>(offsets[i]);
        positions[i] = static_cast<std::uint32_t>(
            shared.position(data.substr(start, static_cast<std::size_t>(offsets[i + 1]) - start)));
    }
    return true;
}

bool values(const layout::Layout& layout, const layout::Data& data, Scratch& scratch, codec::SharedStrings& shared,
            Kind& kind) {
    const Steps chain = layout.steps_of(data.encoding);
    if (chain.empty()) return false;
    if (chain.size() == 1 && chain[0].kind == 6) {
        kind = Kind::Strings;
        return strings(layout, chain[0], data.bytes, scratch, shared);
    }
    kind = Kind::Floats;
    if (chain.size() == 1 && chain[0].kind == 0 && codec::is_float(chain[0].type)) {
        return steps::literal_floats(chain[0], data.bytes, scratch.floats);
    }
    if (steps::scaled(chain)) {
        const layout::Chain rest{data.encoding.first + 1, data.encoding.count - 1};
        return integers(layout, rest, data.bytes, scratch.integers, scratch.spare) &&
               steps::scale(chain[0], scratch.integers, scratch.floats);
    }
    kind = Kind::Integers;
    return integers(layout, data.encoding, data.bytes, scratch.integers, scratch.spare);
}

// Cells, each turned into the value it stands for as the vector builds it
// in place.
using Storage = cif::CifValue::Storage;
template <class T>
struct Number {
    T value;
    operator Storage() const noexcept { return Storage(std::in_place_type<T>, value); }  // NOLINT
};
// A text of the category's table, held by the one thread that decodes it.
// The copy is made where the value holds it (no moved-from text to drop).
struct Text {
    const cif::SharedText* text;
    struct Copy {
        const cif::SharedText* text;
        operator cif::SharedText() const noexcept { return text->unshared_copy(); }  // NOLINT
    };
    operator Storage() const noexcept {  // NOLINT
        return Storage(std::in_place_type<cif::SharedText>, Copy{text});
    }
};

// A masked row's cell: "." or "?" for marks 1 and 2, else the row's own.
template <class Cell>
struct Masked {
    std::int64_t mark;
    Cell cell;
    operator Storage() const noexcept {  // NOLINT: a cell is its value
        if (mark == 1) return Storage(std::in_place_type<cif::Inapplicable>);
        if (mark == 2) return Storage(std::in_place_type<cif::Unknown>);
        return cell;
    }
};

// The rows from `row` on as the cells `make(row)` gives, so that a vector
// builds its new values from them in place in one insertion: the values
// are made over a local end rather than a room test and a store of the
// vector's end per value.
template <class Make>
struct RowCells {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = cif::CifValue;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::invoke_result_t<const Make&, std::size_t>;

    std::size_t row;
    const Make* make;

    reference operator*() const noexcept { return (*make)(row); }
    reference operator[](difference_type k) const noexcept { return (*make)(row + static_cast<std::size_t>(k)); }
    RowCells& operator++() noexcept {
        ++row;
        return *this;
    }
    RowCells operator++(int) noexcept { return RowCells{row++, make}; }
    RowCells& operator--() noexcept {
        --row;
        return *this;
    }
    RowCells operator--(int) noexcept { return RowCells{row--, make}; }
    RowCells& operator+=(difference_type k) noexcept {
        row += static_cast<std::size_t>(k);
        return *this;
    }
    RowCells& operator-=(difference_type k) noexcept {
        row -= static_cast<std::size_t>(k);
        return *this;
    }
    friend RowCells operator+(RowCells a, difference_type k) noexcept { return a += k; }
    friend RowCells operator+(difference_type k, RowCells a) noexcept { return a += k; }
    friend RowCells operator-(RowCells a, difference_type k) noexcept { return a -= k; }
    friend difference_type operator-(const RowCells& a, const RowCells& b) noexcept {
        return static_cast<difference_type>(a.row) - static_cast<difference_type>(b.row);
    }
    friend bool operator==(const RowCells& a, const RowCells& b) noexcept { return a.row == b.row; }
    friend auto operator<=>(const RowCells& a, const RowCells& b) noexcept { return a.row <=> b.row; }
};

// The column decoded here and appended, or false with the category as it was.
bool decode_here(const layout::Layout& layout, const layout::Column& column, std::uint64_t rows, Scratch& scratch,
                 codec::SharedStrings& shared, cif::Category& category) {
    Kind kind = Kind::Integers;
    if (!values(layout, column.data, scratch, shared, kind)) return false;
    const std::size_t count = kind == Kind::Floats ? scratch.floats.size() : scratch.integers.size();
    if (count != rows) return false;
    const std::int64_t* marks = nullptr;
    if (column.mask) {
        if (!integers(layout, column.mask->encoding, column.mask->bytes, scratch.marks, scratch.spare) ||
            scratch.marks.size() != rows) {
            return false;
        }
        marks = scratch.marks.data();
        for (const std::int64_t m : scratch.marks) {
            if (m < 0 || m > 2) return false;
        }
    }
    const std::size_t n = static_cast<std::size_t>(rows);
    if (kind == Kind::Strings) {
        // An index that names no string is refused on an unmasked row only
        // (a negative one wraps past the table). Every row is judged, with
        // no early way out, so that the test is a plain pass over the rows.
        const std::uint64_t table = scratch.texts.size();
        const std::int64_t* indices = scratch.integers.data();
        bool outside = false;
        if (marks == nullptr) {
            // k names a text when neither k nor (table - 1) - k is negative
            // (the table has fewer than 2^31 texts): the sign of the two
            // ORed together over every row, in lanes of 64-bit words.
            const std::uint64_t top = table - 1;
            std::int64_t signs = 0;
            for (std::size_t r = 0; r < n; ++r) {
                const std::int64_t k = indices[r];
                signs |= k | static_cast<std::int64_t>(top - static_cast<std::uint64_t>(k));
            }
            outside = signs < 0;
        } else {
            for (std::size_t r = 0; r < n; ++r) {
                outside |= (marks[r] == 0) & (static_cast<std::uint64_t>(indices[r]) >= table);
            }
        }
        if (outside) return false;
    }
    cif::Column& target = category.column_mut(column.name);
    target.quotes.insert(target.quotes.end(), n, cif::QuoteStyle::Bare);
    // One insertion per kind, each cell made from a cell type of its own, so
    // that every one builds its values of a kind known where they are built.
    auto& values = target.values;
    const auto append = [&](auto&& cell) {
        if (marks == nullptr) {
            values.insert(values.end(), RowCells{0, &cell}, RowCells{n, &cell});
            return;
        }
        const auto masked = [&](std::size_t r) { return Masked<decltype(cell(r))>{marks[r], cell(r)}; };
        values.insert(values.end(), RowCells{0, &masked}, RowCells{n, &masked});
    };
    if (kind == Kind::Integers) {
        const std::int64_t* integers = scratch.integers.data();
        append([integers](std::size_t r) { return Number<std::int64_t>{integers[r]}; });
    } else if (kind == Kind::Floats) {
        const double* floats = scratch.floats.data();
        append([floats](std::size_t r) { return Number<double>{floats[r]}; });
    } else {
        // No text is added while the cells are made, so the members stay put.
        // A masked row's index may name no text: its cell takes none.
        const cif::SharedText* members = shared.members();
        const std::uint32_t* positions = scratch.texts.data();
        const std::int64_t* indices = scratch.integers.data();
        const std::uint64_t table = scratch.texts.size();
        if (marks == nullptr) {
            append([=](std::size_t r) { return Text{&members[positions[static_cast<std::size_t>(indices[r])]]}; });
        } else {
            append([=](std::size_t r) {
                const auto k = static_cast<std::uint64_t>(indices[r]);
                return Text{k < table ? &members[positions[k]] : nullptr};
            });
        }
    }
    return true;
}

}  // namespace

std::expected<cif::Category, core::Diagnostic> decode_category(const layout::Layout& layout,
                                                               const layout::Category& category, Scratch& scratch,
                                                               bool (*wanted)(std::string_view)) {
    cif::Category out{std::string(bcif::container::without_underscores(category.name)), core::ByteSpan{}};
    codec::SharedStrings shared;
    for (const layout::Column& column : layout.columns_of(category)) {
        if (wanted != nullptr && !wanted(column.name)) continue;
        if (decode_here(layout, column, category.rows, scratch, shared, out)) continue;
        const DirectColumn owned = layout::direct_column(layout, column);
        bcif::container::ColumnRef ref{owned.name, owned.data.encoding, owned.data.data, std::nullopt};
        if (owned.mask) ref.mask = bcif::container::DataRef{owned.mask->encoding, owned.mask->data};
        if (auto decoded = bcif::container::decode_column(ref, category.rows, std::nullopt, shared, out); !decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
    }
    scratch.texts.clear();
    return out;
}

}  // namespace korvalin::bcif::reader::direct::metadata
