#include "core/chunk/decoded_columns.hpp"

#include <new>
#include <type_traits>
#include <variant>

namespace korvalin::core {

template <typename T>
void WholeColumn<T>::load(const EncodedColumn<T>& column, std::uint32_t rows) noexcept {
    state_ = State::Rows;
    // Stored integers are the values themselves (float columns store bit patterns).
    if constexpr (!std::is_same_v<T, float>) {
        if (const auto* plain = std::get_if<typename EncodedColumn<T>::Plain>(&column.form())) {
            if (plain->values.size() < rows) return;
            values_ = std::span<const T>(plain->values.data(), rows);
            state_ = State::Whole;
            return;
        }
    }
    try {
        buffer_.resize(rows);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!column.decode(0, std::span<T>(buffer_.data(), rows))) return;
    values_ = std::span<const T>(buffer_.data(), rows);
    state_ = State::Whole;
}

template class WholeColumn<std::uint8_t>;
template class WholeColumn<std::int8_t>;
template class WholeColumn<std::uint32_t>;
template class WholeColumn<float>;

bool DecodedColumns::view_atom(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept {
    if (chunk_ != nullptr && chunk_->contains(atom)) return true;
    const AtomChunk* found = find_chunk(chunks, atom);
    if (found == nullptr) {
        chunk_ = nullptr;
        return false;
    }
    view(*found);
    return true;
}

}  // namespace korvalin::core
