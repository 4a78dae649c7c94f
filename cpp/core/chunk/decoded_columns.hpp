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
    void reset() noexcept { state_ = State::Unread; }

    // The column's first `rows` values; none when it does not decode whole.
    std::optional<std::span<const T>> values(const EncodedColumn<T>& column, std::uint32_t rows) noexcept {
        if (state_ == State::Unread) [[unlikely]]
            load(column, rows);
        if (state_ != State::Whole) return std::nullopt;
        return values_;
    }

    // One row's value, as the column's own `get` gives it.
    std::optional<T> get(const EncodedColumn<T>& column, std::uint32_t rows, std::uint32_t row) noexcept {
        if (state_ == State::Unread) [[unlikely]]
            load(column, rows);
        if (state_ == State::Whole && row < values_.size()) [[likely]]
            return values_[row];
        return column.get(row);
    }

private:
    enum class State : std::uint8_t { Unread, Whole, Rows };

    void load(const EncodedColumn<T>& column, std::uint32_t rows) noexcept;

    State state_ = State::Unread;
    std::span<const T> values_;
    std::vector<T> buffer_;
};

extern template class WholeColumn<std::uint8_t>;
extern template class WholeColumn<std::int8_t>;
extern template class WholeColumn<std::uint32_t>;
extern template class WholeColumn<float>;

// The columns of one chunk at a time, each decoded whole on first use and
// kept while the view stays on that chunk; for callers that read many rows
// of a chunk, mostly in order. The row accessors give what the chunk's own
// give (a column that does not decode whole is read row by row); the whole
// columns are none where a column does not decode whole.
class DecodedColumns {
public:
    // Views `chunk`, unless it is the one viewed; nothing is decoded yet.
    void view(const AtomChunk& chunk) noexcept {
        if (chunk_ == &chunk) return;
        chunk_ = &chunk;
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
    bool view_atom(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept;

    // The chunk viewed (null before the first), and an atom's row in it.
    const AtomChunk* chunk() const noexcept { return chunk_; }
    std::uint32_t row_of(std::uint32_t atom) const noexcept { return atom - chunk_->first_atom(); }

    // Whole columns, one value per row of the chunk. The author-name and
    // component columns are none also where the chunk has no such column
    // (every row NO_SYMBOL); `has_auth_names` and `has_component_ids` tell.
    std::optional<std::span<const std::uint8_t>> elements() noexcept { return element_.values(c().element, rows()); }
    std::optional<std::span<const SymbolId>> atom_names() noexcept { return atom_name_.values(c().atom_name, rows()); }
    std::optional<std::span<const SymbolId>> auth_names() noexcept {
        if (!c().auth_name) return std::nullopt;
        return auth_name_.values(*c().auth_name, rows());
    }
    std::optional<std::span<const std::uint32_t>> alt_ids() noexcept { return alt_id_.values(c().alt_id, rows()); }
    bool has_auth_names() const noexcept { return c().auth_name.has_value(); }
    bool has_component_ids() const noexcept { return c().component_id.has_value(); }

    // Rows.
    std::optional<std::uint8_t> element_number(std::uint32_t row) noexcept {
        return element_.get(c().element, rows(), row);
    }
    std::optional<Element> element(std::uint32_t row) noexcept {
        const std::optional<std::uint8_t> number = element_number(row);
        if (!number) return std::nullopt;
        return Element(*number > Element::MAX_ATOMIC_NUMBER ? std::uint8_t{0} : *number);
    }
    std::optional<SymbolId> atom_name(std::uint32_t row) noexcept {
        return atom_name_.get(c().atom_name, rows(), row);
    }
    // NO_SYMBOL where the chunk has no author-name column or the row cannot be read.
    SymbolId auth_name(std::uint32_t row) noexcept {
        if (!c().auth_name) return NO_SYMBOL;
        return auth_name_.get(*c().auth_name, rows(), row).value_or(NO_SYMBOL);
    }
    // NO_SYMBOL where the chunk has no component column or the row cannot be read.
    SymbolId component_id(std::uint32_t row) noexcept {
        if (!c().component_id) return NO_SYMBOL;
        return component_id_.get(*c().component_id, rows(), row).value_or(NO_SYMBOL);
    }
    std::optional<AltId> alt_id(std::uint32_t row) noexcept {
        const std::optional<std::uint32_t> raw = alt_id_.get(c().alt_id, rows(), row);
        if (!raw) return std::nullopt;
        return AltId(*raw);
    }
    std::optional<std::uint32_t> atom_site_id(std::uint32_t row) noexcept {
        return atom_site_id_.get(c().atom_site_id, rows(), row);
    }
    // The value with its presence, also when the presence is not Present.
    std::optional<std::pair<float, Presence>> occupancy(std::uint32_t row) noexcept {
        return with_presence(occupancy_.get(c().occupancy, rows(), row), c().occupancy_validity, row);
    }
    std::optional<std::pair<float, Presence>> b_factor(std::uint32_t row) noexcept {
        return with_presence(b_factor_.get(c().b_factor, rows(), row), c().b_factor_validity, row);
    }
    std::optional<std::pair<std::int8_t, Presence>> formal_charge(std::uint32_t row) noexcept {
        return with_presence(formal_charge_.get(c().formal_charge, rows(), row), c().formal_charge_validity, row);
    }
    // The value where the row has one (Present); none otherwise.
    std::optional<float> present_occupancy(std::uint32_t row) noexcept { return present(occupancy(row)); }
    std::optional<float> present_b_factor(std::uint32_t row) noexcept { return present(b_factor(row)); }
    std::optional<std::int8_t> present_formal_charge(std::uint32_t row) noexcept {
        return present(formal_charge(row));
    }

private:
    const AtomChunkColumns& c() const noexcept { return chunk_->columns(); }
    std::uint32_t rows() const noexcept { return chunk_->rows(); }

    template <typename T>
    static std::optional<std::pair<T, Presence>> with_presence(std::optional<T> value, const ValidityMask& mask,
                                                               std::uint32_t row) noexcept {
        if (!value) return std::nullopt;
        return std::pair{*value, mask.get(row)};
    }
    template <typename T>
    static std::optional<T> present(std::optional<std::pair<T, Presence>> value) noexcept {
        if (!value || value->second != Presence::Present) return std::nullopt;
        return value->first;
    }

    const AtomChunk* chunk_ = nullptr;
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
