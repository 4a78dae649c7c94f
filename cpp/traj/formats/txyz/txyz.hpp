#pragma once
// Tinker XYZ files and ARC archives: frames of a header (atom count and
// title) and one line per atom (index, name, x, y, z in angstrom, type,
// bonded indices). A frame may carry a periodic box line (six numbers: a, b,
// c, alpha, beta, gamma) between its header and its first atom.

#include <cstdint>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The one failure of the format: "malformed Tinker XYZ/ARC record".
struct TxyzError {
    std::string_view message() const noexcept { return "malformed Tinker XYZ/ARC record"; }
    friend bool operator==(TxyzError, TxyzError) = default;
};

struct TxyzAtom {
    std::uint32_t index = 0;  // non-zero, unique within the frame
    std::string atom_name;
    Vec3f position{};
    std::string atom_type;
    std::vector<std::uint32_t> connections;  // indices of atoms of the same frame

    friend bool operator==(const TxyzAtom&, const TxyzAtom&) = default;
};

struct TxyzFrame {
    std::vector<TxyzAtom> atoms;
    std::string title;                         // the header after the count, trimmed
    std::optional<std::array<double, 6>> box;  // a, b, c (angstrom), alpha, beta, gamma (degrees)

    friend bool operator==(const TxyzFrame&, const TxyzFrame&) = default;
};

// With `stop`, a text that ends inside a frame after complete frames gives
// those, and `stop` tells where it ends or where a failure lies.
std::expected<std::vector<TxyzFrame>, TxyzError> parse_txyz_records(std::string_view text,
                                                                    text::TextStop* stop = nullptr,
                                                                    std::vector<TxyzFrame>* before_failure = nullptr);

}  // namespace korvalin::traj
