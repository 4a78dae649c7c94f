/*
 * Brings several trajectory formats into one TrajectoryData, guesses which format a coordinate
 * file holds, and extracts step lists from parsed frames. The read functions share a path: parse
 * the text into format records, copy positions (and cell, time or velocities where present) into
 * Timesteps, then move the records into the metadata. Readers of multi-frame text also pass a
 * TextStop and a list of earlier frames to the parser, from which the error location, the damage
 * entry and the early-end finding are made. Frames must be built before the records are moved.
 */
#include "traj/dispatch/adapters.hpp"

#include <algorithm>
#include <cmath>

#include "core/span/utf8.hpp"
#include "traj/cell/cell.hpp"
#include "traj/formats/netcdf/amber_netcdf.hpp"
#include "traj/formats/text/text.hpp"
#include "traj/streaming/findings.hpp"

namespace korvalin::traj {

// The view borrows the caller's bytes, so it is valid just as long as they are.
std::expected<std::string_view, TrajectoryIoError> utf8_text(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!core::is_valid_utf8(text)) return std::unexpected(TrajectoryIoError::inconsistent_metadata());
    return text;
}

namespace {

TrajectoryData data(TrajectoryFormat format, std::vector<Timestep> frames, FormatMetadata metadata) {
    TrajectoryData out;
    out.format = format;
    out.frames = std::move(frames);
    out.metadata.format_metadata = std::move(metadata);
    return out;
}

// One frame of positions only.
template <class Records, class Position>
Timestep positions_frame(const Records& records, std::int64_t step, Position position) {
    Timestep frame;
    frame.step = step;
    frame.positions.reserve(records.size());
    for (const auto& record : records) frame.positions.push_back(position(record));
    return frame;
}

}  // namespace

// Adds the place of failure to an error. When the stop records no failure the error comes back
// unchanged, and with_line false leaves its line untouched.
TrajectoryIoError located(TrajectoryIoError error, const text::TextStop& stop, bool with_line) {
    if (stop.failed) {
        error.frame = stop.failed->frame;
        if (with_line) error.line = stop.failed->line;
    }
    return error;
}

void note_ended_early(TrajectoryData& data, const text::TextStop& stop) {
    if (stop.ended) data.findings.push_back(ended_early_at_line_finding(stop.ended->frame, stop.ended->line));
}

std::optional<Cell> gro_cell(std::span<const double> box) {
    // A box of zeros means no cell. An empty span lands here too, because all_of is true for no
    // elements, so the size tests below see at least one value.
    if (std::all_of(box.begin(), box.end(), [](double v) { return v == 0.0; })) return std::nullopt;
    // Three values lie on the diagonal, so 3 4 5 becomes lengths 3, 4, 5 with three right angles.
    if (box.size() == 3) return cell_from_vectors({box[0], 0, 0}, {0, box[1], 0}, {0, 0, box[2]});
    if (box.size() == 9) {
        // v1(x) v2(y) v3(z) v1(y) v1(z) v2(x) v2(z) v3(x) v3(y)
        return cell_from_vectors({box[0], box[3], box[4]}, {box[5], box[1], box[6]}, {box[7], box[8], box[2]});
    }
    return std::nullopt;
}

namespace {

// Whether a line holds nothing but numbers in fields `width` wide, at least
// one and at most `most`.
bool fixed_number_line(std::string_view line, std::size_t width, std::size_t most) {
    const std::vector<std::string_view> one{line};
    const auto values = amber_fixed_values(one, 0, width);
    return values && !values->empty() && values->size() <= most;
}

}  // namespace

// Tells the formats apart by at most three lines, trying the narrower patterns first; whatever
// fits none of them, including text of fewer than two lines, is taken as a CHARMM card.
TrajectoryFormat crd_content_format(std::span<const std::uint8_t> bytes) {
    if (looks_like_netcdf(bytes)) return TrajectoryFormat::AmberNetcdf;
    text::LineCursor lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string_view title, second, third;
    if (!lines.next(title) || !lines.next(second)) return TrajectoryFormat::CharmmCard;
    // A title that starts with "*" is CHARMM's, unless what follows it says
    // AMBER (tools write AMBER titles of asterisks too): CHARMM's next line
    // is more title or its atom count, and the line after the count an atom
    // card ("    1    1 ALA  N  ..."), never bare numbers.
    const bool starred = text::trim(title).starts_with('*');
    if (starred && text::trim(second).starts_with('*')) return TrajectoryFormat::CharmmCard;
    const bool has_third = lines.next(third);
    // With a starred title and no third line there is nothing to speak for AMBER, so CHARMM
    // stands.
    if (starred && !has_third) return TrajectoryFormat::CharmmCard;
    // A restart's count line: the atom count, then the time or nothing.
    text::TokenCursor count_line(second);
    const auto count = count_line.next();
    const auto time = count_line.next();
    // The restart test has to come before the 8-wide one. A second line "22 0.5" followed by up to
    // six numbers 12 wide is a restart; a third token on the count line rules it out. The last
    // next() call advances the cursor, which is not used again.
    if (count && text::parse_unsigned<std::uint64_t>(*count) && (!time || text::parse_f64(*time)) &&
        !count_line.next() && (!has_third || fixed_number_line(third, 12, 6))) {
        return TrajectoryFormat::AmberRestart;
    }
    // Here the second line is already coordinates, up to ten fields 8 wide. A missing or blank
    // third line is accepted because a small frame can end after one line.
    if (fixed_number_line(second, 8, 10) && (!has_third || text::is_blank(third) || fixed_number_line(third, 8, 10))) {
        return TrajectoryFormat::AmberAscii;
    }
    return TrajectoryFormat::CharmmCard;
}

std::expected<TrajectoryData, TrajectoryIoError> read_charmm(std::span<const std::uint8_t> bytes) {
    // Shared by the two callbacks: the parser receives its address, and the error mapping copies
    // what was stored there into the error. It stays empty if the parser sets nothing.
    std::optional<std::uint64_t> line;
    auto card = parse_text(
        bytes, [&](std::string_view text) { return parse_charmm_record(text, &line); },
        [&](CharmmError error) {
            TrajectoryIoError out = TrajectoryIoError::from_charmm(error);
            out.line = line;
            return out;
        });
    if (!card) return std::unexpected(card.error());
    std::vector<Timestep> frames;
    // The card is one frame, with step 0. Positions are copied out here, ahead of the move of the
    // card into the metadata.
    frames.push_back(positions_frame(card->atoms, 0, [](const CharmmAtom& a) { return a.position; }));
    return data(TrajectoryFormat::CharmmCard, std::move(frames), metadata::CharmmCard{std::move(*card)});
}

std::expected<TrajectoryData, TrajectoryIoError> read_gro(std::span<const std::uint8_t> bytes) {
    text::TextStop stop;
    std::vector<GroFrame> before;
    auto records = parse_text_stopped(
        bytes, [&](std::string_view t, text::TextStop* s) { return parse_gro_records(t, s, &before); },
        TrajectoryIoError::from_gro, stop);
    // Runs before records is tested, so the test below sees what this call leaves there. The error
    // it returns travels with the data as damage and does not fail the read.
    std::optional<TrajectoryIoError> damage = keep_before_damage(records, before);
    if (!records) return std::unexpected(records.error());
    std::vector<Timestep> frames;
    frames.reserve(records->size());
    for (const GroFrame& record : *records) {
        // The size before the push is the frame's index, so steps count 0, 1, 2 here; steps found
        // in titles go to the metadata instead.
        Timestep frame = positions_frame(record.atoms, static_cast<std::int64_t>(frames.size()),
                                         [](const GroAtom& a) { return a.position; });
        // Velocities only when every atom has one.
        bool all = !record.atoms.empty();
        for (const GroAtom& a : record.atoms) all = all && a.velocity.has_value();
        // One atom without a velocity leaves the whole frame without velocities, and so does a
        // frame with no atoms. The values that were read remain in the records kept as metadata.
        if (all) {
            auto& velocities = frame.velocities.emplace();
            velocities.reserve(record.atoms.size());
            for (const GroAtom& a : record.atoms) velocities.push_back(*a.velocity);
        }
        frame.cell = gro_cell(record.box);
        frame.time = record.time;
        frames.push_back(std::move(frame));
    }
    backfill_dt(frames);
    // The steps of titles that record one in every frame.
    std::optional<std::vector<std::int64_t>> steps;
    // All or nothing, so that entry i belongs to frame i: titles with steps 0, none and 20 give no
    // list at all. The list is filled before records is moved away below.
    if (!records->empty() &&
        std::all_of(records->begin(), records->end(), [](const GroFrame& r) { return r.step.has_value(); })) {
        steps.emplace();
        for (const GroFrame& record : *records) steps->push_back(*record.step);
    }
    TrajectoryData out = data(TrajectoryFormat::Gro, std::move(frames), metadata::Gro{std::move(*records)});
    out.metadata.steps = std::move(steps);
    out.damage = std::move(damage);
    note_ended_early(out, stop);
    return out;
}

std::expected<TrajectoryData, TrajectoryIoError> read_xyz(std::span<const std::uint8_t> bytes) {
    auto text = utf8_text(bytes);
    if (!text) return std::unexpected(text.error());
    text::TextStop stop;
    std::vector<XyzFrame> before;
    auto parsed = parse_xyz(*text, &stop, &before);
    // The parser's error value is not passed on; the mapped error gets its detail from the place
    // held in stop. decltype names the variable's type inside its own initialiser without reading
    // it.
    std::expected<std::vector<XyzFrame>, TrajectoryIoError> records =
        parsed ? decltype(records)(std::move(*parsed))
               : std::unexpected(located(TrajectoryIoError::from_xyz({}), stop));
    std::optional<TrajectoryIoError> damage = keep_before_damage(records, before);
    if (!records) return std::unexpected(records.error());
    std::vector<Timestep> frames;
    frames.reserve(records->size());
    for (const XyzFrame& record : *records) {
        frames.push_back(positions_frame(record.atoms, static_cast<std::int64_t>(frames.size()),
                                         [](const XyzAtom& a) { return a.position; }));
    }
    TrajectoryData out = data(TrajectoryFormat::Xyz, std::move(frames), metadata::Xyz{std::move(*records)});
    out.damage = std::move(damage);
    note_ended_early(out, stop);
    return out;
}

std::expected<TrajectoryData, TrajectoryIoError> read_aims(std::span<const std::uint8_t> bytes) {
    auto geometry = parse_text(bytes, parse_aims_geometry, TrajectoryIoError::from_aims);
    if (!geometry) return std::unexpected(geometry.error());
    std::vector<Timestep> frames;
    frames.push_back(positions_frame(geometry->atoms, 0, [](const AimsAtom& a) { return a.position; }));
    // Without a lattice the frame has no cell, and neither does one whose lattice
    // cell_from_vectors refuses, for example with a zero vector. The read itself still succeeds.
    if (geometry->lattice) {
        const auto& [a, b, c] = *geometry->lattice;
        frames.back().cell = cell_from_vectors(a, b, c);
    }
    return data(TrajectoryFormat::Aims, std::move(frames), metadata::Aims{std::move(*geometry)});
}

std::expected<TrajectoryData, TrajectoryIoError> read_txyz(std::span<const std::uint8_t> bytes) {
    text::TextStop stop;
    std::vector<TxyzFrame> before;
    auto records = parse_text_stopped(
        bytes, [&](std::string_view t, text::TextStop* s) { return parse_txyz_records(t, s, &before); },
        TrajectoryIoError::from_txyz, stop);
    std::optional<TrajectoryIoError> damage = keep_before_damage(records, before);
    if (!records) return std::unexpected(records.error());
    std::vector<Timestep> frames;
    frames.reserve(records->size());
    for (const TxyzFrame& record : *records) {
        frames.push_back(positions_frame(record.atoms, static_cast<std::int64_t>(frames.size()),
                                         [](const TxyzAtom& a) { return a.position; }));
        // A box line with positive finite lengths is the frame's cell.
        if (record.box) {
            const auto& b = *record.box;
            // The six numbers are used as they stand, lengths then angles, without passing through
            // cell_from_vectors, so they are checked here. Angles need just be finite. An unusable
            // box leaves the frame without a cell but stays in the metadata records.
            const bool usable = std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); }) &&
                                b[0] > 0.0 && b[1] > 0.0 && b[2] > 0.0;
            if (usable) frames.back().cell = Cell{b[0], b[1], b[2], b[3], b[4], b[5]};
        }
    }
    TrajectoryData out = data(TrajectoryFormat::Txyz, std::move(frames), metadata::Txyz{std::move(*records)});
    out.damage = std::move(damage);
    note_ended_early(out, stop);
    return out;
}

std::expected<TrajectoryData, TrajectoryIoError> read_amber_ascii(std::span<const std::uint8_t> bytes,
                                                                  const std::optional<AmberAsciiOptions>& options) {
    auto text = utf8_text(bytes);
    if (!text) return std::unexpected(text.error());
    // The atom count has to come from the caller, as the parser needs it to divide the numbers
    // into frames. Text that is not UTF-8 is reported before this.
    if (!options) return std::unexpected(TrajectoryIoError::missing_atom_count_and_box());
    text::LineCursor lines(*text);
    std::string_view title;
    // This cursor serves for the title alone; the parser below gets the text from its beginning.
    // Input without a first line fails here.
    if (!lines.next(title)) return std::unexpected(TrajectoryIoError::inconsistent_metadata());
    // An explicit has_box from the caller outranks what amber_ascii_has_box finds. The value
    // chosen is used for parsing and also recorded in the metadata.
    const bool has_box = options->has_box.value_or(amber_ascii_has_box(*text, options->atoms));
    text::TextStop stop;
    std::vector<Timestep> before;
    auto parsed = parse_amber_ascii_trajectory(*text, options->atoms, has_box, &stop, &before);
    std::expected<std::vector<Timestep>, TrajectoryIoError> frames =
        parsed ? decltype(frames)(std::move(*parsed))
               : std::unexpected(located(TrajectoryIoError::from_amber(parsed.error()), stop));
    std::optional<TrajectoryIoError> damage = keep_before_damage(frames, before);
    if (!frames) return std::unexpected(frames.error());
    // The parser already yields Timesteps, so they are moved in as they are. The title is copied
    // into a string because the view points into the caller's bytes.
    TrajectoryData out = data(TrajectoryFormat::AmberAscii, std::move(*frames),
                              metadata::AmberAscii{std::string(title), options->atoms, has_box});
    out.damage = std::move(damage);
    note_ended_early(out, stop);
    return out;
}

// Collects the frames' own steps; a single negative one refuses the entire list.
std::expected<std::vector<std::int64_t>, TrajectoryIoError> frame_steps(std::span<const Timestep> frames) {
    std::vector<std::int64_t> steps;
    steps.reserve(frames.size());
    for (const Timestep& frame : frames) {
        if (frame.step < 0) return std::unexpected(TrajectoryIoError::inconsistent_metadata());
        steps.push_back(frame.step);
    }
    return steps;
}

// Computes steps from the header alone: a first step of 1000, an interval of 500 and 3 frames give
// 1000, 1500, 2000. The list is as long as the header's frame count, not the number of frames
// parsed.
std::expected<std::vector<std::int64_t>, TrajectoryIoError> dcd_steps(const DcdTrajectory& trajectory) {
    const DcdHeader& header = trajectory.header;
    std::vector<std::int64_t> steps;
    if (header.frame_count == 0) return steps;
    // Reserved no further than the frames parsed.
    steps.reserve(std::min<std::uint64_t>(header.frame_count, trajectory.frames.size()));
    std::int64_t step = header.first_step;
    const std::int64_t interval = header.save_interval;
    for (std::uint64_t k = 0; k < header.frame_count; ++k) {
        // The first step is used unchanged, hence the test on k. The builtin stores the sum in
        // step and reports overflow, which plain signed addition would leave undefined.
        if (k > 0 && __builtin_add_overflow(step, interval, &step)) {
            return std::unexpected(TrajectoryIoError::inconsistent_metadata());
        }
        steps.push_back(step);
    }
    return steps;
}

// Reads the "trajectory_step" scalar of each frame, not its step field.
std::expected<std::vector<std::int64_t>, TrajectoryIoError> trz_steps(std::span<const Timestep> frames) {
    std::vector<std::int64_t> steps;
    steps.reserve(frames.size());
    for (const Timestep& frame : frames) {
        const auto found = frame.scalars.find("trajectory_step");
        // A missing entry and one holding another type both end up as a null pointer, so either
        // refuses the list.
        const std::int64_t* step = found == frame.scalars.end() ? nullptr : std::get_if<std::int64_t>(&found->second);
        if (step == nullptr) return std::unexpected(TrajectoryIoError::inconsistent_metadata());
        steps.push_back(*step);
    }
    return steps;
}

}  // namespace korvalin::traj
