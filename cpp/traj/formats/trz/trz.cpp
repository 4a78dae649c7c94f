/*
 * Decodes a TRZ file in one forward pass over bytes in memory. The header gives the title and says
 * whether forces are present, and frames are then read until the data ends. All readers share one
 * cursor and take fields in file order, so their calls can't be reordered. Each record's length is
 * checked both before and after its payload, which reveals a wrong layout early. The first failure
 * discards the frames already read and returns the error alone.
 */
#include "traj/formats/trz/trz.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/io/collect.hpp"
#include "core/span/utf8.hpp"
#include "traj/cell/cell.hpp"

namespace korvalin::traj {

std::string TrzError::message() const {
    if (kind == Kind::InvalidHeader) return "invalid TRZ header";
    return "invalid TRZ frame at byte " + std::to_string(offset);
}

namespace {

// 2 to the power -52, the spacing of doubles just above 1.
constexpr double kNearZero = 0x1p-52;
// Keeps the byte length of an axis record within a signed 32-bit integer: 2^29 - 1 atoms take
// 2147483644 bytes, while 2^29 would take 2147483648, one more than fits.
constexpr std::int32_t kMaxAtoms = std::int32_t{1} << 29;

// The read position over the file: every field read checks that it lies
// within the data, else InvalidFrame at the field's offset.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::uint64_t offset() const noexcept { return offset_; }
    // Accepts any offset; the bounds are tested by the next take.
    void seek(std::uint64_t offset) noexcept { offset_ = offset; }
    bool at_end() const noexcept { return offset_ >= bytes_.size(); }

    std::expected<std::int32_t, TrzError> i32() {
        auto p = take(4);
        if (!p) return std::unexpected(p.error());
        std::uint32_t v;
        // Copied rather than read through a cast pointer because a field may lie at an unaligned
        // address. The bytes are taken in the machine's own order.
        std::memcpy(&v, *p, 4);
        return static_cast<std::int32_t>(v);
    }
    std::expected<double, TrzError> f64() {
        auto p = take(8);
        if (!p) return std::unexpected(p.error());
        double v;
        std::memcpy(&v, *p, 8);
        return v;
    }
    std::expected<const std::uint8_t*, TrzError> take(std::uint64_t n) {
        // The first comparison keeps the subtraction from wrapping, and subtracting avoids an
        // overflow that offset_ + n could have. On failure the position does not move, which the
        // closing-length test in read_frame relies on.
        if (bytes_.size() < offset_ || bytes_.size() - offset_ < n)
            return std::unexpected(TrzError::invalid_frame(offset_));
        const std::uint8_t* p = bytes_.data() + offset_;
        offset_ += n;
        return p;
    }
    // A record length that must be `expected`.
    std::expected<void, TrzError> length(std::int32_t expected) {
        // Saved before reading, since i32 moves the position and the error should name the length
        // field itself.
        const std::uint64_t at = offset_;
        auto v = i32();
        if (!v) return std::unexpected(v.error());
        if (*v != expected) return std::unexpected(TrzError::invalid_frame(at));
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t offset_ = 0;
};

template <std::size_t N>
std::expected<std::array<double, N>, TrzError> read_f64_array(Cursor& cursor) {
    std::array<double, N> out{};
    for (double& v : out) {
        auto read = cursor.f64();
        if (!read) return std::unexpected(read.error());
        v = *read;
    }
    return out;
}

// Record 2: nine box reals (nm); none for a box of near-zero values.
std::expected<std::optional<Cell>, TrzError> trz_read_cell(Cursor& cursor, std::uint64_t frame_start) {
    // 72 bytes are nine reals of 8 bytes.
    if (auto ok = cursor.length(72); !ok) return std::unexpected(ok.error());
    auto box = read_f64_array<9>(cursor);
    if (!box) return std::unexpected(box.error());
    if (auto ok = cursor.length(72); !ok) return std::unexpected(ok.error());
    if (std::all_of(box->begin(), box->end(), [](double v) { return std::abs(v) <= kNearZero; })) {
        return std::optional<Cell>();
    }
    std::array<BoxVector, 3> rows{};
    // Three consecutive reals form one box vector: k = 5 goes to row 1, column 2. The factor turns
    // nm into angstrom.
    for (std::size_t k = 0; k < 9; ++k) rows[k / 3][k % 3] = (*box)[k] * 10.0;
    auto cell = cell_from_vectors(rows[0], rows[1], rows[2]);
    // The record has been read in full by now, so the error names the start of the frame rather
    // than the cursor's position.
    if (!cell) return std::unexpected(TrzError::invalid_frame(frame_start));
    return std::optional<Cell>(*cell);
}

// One per-atom record of n 32-bit reals; each value, and its product with
// the unit factor, must be finite.
std::expected<std::vector<float>, TrzError> read_axis(Cursor& cursor, std::uint64_t n, float factor) {
    // Fits only because read_frame refuses counts from kMaxAtoms upward before calling this.
    const auto bytes = static_cast<std::int32_t>(4 * n);
    if (auto ok = cursor.length(bytes); !ok) return std::unexpected(ok.error());
    auto p = cursor.take(4 * n);
    if (!p) return std::unexpected(p.error());
    if (auto ok = cursor.length(bytes); !ok) return std::unexpected(ok.error());
    // Allocated after take has shown that the bytes exist, so a large count in a short file fails
    // without reserving memory.
    std::vector<float> values(static_cast<std::size_t>(n));
    std::memcpy(values.data(), *p, 4 * n);
    // NaN and the infinities as written; a value beyond the range once scaled refused.
    for (float v : values) {
        // Only tests the product; the values are returned unscaled and join_axes multiplies them.
        // The offset reported is the one just past the record's closing length.
        if (std::isfinite(v) && !std::isfinite(v * factor))
            return std::unexpected(TrzError::invalid_frame(cursor.offset()));
    }
    return values;
}

// The three axes must be equally long, which holds because read_triples reads them with the same
// n.
std::vector<Vec3f> join_axes(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& z,
                             float factor) {
    std::vector<Vec3f> out(x.size());
    for (std::size_t a = 0; a < x.size(); ++a) out[a] = {x[a] * factor, y[a] * factor, z[a] * factor};
    return out;
}

// The file stores all x values, then all y, then all z, each as its own record.
std::expected<std::vector<Vec3f>, TrzError> read_triples(Cursor& cursor, std::uint64_t n, float factor) {
    auto x = read_axis(cursor, n, factor);
    if (!x) return std::unexpected(x.error());
    auto y = read_axis(cursor, n, factor);
    if (!y) return std::unexpected(y.error());
    auto z = read_axis(cursor, n, factor);
    if (!z) return std::unexpected(z.error());
    return join_axes(*x, *y, *z, factor);
}

// Reads one frame and leaves the cursor at the start of the next. A field cut short or a wrong
// length is reported at its own offset, while most unacceptable values are reported at the frame's
// start, s.
std::expected<Timestep, TrzError> read_frame(Cursor& cursor, std::uint64_t ordinal, bool forces) {
    const std::uint64_t s = cursor.offset();
    const auto bad = [s] { return std::unexpected(TrzError::invalid_frame(s)); };
    // Record 1: frame number, MD step, atom count, time.
    if (auto ok = cursor.length(20); !ok) return std::unexpected(ok.error());
    auto number = cursor.i32();
    if (!number) return std::unexpected(number.error());
    auto md_step = cursor.i32();
    if (!md_step) return std::unexpected(md_step.error());
    auto atoms = cursor.i32();
    if (!atoms) return std::unexpected(atoms.error());
    if (*atoms < 0) return bad();
    auto time = cursor.f64();
    if (!time) return std::unexpected(time.error());
    if (auto ok = cursor.length(20); !ok) return std::unexpected(ok.error());
    // The frame number must be at least 1 but is not otherwise used; the step comes from ordinal.
    if (*number < 1 || *atoms == 0 || !std::isfinite(*time)) return bad();

    auto cell = trz_read_cell(cursor, s);
    if (!cell) return std::unexpected(cell.error());

    // Record 3: pressure and its tensor.
    if (auto ok = cursor.length(56); !ok) return std::unexpected(ok.error());
    // 56 bytes are the pressure and six tensor values, 8 bytes each.
    auto pressure = cursor.f64();
    if (!pressure) return std::unexpected(pressure.error());
    auto tensor = read_f64_array<6>(cursor);
    if (!tensor) return std::unexpected(tensor.error());
    if (auto ok = cursor.length(56); !ok) return std::unexpected(ok.error());

    // Record 4: 6, four energies and the temperature, two reals only checked.
    const std::uint64_t opening_at = cursor.offset();
    auto opening = cursor.i32();
    if (!opening) return std::unexpected(opening.error());
    // 52 is the real size of the fields read next: one integer of 4 bytes and six reals of 8. The
    // other accepted length, 60, is settled after they are read.
    if (*opening != 52 && *opening != 60) return std::unexpected(TrzError::invalid_frame(opening_at));
    auto six = cursor.i32();
    if (!six) return std::unexpected(six.error());
    if (*six != 6) return bad();
    auto energies = read_f64_array<4>(cursor);
    if (!energies) return std::unexpected(energies.error());
    auto further = read_f64_array<2>(cursor);
    if (!further) return std::unexpected(further.error());
    if (*opening == 60) {
        // A declared 60 bytes hold 8 more bytes, except in the files most
        // writers make (MDAnalysis, LAMMPS), which declare 60 around the same 52:
        // there the closing length follows at once.
        const std::uint64_t after = cursor.offset();
        auto closing = cursor.i32();
        if (!closing || *closing != 60) {
            // The test above may have consumed 4 bytes of the extra payload, so the cursor goes
            // back before skipping all 8. If the data ended there, the take fails at the same
            // place.
            cursor.seek(after);
            if (auto skipped = cursor.take(8); !skipped) return std::unexpected(skipped.error());
            if (auto ok = cursor.length(60); !ok) return std::unexpected(ok.error());
        }
    } else if (auto ok = cursor.length(*opening); !ok) {
        return std::unexpected(ok.error());
    }

    // Tested together once records 3 and 4 are complete, so a wrong length in either is reported
    // ahead of a non-finite value.
    bool finite = std::isfinite(*pressure) && std::isfinite(*time);
    for (double v : *tensor) finite &= std::isfinite(v);
    for (double v : *energies) finite &= std::isfinite(v);
    for (double v : *further) finite &= std::isfinite(v);
    if (!finite) return bad();

    // Must precede the first read_triples, whose record lengths depend on this limit. The offset
    // reported is where the positions would begin.
    if (*atoms >= kMaxAtoms) return std::unexpected(TrzError::invalid_frame(cursor.offset()));
    const auto n = static_cast<std::uint64_t>(*atoms);
    Timestep frame;
    // Positions, velocities and forces follow each other in the file, so these calls must keep
    // their order. Lengths and velocities grow tenfold, while forces shrink to a tenth.
    auto positions = read_triples(cursor, n, 10.0f);
    if (!positions) return std::unexpected(positions.error());
    auto velocities = read_triples(cursor, n, 10.0f);
    if (!velocities) return std::unexpected(velocities.error());
    // The flag holds for the whole file, so when it is set a frame without force records fails.
    if (forces) {
        auto f = read_triples(cursor, n, 0.1f);
        if (!f) return std::unexpected(f.error());
        frame.forces = std::move(*f);
    }
    frame.time = *time;
    frame.cell = *cell;
    frame.positions = std::move(*positions);
    frame.velocities = std::move(*velocities);
    // Counts frames from 0 in reading order; the MD step from the file is kept under
    // trajectory_step.
    frame.step = static_cast<std::int64_t>(ordinal);
    frame.scalars["trajectory_step"] = std::int64_t{*md_step};
    frame.scalars["pressure"] = *pressure;
    frame.scalars["pressure_tensor"] = std::vector<double>(tensor->begin(), tensor->end());
    frame.scalars["total_energy"] = (*energies)[0];
    frame.scalars["potential_energy"] = (*energies)[1];
    frame.scalars["kinetic_energy"] = (*energies)[2];
    frame.scalars["temperature"] = (*energies)[3];
    return frame;
}

}  // namespace

std::expected<TrzTrajectory, TrzError> parse_trz(std::span<const std::uint8_t> bytes) {
    Cursor cursor(bytes);
    // The header takes 100 bytes: 88 for the title record and 12 for the flag record, lengths
    // included. A wrong length or a short header gives InvalidFrame with an offset; InvalidHeader
    // is used only for an unknown flag.
    if (auto ok = cursor.length(80); !ok) return std::unexpected(ok.error());
    auto title = cursor.take(80);
    if (!title) return std::unexpected(title.error());
    if (auto ok = cursor.length(80); !ok) return std::unexpected(ok.error());
    if (auto ok = cursor.length(4); !ok) return std::unexpected(ok.error());
    auto flag = cursor.i32();
    if (!flag) return std::unexpected(flag.error());
    if (*flag != 10 && *flag != 20) return std::unexpected(TrzError::invalid_header());
    if (auto ok = cursor.length(4); !ok) return std::unexpected(ok.error());

    TrzTrajectory out;
    // The title may hold bytes that are not valid UTF-8, so it is converted leniently before the
    // white space at its end is removed.
    const std::string text = core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(*title), 80));
    out.title = std::string(core::trim_end_unicode_whitespace(text));
    out.has_forces = *flag == 20;
    // A file that ends right after the header gives a trajectory without frames. Leftover bytes
    // after the last frame are read as another frame, and if they don't form one the whole read
    // fails.
    while (!cursor.at_end()) {
        auto frame = read_frame(cursor, out.frames.size(), out.has_forces);
        if (!frame) return std::unexpected(frame.error());
        out.frames.push_back(std::move(*frame));
    }
    backfill_dt(out.frames);
    return out;
}

}  // namespace korvalin::traj
