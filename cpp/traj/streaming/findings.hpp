#pragma once
// Findings of trajectory reads: what a reader met in a file that did not
// stop the read. Each is a warning-kind diagnostic (W1001, content of the
// file that was not read) with its numbers in the message and as context.

#include <cstdint>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::traj {

// A file that ends inside a frame (a running or crashed simulation's file):
// `frames` complete frames were read; the `length` bytes from byte `offset`
// to the end of the file do not hold a whole frame.
core::Diagnostic ended_early_finding(std::uint64_t frames, std::uint64_t offset, std::uint64_t length);

// A text file that ends inside frame `frames` (counted from 0), at line
// `line`: the `frames` complete frames before it were read.
core::Diagnostic ended_early_at_line_finding(std::uint64_t frames, std::uint64_t line);

// `count` frames of a file hold velocities or forces but no positions; they
// are skipped, and frames are numbered among those with positions.
core::Diagnostic frames_without_positions_finding(std::uint64_t count);

// A header that declares `declared` atoms where the file holds `found`; the
// atoms found are read.
core::Diagnostic declared_atoms_finding(std::uint64_t declared, std::uint64_t found);

// A text file of blank lines alone, of a format where that is a valid file
// that holds no frame.
core::Diagnostic no_frames_finding();

// A LAMMPS dump whose frames record their times (ITEM: TIME) without a unit
// style whose time unit is known (ITEM: UNITS absent, or reduced units):
// the times are left unknown.
core::Diagnostic times_without_unit_finding();

// The first position of a read (frame `frame` and atom `atom`, both counted
// from 0 in the file) with a NaN or infinite coordinate: the frames are
// read as the file writes them, and analyses refuse such a position.
core::Diagnostic non_finite_position_finding(std::uint64_t frame, std::uint64_t atom);

}  // namespace korvalin::traj
