#pragma once
// Plain XYZ files: frames of an atom count, a comment line and one line per
// atom (element symbol, x, y, z in angstrom). A malformed file has no
// result and no reason beyond its place; the read reports it as XyzError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The one failure of the format: "malformed XYZ record".
struct XyzError {
    std::string_view message() const noexcept { return "malformed XYZ record"; }
    friend bool operator==(XyzError, XyzError) = default;
};

struct XyzAtom {
    Vec3f position{};
    std::uint8_t element = 0;  // atomic number of the symbol, 0 when it names no element

    friend bool operator==(const XyzAtom&, const XyzAtom&) = default;
};

struct XyzFrame {
    std::string comment;  // as written
    std::vector<XyzAtom> atoms;

    friend bool operator==(const XyzFrame&, const XyzFrame&) = default;
};

// Every frame of an XYZ text. With `stop`, a text that ends inside a frame
// after complete frames gives those, and `stop` tells where it ends or
// where the malformed line lies; on a malformed line `before_failure`, when
// given, takes the complete frames before it.
std::optional<std::vector<XyzFrame>> parse_xyz(std::string_view text, text::TextStop* stop = nullptr,
                                               std::vector<XyzFrame>* before_failure = nullptr);

}  // namespace korvalin::traj
