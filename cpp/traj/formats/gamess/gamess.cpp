/*
 * Turns the text of a GAMESS log into a list of geometries that share one atom list.
 * parse_gamess_output settles the run type and the atom count first, because both block readers
 * need the count to know how many rows to take. read_surface and read_optimisation find the blocks
 * and pass their rows to read_atoms. They then pass the atoms to accept_topology, which keeps the
 * first block's atoms and holds later blocks to them. A failure inside a block ends the whole
 * parse, and the frames read before it are not returned.
 */
#include "traj/formats/gamess/gamess.hpp"

#include <cmath>
#include <map>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string GamessError::message() const {
    switch (kind) {
        case Kind::NotOptimizeOrSurface: return "GAMESS output is not an OPTIMIZE or SURFACE run";
        case Kind::MissingAtomCount: return "GAMESS total atom count is absent or invalid";
        case Kind::InvalidBlock: return "invalid GAMESS coordinate block near line " + std::to_string(line);
        case Kind::TopologyChanged: return "GAMESS atom identity changed between coordinate blocks";
        case Kind::NoFrames: return "GAMESS output contains no complete coordinate frame";
    }
    // The switch covers each enumerator, so this is reached only by a kind cast from some other
    // number; without it the function would run off its end.
    return "GAMESS output contains no complete coordinate frame";
}

Timestep GamessFrame::to_timestep(std::int64_t frame_step) const {
    Timestep out;
    out.step = frame_step;
    out.positions = positions;
    // The log's own step is kept as a named value because out.step carries the caller's number,
    // and the two can differ: NSERCH 5 may be stored as frame 0.
    out.scalars["gamess.step"] = step;
    if (energy) out.scalars["gamess.energy_hartree"] = *energy;
    if (surface_coordinates) {
        out.scalars["gamess.surface_coordinates"] =
            std::vector<double>{surface_coordinates->first, surface_coordinates->second};
    }
    return out;
}

namespace {

using Lines = std::vector<std::string_view>;

// The first token after the first occurrence of `marker` in `line`.
std::optional<std::string_view> token_after(std::string_view line, std::string_view marker) {
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    // The token is a view into `line`, so it lasts only as long as the log text does.
    return text::TokenCursor(line.substr(at + marker.size())).next();
}

// One coordinate block. atoms[k] belongs to positions[k]; they are kept apart because the atoms go
// to the shared topology and the positions to the frame.
struct Block {
    std::vector<GamessAtom> atoms;
    std::vector<Vec3f> positions;
};

// Reads n rows from index `start`: a name, the charge when `charged`, then x, y and z, each
// multiplied by `scale`. Words after z are ignored. The first absent or malformed row fails the
// block with its 1-based line number.
std::expected<Block, GamessError> read_atoms(const Lines& lines, std::size_t start, std::uint64_t n, bool charged,
                                             float scale) {
    Block block;
    // The count comes from the log, so the reservation is tied to the lines that are left; a huge
    // count then fails in the loop instead of asking for the memory first.
    const std::size_t room = text::reservable(n, start < lines.size() ? lines.size() - start : 0);
    block.atoms.reserve(room);
    block.positions.reserve(room);
    std::vector<std::string_view> words;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t index = start + k;
        if (index >= lines.size()) return std::unexpected(GamessError::invalid_block(index + 1));
        const auto bad = [&] { return std::unexpected(GamessError::invalid_block(index + 1)); };
        text::tokens(lines[index], words);
        // Index of the x word. A charged row needs at least 5 words (name, charge, x, y, z), an
        // uncharged one at least 4.
        const std::size_t first = charged ? 2 : 1;
        if (words.size() < first + 3) return bad();
        GamessAtom atom{std::string(words[0]), std::nullopt};
        if (charged) {
            const auto charge = text::parse_f64(words[1]);
            // A charge must be finite, unlike the coordinates below, since it becomes part of the
            // identity compared between blocks.
            if (!charge || !std::isfinite(*charge)) return bad();
            atom.charge = *charge;
        }
        Vec3f p{};
        for (std::size_t c = 0; c < 3; ++c) {
            // NaN and the infinities as written.
            const auto value = text::parse_f32(words[first + c]);
            // Refuses a finite value that scaling would turn into an infinity. In a bohr block 2.0
            // becomes about 1.0584.
            if (!value || (std::isfinite(*value) && !std::isfinite(*value * scale))) return bad();
            p[c] = *value * scale;
        }
        block.atoms.push_back(std::move(atom));
        block.positions.push_back(p);
    }
    return block;
}

// The first call moves `atoms` into `topology` and leaves the argument empty. Later calls compare
// names, charges and order exactly, so the same atoms in another order count as a change.
std::expected<void, GamessError> accept_topology(std::optional<std::vector<GamessAtom>>& topology,
                                                 std::vector<GamessAtom>& atoms) {
    if (!topology) {
        topology = std::move(atoms);
    } else if (*topology != atoms) {
        return std::unexpected(GamessError::topology_changed());
    }
    return {};
}

// Takes the first line whose token after the phrase and an equals sign is a number; lines with the
// phrase but no such number are passed over. A count of 0 is returned as it stands and refused by
// the caller.
std::optional<std::uint64_t> atom_count(const Lines& lines) {
    constexpr std::string_view kPhrase = "TOTAL NUMBER OF ATOMS";
    for (std::string_view line : lines) {
        const std::size_t at = line.find(kPhrase);
        if (at == std::string_view::npos) continue;
        // The search for the equals sign starts behind the phrase, so one earlier in the line is
        // not taken.
        const auto token = token_after(line.substr(at + kPhrase.size()), "=");
        if (!token) continue;
        if (const auto count = text::parse_unsigned<std::uint64_t>(*token)) return count;
    }
    return std::nullopt;
}

// Each point is a COORD line, an energy line and n rows without charges, directly after one
// another. Once a COORD line is seen, anything else in those places is an error, not a reason to
// search on.
std::expected<std::vector<GamessFrame>, GamessError> read_surface(const Lines& lines, std::uint64_t n,
                                                                  std::optional<std::vector<GamessAtom>>& topology) {
    std::vector<GamessFrame> frames;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = text::trim(lines[i]);
        if (!trimmed.starts_with("COORD 1=")) continue;
        const auto first = token_after(trimmed, "COORD 1=");
        const auto second = token_after(trimmed, "COORD 2=");
        const auto c1 = first ? text::parse_f64(*first) : std::nullopt;
        const auto c2 = second ? text::parse_f64(*second) : std::nullopt;
        if (!c1 || !c2) return std::unexpected(GamessError::invalid_block(i + 1));
        if (i + 1 >= lines.size()) return std::unexpected(GamessError::invalid_block(i + 2));
        const std::string_view energy_line = text::trim(lines[i + 1]);
        constexpr std::string_view kEnergy = "HAS ENERGY VALUE";
        if (!energy_line.starts_with(kEnergy)) return std::unexpected(GamessError::invalid_block(i + 2));
        const auto energy = text::parse_f64(text::trim(energy_line.substr(kEnergy.size())));
        if (!energy) return std::unexpected(GamessError::invalid_block(i + 2));
        auto block = read_atoms(lines, i + 2, n, false, 1.0F);
        if (!block) return std::unexpected(block.error());
        if (auto same = accept_topology(topology, block->atoms); !same) return std::unexpected(same.error());
        GamessFrame frame;
        frame.energy = *energy;
        frame.surface_coordinates = std::pair{*c1, *c2};
        frame.positions = std::move(block->positions);
        // Taken before the push, so the first point gets step 0.
        frame.step = static_cast<std::int64_t>(frames.size());
        frames.push_back(std::move(frame));
        // The loop's own ++i adds the last step. With the COORD line at 10 and n = 3 the rows are
        // 12 to 14, i becomes 14 here and the search goes on at 15.
        i = i + 2 + n - 1;  // resume after the block
    }
    return frames;
}

// Works in two passes: the first collects energies by step, the second reads the coordinate blocks
// and looks their energy up. The order of energy lines and blocks in the log therefore doesn't
// matter.
std::expected<std::vector<GamessFrame>, GamessError> read_optimisation(
    const Lines& lines, std::uint64_t n, std::optional<std::vector<GamessAtom>>& topology) {
    std::map<std::int64_t, double> energies;
    for (std::string_view line : lines) {
        if (line.find("NSERCH=") == std::string_view::npos || line.find("ENERGY=") == std::string_view::npos) continue;
        const auto step_token = token_after(line, "NSERCH=");
        const auto energy_token = token_after(line, "ENERGY=");
        const auto step = step_token ? text::parse_signed<std::int64_t>(*step_token) : std::nullopt;
        const auto energy = energy_token ? text::parse_f64(*energy_token) : std::nullopt;
        // A step printed more than once keeps its last energy. A line that doesn't parse is passed
        // over, and its frame may then have no energy.
        if (step && energy) energies[*step] = *energy;
    }

    std::vector<GamessFrame> frames;
    constexpr std::string_view kHeader = "COORDINATES OF ALL ATOMS ARE";
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        // Energy lines can hold NSERCH= too. They were used in the first pass and must not open a
        // block here.
        if (line.find("ENERGY=") != std::string_view::npos) {
            ++i;
            continue;
        }
        // A printed page-control digit may stand before NSERCH=.
        std::string_view opening = text::trim(line);
        while (!opening.empty() && opening.front() >= '0' && opening.front() <= '9') opening.remove_prefix(1);
        // Removes the blanks the digit leaves behind: "1  NSERCH= 4" ends as "NSERCH= 4".
        opening = text::trim(opening);
        const auto step_token = opening.starts_with("NSERCH=") ? token_after(opening, "NSERCH=") : std::nullopt;
        const auto step = step_token ? text::parse_signed<std::int64_t>(*step_token) : std::nullopt;
        // Tests whether a number was found, not its value, so step 0 opens a block like the
        // others.
        if (!step) {
            ++i;
            continue;
        }
        std::size_t header = i + 1;
        while (header < lines.size() && lines[header].find(kHeader) == std::string_view::npos) ++header;
        // With no coordinate header further down, the line is passed over without an error, so a
        // log that stops at this point keeps its earlier frames.
        if (header >= lines.size()) {
            ++i;
            continue;
        }
        const float scale = lines[header].find("BOHR") != std::string_view::npos ? kBohrToAngstrom : 1.0F;
        // The rows start after the dashed rule; column headings between the header and the rule
        // are skipped.
        std::size_t rule = header + 1;
        while (rule < lines.size() && !text::trim(lines[rule]).starts_with("-")) ++rule;
        if (rule >= lines.size()) return std::unexpected(GamessError::invalid_block(header + 1));
        auto block = read_atoms(lines, rule + 1, n, true, scale);
        if (!block) return std::unexpected(block.error());
        if (auto same = accept_topology(topology, block->atoms); !same) return std::unexpected(same.error());
        GamessFrame frame;
        frame.step = *step;
        if (const auto found = energies.find(*step); found != energies.end()) frame.energy = found->second;
        frame.positions = std::move(block->positions);
        frames.push_back(std::move(frame));
        // This loop has no increment of its own, so i goes straight to the line after the rows:
        // rule 20 and n = 3 give rows 21 to 23 and i = 24.
        i = rule + 1 + n;
    }
    return frames;
}

}  // namespace

std::expected<GamessTrajectory, GamessError> parse_gamess_output(std::string_view text) {
    const Lines lines = text::split_lines(text);
    // Stays empty until a run type is found, which keeps "neither" apart from "not a surface". The
    // first matching line decides.
    std::optional<bool> surface;
    for (std::string_view line : lines) {
        if (line.find("RUNTYP=OPTIMIZE") != std::string_view::npos) {
            surface = false;
            break;
        }
        if (line.find("RUNTYP=SURFACE") != std::string_view::npos) {
            surface = true;
            break;
        }
    }
    if (!surface) return std::unexpected(GamessError::not_optimize_or_surface());
    const auto n = atom_count(lines);
    if (!n || *n == 0) return std::unexpected(GamessError::missing_atom_count());

    std::optional<std::vector<GamessAtom>> topology;
    auto frames = *surface ? read_surface(lines, *n, topology) : read_optimisation(lines, *n, topology);
    if (!frames) return std::unexpected(frames.error());
    if (frames->empty()) return std::unexpected(GamessError::no_frames());
    GamessTrajectory out;
    // A frame is added only after accept_topology has succeeded, so with at least one frame the
    // topology holds a value.
    out.atoms = std::move(*topology);
    out.frames = std::move(*frames);
    out.surface = *surface;
    return out;
}

}  // namespace korvalin::traj
