/*
 * Reads a chunk's columns whole where it can and row by row where it can't. `load` settles a
 * column's state on first use, and `read` then takes the held value or falls back to the column's
 * own `get`. `check_row` runs both over the chunk's columns, and `find` moves the view when the
 * atom lies in another chunk.
 */
#include "core/chunk/decoded_columns.hpp"

#include <new>
#include <type_traits>
#include <variant>

namespace korvalin::core {

template <typename T>
void WholeColumn<T>::load(const EncodedColumn<T>& column, std::uint32_t rows) noexcept {
    // Set before any attempt, so an early return leaves the column marked as tried with `size_`
    // still 0, and later reads go to `get` instead of repeating a failed decode.
    state_ = State::Rows;
    // Stored integers are the values themselves (float columns store bit patterns).
    if constexpr (!std::is_same_v<T, float>) {
        if (const auto* plain = std::get_if<typename EncodedColumn<T>::Plain>(&column.form())) {
            if (plain->values.size() < rows) return;
            // Borrowed from the column, not copied: the pointer holds only as long as that storage
            // does.
            values_ = plain->values.data();
            size_ = rows;
            state_ = State::Whole;
            return;
        }
    }
    try {
        buffer_.resize(rows);
    } catch (const std::bad_alloc&) {
        return;
    }
    // A failed decode may have written part of the buffer, so `values_` and `size_` are set only
    // after it succeeds.
    if (!column.decode(0, std::span<T>(buffer_.data(), rows))) return;
    values_ = buffer_.data();
    size_ = rows;
    state_ = State::Whole;
}

template <typename T>
std::optional<T> WholeColumn<T>::read(const EncodedColumn<T>& column, std::uint32_t rows, std::uint32_t row) noexcept {
    if (state_ == State::Unread) load(column, rows);
    if (holds(row)) return values_[row];
    return column.get(row);
}

template class WholeColumn<std::uint8_t>;
template class WholeColumn<std::int8_t>;
template class WholeColumn<std::uint32_t>;
template class WholeColumn<float>;

bool DecodedColumns::check_row(std::uint32_t row) noexcept {
    const AtomChunkColumns& columns = c();
    const std::uint32_t n = rows();
    // Every column is tried whole first; where all decode, later rows need
    // no look.
    const auto whole = [n](auto& held, const auto& column) { return held.values(column, n).has_value(); };
    // The chain stops at the first column that is not whole; those after it are loaded by `read`
    // below, if reached.
    all_whole_ = whole(element_, columns.element) && whole(atom_name_, columns.atom_name) &&
                 (!columns.auth_name || whole(auth_name_, *columns.auth_name)) &&
                 (!columns.component_id || whole(component_id_, *columns.component_id)) &&
                 whole(alt_id_, columns.alt_id) && whole(atom_site_id_, columns.atom_site_id) &&
                 whole(occupancy_, columns.occupancy) && whole(b_factor_, columns.b_factor) &&
                 whole(formal_charge_, columns.formal_charge);
    if (all_whole_) return row < n;
    const auto readable = [n, row](auto& held, const auto& column) { return held.read(column, n, row).has_value(); };
    return readable(element_, columns.element) && readable(atom_name_, columns.atom_name) &&
           (!columns.auth_name || readable(auth_name_, *columns.auth_name)) &&
           (!columns.component_id || readable(component_id_, *columns.component_id)) &&
           readable(alt_id_, columns.alt_id) && readable(atom_site_id_, columns.atom_site_id) &&
           readable(occupancy_, columns.occupancy) && readable(b_factor_, columns.b_factor) &&
           readable(formal_charge_, columns.formal_charge);
}

bool DecodedColumns::find(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept {
    const AtomChunk* found = find_chunk(chunks, atom);
    if (found == nullptr) {
        // With nothing viewed, the next `view` resets the columns even if it gets the same chunk
        // as before.
        chunk_ = nullptr;
        return false;
    }
    view(*found);
    return true;
}

}  // namespace korvalin::core
