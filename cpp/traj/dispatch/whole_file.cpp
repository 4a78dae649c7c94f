/*
 * Parses trajectories held as bytes and gives them the common TrajectoryData shape. read_bytes
 * opens a path into a buffer and calls read_whole_bytes, which refuses empty input, lets
 * read_format pick the parser and then applies the caller's choice about damaged files. The
 * readers defined here follow one pattern: parse, turn a parse error into a TrajectoryIoError,
 * take frames and any steps out of the parsed record, and move what remains of interest into the
 * metadata. AMBER NetCDF has a second way in, through an open descriptor, which ends in the same
 * conversion.
 */
#include "traj/dispatch/whole_file.hpp"

#include <algorithm>

#include "core/execution/memory.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"
#include "traj/dispatch/adapters.hpp"
#include "traj/dispatch/empty_file.hpp"
#include "traj/formats/lammps/lammps.hpp"
#include "traj/formats/netcdf/amber_netcdf.hpp"
#include "traj/formats/namd/namd.hpp"
#include "traj/formats/trz/trz.hpp"
#include "traj/streaming/findings.hpp"

namespace korvalin::traj {

// The answer of read_format for a format that its switch has no byte parser for; the format's name
// goes into the context.
TrajectoryIoError reader_not_built(TrajectoryFormat format) {
    return TrajectoryIoError::from_diagnostic(
        core::Diagnostic(core::Code::error(1001))
            .with_message("this build does not include a reader for the detected format")
            .with_context("format", format_name(format)));
}

namespace {

using WholeFileResult = std::expected<TrajectoryData, TrajectoryIoError>;

// Fills the fields that the readers have in common. Steps left out stay empty, which says that the
// format gave none; findings, damage and the NetCDF extras are set by the caller on the returned
// value.
TrajectoryData whole_file_data(TrajectoryFormat format, std::vector<Timestep> frames, FormatMetadata metadata,
                               std::optional<std::vector<std::int64_t>> steps = std::nullopt) {
    TrajectoryData out;
    out.format = format;
    out.frames = std::move(frames);
    out.metadata.steps = std::move(steps);
    out.metadata.format_metadata = std::move(metadata);
    return out;
}

// Frames derived one per record, with the record's position as the step.
template <class Records>
std::vector<Timestep> derived(const Records& records) {
    std::vector<Timestep> frames;
    frames.reserve(records.size());
    // The size is taken before the push, so the first record gets step 0 and the third gets step
    // 2.
    for (const auto& record : records) frames.push_back(record.to_timestep(static_cast<std::int64_t>(frames.size())));
    return frames;
}

WholeFileResult read_trr(std::span<const std::uint8_t> bytes) {
    auto parsed = parse_trr(bytes);
    if (!parsed) return std::unexpected(TrajectoryIoError::from_trr(parsed.error()));
    // The range constructor converts the steps one by one to the 64-bit type of the common list.
    std::vector<std::int64_t> steps(parsed->steps.begin(), parsed->steps.end());
    TrajectoryData out = whole_file_data(TrajectoryFormat::Trr, std::move(parsed->frames),
                                         metadata::Trr{std::move(parsed->precisions)}, std::move(steps));
    out.findings = std::move(parsed->findings);
    return out;
}

WholeFileResult read_dcd(std::span<const std::uint8_t> bytes) {
    auto parsed = parse_dcd(bytes);
    if (!parsed) return std::unexpected(TrajectoryIoError::from_dcd(parsed.error()));
    // Worked out from the whole parsed record, so it must come before the frames are moved out of
    // it. A failure here fails the read, although the frames themselves parsed.
    auto steps = dcd_steps(*parsed);
    if (!steps) return std::unexpected(steps.error());
    TrajectoryData out = whole_file_data(TrajectoryFormat::Dcd, std::move(parsed->frames),
                                         metadata::Dcd{parsed->header}, std::move(*steps));
    out.findings = std::move(parsed->findings);
    return out;
}

WholeFileResult read_trz(std::span<const std::uint8_t> bytes) {
    auto parsed = parse_trz(bytes);
    if (!parsed) return std::unexpected(TrajectoryIoError::from_trz(parsed.error()));
    // Needs the frames in place, so it runs before they are moved into the result.
    auto steps = trz_steps(parsed->frames);
    if (!steps) return std::unexpected(steps.error());
    return whole_file_data(TrajectoryFormat::Trz, std::move(parsed->frames),
                           metadata::Trz{std::move(parsed->title), parsed->has_forces}, std::move(*steps));
}

// The parsed record holds a single frame and no step list, so the result has one frame and its
// steps stay empty. The metadata keeps the parser's swapped flag.
WholeFileResult read_namd(std::span<const std::uint8_t> bytes) {
    auto parsed = parse_namd_binary(bytes);
    if (!parsed) return std::unexpected(TrajectoryIoError::from_namd(parsed.error()));
    std::vector<Timestep> frames;
    frames.push_back(std::move(parsed->frame));
    return whole_file_data(TrajectoryFormat::Namd, std::move(frames), metadata::Namd{parsed->swapped});
}

WholeFileResult read_amber_restart(std::span<const std::uint8_t> bytes, AmberRestartLayout layout,
                                   std::optional<bool> box) {
    // The lambda binds the caller's layout and box choice, since parse_text hands its parser the
    // text alone. The metadata below takes the layout from the parsed record, not the one asked
    // for.
    auto record = parse_text(
        bytes, [layout, box](std::string_view text) { return parse_amber_restart_record(text, layout, box); },
        TrajectoryIoError::from_amber);
    if (!record) return std::unexpected(record.error());
    std::vector<Timestep> frames;
    frames.push_back(std::move(record->timestep));
    return whole_file_data(TrajectoryFormat::AmberRestart, std::move(frames),
                           metadata::AmberRestart{std::move(record->title), record->layout});
}

WholeFileResult read_dlpoly_config(std::span<const std::uint8_t> bytes) {
    auto config = parse_text(bytes, parse_dlpoly_config, TrajectoryIoError::from_dlpoly);
    if (!config) return std::unexpected(config.error());
    std::vector<Timestep> frames;
    frames.push_back(config->frame.to_timestep(0));
    std::vector<core::Diagnostic> findings;
    // When the file declares an atom count, a finding sets it beside the number of atoms read. It
    // is built before config is moved into the metadata, because it needs the atom list.
    if (config->declared_atoms)
        findings.push_back(declared_atoms_finding(*config->declared_atoms, config->atoms.size()));
    TrajectoryData out =
        whole_file_data(TrajectoryFormat::DlPolyConfig, std::move(frames), metadata::DlPolyConfig{std::move(*config)});
    out.findings = std::move(findings);
    return out;
}

// The parser reports through two side channels: stop, which the error wording uses to place the
// failure, and before, which receives the history read up to it. Both must outlive the parse_text
// call, since the lambdas hold them by reference.
WholeFileResult read_dlpoly_history(std::span<const std::uint8_t> bytes) {
    text::TextStop stop;
    DlPolyHistory before;
    // An invalid-number message names its line itself.
    auto history = parse_text(
        bytes, [&](std::string_view text) { return parse_dlpoly_history(text, &stop, &before); },
        [&](DlPolyError error) {
            const bool names_line = error.kind == DlPolyError::Kind::InvalidNumber;
            return located(TrajectoryIoError::from_dlpoly(error), stop, !names_line);
        });
    // Takes the result and the earlier frames together, and its answer is stored as the damage. It
    // has to run before the test below: a history that still has no value after it is returned as
    // an error.
    std::optional<TrajectoryIoError> damage = keep_before_damage(history, before);
    if (!history) return std::unexpected(history.error());
    // The frames are derived while the history is still whole; the next statement moves it into
    // the metadata.
    std::vector<Timestep> frames = derived(history->frames);
    TrajectoryData out = whole_file_data(TrajectoryFormat::DlPolyHistory, std::move(frames),
                                         metadata::DlPolyHistory{std::move(*history)});
    out.damage = std::move(damage);
    note_ended_early(out, stop);
    return out;
}

WholeFileResult read_gamess(std::span<const std::uint8_t> bytes) {
    auto parsed = parse_text(bytes, parse_gamess_output, TrajectoryIoError::from_gamess);
    if (!parsed) return std::unexpected(parsed.error());
    // Derived first, because the parsed output then moves into the metadata as a whole.
    std::vector<Timestep> frames = derived(parsed->frames);
    return whole_file_data(TrajectoryFormat::Gamess, std::move(frames), metadata::Gamess{std::move(*parsed)});
}

// Works as read_dlpoly_history does, with stop and before filled during the parse, but the parser
// yields finished frames, so nothing has to be derived.
WholeFileResult read_lammps(std::span<const std::uint8_t> bytes) {
    text::TextStop stop;
    std::vector<Timestep> before;
    // A missing tilt names its frame and line itself.
    auto frames = parse_text(
        bytes, [&](std::string_view text) { return parse_lammps_dump(text, &stop, &before); },
        [&](LammpsError error) {
            const bool placed = error.kind == LammpsError::Kind::MissingTilt;
            return placed ? TrajectoryIoError::from_lammps(std::move(error))
                          : located(TrajectoryIoError::from_lammps(std::move(error)), stop);
        });
    std::optional<TrajectoryIoError> damage = keep_before_damage(frames, before);
    if (!frames) return std::unexpected(frames.error());
    // The monostate says that this format carries no metadata of its own, and no separate step
    // list is passed.
    TrajectoryData out = whole_file_data(TrajectoryFormat::LammpsDump, std::move(*frames), std::monostate{});
    out.damage = std::move(damage);
    // One finding covers the file, however many frames are concerned. A frame counts when it has
    // the lammps.time scalar but its time is unset.
    if (std::any_of(out.frames.begin(), out.frames.end(),
                    [](const Timestep& f) { return !f.time && f.scalars.contains("lammps.time"); })) {
        out.findings.push_back(times_without_unit_finding());
    }
    note_ended_early(out, stop);
    return out;
}

WholeFileResult read_gromos(std::span<const std::uint8_t> bytes) {
    auto parsed = parse_text(bytes, parse_gromos11_trc, TrajectoryIoError::from_gromos);
    if (!parsed) return std::unexpected(parsed.error());
    std::vector<Timestep> frames = parsed->frames;  // a copy; the trajectory keeps its own
    return whole_file_data(TrajectoryFormat::Gromos11, std::move(frames), metadata::Gromos11{std::move(*parsed)});
}

// The values are matched to the fields by position, so their order here must follow the
// declaration of AmberNetcdfOptions.
AmberNetcdfOptions amber_netcdf_options(const TrajectoryReadOptions& options) {
    return {options.velocities_and_forces, options.packed_positions, options.atoms};
}

// Shared by the byte route and the descriptor route, so that both fill the same fields. It takes
// the parse result by value and moves the large parts out of it.
WholeFileResult amber_netcdf_data(std::expected<AmberNetcdfRecord, AmberNetcdfError> parsed) {
    if (!parsed) return std::unexpected(TrajectoryIoError::from_amber_netcdf(std::move(parsed.error())));
    TrajectoryData out =
        whole_file_data(TrajectoryFormat::AmberNetcdf, std::move(parsed->frames),
                        metadata::AmberNetcdf{std::move(parsed->program), std::move(parsed->program_version),
                                              parsed->double_precision, parsed->restart});
    out.packed = std::move(parsed->packed);
    out.selected_from = parsed->selected_from;
    out.finite_positions = parsed->finite_positions;
    out.findings = std::move(parsed->findings);
    return out;
}

WholeFileResult read_amber_netcdf(std::span<const std::uint8_t> bytes, const TrajectoryReadOptions& options) {
    return amber_netcdf_data(parse_amber_netcdf_record(bytes, amber_netcdf_options(options)));
}

WholeFileResult read_h5md(std::span<const std::uint8_t> bytes, const TrajectoryReadOptions& options) {
    H5mdProcessBounds bounds;
    bounds.cancellation = options.cancellation;
    // The caller's memory budget is the parser's limit; without one the automatic budget is used.
    bounds.memory_limit = options.memory_budget.value_or(core::MemoryBudget::automatic().bytes());
    auto parsed = parse_h5md_record_with_options(bytes, options.h5md, bounds);
    if (!parsed) {
        // The failure may come from a cancellation, so that is asked before the error is worded as
        // an H5MD one.
        if (auto cancelled = cancellation_error(options)) return std::unexpected(std::move(*cancelled));
        return std::unexpected(TrajectoryIoError::from_h5md(std::move(parsed.error())));
    }
    std::vector<std::int64_t> steps;
    steps.reserve(parsed->frames.size());
    // The steps are read off the frames here, before the frames are moved into the result.
    for (const Timestep& frame : parsed->frames) steps.push_back(frame.step);
    return whole_file_data(
        TrajectoryFormat::H5md, std::move(parsed->frames),
        metadata::H5md{std::move(parsed->metadata.creator_name), std::move(parsed->metadata.creator_version)},
        std::move(steps));
}

// Declared ahead because read_whole_bytes, which sits outside the unnamed namespace, calls it
// before its definition.
WholeFileResult read_format(std::span<const std::uint8_t> bytes, TrajectoryFormat format,
                            const TrajectoryReadOptions& options);

}  // namespace

// Gives an error when a cancellation token is present and set, and nothing otherwise. The readers
// ask it after a parse has failed, so a read that finished before the cancellation was noticed is
// still returned.
std::optional<TrajectoryIoError> cancellation_error(const TrajectoryReadOptions& options) {
    if (!options.cancellation || !options.cancellation->is_cancelled()) return std::nullopt;
    return TrajectoryIoError::from_diagnostic(core::Diagnostic(core::Code::error(1904)));
}

WholeFileResult read_whole_bytes(std::span<const std::uint8_t> bytes, TrajectoryFormat format,
                                 const TrajectoryReadOptions& options) {
    // An empty file (also once decompressed) holds no frame: a write that
    // failed or has not ended. A text of blank lines alone, where that is a
    // valid file, is read and said so.
    if (bytes.empty()) return std::unexpected(TrajectoryIoError::empty_file(format));
    auto read = read_format(bytes, format, options);
    // Frames before a damaged place are kept on request. If five frames are read and the sixth is
    // broken, a caller with frames_before_damage set gets the five plus the damage; another gets
    // the damage as the error and no frames.
    if (read && read->damage && !options.frames_before_damage) return std::unexpected(std::move(*read->damage));
    // The finding is added just for formats where a blank text is valid; an empty result in
    // another format is returned without it.
    if (read && read->frames.empty() && blank_text_is_valid(format)) {
        read->findings.push_back(no_frames_finding());
    }
    return read;
}

namespace {

WholeFileResult read_format(std::span<const std::uint8_t> bytes, TrajectoryFormat format,
                            const TrajectoryReadOptions& options) {
    // There is no default label, so a compiler can warn when a new format is given no case.
    switch (format) {
        case TrajectoryFormat::Trr: return read_trr(bytes);
        case TrajectoryFormat::Dcd: return read_dcd(bytes);
        case TrajectoryFormat::Trz: return read_trz(bytes);
        case TrajectoryFormat::Namd: return read_namd(bytes);
        case TrajectoryFormat::AmberRestart:
            // Restarts are written as NetCDF too, under the text format's names.
            if (looks_like_netcdf(bytes)) return read_amber_netcdf(bytes, options);
            return read_amber_restart(bytes, options.amber_restart_layout, options.amber_restart_box);
        case TrajectoryFormat::AmberAscii: return read_amber_ascii(bytes, options.amber_ascii);
        case TrajectoryFormat::Gro: return read_gro(bytes);
        case TrajectoryFormat::Xyz: {
            // Tinker's coordinate files are named .xyz too: what the plain
            // layout refuses is read as Tinker's (an atom count with a title,
            // then index, name, x, y, z, type and bonded atoms).
            auto plain = read_xyz(bytes);
            if (plain) return plain;
            auto tinker = read_txyz(bytes);
            // When both layouts fail, the error of the plain one is returned, since that is the
            // format the caller asked for or the name gave.
            return tinker ? std::move(tinker) : std::move(plain);
        }
        case TrajectoryFormat::Aims: return read_aims(bytes);
        case TrajectoryFormat::Txyz: return read_txyz(bytes);
        case TrajectoryFormat::DlPolyConfig: return read_dlpoly_config(bytes);
        case TrajectoryFormat::DlPolyHistory: return read_dlpoly_history(bytes);
        case TrajectoryFormat::CharmmCard:
            // AMBER files are named .crd too: a format told by the name alone
            // is settled by the content.
            if (!options.format) {
                // A CHARMM format given by the caller skips this test and goes straight to
                // read_charmm. For an inferred one, content that matches none of the three AMBER
                // kinds falls through to the same reader.
                switch (crd_content_format(bytes)) {
                    case TrajectoryFormat::AmberNetcdf: return read_amber_netcdf(bytes, options);
                    case TrajectoryFormat::AmberRestart:
                        return read_amber_restart(bytes, options.amber_restart_layout, options.amber_restart_box);
                    case TrajectoryFormat::AmberAscii: return read_amber_ascii(bytes, options.amber_ascii);
                    default: break;
                }
            }
            return read_charmm(bytes);
        case TrajectoryFormat::Gamess: return read_gamess(bytes);
        case TrajectoryFormat::LammpsDump: return read_lammps(bytes);
        case TrajectoryFormat::Gromos11: return read_gromos(bytes);
        case TrajectoryFormat::AmberNetcdf: return read_amber_netcdf(bytes, options);
        case TrajectoryFormat::H5md: return read_h5md(bytes, options);
        // The XTC, TNG, GSD and DMS routes start from the path, not from bytes.
        case TrajectoryFormat::Xtc:
        case TrajectoryFormat::Tng:
        case TrajectoryFormat::Gsd:
        case TrajectoryFormat::Dms: break;
    }
    // Reached by the four path-based formats, whose cases break out of the switch.
    return std::unexpected(reader_not_built(format));
}

}  // namespace

// The descriptor is borrowed: it is not closed here and must stay open until the call returns.
// This road does not pass through read_whole_bytes, so the caller has to deal with empty and
// compressed files first.
WholeFileResult read_amber_netcdf_descriptor(int descriptor, const TrajectoryReadOptions& options) {
    return amber_netcdf_data(parse_amber_netcdf_descriptor(descriptor, amber_netcdf_options(options)));
}

WholeFileResult read_bytes(const std::string& path, TrajectoryFormat format, const TrajectoryReadOptions& options) {
    // The caller's memory budget and cancellation take effect from the opening on, so they also
    // bound the making of the buffer and not just the parse.
    auto buffer = core::InputBuffer::open(
        path, core::InputBounds::with_budget(core::Limits{}, options.memory_budget, options.cancellation));
    if (!buffer) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(buffer.error())));
    // The buffer (and any mapping or temporary file behind it) is released
    // when this returns; the result owns copies of everything it holds.
    return read_whole_bytes(buffer->as_bytes(), format, options);
}

}  // namespace korvalin::traj
