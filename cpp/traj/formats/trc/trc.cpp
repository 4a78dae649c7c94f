/*
 * Turns GROMOS11 text into timesteps in three passes. The lines are first grouped into named
 * blocks, the blocks are then folded in order into drafts of frames, and the finished drafts
 * become timesteps once their atom counts agree. A frame has no end mark of its own: it ends when
 * a TIMESTEP or POSITIONRED block arrives and the current draft already has positions. The first
 * failure refuses the whole text, so a caller gets either the complete trajectory or an error.
 */
#include "traj/formats/trc/trc.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "core/contract/vocabulary.hpp"
#include "core/span/utf8.hpp"
#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string GromosError::message() const {
    switch (kind) {
        case Kind::Unterminated: return "unterminated GROMOS11 block: " + name;
        case Kind::Missing: return "GROMOS11 trajectory is missing " + name;
        case Kind::Invalid: return "invalid GROMOS11 " + name + " block";
        case Kind::AtomCountChanged:
            return "GROMOS11 atom count changed from " + std::to_string(first) + " to " + std::to_string(found);
    }
    // Reached only if kind holds a value outside the enumeration, since each case above returns.
    return "invalid GROMOS11 " + name + " block";
}

namespace {

// The name is an owned, trimmed copy, but the lines are views that hold only as long as the text
// being parsed.
struct TrcBlock {
    std::string name;
    std::vector<std::string_view> lines;
};

// For a vacuum box the cell stays empty and origin and euler stay zero.
struct TrcBox {
    GromosBoundary boundary = GromosBoundary::Vacuum;
    std::optional<Cell> cell;
    std::array<double, 3> origin{};
    std::array<double, 3> euler{};
};

// A frame under construction. The optionals keep a block that was absent apart from one that held
// zeros, and positions also decides whether the draft counts as a frame.
struct TrcDraft {
    std::optional<std::int64_t> step;
    std::optional<double> time;
    std::optional<TrcBox> box;
    std::optional<std::vector<Vec3f>> positions;
    FrameScalars values;
};

bool is_data_line(std::string_view line) {
    const std::string_view trimmed = core::trim_unicode_whitespace(line);
    return !trimmed.empty() && trimmed.front() != '#';
}

// Puts a line feed between lines and none after the last; an empty body gives an empty string.
std::string join(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// Expects the boundary number, then four rows of three: lengths in nm, angles, origin and Euler
// angles. Comment and blank lines are dropped first, so they don't count as rows.
std::expected<TrcBox, GromosError> parse_genbox(const std::vector<std::string_view>& body) {
    const auto bad = [] { return std::unexpected(GromosError::invalid("GENBOX")); };
    std::vector<std::string_view> data;
    for (std::string_view line : body) {
        if (is_data_line(line)) data.push_back(line);
    }
    if (data.empty()) return bad();
    const auto ntb = text::parse_signed<std::int32_t>(core::trim_unicode_whitespace(data[0]));
    if (!ntb) return bad();
    TrcBox box;
    switch (*ntb) {
        // Vacuum returns before the row count is checked, so rows after a 0 are neither needed nor
        // read.
        case 0: box.boundary = GromosBoundary::Vacuum; return box;
        case 1: box.boundary = GromosBoundary::Rectangular; break;
        case 2: box.boundary = GromosBoundary::Triclinic; break;
        case -1: box.boundary = GromosBoundary::TruncatedOctahedron; break;
        default: return bad();
    }
    if (data.size() != 5) return bad();
    std::array<std::array<double, 3>, 4> rows{};
    for (std::size_t r = 0; r < 4; ++r) {
        auto values = parse_gromos_three(data[r + 1], "GENBOX");
        if (!values) return std::unexpected(values.error());
        for (double v : *values) {
            if (!std::isfinite(v)) return bad();
        }
        rows[r] = *values;
    }
    Cell cell{};
    for (std::size_t k = 0; k < 3; ++k) {
        cell[k] = rows[0][k] * 10.0;
        // A length must be positive, and the second test catches a finite length that overflows
        // when multiplied by ten. A length of 3.5 nm becomes 35 angstrom.
        if (!(cell[k] > 0.0) || !std::isfinite(cell[k])) return bad();
        cell[3 + k] = rows[1][k];
    }
    box.cell = cell;
    box.origin = rows[2];
    box.euler = rows[3];
    return box;
}

}  // namespace

// The block name serves only to label the error. Finiteness is left to the callers because they
// differ: parse_genbox refuses a non-finite value, while positions keep one as written.
std::expected<std::array<double, 3>, GromosError> parse_gromos_three(std::string_view line, std::string_view block) {
    const std::vector<std::string_view> pieces = text::tokens(line);
    if (pieces.size() != 3) return std::unexpected(GromosError::invalid(std::string(block)));
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto value = core::contract::read_double_payload(pieces[k]);
        if (!value) return std::unexpected(GromosError::invalid(std::string(block)));
        out[k] = *value;
    }
    return out;
}

std::expected<GromosTrajectory, GromosError> parse_gromos11_trc(std::string_view text) {
    // Blocks: a name line, body lines verbatim, a line "END".
    const std::vector<std::string_view> lines = text::split_lines(text);
    std::vector<TrcBlock> blocks;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = core::trim_unicode_whitespace(lines[i]);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        TrcBlock block;
        block.name = std::string(trimmed);
        bool closed = false;
        // Advances the same index as the outer loop, so i stops on the END line and the outer
        // increment steps past it. Comment and blank lines inside a body are kept here and
        // filtered later by the blocks that need it.
        for (++i; i < lines.size(); ++i) {
            if (core::trim_unicode_whitespace(lines[i]) == "END") {
                closed = true;
                break;
            }
            block.lines.push_back(lines[i]);
        }
        if (!closed) return std::unexpected(GromosError::unterminated(block.name));
        blocks.push_back(std::move(block));
    }

    GromosTrajectory out;
    const TrcBlock* title = nullptr;
    // The first TITLE counts, wherever it stands; the frame loop skips all of them. The pointer
    // stays valid because blocks no longer grows.
    for (const TrcBlock& block : blocks) {
        if (block.name == "TITLE") {
            title = &block;
            break;
        }
    }
    if (title == nullptr) return std::unexpected(GromosError::missing("TITLE"));
    out.title = std::string(core::trim_unicode_whitespace(join(title->lines)));

    std::vector<TrcDraft> finished;
    TrcDraft pending;
    // Without positions the draft stays open, so blocks ahead of the first TIMESTEP join the first
    // frame. The reset is needed because a moved-from optional still counts as holding a value,
    // and the next call would otherwise finish the same draft again.
    const auto close_if_positioned = [&] {
        if (pending.positions) {
            finished.push_back(std::move(pending));
            pending = TrcDraft();
        }
    };
    for (const TrcBlock& block : blocks) {
        if (block.name == "TITLE") continue;
        if (block.name == "TIMESTEP") {
            // Must come before the step and time are stored, or they would overwrite those of the
            // frame just completed.
            close_if_positioned();
            std::vector<std::string_view> words;
            for (std::string_view line : block.lines) {
                if (!is_data_line(line)) continue;
                for (std::string_view word : text::tokens(line)) words.push_back(word);
            }
            // Words are gathered across lines, so step and time may share a line or stand on two.
            if (words.size() != 2) return std::unexpected(GromosError::invalid("TIMESTEP"));
            const auto step = text::parse_signed<std::int64_t>(words[0]);
            const auto time = core::contract::read_double_payload(words[1]);
            if (!step || !time || !std::isfinite(*time)) return std::unexpected(GromosError::invalid("TIMESTEP"));
            pending.step = *step;
            pending.time = *time;
        } else if (block.name == "POSITIONRED") {
            // Two POSITIONRED blocks in a row give two frames, the second without step or time
            // unless a TIMESTEP stands between them.
            close_if_positioned();
            std::vector<Vec3f> positions;
            for (std::string_view line : block.lines) {
                if (!is_data_line(line)) continue;
                auto values = parse_gromos_three(line, "POSITIONRED");
                if (!values) return std::unexpected(values.error());
                Vec3f p{};
                for (std::size_t c = 0; c < 3; ++c) {
                    // Scaled as a double and then narrowed: 1.5 nm becomes 15, while 1e38 nm
                    // becomes 1e39, beyond the range of a float, and is refused.
                    const double scaled = (*values)[c] * 10.0;
                    p[c] = static_cast<float>(scaled);
                    // NaN and the infinities as written; a value beyond the range refused.
                    if (std::isfinite((*values)[c]) && !std::isfinite(p[c]))
                        return std::unexpected(GromosError::invalid("POSITIONRED"));
                }
                positions.push_back(p);
            }
            if (positions.empty()) return std::unexpected(GromosError::invalid("POSITIONRED"));
            pending.positions = std::move(positions);
        } else if (block.name == "GENBOX") {
            auto box = parse_genbox(block.lines);
            if (!box) return std::unexpected(box.error());
            pending.box = *box;
        } else {
            // The body is kept verbatim, comment lines included. A name repeated within one frame
            // keeps its last body.
            pending.values["gromos11." + block.name] = join(block.lines);
        }
    }
    // No later block closes the last frame, so it is finished here. A trailing draft without
    // positions is dropped.
    if (pending.positions) finished.push_back(std::move(pending));
    if (finished.empty()) return std::unexpected(GromosError::missing("POSITIONRED"));

    // Drafts enter finished only with positions set, so the dereferences here and below always
    // find a value.
    const std::uint64_t atoms = finished.front().positions->size();
    out.frames.reserve(finished.size());
    for (std::size_t i = 0; i < finished.size(); ++i) {
        TrcDraft& draft = finished[i];
        if (draft.positions->size() != atoms) {
            return std::unexpected(GromosError::atom_count_changed(atoms, draft.positions->size()));
        }
        Timestep frame;
        // The step is the frame's index from 0; the number written in TIMESTEP goes to
        // trajectory_step instead.
        frame.step = static_cast<std::int64_t>(i);
        frame.time = draft.time;
        frame.positions = std::move(*draft.positions);
        frame.scalars = std::move(draft.values);
        // Has to follow the move into scalars above, which would otherwise replace this entry.
        if (draft.step) frame.scalars["trajectory_step"] = *draft.step;
        if (draft.box) {
            frame.cell = draft.box->cell;
            frame.scalars["gromos11.origin_nm"] =
                std::vector<double>(draft.box->origin.begin(), draft.box->origin.end());
            frame.scalars["gromos11.euler_degrees"] =
                std::vector<double>(draft.box->euler.begin(), draft.box->euler.end());
            out.boundaries.push_back(draft.box->boundary);
        } else {
            // An entry is added even without a box, so boundaries[i] always belongs to frames[i].
            out.boundaries.push_back(std::nullopt);
        }
        out.frames.push_back(std::move(frame));
    }
    backfill_dt(out.frames);
    return out;
}

}  // namespace korvalin::traj
