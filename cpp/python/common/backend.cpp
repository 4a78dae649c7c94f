#include "python/common/backend.hpp"

#include <string>

#include "core/contract/vocabulary.hpp"
#include "python/common/error.hpp"

namespace korvalin::python::backend {

SpatialBackend parse(std::string_view word) {
    // Kept in step with the spatial component's own word table; once that
    // component is linked here, its parser replaces this one.
    const std::string canonical = core::contract::canonical(word);
    struct Entry {
        std::string_view word;
        SpatialBackend value;
    };
    static constexpr Entry k_words[] = {
        {"brute-force", SpatialBackend::BruteForce},
        {"cell-list", SpatialBackend::CellList},
        {"cell", SpatialBackend::CellList},
        {"kd-tree", SpatialBackend::KdTree},
        {"neighbor-list", SpatialBackend::NeighborList},
        {"auto", SpatialBackend::Auto},
    };
    for (const Entry& e : k_words) {
        if (canonical == e.word) return e.value;
    }
    throw error::kernel(
        core::contract::PolicyParseError("backend", word, "brute-force, cell-list, kd-tree, neighbor-list, auto"));
}

}  // namespace korvalin::python::backend
