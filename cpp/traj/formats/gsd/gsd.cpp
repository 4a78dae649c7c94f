/*
 * Reads a GSD file of the "hoomd" schema into timesteps with scaled positions and, where present,
 * a cell. GsdFile::open checks the header, the name list and the chunk index once; parse_gsd_bytes
 * then goes through the frames and looks up step, positions and box by name, turning to frame 0
 * for what a frame leaves out. GsdFile holds a view of the caller's bytes, so they must outlive
 * it, while the returned trajectory owns its data. The first failure ends the parse without a
 * partial result.
 */
#include "traj/formats/gsd/gsd.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>

#include "traj/cell/cell.hpp"
#include "traj/formats/container/file_bytes.hpp"

namespace korvalin::traj {

namespace {

using GsdKind = GsdError::Kind;
template <class T>
using GsdResult = std::expected<T, GsdError>;

constexpr std::uint64_t kMagic = 0x65DF65DF65DF65DFull;
constexpr std::size_t kHeaderSize = 256;
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kNameSize = 64;

// Copies the bytes because `at` need not be aligned for T, and takes them in the host's byte
// order. It checks no bounds: the caller must know that at + sizeof(T) lies inside `bytes`.
template <class T>
T load(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// One record of the chunk index. The name id isn't kept here, since it is part of the map key;
// `location` is a byte offset from the start of the file.
struct Entry {
    std::uint64_t frame = 0;
    std::uint64_t rows = 0;
    std::int64_t location = 0;
    std::uint32_t columns = 0;
    std::uint8_t type = 0;
};

// The header, the name list and the chunk index of a GSD file in memory.
class GsdFile {
public:
    static GsdResult<GsdFile> open(std::span<const std::uint8_t> bytes) {
        const auto fail = [](std::string why) { return std::unexpected(GsdError::container(std::move(why))); };
        // Covers the header reads below, the last of which, the schema field, ends at byte 176.
        if (bytes.size() < kHeaderSize) return fail("file is shorter than the GSD header");
        if (load<std::uint64_t>(bytes, 0) != kMagic) return fail("not a GSD file (bad magic)");
        GsdFile file;
        file.bytes_ = bytes;
        const auto index_location = load<std::int64_t>(bytes, 8);
        const auto index_entries = load<std::int64_t>(bytes, 16);
        const auto names_location = load<std::int64_t>(bytes, 24);
        const auto names_entries = load<std::int64_t>(bytes, 32);
        const auto version = load<std::uint32_t>(bytes, 44);
        // The major version is the upper 16 bits: 0x00020001 gives 2.
        const std::uint32_t major = version >> 16;
        if (major != 1 && major != 2) return fail("unsupported GSD file layer version " + std::to_string(major));
        const char* schema = reinterpret_cast<const char*>(bytes.data() + 112);
        // A schema that fills its 64 bytes has no terminating zero, so the length is bounded.
        file.schema_.assign(schema, strnlen(schema, kNameSize));
        // The order of the tests keeps the arithmetic from wrapping: the count is held to
        // bytes.size() / size before it is multiplied, and `at` to the file size before it is
        // subtracted. In a file of 1000 bytes, 20 entries of 32 at offset 400 need 640 bytes where
        // 600 are left, so they are refused.
        const auto inside = [&](std::int64_t at, std::int64_t count, std::size_t size) {
            return at >= 0 && count >= 0 && static_cast<std::uint64_t>(count) <= bytes.size() / size &&
                   static_cast<std::uint64_t>(at) <= bytes.size() &&
                   static_cast<std::uint64_t>(count) * size <= bytes.size() - static_cast<std::uint64_t>(at);
        };
        if (!inside(names_location, names_entries, kNameSize)) return fail("name list lies past the end of the file");
        if (!inside(index_location, index_entries, kEntrySize))
            return fail("chunk index lies past the end of the file");
        // Names: fixed 64-byte slots in v1, zero-terminated strings packed one
        // after another in v2; an id is a name's position in the list.
        const std::size_t names_bytes = static_cast<std::size_t>(names_entries) * kNameSize;
        const char* names = reinterpret_cast<const char*>(bytes.data() + names_location);
        if (major == 1) {
            for (std::size_t k = 0; k < static_cast<std::size_t>(names_entries); ++k) {
                const char* name = names + k * kNameSize;
                const std::size_t length = strnlen(name, kNameSize);
                // The first empty slot ends the list, even when more slots were announced.
                if (length == 0) break;
                file.ids_.emplace(std::string(name, length), file.ids_.size());
            }
        } else {
            std::size_t at = 0;
            while (at < names_bytes && names[at] != '\0') {
                // Bounded by what is left of the list, so a last name without a terminator stops
                // at its end.
                const std::size_t length = strnlen(names + at, names_bytes - at);
                file.ids_.emplace(std::string(names + at, length), file.ids_.size());
                // Steps over the name and its zero. For "ab", zero, "cde", zero, zero the names
                // start at 0 and 3, and the loop stops at 7.
                at += length + 1;
            }
        }
        std::uint64_t previous_frame = 0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(index_entries); ++k) {
            const std::size_t at = static_cast<std::size_t>(index_location) + k * kEntrySize;
            Entry e;
            e.frame = load<std::uint64_t>(bytes, at);
            e.rows = load<std::uint64_t>(bytes, at + 8);
            e.location = load<std::int64_t>(bytes, at + 16);
            e.columns = load<std::uint32_t>(bytes, at + 24);
            const auto id = load<std::uint16_t>(bytes, at + 28);
            e.type = load<std::uint8_t>(bytes, at + 30);
            if (e.location == 0) break;  // the unused tail of the index
            // Frame order is needed by the gap test below and by frames_, which takes the last
            // entry's frame as the highest.
            if (e.frame < previous_frame) return fail("chunk index is not in frame order");
            // Every frame holds at least one chunk: a frame with none would be all
            // frame 0's, so a gap in the index would let a few bytes claim any
            // number of frames.
            if (e.frame > previous_frame + 1 || (file.chunks_.empty() && e.frame != 0)) {
                return fail("chunk index skips frame " + std::to_string(file.chunks_.empty() ? 0 : previous_frame + 1));
            }
            previous_frame = e.frame;
            // A second entry for the same frame and name replaces the first.
            file.chunks_[{e.frame, id}] = e;
            file.frames_ = e.frame + 1;
        }
        return file;
    }

    const std::string& schema() const { return schema_; }
    std::uint64_t frames() const { return frames_; }

    // An unknown name and a name without a chunk in this frame give the same empty result.
    std::optional<Entry> find(const std::string& name, std::uint64_t frame) const {
        const auto id = ids_.find(name);
        if (id == ids_.end()) return std::nullopt;
        const auto chunk = chunks_.find({frame, id->second});
        if (chunk == chunks_.end()) return std::nullopt;
        return chunk->second;
    }

    // The chunk in `frame`, else in frame 0 (`frame` then becomes 0): a
    // HOOMD frame leaves out what it shares with the first.
    std::optional<Entry> find_or_first(const std::string& name, std::uint64_t& frame) const {
        // `frame` is changed so that the caller can name the frame the data really came from: if
        // frame 7 has no box, a bad box is reported in frame 0. It becomes 0 even when nothing is
        // found there either.
        if (auto here = find(name, frame)) return here;
        frame = 0;
        return find(name, 0);
    }

    // The chunk's values as T, after checking its type, column count and
    // extent.
    template <class T>
    GsdResult<std::vector<T>> read(const Entry& e, const std::string& name, std::uint64_t frame, std::uint8_t type,
                                   std::uint32_t columns) const {
        const auto fail = [&](const std::string& why) {
            return std::unexpected(
                GsdError::container("chunk " + name + " in frame " + std::to_string(frame) + " " + why));
        };
        // `type` and T must describe the same element, since T alone sets how many bytes are
        // copied; the calls below pair 4 with std::uint64_t and 9 with float.
        if (e.type != type) return fail("has element type " + std::to_string(e.type));
        if (e.columns != columns) return fail("has " + std::to_string(e.columns) + " columns");
        // The number of T values the whole file could hold. `columns` already equals the small
        // count the caller asked for, so holding the rows to this limit first keeps rows * columns
        // from wrapping.
        const std::uint64_t limit = bytes_.size() / sizeof(T);
        if (e.rows > limit || (e.columns != 0 && e.rows * e.columns > limit) || e.location < 0) {
            return fail("lies past the end of the file");
        }
        const std::uint64_t count = e.rows * e.columns;
        const std::uint64_t at = static_cast<std::uint64_t>(e.location);
        // The first test looked at the amount of data alone; this one adds where it starts. The
        // count is within `limit`, so its size in bytes can't wrap.
        if (at > bytes_.size() || count * sizeof(T) > bytes_.size() - at) return fail("lies past the end of the file");
        std::vector<T> out(static_cast<std::size_t>(count));
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (count > 0) std::memcpy(out.data(), bytes_.data() + at, count * sizeof(T));
        return out;
    }

private:
    // A view, not a copy: read() takes its values from the caller's buffer.
    std::span<const std::uint8_t> bytes_;
    std::string schema_;
    std::map<std::string, std::uint16_t> ids_;
    std::map<std::pair<std::uint64_t, std::uint16_t>, Entry> chunks_;
    std::uint64_t frames_ = 0;
};

// isfinite also refuses NaN, so what passes is a positive finite factor.
bool valid_conversion(double s) { return std::isfinite(s) && s > 0; }

}  // namespace

std::expected<GsdTrajectory, GsdError> parse_gsd_bytes(std::span<const std::uint8_t> bytes, double s) {
    if (!valid_conversion(s)) return std::unexpected(GsdError::of(GsdKind::LengthConversion));
    auto opened = GsdFile::open(bytes);
    if (!opened) return std::unexpected(opened.error());
    const GsdFile& file = *opened;
    // A file whose index holds no chunks has 0 frames and ends here as well.
    if (file.schema() != "hoomd" || file.frames() == 0) return std::unexpected(GsdError::of(GsdKind::NotHoomd));
    // Positions are scaled in 32 bits, the box below with the double `s`. A valid double can still
    // round to 0 or infinity here, which is tested before the positions are read.
    const float scale = static_cast<float>(s);
    GsdTrajectory out;
    std::size_t previous_atoms = 0;
    for (std::uint64_t i = 0; i < file.frames(); ++i) {
        // HOOMD writers leave out a chunk equal to frame 0's value, and frame 0's
        // step when it is the schema default 0: a frame without a step takes
        // frame 0's, and without one there, 0.
        const std::string step_name = "configuration/step";
        // A copy of i, because find_or_first may set it to 0; the positions and the box take their
        // own copies for the same reason.
        std::uint64_t step_frame = i;
        std::uint64_t step_value = 0;
        if (const auto step_chunk = file.find_or_first(step_name, step_frame)) {
            auto step = file.read<std::uint64_t>(*step_chunk, step_name, step_frame, 4, 1);
            if (!step) return std::unexpected(step.error());
            if (step->size() != 1 || step_chunk->rows != 1) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
            step_value = step->front();
        }

        const std::string position_name = "particles/position";
        std::uint64_t position_frame = i;
        const auto position_chunk = file.find_or_first(position_name, position_frame);
        // Positions are the one chunk that must exist in the frame or in frame 0; step and box may
        // be absent from both.
        if (!position_chunk) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
        // A conversion whose 32-bit rounding is infinite or zero cannot scale
        // positions (zero would silently collapse them).
        if (!std::isfinite(scale) || scale == 0.0f) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
        auto raw = file.read<float>(*position_chunk, position_name, position_frame, 9, 3);
        if (!raw) return std::unexpected(raw.error());
        // read() has checked for 3 columns, so the division leaves no remainder and gives the row
        // count.
        const std::size_t atoms = raw->size() / 3;
        if (atoms == 0) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
        Timestep frame;
        frame.positions.resize(atoms);
        for (std::size_t a = 0; a < atoms; ++a) {
            for (std::size_t k = 0; k < 3; ++k) {
                // NaN and the infinities as written; a value beyond the range refused.
                const float v = (*raw)[a * 3 + k] * scale;
                if (std::isfinite((*raw)[a * 3 + k]) && !std::isfinite(v))
                    return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
                frame.positions[a][k] = v;
            }
        }
        // The atom count must stay the same through the trajectory. Frame 0 is left out of the
        // test because it has nothing before it.
        if (i > 0 && atoms != previous_atoms) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
        previous_atoms = atoms;

        const std::string box_name = "configuration/box";
        std::uint64_t box_frame = i;
        const auto box_chunk = file.find_or_first(box_name, box_frame);
        if (box_chunk) {
            auto box = file.read<float>(*box_chunk, box_name, box_frame, 9, 1);
            if (!box) return std::unexpected(box.error());
            // Six rows of one column: three lengths, then three tilt factors.
            if (box->size() != 6) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
            const double lx = (*box)[0], ly = (*box)[1], lz = (*box)[2];
            const double xy = (*box)[3], xz = (*box)[4], yz = (*box)[5];
            // The tilts are ratios, so each is multiplied by the length of its own axis. With lx
            // 10, ly 20, xy 0.5 and s = 10, the first vector is (100, 0, 0) and the second (100,
            // 200, 0).
            const auto cell =
                cell_from_vectors({lx * s, 0, 0}, {xy * ly * s, ly * s, 0}, {xz * lz * s, yz * lz * s, lz * s});
            if (!cell) return std::unexpected(GsdError::of(GsdKind::InvalidFrame));
            frame.cell = *cell;
        }
        // The timestep carries the frame's index; the step stored in the file goes to out.steps,
        // where entry i belongs to frame i.
        frame.step = static_cast<std::int64_t>(i);
        out.frames.push_back(std::move(frame));
        out.steps.push_back(step_value);
    }
    return out;
}

std::expected<GsdTrajectory, GsdError> parse_gsd(const std::string& path, double length_scale) {
    // Tested before the file is opened, so a bad factor is reported even when the path can't be
    // read.
    if (!valid_conversion(length_scale)) return std::unexpected(GsdError::of(GsdKind::LengthConversion));
    auto bytes = container::read_file(path);
    if (!bytes) return std::unexpected(GsdError::container(bytes.error()));
    // `bytes` lives until the parse has returned, which the view inside GsdFile depends on.
    return parse_gsd_bytes(*bytes, length_scale);
}

}  // namespace korvalin::traj
