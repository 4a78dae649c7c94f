#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/chunk/atom_chunk.hpp"

namespace korvalin::core {

// One column of a chunk read as a whole: decoded on first use, in one
// sequential pass, into a buffer that is kept for the next chunk; a plain
// column of 8- or 32-bit integers is read where it lies. A column that does
// not decode whole (a stored value that does not fit, a column shorter than
// the chunk, no memory for the buffer) is read row by row instead.
template <typename T>
class WholeColumn {
public:
    // Forgets the values held; the buffer is kept.
    void reset() noexcept {
        state_ = State::Unread;
        size_ = 0;
    }

    // The column's first `rows` values; none when it does not decode whole.
    std::optional<std::span<const T>> values(const EncodedColumn<T>& column, std::uint32_t rows) noexcept {
        if (state_ == State::Unread) [[unlikely]]
            load(column, rows);
        if (state_ != State::Whole) return std::nullopt;
        return std::span<const T>(values_, size_);
    }

    // Whether the row's value is held decoded, and that value.
    bool holds(std::uint32_t row) const noexcept { return row < size_; }
    T at(std::uint32_t row) const noexcept { return values_[row]; }
    // The row's value as the column's own `get` gives it, decoding the column
    // first if it has not been tried.
    std::optional<T> read(const EncodedColumn<T>& column, std::uint32_t rows, std::uint32_t row) noexcept;

private:
    enum class State : std::uint8_t { Unread, Whole, Rows };

    void load(const EncodedColumn<T>& column, std::uint32_t rows) noexcept;

    // The values held decoded; `size_` is 0 unless the column is whole.
    const T* values_ = nullptr;
    std::uint32_t size_ = 0;
    State state_ = State::Unread;
    std::vector<T> buffer_;
};

extern template class WholeColumn<std::uint8_t>;
extern template class WholeColumn<std::int8_t>;
extern template class WholeColumn<std::uint32_t>;
extern template class WholeColumn<float>;

// The columns of one chunk at a time, each decoded whole on first use and
// kept while the view stays on that chunk; for callers that read many rows
// of a chunk, mostly in order. A column that does not decode whole is read
// row by row; a row that cannot be read gives the value stated with each
// accessor (`row_readable` tells), and the whole column is none.
class DecodedColumns {
public:
    // Views `chunk`, unless it is the one viewed; nothing is decoded yet.
    void view(const AtomChunk& chunk) noexcept {
        if (chunk_ == &chunk) return;
        chunk_ = &chunk;
        all_whole_ = false;
        element_.reset();
        atom_name_.reset();
        auth_name_.reset();
        component_id_.reset();
        alt_id_.reset();
        atom_site_id_.reset();
        occupancy_.reset();
        b_factor_.reset();
        formal_charge_.reset();
    }
    // Views the chunk that holds `atom`, unless the one viewed does; false,
    // with nothing viewed, when no chunk holds it.
    bool view_atom(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept {
        if (chunk_ != nullptr && chunk_->contains(atom)) [[likely]]
            return true;
        return find(chunks, atom);
    }

    // The chunk viewed (null before the first), and an atom's row in it.
    const AtomChunk* chunk() const noexcept { return chunk_; }
    std::uint32_t row_of(std::uint32_t atom) const noexcept { return atom - chunk_->first_atom(); }

    // Whole columns, one value per row of the chunk. The author-name column
    // is none also where the chunk has none (every row NO_SYMBOL);
    // `has_auth_names` tells.
    std::optional<std::span<const std::uint8_t>> elements() noexcept { return element_.values(c().element, rows()); }
    std::optional<std::span<const SymbolId>> atom_names() noexcept { return atom_name_.values(c().atom_name, rows()); }
    std::optional<std::span<const SymbolId>> auth_names() noexcept {
        if (!c().auth_name) return std::nullopt;
        return auth_name_.values(*c().auth_name, rows());
    }
    std::optional<std::span<const std::uint32_t>> alt_ids() noexcept { return alt_id_.values(c().alt_id, rows()); }
    bool has_auth_names() const noexcept { return c().auth_name.has_value(); }

    // Whether every column of the chunk can be read at `row` (the author-name
    // and component columns where the chunk has them).
    bool row_readable(std::uint32_t row) noexcept {
        if (all_whole_) [[likely]]
            return row < rows();
        return check_row(row);
    }

    // Rows. The stored element number, 0 where the row cannot be read.
    std::uint8_t element_number(std::uint32_t row) noexcept {
        if (element_.holds(row)) [[likely]]
            return element_.at(row);
        return element_.read(c().element, rows(), row).value_or(0);
    }
    // The element, unknown past the periodic table or where the row cannot be read.
    Element element(std::uint32_t row) noexcept {
        const std::uint8_t number = element_number(row);
        return Element(number > Element::MAX_ATOMIC_NUMBER ? std::uint8_t{0} : number);
    }
    // NO_SYMBOL where the row cannot be read.
    SymbolId atom_name(std::uint32_t row) noexcept {
        if (atom_name_.holds(row)) [[likely]]
            return atom_name_.at(row);
        return atom_name_.read(c().atom_name, rows(), row).value_or(NO_SYMBOL);
    }
    // NO_SYMBOL where the chunk has no author-name column or the row cannot be read.
    SymbolId auth_name(std::uint32_t row) noexcept {
        if (auth_name_.holds(row)) [[likely]]
            return auth_name_.at(row);
        if (!c().auth_name) return NO_SYMBOL;
        return auth_name_.read(*c().auth_name, rows(), row).value_or(NO_SYMBOL);
    }
    // NO_SYMBOL where the chunk has no component column or the row cannot be read.
    SymbolId component_id(std::uint32_t row) noexcept {
        if (component_id_.holds(row)) [[likely]]
            return component_id_.at(row);
        if (!c().component_id) return NO_SYMBOL;
        return component_id_.read(*c().component_id, rows(), row).value_or(NO_SYMBOL);
    }
    // No alternate location where the row cannot be read.
    AltId alt_id(std::uint32_t row) noexcept {
        if (alt_id_.holds(row)) [[likely]]
            return AltId(alt_id_.at(row));
        return AltId(alt_id_.read(c().alt_id, rows(), row).value_or(0));
    }
    // 0 (no id) where the row cannot be read.
    std::uint32_t atom_site_id(std::uint32_t row) noexcept {
        if (atom_site_id_.holds(row)) [[likely]]
            return atom_site_id_.at(row);
        return atom_site_id_.read(c().atom_site_id, rows(), row).value_or(0);
    }
    // The value with its presence, also when the presence is not Present;
    // 0 and Absent where the row cannot be read.
    std::pair<float, Presence> occupancy(std::uint32_t row) noexcept {
        return with_presence(occupancy_, c().occupancy, c().occupancy_validity, row);
    }
    std::pair<float, Presence> b_factor(std::uint32_t row) noexcept {
        return with_presence(b_factor_, c().b_factor, c().b_factor_validity, row);
    }
    std::pair<std::int8_t, Presence> formal_charge(std::uint32_t row) noexcept {
        return with_presence(formal_charge_, c().formal_charge, c().formal_charge_validity, row);
    }
    // The value where the row has one (Present); none otherwise.
    std::optional<float> present_occupancy(std::uint32_t row) noexcept { return present(occupancy(row)); }
    std::optional<float> present_b_factor(std::uint32_t row) noexcept { return present(b_factor(row)); }
    std::optional<std::int8_t> present_formal_charge(std::uint32_t row) noexcept { return present(formal_charge(row)); }

private:
    const AtomChunkColumns& c() const noexcept { return chunk_->columns(); }
    std::uint32_t rows() const noexcept { return chunk_->rows(); }
    bool check_row(std::uint32_t row) noexcept;
    bool find(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept;

    template <typename T>
    std::pair<T, Presence> with_presence(WholeColumn<T>& whole, const EncodedColumn<T>& column,
                                         const ValidityMask& mask, std::uint32_t row) noexcept {
        if (whole.holds(row)) [[likely]]
            return {whole.at(row), mask.get(row)};
        const std::optional<T> value = whole.read(column, rows(), row);
        if (!value) return {T{}, Presence::Absent};
        return {*value, mask.get(row)};
    }
    template <typename T>
    static std::optional<T> present(std::pair<T, Presence> value) noexcept {
        if (value.second != Presence::Present) return std::nullopt;
        return value.first;
    }

    const AtomChunk* chunk_ = nullptr;
    // Whether every column of the chunk viewed is held decoded.
    bool all_whole_ = false;
    WholeColumn<std::uint8_t> element_;
    WholeColumn<std::uint32_t> atom_name_;
    WholeColumn<std::uint32_t> auth_name_;
    WholeColumn<std::uint32_t> component_id_;
    WholeColumn<std::uint32_t> alt_id_;
    WholeColumn<std::uint32_t> atom_site_id_;
    WholeColumn<float> occupancy_;
    WholeColumn<float> b_factor_;
    WholeColumn<std::int8_t> formal_charge_;
};

}  // namespace korvalin::core
