#pragma once
// The error of the DCD format, shared by the whole-file parser and the
// streamed reader, and its mapping to the streamed-reader error.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "traj/streaming/error.hpp"
#include "traj/streaming/io_kind.hpp"

namespace korvalin::traj {

struct DcdError {
    enum class Kind : std::uint8_t {
        Io = 0,
        HeaderMarker = 1,
        FortranRecord = 2,
        HeaderControls = 3,
        CoordinateLength = 4,
        FreeAtomIndex = 5,
        InvalidUnitCell = 6,
        InvalidMemoryLimit = 7,
        StorageLimit = 8,
    };

    Kind kind = Kind::HeaderMarker;
    IoErrorKind io_kind = IoErrorKind::Other;  // Io
    std::uint64_t offset = 0;                  // FortranRecord: where the record starts
    std::uint64_t required = 0;                // StorageLimit
    std::uint64_t limit = 0;                   // InvalidMemoryLimit, StorageLimit
    // A frame that fails in the middle of a file: its number and where it starts.
    std::optional<std::uint64_t> frame;
    std::uint64_t frame_offset = 0;
    // HeaderMarker: the opening bytes found, as "the 4-byte marker 1234" or
    // "8-byte record markers"; empty when the file is too short to tell.
    std::string found;

    static DcdError of(Kind kind) {
        DcdError e;
        e.kind = kind;
        return e;
    }
    static DcdError io(IoErrorKind kind) {
        DcdError e = of(Kind::Io);
        e.io_kind = kind;
        return e;
    }
    static DcdError header_marker() { return of(Kind::HeaderMarker); }
    static DcdError header_marker(std::string found) {
        DcdError e = of(Kind::HeaderMarker);
        e.found = std::move(found);
        return e;
    }
    static DcdError fortran_record(std::uint64_t offset) {
        DcdError e = of(Kind::FortranRecord);
        e.offset = offset;
        return e;
    }
    static DcdError header_controls() { return of(Kind::HeaderControls); }
    static DcdError coordinate_length() { return of(Kind::CoordinateLength); }
    static DcdError free_atom_index() { return of(Kind::FreeAtomIndex); }
    static DcdError invalid_unit_cell() { return of(Kind::InvalidUnitCell); }
    static DcdError invalid_memory_limit(std::uint64_t limit) {
        DcdError e = of(Kind::InvalidMemoryLimit);
        e.limit = limit;
        return e;
    }
    static DcdError storage_limit(std::uint64_t required, std::uint64_t limit) {
        DcdError e = of(Kind::StorageLimit);
        e.required = required;
        e.limit = limit;
        return e;
    }

    // The same error placed in frame `number`, which starts at `start` (I/O
    // and memory errors stay as they are).
    DcdError in_frame(std::uint64_t number, std::uint64_t start) const {
        if (kind == Kind::Io || kind == Kind::StorageLimit || kind == Kind::InvalidMemoryLimit) return *this;
        DcdError e = *this;
        e.frame = number;
        e.frame_offset = start;
        return e;
    }

    // "DCD I/O failed: NotFound", "DCD header marker is invalid", "invalid DCD
    // Fortran record at byte 92", ...; a placed error adds " in frame N at
    // byte B".
    std::string message() const;
    // Io -> Io "dcd"; StorageLimit unchanged; anything else InvalidRecord "dcd".
    TrajectoryError to_trajectory_error() const;

    friend bool operator==(const DcdError&, const DcdError&) = default;
};

}  // namespace korvalin::traj
