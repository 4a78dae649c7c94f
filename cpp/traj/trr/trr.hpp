#pragma once
// The TRR trajectory format of GROMACS: frames of a header stating the byte
// size of each block, then the blocks (box, virial, pressure, positions,
// velocities, forces and others), all XDR (big-endian 32-bit integers, reals
// of 4 or 8 bytes by frame). This is the byte decoder and the whole-file
// parse; the streamed reader is in trr_reader.hpp. Lengths come out in
// angstrom (x10), forces in kJ/mol/angstrom (x0.1).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct TrrError {
    enum class Kind : std::uint8_t { Truncated = 0, InvalidHeader = 1, InconsistentBlockSizes = 2, InvalidNumeric = 3 };

    Kind kind = Kind::InvalidHeader;
    std::uint64_t offset = 0;  // Truncated: where the read that ran out began
    // A frame that fails in the middle of a file: its number among the frames
    // with positions and the byte where it starts.
    std::optional<std::uint64_t> frame;
    std::uint64_t frame_offset = 0;

    static TrrError of(Kind kind, std::uint64_t offset = 0) {
        TrrError e;
        e.kind = kind;
        e.offset = offset;
        return e;
    }
    static TrrError truncated(std::uint64_t offset) { return of(Kind::Truncated, offset); }
    static TrrError invalid_header() { return of(Kind::InvalidHeader); }
    static TrrError inconsistent_block_sizes() { return of(Kind::InconsistentBlockSizes); }
    static TrrError invalid_numeric() { return of(Kind::InvalidNumeric); }

    // The same error placed in frame `number`, which starts at `start`.
    TrrError in_frame(std::uint64_t number, std::uint64_t start) const {
        TrrError e = *this;
        e.frame = number;
        e.frame_offset = start;
        return e;
    }

    // "truncated TRR data at byte N", "invalid TRR header", "inconsistent TRR
    // block sizes", "invalid numeric value in TRR frame"; with " in frame N at
    // byte B" after it when the frame is known.
    std::string message() const;

    friend bool operator==(const TrrError&, const TrrError&) = default;
};

enum class TrrPrecision : std::uint8_t { Single = 0, Double = 1 };

inline constexpr std::uint64_t real_width(TrrPrecision precision) noexcept {
    return precision == TrrPrecision::Double ? 8 : 4;
}

// A parsed frame header.
struct TrrHeader {
    std::uint64_t ir_size = 0;
    std::uint64_t e_size = 0;
    std::uint64_t box_size = 0;
    std::uint64_t vir_size = 0;
    std::uint64_t pres_size = 0;
    std::uint64_t top_size = 0;
    std::uint64_t sym_size = 0;
    std::uint64_t x_size = 0;
    std::uint64_t v_size = 0;
    std::uint64_t f_size = 0;
    std::uint64_t natoms = 0;
    double time = 0.0;
    std::int32_t step = 0;

    // The frame's precision from its block sizes: the box block when there is
    // one, else the first non-empty vector block; InconsistentBlockSizes when
    // neither gives 4 or 8 bytes per real.
    std::expected<TrrPrecision, TrrError> precision() const;
    // The ten block sizes added up; none when the sum overflows.
    std::optional<std::uint64_t> blocks_bytes() const noexcept;
    // Whether the frame holds positions (some frames of a run hold only
    // velocities or forces).
    bool has_positions() const noexcept { return x_size != 0; }
    // Whether the vector and box blocks fit the atom count and the precision
    // (each empty or of the size the atoms ask for).
    bool sizes_fit() const noexcept;

    friend bool operator==(const TrrHeader&, const TrrHeader&) = default;
};

// The read cursor over the input: no read passes `end`; offsets are
// absolute, so every offset in an error names a byte of the file.
class Xdr {
public:
    Xdr(std::span<const std::uint8_t> data, std::uint64_t end, std::uint64_t offset) noexcept
        : data_(data), end_(end < data.size() ? end : data.size()), offset_(offset) {}

    std::uint64_t offset() const noexcept { return offset_; }
    std::uint64_t end() const noexcept { return end_; }
    std::expected<std::int32_t, TrrError> i32();
    // One real as a 64-bit float; Truncated (and no move) when it does not fit.
    std::expected<double, TrrError> real(TrrPrecision precision);
    // n bytes; Truncated at the current offset when they do not fit.
    std::expected<std::span<const std::uint8_t>, TrrError> bytes(std::uint64_t n);
    std::expected<void, TrrError> skip(std::uint64_t n);

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t end_;
    std::uint64_t offset_;
};

// Reads one header at the cursor, checking fields as they arrive. A frame
// needs atoms and at least one of positions, velocities and forces.
std::expected<TrrHeader, TrrError> read_trr_header(Xdr& cursor);

// A vector block: none for size 0, else natoms triples each scaled (32-bit
// arithmetic), or InconsistentBlockSizes / Truncated / InvalidNumeric.
std::expected<std::optional<std::vector<Vec3f>>, TrrError> read_trr_vectors(Xdr& cursor, std::uint64_t size,
                                                                            std::uint64_t natoms,
                                                                            TrrPrecision precision, float scale);

// Decodes `count` triples from big-endian reals in `bytes` (count * 3 reals)
// into `out`, scaled; false when a finite component (or, for doubles, its
// 32-bit rounding) is not finite once scaled. NaN and the infinities are
// kept as written (a simulation that blew up writes them). Single-precision
// bytes may lie in `out` itself.
bool decode_trr_triples(const std::uint8_t* bytes, std::size_t count, TrrPrecision precision, float scale,
                        Vec3f* out) noexcept;

struct TrrTrajectory {
    std::vector<Timestep> frames;
    std::vector<std::int32_t> steps;  // the header step of every frame
    std::vector<TrrPrecision> precisions;
    // Frames without positions (skipped) and a file that ends inside a frame.
    std::vector<core::Diagnostic> findings;
};

// Reads a whole TRR file held in memory; frames are decoded in blocks of 8
// on the shared pool and come back in file order with the first error in
// file order. Frames that hold no positions are skipped (a finding counts
// them); a file that ends inside a frame gives the frames before it and a
// finding; a frame that cannot be read although the file goes on is an
// error that names it.
std::expected<TrrTrajectory, TrrError> parse_trr(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
