/*
 * Builds per-atom lists by first decoding an atomic number for each atom row and then looking up a
 * value by element. The radius and mass functions differ only in the lookup they pass to
 * `per_atom`, and all three lists share the same length and order.
 */
#include "chem/radii/atom_vectors.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "chem/radii/atomic_weights.hpp"
#include "core/chunk/atom_chunk.hpp"

namespace korvalin::chem {

namespace {

// The value of every atom's element through `lookup`, NaN where it gives none.
template <class T, class Lookup>
std::vector<T> per_atom(const core::StructureData& data, Lookup lookup) {
    const std::vector<std::uint8_t> numbers = atom_element_numbers(data);
    std::vector<T> out(numbers.size(), std::numeric_limits<T>::quiet_NaN());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Number 0 marks an atom without a known element; it keeps the NaN set above and `lookup`
        // is not called.
        if (numbers[i] == 0) continue;
        if (const auto value = lookup(core::Element(numbers[i]))) out[i] = static_cast<T>(*value);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> atom_element_numbers(const core::StructureData& data) {
    const std::span<const core::AtomChunk> chunks = data.chunks.span();
    std::vector<std::uint8_t> numbers(data.atom_count(), 0);
    for (const core::AtomChunk& chunk : chunks) {
        // Both bounds are held within the list, with `end` never below `first`, so the subtraction
        // cannot wrap and the span stays inside `numbers`.
        const std::uint32_t first =
            std::min<std::uint32_t>(chunk.first_atom(), static_cast<std::uint32_t>(numbers.size()));
        const std::uint32_t end =
            std::clamp<std::uint32_t>(chunk.end_atom(), first, static_cast<std::uint32_t>(numbers.size()));
        const std::span<std::uint8_t> rows(numbers.data() + first, end - first);
        if (!chunk.columns().element.decode(0, rows)) {
            // When the bulk decode declines, each row is read singly by its index within the
            // chunk, and a missing value becomes 0.
            for (std::uint32_t r = 0; r < rows.size(); ++r) rows[r] = chunk.columns().element.get(r).value_or(0);
        }
        for (std::uint8_t& z : rows) {
            if (z > core::Element::MAX_ATOMIC_NUMBER) z = 0;
        }
    }
    return numbers;
}

std::vector<float> atom_radii(const core::Structure& structure, const VdwRadii& radii) {
    return per_atom<float>(structure.data(), [&](core::Element element) { return radii.radius(element); });
}

std::vector<double> atom_masses(const core::Structure& structure) {
    return per_atom<double>(structure.data(), [](core::Element element) { return atomic_weight(element); });
}

}  // namespace korvalin::chem
