/*
 * Builds the warning diagnostics for things a trajectory read met and carried on past. Builders
 * that take numbers format them into one sentence and repeat most of them as context entries in
 * plain decimal, so a consumer need not parse the message. All use warning code 1001, and none
 * keeps state or looks at the file itself, so the caller decides when a finding applies.
 */
#include "traj/streaming/findings.hpp"

#include <string>

#include "core/diagnostic/render.hpp"

namespace korvalin::traj {

namespace {

// Fixes the code for its callers, which chain their own context entries onto the returned
// diagnostic.
core::Diagnostic not_read(std::string message) {
    return core::Diagnostic(core::Code::warning(1001)).with_message(std::move(message));
}

// Only 1 takes the singular, so 0 reads as "0 complete frames are"; the phrases carry the verb
// where it must agree with the count.
std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

core::Diagnostic ended_early_finding(std::uint64_t frames, std::uint64_t offset, std::uint64_t length) {
    // The count of complete frames is also the zero-based number of the broken one: with 3
    // complete frames, numbers 0 to 2 were read and the file ends inside frame 3.
    return not_read("the file ends early, inside frame " + std::to_string(frames) + ": the " +
                    plural(frames, "complete frame is", "complete frames are") + " read; the " +
                    plural(length, "byte", "bytes") + " from byte " + std::to_string(offset) +
                    " to the end do not hold a whole frame")
        .with_context("frames", std::to_string(frames))
        .with_context("offset", std::to_string(offset));
}

core::Diagnostic ended_early_at_line_finding(std::uint64_t frames, std::uint64_t line) {
    return not_read("the file ends early, inside frame " + std::to_string(frames) + " at line " + std::to_string(line) +
                    ": the " + plural(frames, "complete frame is", "complete frames are") + " read")
        .with_context("frames", std::to_string(frames))
        .with_context("line", std::to_string(line));
}

core::Diagnostic frames_without_positions_finding(std::uint64_t count) {
    return not_read(plural(count, "frame holds", "frames hold") + " velocities or forces but no positions and " +
                    (count == 1 ? "is" : "are") + " skipped; frames are numbered among those with positions")
        .with_context("frames", std::to_string(count));
}

// Nothing here compares the two counts, so call it only when they differ.
core::Diagnostic declared_atoms_finding(std::uint64_t declared, std::uint64_t found) {
    return not_read("the header declares " + plural(declared, "atom", "atoms") + " but the file holds " +
                    std::to_string(found) + "; the atoms found are read")
        .with_context("declared", std::to_string(declared))
        .with_context("found", std::to_string(found));
}

core::Diagnostic no_frames_finding() { return not_read("the file holds no frames"); }

core::Diagnostic times_without_unit_finding() {
    return not_read(
               "the dump records the time of its frames (ITEM: TIME) but no unit style whose time unit is known "
               "(ITEM: UNITS): the times are left unknown (nan)")
        .with_context(core::kRemedyLabel,
                      "write the dump with `dump_modify ... units yes` as well, under a unit style other than lj; "
                      "or take the times from the steps and the run's time step");
}

core::Diagnostic non_finite_position_finding(std::uint64_t frame, std::uint64_t atom) {
    return core::Diagnostic(core::Code::warning(1001))
        .with_message("frame " + std::to_string(frame) + " position " + std::to_string(atom) +
                      " is not finite, the first such position: the frames are read as the file writes them, and "
                      "every analysis refuses a frame that holds one")
        .with_context("frame", std::to_string(frame))
        .with_context("atom", std::to_string(atom))
        .with_context(core::kRemedyLabel,
                      "leave the frames out (frames=) or the atoms (atoms=); a simulation that blew up writes NaN");
}

}  // namespace korvalin::traj
