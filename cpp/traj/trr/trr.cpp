/*
 * Decodes TRR trajectory data held in memory. parse_trr walks the file header by header to find
 * where frames start and end, decodes those ranges in parallel blocks, then gathers the results in
 * file order. Header fields and blocks are taken through an Xdr cursor, which checks its bounds
 * before it moves. The width of a real is not a header field but follows from the block sizes, so
 * it has to be settled before time, lambda or a block of reals can be read.
 */
#include "traj/trr/trr.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <string_view>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/span/utf8.hpp"
#include "traj/analysis/driver.hpp"
#include "traj/cell/cell.hpp"
#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/streaming/big_endian.hpp"
#include "traj/streaming/findings.hpp"

namespace korvalin::traj {

namespace {

constexpr std::int32_t kTrrMagic = 1993;
constexpr std::int32_t kTrrVersionWord = 13;
constexpr std::string_view kTrrVersion = "GMX_trn_file";
constexpr std::size_t kFramesPerBlock = 8;

}  // namespace

std::string TrrError::message() const {
    std::string text;
    switch (kind) {
        case Kind::Truncated: text = "truncated TRR data at byte " + std::to_string(offset); break;
        case Kind::InvalidHeader: text = "invalid TRR header"; break;
        case Kind::InconsistentBlockSizes: text = "inconsistent TRR block sizes"; break;
        case Kind::InvalidNumeric: text = "invalid numeric value in TRR frame"; break;
    }
    if (frame) text += frame_place(*frame, frame_offset);
    return text;
}

// The box holds 9 reals, so a box block of 36 bytes means single precision and one of 72 means
// double. Without a box, 100 atoms make 300 reals, and a vector block of 1200 bytes gives 1200 /
// 300 = 4, single again.
std::expected<TrrPrecision, TrrError> TrrHeader::precision() const {
    const auto by_width = [](std::uint64_t width) -> std::expected<TrrPrecision, TrrError> {
        if (width == 4) return TrrPrecision::Single;
        if (width == 8) return TrrPrecision::Double;
        return std::unexpected(TrrError::inconsistent_block_sizes());
    };
    if (box_size != 0) {
        if (box_size % 9 != 0) return std::unexpected(TrrError::inconsistent_block_sizes());
        return by_width(box_size / 9);
    }
    const std::uint64_t size = x_size != 0 ? x_size : (v_size != 0 ? v_size : f_size);
    std::uint64_t reals = 0;
    // The tests run left to right: reals has to be known as non-zero before the remainder is
    // taken, or a header with no atoms would divide by zero.
    if (size == 0 || __builtin_mul_overflow(natoms, 3, &reals) || reals == 0 || size % reals != 0) {
        return std::unexpected(TrrError::inconsistent_block_sizes());
    }
    return by_width(size / reals);
}

// precision() looks at one block only; here the other blocks are held to the same width. For 100
// atoms in single precision each vector block must be empty or 1200 bytes, so positions of 1200
// with velocities of 2400 do not fit.
bool TrrHeader::sizes_fit() const noexcept {
    auto width_of = precision();
    if (!width_of) return false;
    const std::uint64_t width = real_width(*width_of);
    std::uint64_t block = 0;
    if (__builtin_mul_overflow(natoms, 3 * width, &block)) return false;
    for (std::uint64_t size : {x_size, v_size, f_size}) {
        if (size != 0 && size != block) return false;
    }
    return box_size == 0 || box_size == 9 * width;
}

std::optional<std::uint64_t> TrrHeader::blocks_bytes() const noexcept {
    std::uint64_t sum = 0;
    for (std::uint64_t size :
         {ir_size, e_size, box_size, vir_size, pres_size, top_size, sym_size, x_size, v_size, f_size}) {
        if (__builtin_add_overflow(sum, size, &sum)) return std::nullopt;
    }
    return sum;
}

std::expected<std::int32_t, TrrError> Xdr::i32() {
    // The first test matters because the offsets are unsigned: with offset_ past end_, the
    // subtraction would wrap to a huge number and the read would pass. The constructor clamps end_
    // to the data but takes offset_ as given.
    if (end_ < offset_ || end_ - offset_ < 4) return std::unexpected(TrrError::truncated(offset_));
    const auto v = static_cast<std::int32_t>(load_be32(data_.data() + offset_));
    offset_ += 4;
    return v;
}

std::expected<double, TrrError> Xdr::real(TrrPrecision precision) {
    const std::uint64_t width = real_width(precision);
    if (end_ < offset_ || end_ - offset_ < width) return std::unexpected(TrrError::truncated(offset_));
    const std::uint8_t* p = data_.data() + offset_;
    offset_ += width;
    return precision == TrrPrecision::Double ? load_be_double(p) : static_cast<double>(load_be_float(p));
}

// Returns a view into the input, not a copy, so the result is valid only as long as the input
// bytes are.
std::expected<std::span<const std::uint8_t>, TrrError> Xdr::bytes(std::uint64_t n) {
    if (end_ < offset_ || end_ - offset_ < n) return std::unexpected(TrrError::truncated(offset_));
    const auto out = data_.subspan(static_cast<std::size_t>(offset_), static_cast<std::size_t>(n));
    offset_ += n;
    return out;
}

std::expected<void, TrrError> Xdr::skip(std::uint64_t n) {
    if (end_ < offset_ || end_ - offset_ < n) return std::unexpected(TrrError::truncated(offset_));
    offset_ += n;
    return {};
}

// Takes the fields strictly in file order, and leaves the cursor just after lambda, at the first
// block, when it succeeds. On an error the cursor stays wherever the reading stopped.
std::expected<TrrHeader, TrrError> read_trr_header(Xdr& cursor) {
    auto magic = cursor.i32();
    if (!magic) return std::unexpected(magic.error());
    if (*magic != kTrrMagic) return std::unexpected(TrrError::invalid_header());
    auto word = cursor.i32();
    if (!word) return std::unexpected(word.error());
    if (*word != kTrrVersionWord) return std::unexpected(TrrError::invalid_header());
    auto length = cursor.i32();
    if (!length) return std::unexpected(length.error());
    // A negative length would become a huge unsigned count in the cast below.
    if (*length < 0) return std::unexpected(TrrError::invalid_header());
    auto version = cursor.bytes(static_cast<std::uint64_t>(*length));
    if (!version) return std::unexpected(version.error());
    // XDR pads strings to a multiple of four bytes. The outer remainder turns 4 into 0 when the
    // length already is one: length 12 skips 0 bytes, length 13 skips 3.
    if (auto padding = cursor.skip((4 - static_cast<std::uint64_t>(*length) % 4) % 4); !padding) {
        return std::unexpected(padding.error());
    }
    const std::string_view text(reinterpret_cast<const char*>(version->data()), version->size());
    if (!core::is_valid_utf8(text) || text != kTrrVersion) return std::unexpected(TrrError::invalid_header());

    TrrHeader h;
    // The order of this list is the order of the fields in the file. Each value comes from a
    // non-negative 32-bit integer, so adding a few of them in 64 bits cannot overflow.
    for (std::uint64_t* field : {&h.ir_size, &h.e_size, &h.box_size, &h.vir_size, &h.pres_size, &h.top_size,
                                 &h.sym_size, &h.x_size, &h.v_size, &h.f_size, &h.natoms}) {
        auto value = cursor.i32();
        if (!value) return std::unexpected(value.error());
        if (*value < 0) return std::unexpected(TrrError::inconsistent_block_sizes());
        *field = static_cast<std::uint64_t>(*value);
    }
    auto step = cursor.i32();
    if (!step) return std::unexpected(step.error());
    h.step = *step;
    // Read only to move the cursor past it; the value is not kept.
    if (auto nre = cursor.i32(); !nre) return std::unexpected(nre.error());
    if (h.natoms == 0 || (h.x_size == 0 && h.v_size == 0 && h.f_size == 0)) {
        return std::unexpected(TrrError::inconsistent_block_sizes());
    }
    // Time and lambda are reals of the frame's own width, so the precision must be known here,
    // before the first of them is read.
    auto precision = h.precision();
    if (!precision) return std::unexpected(precision.error());
    auto time = cursor.real(*precision);
    if (!time) return std::unexpected(time.error());
    if (!std::isfinite(*time)) return std::unexpected(TrrError::invalid_numeric());
    // Lambda is checked and then dropped, but it must be read so that the cursor ends at the first
    // block.
    auto lambda = cursor.real(*precision);
    if (!lambda) return std::unexpected(lambda.error());
    if (!std::isfinite(*lambda)) return std::unexpected(TrrError::invalid_numeric());
    h.time = *time;
    return h;
}

bool decode_trr_triples(const std::uint8_t* bytes, std::size_t count, TrrPrecision precision, float scale,
                        Vec3f* out) noexcept {
    // Flat over the 3 * count components; single-precision `bytes` may be the
    // bytes of `out` itself.
    const std::size_t n = 3 * count;
    float* flat = reinterpret_cast<float*>(out);
    // Single-precision input goes to the shared float decoder, which does the byte swap, the
    // scaling and the finiteness test in one call.
    if (precision == TrrPrecision::Single) return decode_be_floats(bytes, flat, n, scale);
    // Failures are collected here instead of ending the loop, so `out` is written in full even
    // when the result is false.
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t word;
        // Copied byte by byte because the input pointer need not be aligned for a 64-bit load.
        std::memcpy(&word, bytes + 8 * i, 8);
        const double wide = std::bit_cast<double>(__builtin_bswap64(word));
        // Both steps can leave the 32-bit range. A double of 1e39 is already infinite as a float;
        // 1e38 still fits, but scaled by 10 it no longer does. The test below refuses both.
        const float narrow = static_cast<float>(wide);
        const float v = narrow * scale;
        flat[i] = v;
        // NaN and the infinities as written; a finite value beyond the range refused.
        bad |= static_cast<std::uint32_t>(std::isfinite(wide) && (!std::isfinite(narrow) || !std::isfinite(v)));
    }
    return bad == 0;
}

std::expected<std::optional<std::vector<Vec3f>>, TrrError> read_trr_vectors(Xdr& cursor, std::uint64_t size,
                                                                            std::uint64_t natoms,
                                                                            TrrPrecision precision, float scale) {
    if (size == 0) return std::optional<std::vector<Vec3f>>();
    std::uint64_t expected = 0;
    // The size must match exactly, since the decoder takes its count from natoms and not from the
    // size of the block.
    if (__builtin_mul_overflow(natoms, 3 * real_width(precision), &expected) || size != expected) {
        return std::unexpected(TrrError::inconsistent_block_sizes());
    }
    auto block = cursor.bytes(size);
    if (!block) return std::unexpected(block.error());
    // Allocated only after bytes() has shown that the block is present, so a header with an
    // inflated atom count cannot ask for more memory than the input justifies.
    std::vector<Vec3f> out(static_cast<std::size_t>(natoms));
    if (!decode_trr_triples(block->data(), out.size(), precision, scale, out.data())) {
        return std::unexpected(TrrError::invalid_numeric());
    }
    return std::optional<std::vector<Vec3f>>(std::move(out));
}

namespace {

// One frame's result on its way from a worker to parse_trr. When positions is false the other
// members keep their defaults and nothing but the flag is used.
struct DecodedFrame {
    Timestep frame;
    std::int32_t step = 0;
    TrrPrecision precision = TrrPrecision::Single;
    bool positions = true;  // false: a frame of velocities or forces only, skipped
};

std::expected<DecodedFrame, TrrError> decode_frame(std::span<const std::uint8_t> bytes, std::uint64_t start,
                                                   std::uint64_t end, std::uint64_t ordinal) {
    // The cursor ends where the frame ends, so a block that claims too much is reported as
    // truncated instead of running into the next frame.
    Xdr cursor(bytes, end, start);
    auto header = read_trr_header(cursor);
    if (!header) return std::unexpected(header.error());
    auto precision = header->precision();
    if (!precision) return std::unexpected(precision.error());
    DecodedFrame out;
    if (!header->has_positions()) {
        // Velocities or forces alone: the block sizes are checked, the frame is
        // passed over.
        if (!header->sizes_fit()) return std::unexpected(TrrError::inconsistent_block_sizes());
        const auto blocks = header->blocks_bytes();
        if (!blocks) return std::unexpected(TrrError::truncated(cursor.offset()));
        if (auto skipped = cursor.skip(*blocks); !skipped) return std::unexpected(skipped.error());
        out.positions = false;
        return out;
    }
    // From here the blocks are taken in file order: ir and e, box, the four unused ones, then
    // positions, velocities and forces. Moving one step would shift every read after it.
    if (auto skipped = cursor.skip(header->ir_size + header->e_size); !skipped) return std::unexpected(skipped.error());
    if (header->box_size != 0) {
        if (header->box_size != 9 * real_width(*precision))
            return std::unexpected(TrrError::inconsistent_block_sizes());
        std::array<BoxVector, 3> rows{};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                auto value = cursor.real(*precision);
                if (!value) return std::unexpected(value.error());
                rows[r][c] = *value * 10.0;
            }
        }
        // Writers store an all-zero box for a system without one.
        if (!all_zero(rows)) {
            auto cell = cell_from_vectors(rows[0], rows[1], rows[2]);
            if (!cell) return std::unexpected(TrrError::invalid_numeric());
            out.frame.cell = *cell;
        }
    }
    std::uint64_t others = 0;
    for (std::uint64_t size : {header->vir_size, header->pres_size, header->top_size, header->sym_size}) {
        if (__builtin_add_overflow(others, size, &others)) return std::unexpected(TrrError::truncated(cursor.offset()));
    }
    if (auto skipped = cursor.skip(others); !skipped) return std::unexpected(skipped.error());
    auto x = read_trr_vectors(cursor, header->x_size, header->natoms, *precision, 10.0f);
    if (!x) return std::unexpected(x.error());
    auto v = read_trr_vectors(cursor, header->v_size, header->natoms, *precision, 10.0f);
    if (!v) return std::unexpected(v.error());
    auto f = read_trr_vectors(cursor, header->f_size, header->natoms, *precision, 0.1f);
    if (!f) return std::unexpected(f.error());
    out.frame.time = header->time;
    // The inner optional is engaged, because frames with an x_size of 0 have returned above and
    // read_trr_vectors gives none for size 0 only.
    out.frame.positions = std::move(**x);
    out.frame.velocities = std::move(*v);
    out.frame.forces = std::move(*f);
    // The frame's own step is its number among the frames with positions; the step written in the
    // header travels separately in out.step.
    out.frame.step = static_cast<std::int64_t>(ordinal);
    out.step = header->step;
    out.precision = *precision;
    return out;
}

}  // namespace

std::expected<TrrTrajectory, TrrError> parse_trr(std::span<const std::uint8_t> bytes) {
    // Frame boundaries, walked header by header; `number` counts the frames
    // with positions before this one.
    struct Range {
        // The bytes of one frame, header included, with end one past the last. A frame without
        // positions carries the same number as the next frame that has them.
        std::uint64_t start;
        std::uint64_t end;
        std::uint64_t number;
    };
    std::vector<Range> ranges;
    // Held back until the decoded frames have been looked at: they lie earlier in the file, so an
    // error in one of them has to be reported first.
    std::optional<TrrError> scan_error;
    std::optional<std::uint64_t> ended_at;  // a last frame the file cuts short
    const std::uint64_t len = bytes.size();
    std::uint64_t offset = 0;
    std::uint64_t numbered = 0;
    // Each pass moves offset forward by at least a whole header, so the walk ends.
    while (offset < len) {
        Xdr cursor(bytes, len, offset);
        auto header = read_trr_header(cursor);
        if (!header) {
            // Running out of bytes inside a header is a cut file and gives a finding; a header
            // that is there but wrong is an error.
            if (header.error().kind == TrrError::Kind::Truncated) {
                ended_at = offset;
            } else {
                scan_error = header.error().in_frame(numbered, offset);
            }
            break;
        }
        const auto blocks = header->blocks_bytes();
        std::uint64_t end = 0;
        // cursor.offset() is now just past the header, so end is where the next frame begins. The
        // sum is tested before it is compared with the length, as a wrapped value could look small
        // enough.
        if (!blocks || __builtin_add_overflow(cursor.offset(), *blocks, &end) || end > len) {
            // A frame whose blocks fit its header but not the file was cut short;
            // one whose blocks contradict its header is damaged.
            if (header->sizes_fit()) {
                ended_at = offset;
            } else {
                scan_error = TrrError::inconsistent_block_sizes().in_frame(numbered, offset);
            }
            break;
        }
        ranges.push_back({offset, end, numbered});
        if (header->has_positions()) ++numbered;
        offset = end;
    }

    using FrameResult = std::expected<DecodedFrame, TrrError>;
    std::vector<FrameResult> results;
    results.reserve(ranges.size());
    if (!ranges.empty()) {
        const core::ExecutionContext context = core::ExecutionContext::builder().finish();
        // Rounds up, so a partly filled last block counts: 17 frames give (17 + 7) / 8 = 3 blocks,
        // the last with one frame.
        const std::size_t blocks = (ranges.size() + kFramesPerBlock - 1) / kFramesPerBlock;
        const driver_detail::WindowPlan plan = driver_detail::plan_windows(context, blocks);
        // One block decodes its frames in order, whatever happens to the others.
        const auto decode_block = [&](std::size_t block_index) {
            std::vector<FrameResult> block;
            const std::size_t begin = block_index * kFramesPerBlock;
            // Keeps the last block inside the list when the frame count is not a multiple of 8.
            const std::size_t stop = std::min(begin + kFramesPerBlock, ranges.size());
            block.reserve(stop - begin);
            for (std::size_t i = begin; i < stop; ++i) {
                block.push_back(decode_frame(bytes, ranges[i].start, ranges[i].end, ranges[i].number));
            }
            return block;
        };
        // Blocks go to the pool one window at a time. The workers only read bytes and ranges,
        // which no longer change, and each fills its own list.
        for (std::size_t first = 0; first < blocks; first += plan.batch) {
            const std::size_t count = std::min(plan.batch, blocks - first);
            auto window =
                plan.pool->map_window(count, plan.parallelism, [&](std::size_t k) { return decode_block(first + k); });
            if (!window) {
                // A block threw (out of memory): decode the window here, where the
                // failure reaches the caller.
                window.emplace();
                for (std::size_t k = 0; k < count; ++k) window->push_back(decode_block(first + k));
            }
            // Flattened in block order, so that results[i] belongs to ranges[i]; the loop below
            // pairs them by index to name a failing frame.
            for (std::vector<FrameResult>& block : *window) {
                for (FrameResult& r : block) results.push_back(std::move(r));
            }
        }
    }

    TrrTrajectory out;
    out.frames.reserve(numbered);
    out.steps.reserve(numbered);
    out.precisions.reserve(numbered);
    std::uint64_t skipped = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        FrameResult& r = results[i];
        // The first failure met here is the earliest in the file, even if another worker failed
        // sooner.
        if (!r) return std::unexpected(r.error().in_frame(ranges[i].number, ranges[i].start));
        if (!r->positions) {
            ++skipped;
            continue;
        }
        out.frames.push_back(std::move(r->frame));
        out.steps.push_back(r->step);
        out.precisions.push_back(r->precision);
    }
    // The walk stopped at this error, so it lies behind every frame in results and counts only
    // once all of those are good.
    if (scan_error) return std::unexpected(*scan_error);
    backfill_dt(out.frames);
    if (skipped > 0) out.findings.push_back(frames_without_positions_finding(skipped));
    // The last argument is the number of bytes left over: a file of 1000 bytes whose last frame
    // starts at 900 reports 100.
    if (ended_at) out.findings.push_back(ended_early_finding(out.frames.size(), *ended_at, len - *ended_at));
    return out;
}

}  // namespace korvalin::traj
