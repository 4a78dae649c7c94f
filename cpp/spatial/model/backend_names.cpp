/*
 * Maps a backend word to its enum value by exact comparison after normalising it.
 */
#include "spatial/model/backend_names.hpp"

#include <string>

namespace korvalin::spatial {

std::expected<SpatialBackend, core::contract::PolicyParseError> backend_from_str(std::string_view text) {
    const std::string word = core::contract::canonical(text);
    if (word == "cell" || word == "cell-list") return SpatialBackend::CellList;
    if (word == "auto") return SpatialBackend::Auto;
    if (word == "kd-tree") return SpatialBackend::KdTree;
    if (word == "brute-force") return SpatialBackend::BruteForce;
    if (word == "neighbor-list") return SpatialBackend::NeighborList;
    // Takes the raw text, not the normalised word, so the message shows what the caller passed.
    return std::unexpected(core::contract::PolicyParseError("backend", text, kBackendWords));
}

}  // namespace korvalin::spatial
