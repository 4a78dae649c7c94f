#pragma once
// LAMMPS text dumps ("ITEM:"-sectioned frames of the dump command), read
// whole: every frame's box, atom rows (sorted by id when the dump has an id
// column), the TIMESTEP value and the TIME block. Only the time is
// converted (to picoseconds).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct LammpsError {
    enum class Kind : std::uint8_t {
        MissingRecord = 0,
        InvalidNumber = 1,
        MissingCoordinates = 2,
        ShortRow = 3,
        DuplicateId = 4,
        AtomCountChanged = 5,
        MissingTilt = 6,
    };

    Kind kind = Kind::MissingRecord;
    std::string name;            // MissingRecord: the record; InvalidNumber: the field
    std::int64_t id = 0;         // DuplicateId
    std::uint64_t previous = 0;  // AtomCountChanged; MissingTilt: the frame
    std::uint64_t found = 0;     // AtomCountChanged; MissingTilt: the line

    static LammpsError missing_record(std::string_view record) { return {Kind::MissingRecord, std::string(record)}; }
    static LammpsError invalid_number(std::string field) { return {Kind::InvalidNumber, std::move(field)}; }
    static LammpsError missing_coordinates() { return {Kind::MissingCoordinates, {}}; }
    static LammpsError short_row() { return {Kind::ShortRow, {}}; }
    static LammpsError duplicate_id(std::int64_t id) { return {Kind::DuplicateId, {}, id}; }
    static LammpsError atom_count_changed(std::uint64_t previous, std::uint64_t found) {
        return {Kind::AtomCountChanged, {}, 0, previous, found};
    }
    static LammpsError missing_tilt(std::uint64_t frame, std::uint64_t line) {
        return {Kind::MissingTilt, {}, 0, frame, line};
    }

    // "expected LAMMPS record ITEM: ATOMS", "invalid LAMMPS numeric field
    // coordinates", "duplicate LAMMPS atom id 1", ...
    std::string message() const;

    friend bool operator==(const LammpsError&, const LammpsError&) = default;
};

// Every frame of a dump: positions (scaled coordinates made Cartesian),
// velocities and forces when the frame has their columns, the cell of the
// box, step = the frame's position in the file, time in picoseconds where
// an ITEM: TIME block and the unit style of ITEM: UNITS give it, and the named values
// "lammps.step" (the TIMESTEP value) and "lammps.origin" (xlo, ylo, zlo). A
// text without a non-blank line gives no frame. With `stop`, a text that
// ends inside a frame after complete frames gives those, and `stop` tells
// where it ends or where a failure lies.
std::expected<std::vector<Timestep>, LammpsError> parse_lammps_dump(std::string_view text,
                                                                    text::TextStop* stop = nullptr,
                                                                    std::vector<Timestep>* before_failure = nullptr);

}  // namespace korvalin::traj
