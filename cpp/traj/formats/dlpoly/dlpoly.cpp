/*
 * Parses DL_POLY configuration and HISTORY text into frames and converts a frame to a Timestep.
 * Both parsers first reduce the text to its non-blank records with their line numbers, decode the
 * second record as the header, then walk the rest with one shared cursor that each reading helper
 * advances past what it consumed. A configuration trusts its header for the layout, while a
 * HISTORY works out cell and vectors per atom from the records of each frame. Atoms and their
 * vectors are put in index order together once a frame is complete. Failures come back as
 * DlPolyError values, and a HISTORY that merely stops early can still yield its whole frames.
 */
#include "traj/formats/dlpoly/dlpoly.hpp"

#include <algorithm>

#include <cmath>

#include "traj/cell/cell.hpp"
#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string DlPolyError::message() const {
    switch (kind) {
        case Kind::MissingHeader: return "DL_POLY header is absent or incomplete";
        case Kind::InvalidLevel: return "DL_POLY data level must be 0, 1 or 2";
        case Kind::InvalidNumber: return "invalid DL_POLY numeric record on line " + std::to_string(line);
        case Kind::RecordCount:
            return "DL_POLY expected " + std::to_string(expected) + " records, found " + std::to_string(found);
        case Kind::TopologyChanged: return "DL_POLY HISTORY topology or controls changed between frames";
        case Kind::SingularCell: return "DL_POLY periodic cell is missing or singular";
    }
    // Reached only when kind holds a value outside the cases above, since each of them returns.
    return "DL_POLY header is absent or incomplete";
}

// `step` is the caller's own numbering and goes into out.step; the step number written in the file
// survives separately as the scalar "dlpoly.step". A frame without cell vectors leaves the
// Timestep's cell untouched. The arrays are copied, so the frame stays usable.
Timestep DlPolyFrame::to_timestep(std::int64_t step) const {
    Timestep out;
    out.step = step;
    // The frame's simulation time: its step number times the time step.
    out.time = static_cast<double>(nstep) * tstep;
    if (cell_vectors) {
        const auto& [a, b, c] = *cell_vectors;
        out.cell = cell_from_vectors(a, b, c);
    }
    out.positions = positions;
    out.velocities = velocities;
    out.forces = forces;
    out.scalars["dlpoly.step"] = nstep;
    return out;
}

namespace {

// One non-blank line. `text` is a view into the parsed input, not a copy, so that input must
// outlive the records.
struct Record {
    std::uint64_t line = 0;
    std::string_view text;
};

std::vector<Record> nonempty_lines(std::string_view text) {
    std::vector<Record> out;
    text::LineCursor cursor(text);
    std::string_view line;
    std::uint64_t number = 0;
    while (cursor.next(line)) {
        ++number;
        if (!text::is_blank(line)) out.push_back({number, line});
    }
    return out;
}

std::expected<std::int32_t, DlPolyError> parse_imcon(std::optional<std::string_view> token, std::uint64_t line) {
    const auto value = token ? text::parse_signed<std::int32_t>(*token) : std::nullopt;
    if (!value) return std::unexpected(DlPolyError::invalid_number(line));
    return *value;
}

// A missing or unreadable token is an invalid number on that line, while a readable value above 2,
// such as 3, is an invalid level. Later code relies on the 0 to 2 range when it sizes atoms as
// level + 2 records.
std::expected<std::uint8_t, DlPolyError> parse_level(std::optional<std::string_view> token, std::uint64_t line) {
    const auto value = token ? text::parse_unsigned<std::uint8_t>(*token) : std::nullopt;
    if (!value) return std::unexpected(DlPolyError::invalid_number(line));
    if (*value > 2) return std::unexpected(DlPolyError::invalid_level());
    return *value;
}

// Takes the first three numbers of the record at the cursor and ignores further tokens. Past the
// end it fails with counts over the whole file, headers included: with 7 records and the cursor at
// 7, expected 8, found 7.
std::expected<Vec3f, DlPolyError> read_vector(const std::vector<Record>& records, std::size_t& cursor) {
    if (cursor >= records.size()) return std::unexpected(DlPolyError::record_count(cursor + 1, records.size()));
    // The cursor moves on before the numbers are parsed, so after a bad last record it equals
    // records.size(). The HISTORY parser uses exactly that to recognise a file cut off inside its
    // last record.
    const Record& record = records[cursor++];
    text::TokenCursor tokens(record.text);
    Vec3f out{};
    for (float& v : out) {
        const auto token = tokens.next();
        const auto value = token ? text::parse_f32(*token) : std::nullopt;
        if (!value) return std::unexpected(DlPolyError::invalid_number(record.line));
        v = *value;
    }
    return out;
}

using CellVectors = std::array<std::array<double, 3>, 3>;

// Key 0 means no cell: nothing is consumed and the result is a success holding no value. Any other
// key, negative ones included, takes three records as the rows a, b and c.
std::expected<std::optional<CellVectors>, DlPolyError> read_cell(const std::vector<Record>& records,
                                                                 std::size_t& cursor, std::int32_t imcon) {
    if (imcon == 0) return std::nullopt;
    CellVectors rows{};
    for (auto& row : rows) {
        auto v = read_vector(records, cursor);
        if (!v) return std::unexpected(v.error());
        row = {(*v)[0], (*v)[1], (*v)[2]};
    }
    const auto& [a, b, c] = rows;
    // The triple product a · (b × c), the signed cell volume. Taking its absolute value below
    // accepts left-handed cells and rejects rows that are coplanar or zero.
    const double det =
        a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    // A determinant that is not a number passes.
    if (std::fabs(det) <= 0x1p-52) return std::unexpected(DlPolyError::singular_cell());
    return rows;
}

// The position, velocity and force records of one atom into the frame.
std::expected<void, DlPolyError> read_motion(const std::vector<Record>& records, std::size_t& cursor,
                                             std::uint8_t level, DlPolyFrame& frame) {
    auto position = read_vector(records, cursor);
    if (!position) return std::unexpected(position.error());
    frame.positions.push_back(*position);
    // The frame must come from empty_frame with the same level: that is what engages the velocity
    // and force arrays dereferenced here. On failure the arrays may have unequal lengths, so
    // callers drop the frame.
    if (level >= 1) {
        auto velocity = read_vector(records, cursor);
        if (!velocity) return std::unexpected(velocity.error());
        frame.velocities->push_back(*velocity);
    }
    if (level == 2) {
        auto force = read_vector(records, cursor);
        if (!force) return std::unexpected(force.error());
        Vec3f scaled = *force;
        // Forces are stored scaled: 250 in the file becomes 2.5 in the frame. Positions and
        // velocities are kept as written.
        for (float& v : scaled) v *= 0.01F;
        frame.forces->push_back(scaled);
    }
    return {};
}

// Whether a record is a vector (three numbers first) rather than an atom's
// name record or a timestep record.
bool is_vector(const Record& record) {
    text::TokenCursor tokens(record.text);
    for (int k = 0; k < 3; ++k) {
        const auto token = tokens.next();
        if (!token || !text::parse_f64(*token)) return false;
    }
    return true;
}

// Engages velocities from level 1 and forces at level 2, even for zero atoms, so an absent array
// means the data was not in the file rather than that it was empty. `atoms` only reserves room;
// the arrays start empty.
DlPolyFrame empty_frame(std::uint8_t level, std::size_t atoms) {
    DlPolyFrame frame;
    frame.positions.reserve(atoms);
    if (level >= 1) frame.velocities.emplace().reserve(atoms);
    if (level == 2) frame.forces.emplace().reserve(atoms);
    return frame;
}

// The second record of both files: data level, periodic key and the atom
// count when one is written there.
struct Header {
    std::uint8_t levcfg = 0;
    std::int32_t imcon = 0;
    // Empty both when the third token is absent and when it is no unsigned integer. A
    // configuration tolerates that, a HISTORY does not.
    std::optional<std::uint64_t> count;
};

// Puts the atoms of a configuration (and their motion) in index order when
// every atom has an index and none repeats.
void order_by_index(std::vector<DlPolyAtom>& atoms, DlPolyFrame& frame) {
    const std::size_t n = atoms.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) {
        // One atom without an index leaves everything in file order. Passing this loop is also
        // what makes the dereferences in the comparisons below valid.
        if (!atoms[i].index) return;
        order[i] = i;
    }
    if (std::is_sorted(atoms.begin(), atoms.end(),
                       [](const DlPolyAtom& a, const DlPolyAtom& b) { return *a.index < *b.index; })) {
        return;
    }
    // Sorts positions rather than atoms, so the same order can be applied to each array: indices
    // 3, 1, 2 give the order 1, 2, 0.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return *atoms[a].index < *atoms[b].index; });
    // After sorting, equal indices are neighbours. A repeat returns before anything has moved,
    // leaving the file order intact.
    for (std::size_t i = 1; i < n; ++i) {
        if (*atoms[order[i]].index == *atoms[order[i - 1]].index) return;
    }
    const auto permute = [&](auto& values) {
        std::remove_reference_t<decltype(values)> sorted;
        sorted.reserve(values.size());
        // `order` names each position exactly once, so no element is moved from twice.
        for (std::size_t i : order) sorted.push_back(std::move(values[i]));
        values = std::move(sorted);
    };
    permute(atoms);
    // The size checks keep permute from indexing past an array that does not hold one entry per
    // atom.
    if (frame.positions.size() == n) permute(frame.positions);
    if (frame.velocities && frame.velocities->size() == n) permute(*frame.velocities);
    if (frame.forces && frame.forces->size() == n) permute(*frame.forces);
}

// The first record is the title and is not examined here; level and periodic key are required from
// the second, in that order.
std::expected<Header, DlPolyError> read_header(const std::vector<Record>& records) {
    if (records.size() < 2) return std::unexpected(DlPolyError::missing_header());
    const Record& header = records[1];
    text::TokenCursor tokens(header.text);
    auto level = parse_level(tokens.next(), header.line);
    if (!level) return std::unexpected(level.error());
    auto imcon = parse_imcon(tokens.next(), header.line);
    if (!imcon) return std::unexpected(imcon.error());
    Header out{*level, *imcon, std::nullopt};
    if (const auto token = tokens.next()) out.count = text::parse_unsigned<std::uint64_t>(*token);
    return out;
}

}  // namespace

std::expected<DlPolyConfig, DlPolyError> parse_dlpoly_config(std::string_view text) {
    const std::vector<Record> records = nonempty_lines(text);
    auto header = read_header(records);
    if (!header) return std::unexpected(header.error());
    DlPolyConfig out;
    out.title = std::string(records[0].text);
    out.levcfg = header->levcfg;
    out.imcon = header->imcon;
    // The declared atom count is optional; a token that is no count is ignored.
    const std::optional<std::uint64_t> declared = header->count;
    const std::uint8_t level = header->levcfg;
    const std::int32_t imcon = header->imcon;

    std::size_t cursor = 2;
    auto cell = read_cell(records, cursor, imcon);
    if (!cell) return std::unexpected(cell.error());
    const std::uint64_t data = records.size() - cursor;
    // One name record plus level + 1 vectors per atom: 2, 3 or 4 records.
    const std::uint64_t per_atom = level + 2u;
    // The expected count is rounded up to the next whole atom. At level 1, 10 data records fail
    // with expected 12, found 10.
    if (data % per_atom != 0) return std::unexpected(DlPolyError::record_count(per_atom * (data / per_atom + 1), data));
    const std::uint64_t atoms = data / per_atom;
    // The number of atoms follows from the records present; a differing declared count is only
    // noted in declared_atoms, and an agreeing one leaves it unset.
    if (declared && *declared != atoms) out.declared_atoms = *declared;

    out.frame = empty_frame(level, atoms);
    out.frame.cell_vectors = *cell;
    out.atoms.reserve(atoms);
    for (std::uint64_t a = 0; a < atoms; ++a) {
        // The divisibility check above guarantees that this record and the vectors after it exist
        // for each atom.
        text::TokenCursor first(records[cursor++].text);
        DlPolyAtom atom;
        atom.name = std::string(first.next().value_or(std::string_view()));
        // An index token that is no unsigned number leaves the atom without an index, which later
        // keeps the whole configuration in file order.
        if (const auto index = first.next()) atom.index = text::parse_unsigned<std::uint32_t>(*index);
        out.atoms.push_back(std::move(atom));
        if (auto moved = read_motion(records, cursor, level, out.frame); !moved) return std::unexpected(moved.error());
    }
    order_by_index(out.atoms, out.frame);
    return out;
}

namespace {

// The frames of a HISTORY from record `cursor` on into `out`, up to the
// first failure.
std::expected<void, DlPolyError> read_history_frames(const std::vector<Record>& records, std::size_t& cursor,
                                                     std::uint64_t count, std::uint8_t level, DlPolyHistory& out) {
    std::vector<std::string_view> words;
    // Each pass reads one frame: timestep record, optional cell, then the atoms. A frame is
    // appended only once complete, so on failure `out` still holds whole frames only.
    while (cursor < records.size()) {
        const Record& stamp = records[cursor++];
        text::tokens(stamp.text, words);
        if (words.size() < 6 || words[0] != "timestep") return std::unexpected(DlPolyError::missing_header());
        const auto bad = [&] { return std::unexpected(DlPolyError::invalid_number(stamp.line)); };
        const auto nstep = text::parse_signed<std::int64_t>(words[1]);
        if (!nstep) return bad();
        const auto atoms = text::parse_unsigned<std::uint64_t>(words[2]);
        if (!atoms) return bad();
        // The level and periodic key of the timestep record must be readable, but their values are
        // not used for the layout.
        auto frame_level = parse_level(words[3], stamp.line);
        if (!frame_level) return std::unexpected(frame_level.error());
        auto frame_imcon = parse_imcon(words[4], stamp.line);
        if (!frame_imcon) return std::unexpected(frame_imcon.error());
        const auto tstep = text::parse_f64(words[5]);
        if (!tstep) return bad();
        if (*atoms != count) return std::unexpected(DlPolyError::topology_changed());
        // The header and the timestep record state the data level and the
        // periodic key, and writers get either wrong: the records themselves
        // tell whether cell vectors follow and how many vectors each atom has.
        const bool has_cell = cursor < records.size() && is_vector(records[cursor]);
        auto cell = read_cell(records, cursor, has_cell ? 1 : 0);
        if (!cell) return std::unexpected(cell.error());
        std::uint8_t frame_vectors = 0;
        // Starts one past the cursor to skip the first atom's name record, then counts the vectors
        // that follow, up to 3. Two vectors mean level 1, positions and velocities; with none, the
        // header's level is used. The count taken from the first atom then holds for the whole
        // frame.
        for (std::size_t r = cursor + 1; r < records.size() && frame_vectors < 3 && is_vector(records[r]); ++r)
            ++frame_vectors;
        const std::uint8_t level_here = frame_vectors == 0 ? level : static_cast<std::uint8_t>(frame_vectors - 1);

        // Each atom takes at least two records, so the reservation is bounded
        // by what the file holds.
        const std::size_t room = text::reservable(count, records.size() - cursor, 2);
        DlPolyFrame frame = empty_frame(level_here, room);
        frame.cell_vectors = *cell;
        frame.nstep = *nstep;
        frame.tstep = *tstep;
        std::vector<DlPolyAtom> frame_atoms;
        frame_atoms.reserve(room);
        for (std::uint64_t a = 0; a < count; ++a) {
            // Running out of records between atoms is a RecordCount error, which the caller can
            // treat as the end of the file.
            if (cursor >= records.size()) return std::unexpected(DlPolyError::record_count(count, a));
            const Record& first = records[cursor++];
            text::tokens(first.text, words);
            if (words.size() < 4) return std::unexpected(DlPolyError::invalid_number(first.line));
            const auto index = text::parse_unsigned<std::uint32_t>(words[1]);
            const auto mass = text::parse_f64(words[2]);
            const auto charge = text::parse_f64(words[3]);
            if (!index || !mass || !charge) return std::unexpected(DlPolyError::invalid_number(first.line));
            frame_atoms.push_back({std::string(words[0]), *index, *mass, *charge});
            if (auto moved = read_motion(records, cursor, level_here, frame); !moved)
                return std::unexpected(moved.error());
        }
        // Must come before the comparison below: frames listing the same atoms in different orders
        // then match by index.
        order_by_index(frame_atoms, frame);
        // The first frame's atoms stand for the whole history. Later frames must have the same
        // names in the same order; their indices, masses and charges are not compared.
        if (out.frames.empty()) {
            out.atoms = std::move(frame_atoms);
        } else if (!std::equal(frame_atoms.begin(), frame_atoms.end(), out.atoms.begin(), out.atoms.end(),
                               [](const DlPolyAtom& a, const DlPolyAtom& b) { return a.name == b.name; })) {
            return std::unexpected(DlPolyError::topology_changed());
        }
        out.frames.push_back(std::move(frame));
    }
    return {};
}

}  // namespace

// With no records after the header the result is a history without frames, not an error. Header
// failures return before any frame is read and leave `before_failure` untouched.
std::expected<DlPolyHistory, DlPolyError> parse_dlpoly_history(std::string_view text, text::TextStop* stop,
                                                               DlPolyHistory* before_failure) {
    const std::vector<Record> records = nonempty_lines(text);
    auto header = read_header(records);
    if (!header) return std::unexpected(header.error());
    // A HISTORY header must declare the atom count.
    if (!header->count) return std::unexpected(DlPolyError::invalid_number(records[1].line));
    DlPolyHistory out;
    out.title = std::string(records[0].text);
    out.levcfg = header->levcfg;
    out.imcon = header->imcon;
    std::size_t cursor = 2;
    auto read = read_history_frames(records, cursor, *header->count, header->levcfg, out);
    if (read) return out;
    // A record missing at the end, or one the file's last record fails to
    // give, is the file's end; a changed topology or a singular cell is not.
    const DlPolyError& error = read.error();
    const bool at_end =
        error.kind == DlPolyError::Kind::RecordCount ||
        ((error.kind == DlPolyError::Kind::InvalidNumber || error.kind == DlPolyError::Kind::MissingHeader) &&
         cursor >= records.size());
    // The line of the last record consumed. The cursor starts at 2 and never moves back, so the
    // subtraction cannot underflow.
    const std::uint64_t line = records[std::min(cursor, records.size()) - 1].line;
    // A true result is relied on to mean that `stop` is non-null and its `ended` is filled in, as
    // the next statement writes through both.
    if (text::ended_early(stop, {out.frames.size(), line}, {}, at_end)) {
        // The file's last line, blank lines after the last record included.
        stop->ended->line = text::line_count(text);
        return out;
    }
    // The frames completed before the error go to the caller on request. `read` is separate from
    // `out`, so its error is still intact after this move.
    if (before_failure != nullptr) *before_failure = std::move(out);
    return std::unexpected(read.error());
}

}  // namespace korvalin::traj
