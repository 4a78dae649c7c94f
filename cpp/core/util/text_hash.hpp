#pragma once
// A hash of texts that also takes string views, so that lookups in maps keyed
// by std::string need no copy (use with std::equal_to<>).

#include <cstddef>
#include <string_view>

namespace korvalin::core {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace korvalin::core
