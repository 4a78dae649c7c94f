#pragma once
// The whole-file read adapters: the text formats whose parsers return
// records of their own (CHARMM, GRO, XYZ, FHI-aims, Tinker) or need the
// caller's options (AMBER ASCII) turned into frames and format metadata,
// and the step functions that derive per-frame steps from what a format
// carries.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <string_view>
#include <vector>

#include "traj/dispatch/io_error.hpp"
#include "traj/dispatch/whole_file.hpp"
#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The bytes as UTF-8 text, else InconsistentMetadata.
std::expected<std::string_view, TrajectoryIoError> utf8_text(std::span<const std::uint8_t> bytes);

// Decodes the bytes as UTF-8 and runs a text parser on them; the parser's
// error comes back wrapped by `wrap`.
template <class Parse, class Wrap>
auto parse_text(std::span<const std::uint8_t> bytes, Parse parse, Wrap wrap)
    -> std::expected<typename std::invoke_result_t<Parse, std::string_view>::value_type, TrajectoryIoError> {
    auto text = utf8_text(bytes);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse(*text);
    if (!parsed) return std::unexpected(wrap(std::move(parsed.error())));
    return std::move(*parsed);
}

// A text error placed where `stop` says the failure lies: its frame, and
// its line unless `with_line` is false (a message that names it already).
TrajectoryIoError located(TrajectoryIoError error, const text::TextStop& stop, bool with_line = true);

// The finding of a text file that ends inside a frame, when `stop` says it
// did: the complete frames before it were read.
void note_ended_early(TrajectoryData& data, const text::TextStop& stop);

// A text parse that failed after complete frames (`before`, what the parser
// left there): those frames become the result and the error is returned, the
// damage the read keeps. None (and `parsed` as it was) when the parse
// succeeded or failed before any frame.
template <class T>
std::optional<TrajectoryIoError> keep_before_damage(std::expected<T, TrajectoryIoError>& parsed, T& before) {
    if (parsed) return std::nullopt;
    if constexpr (requires { before.frames; }) {
        if (before.frames.empty()) return std::nullopt;
    } else {
        if (before.empty()) return std::nullopt;
    }
    TrajectoryIoError damage = std::move(parsed.error());
    parsed = std::move(before);
    return damage;
}

// parse_text for a parser that takes a stop: its error located.
template <class Parse, class Wrap>
auto parse_text_stopped(std::span<const std::uint8_t> bytes, Parse parse, Wrap wrap, text::TextStop& stop) {
    return parse_text(
        bytes, [&](std::string_view text) { return parse(text, &stop); },
        [&](auto error) { return located(wrap(std::move(error)), stop); });
}

// The cell of a GRO box (3 or 9 values in angstrom, file order); none for
// an all-zero box or a degenerate one.
std::optional<Cell> gro_cell(std::span<const double> box);

// What a file named .crd holds, told by its content: AMBER NetCDF (its
// magic), an AMBER restart (a title, an atom count with an optional time,
// then numbers 12 columns wide), an AMBER ASCII trajectory (a title, then
// lines of numbers 8 columns wide), else a CHARMM card (title lines that
// start with "*", then the atom count, then atom cards). An AMBER title may
// start with "*" too: the lines after it tell.
TrajectoryFormat crd_content_format(std::span<const std::uint8_t> bytes);

std::expected<TrajectoryData, TrajectoryIoError> read_charmm(std::span<const std::uint8_t> bytes);
std::expected<TrajectoryData, TrajectoryIoError> read_gro(std::span<const std::uint8_t> bytes);
std::expected<TrajectoryData, TrajectoryIoError> read_xyz(std::span<const std::uint8_t> bytes);
std::expected<TrajectoryData, TrajectoryIoError> read_aims(std::span<const std::uint8_t> bytes);
std::expected<TrajectoryData, TrajectoryIoError> read_txyz(std::span<const std::uint8_t> bytes);
// MissingAtomCountAndBox without options; the title is the first line.
std::expected<TrajectoryData, TrajectoryIoError> read_amber_ascii(std::span<const std::uint8_t> bytes,
                                                                  const std::optional<AmberAsciiOptions>& options);

// The step of every frame; a negative one is InconsistentMetadata.
std::expected<std::vector<std::int64_t>, TrajectoryIoError> frame_steps(std::span<const Timestep> frames);
// ISTART + k x NSAVC for each of the header's frames; an overflow is
// InconsistentMetadata.
std::expected<std::vector<std::int64_t>, TrajectoryIoError> dcd_steps(const DcdTrajectory& trajectory);
// The integer "trajectory_step" of every TRZ frame; a frame without one is
// InconsistentMetadata.
std::expected<std::vector<std::int64_t>, TrajectoryIoError> trz_steps(std::span<const Timestep> frames);

}  // namespace korvalin::traj
