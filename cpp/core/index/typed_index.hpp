#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvalin::core {

// A 0-based row position in one of the structure's tables. Each table has its
// own index type so that an atom index cannot be passed where a residue index
// is expected. Positions, never the numbers written in files.
template <typename Tag>
class TypedIndex {
public:
    constexpr TypedIndex() noexcept = default;
    constexpr explicit TypedIndex(std::uint32_t value) noexcept : value_(value) {}

    constexpr std::uint32_t value() const noexcept { return value_; }
    constexpr std::size_t index() const noexcept { return value_; }

    friend constexpr auto operator<=>(TypedIndex, TypedIndex) noexcept = default;

private:
    std::uint32_t value_ = 0;
};

using AtomIndex = TypedIndex<struct AtomIndexTag>;
using ResidueIndex = TypedIndex<struct ResidueIndexTag>;
using ChainIndex = TypedIndex<struct ChainIndexTag>;
using EntityIndex = TypedIndex<struct EntityIndexTag>;
using ModelIndex = TypedIndex<struct ModelIndexTag>;

static_assert(sizeof(AtomIndex) == 4);

// Display form: the bare decimal number ("3").
template <typename Tag>
std::string to_string(TypedIndex<Tag> index) {
    return std::to_string(index.value());
}

}  // namespace korvalin::core

template <typename Tag>
struct std::hash<korvalin::core::TypedIndex<Tag>> {
    std::size_t operator()(korvalin::core::TypedIndex<Tag> index) const noexcept {
        return std::hash<std::uint32_t>{}(index.value());
    }
};
