#pragma once
// DL_POLY CONFIG (one configuration) and HISTORY (a trajectory of them)
// text files, read whole from their non-blank lines. Positions and
// velocities are taken as written; forces are scaled by 0.01 (10 J/mol/A to
// kJ/mol/A).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct DlPolyError {
    enum class Kind : std::uint8_t {
        MissingHeader = 0,
        InvalidLevel = 1,
        InvalidNumber = 2,
        RecordCount = 3,
        TopologyChanged = 4,
        SingularCell = 5,
    };

    Kind kind = Kind::MissingHeader;
    std::uint64_t line = 0;      // InvalidNumber: 1-based line number
    std::uint64_t expected = 0;  // RecordCount
    std::uint64_t found = 0;     // RecordCount

    static DlPolyError missing_header() { return {Kind::MissingHeader}; }
    static DlPolyError invalid_level() { return {Kind::InvalidLevel}; }
    static DlPolyError invalid_number(std::uint64_t line) { return {Kind::InvalidNumber, line}; }
    static DlPolyError record_count(std::uint64_t expected, std::uint64_t found) {
        return {Kind::RecordCount, 0, expected, found};
    }
    static DlPolyError topology_changed() { return {Kind::TopologyChanged}; }
    static DlPolyError singular_cell() { return {Kind::SingularCell}; }

    // "DL_POLY header is absent or incomplete", "DL_POLY expected 6 records,
    // found 5", ...
    std::string message() const;

    friend bool operator==(const DlPolyError&, const DlPolyError&) = default;
};

// The identity of one atom: name and index in both files, mass and charge
// in a HISTORY. Floats compare numerically (a mass that is not a number
// equals nothing).
struct DlPolyAtom {
    std::string name;
    std::optional<std::uint32_t> index;
    std::optional<double> mass;
    std::optional<double> charge;

    friend bool operator==(const DlPolyAtom&, const DlPolyAtom&) = default;
};

// One configuration.
struct DlPolyFrame {
    std::optional<std::array<std::array<double, 3>, 3>> cell_vectors;  // absent when imcon is 0
    std::vector<Vec3f> positions;                                      // angstrom
    std::optional<std::vector<Vec3f>> velocities;                      // data level 1 and 2
    std::optional<std::vector<Vec3f>> forces;                          // data level 2, kJ/mol/A
    std::int64_t nstep = 0;                                            // 0 in a CONFIG
    double tstep = 0.0;                                                // the integration time step, ps; 0 in a CONFIG

    // The frame record: `step` as given, the cell of the cell vectors, time
    // nstep x tstep (0 for a CONFIG), and "dlpoly.step" = nstep.
    Timestep to_timestep(std::int64_t step) const;

    friend bool operator==(const DlPolyFrame&, const DlPolyFrame&) = default;
};

struct DlPolyConfig {
    DlPolyFrame frame;
    std::vector<DlPolyAtom> atoms;
    std::string title;
    std::int32_t imcon = 0;
    std::uint8_t levcfg = 0;
    // The atom count of the header when it differs from the atoms the file
    // holds (they are read; the caller reports the difference).
    std::optional<std::uint64_t> declared_atoms;

    friend bool operator==(const DlPolyConfig&, const DlPolyConfig&) = default;
};

struct DlPolyHistory {
    std::vector<DlPolyAtom> atoms;  // the first frame's atoms
    std::vector<DlPolyFrame> frames;
    std::string title;
    std::int32_t imcon = 0;
    std::uint8_t levcfg = 0;

    friend bool operator==(const DlPolyHistory&, const DlPolyHistory&) = default;
};

// Both files: when every atom of a configuration carries an index and no
// index repeats, its atoms are put in index order (writers of parallel runs
// leave them in any order); otherwise they stay in file order.
//
// A CONFIG whose header declares another atom count than its records hold
// is read by its records (`declared_atoms` keeps the header's count).
std::expected<DlPolyConfig, DlPolyError> parse_dlpoly_config(std::string_view text);
// A HISTORY: writers state the data level and the periodic key in the
// header and in every timestep record and get either wrong, so each frame's
// records tell whether it has cell vectors and how many vectors each atom
// has; each frame must hold the header's atom count, with the names of the
// first frame in the same order (indices, masses and charges may change).
// With `stop`, a HISTORY that ends inside a frame after complete frames
// gives those, and `stop` tells where it ends or where a failure lies.
// On a failure after the header, `before_failure`, when given, takes the
// history with the complete frames before it.
std::expected<DlPolyHistory, DlPolyError> parse_dlpoly_history(std::string_view text, text::TextStop* stop = nullptr,
                                                               DlPolyHistory* before_failure = nullptr);

}  // namespace korvalin::traj
