#pragma once
// GAMESS logs as trajectories of geometries: the successive geometries of an
// optimisation (RUNTYP=OPTIMIZE, blocks announced by NSERCH lines, printed
// in angstrom or bohr) or the points of a surface scan (RUNTYP=SURFACE,
// blocks after COORD lines). Positions come out in angstrom.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct GamessError {
    enum class Kind : std::uint8_t {
        NotOptimizeOrSurface = 0,
        MissingAtomCount = 1,
        InvalidBlock = 2,
        TopologyChanged = 3,
        NoFrames = 4,
    };

    Kind kind = Kind::NoFrames;
    std::uint64_t line = 0;  // InvalidBlock: 1-based line number

    static GamessError not_optimize_or_surface() { return {Kind::NotOptimizeOrSurface}; }
    static GamessError missing_atom_count() { return {Kind::MissingAtomCount}; }
    static GamessError invalid_block(std::uint64_t line) { return {Kind::InvalidBlock, line}; }
    static GamessError topology_changed() { return {Kind::TopologyChanged}; }
    static GamessError no_frames() { return {Kind::NoFrames}; }

    // "GAMESS output is not an OPTIMIZE or SURFACE run", "invalid GAMESS
    // coordinate block near line 12", ...
    std::string message() const;

    friend bool operator==(const GamessError&, const GamessError&) = default;
};

// The bohr radius in angstrom, as the 32-bit factor applied to blocks
// printed in bohr.
inline constexpr float kBohrToAngstrom = 0.52917721F;

struct GamessAtom {
    std::string name;
    std::optional<double> charge;  // the nuclear charge of an optimisation block

    friend bool operator==(const GamessAtom&, const GamessAtom&) = default;
};

struct GamessFrame {
    std::optional<double> energy;                                  // hartree
    std::optional<std::pair<double, double>> surface_coordinates;  // COORD 1, COORD 2
    std::vector<Vec3f> positions;                                  // angstrom
    std::int64_t step = 0;                                         // NSERCH, or the 0-based point of a scan

    // The frame record: `step` as given, the positions, and the named values
    // "gamess.step", "gamess.energy_hartree" and "gamess.surface_coordinates"
    // (the last two when present).
    Timestep to_timestep(std::int64_t frame_step) const;

    friend bool operator==(const GamessFrame&, const GamessFrame&) = default;
};

struct GamessTrajectory {
    std::vector<GamessAtom> atoms;    // the first block's atoms
    std::vector<GamessFrame> frames;  // never empty
    bool surface = false;

    friend bool operator==(const GamessTrajectory&, const GamessTrajectory&) = default;
};

std::expected<GamessTrajectory, GamessError> parse_gamess_output(std::string_view text);

}  // namespace korvalin::traj
