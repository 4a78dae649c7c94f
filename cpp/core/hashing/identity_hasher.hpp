#pragma once
// A hasher that returns an integer key unchanged: for maps whose keys are
// already well spread (packed index pairs) and need no mixing.

#include <cstddef>
#include <cstdint>

namespace korvalin::core {

struct IdentityHasher {
    std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(key); }
};

}  // namespace korvalin::core
