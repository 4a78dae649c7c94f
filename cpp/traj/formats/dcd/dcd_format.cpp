/*
 * Decodes DCD trajectories held in memory: header records first, then for each frame an optional
 * cell record and one record per axis, each framed by its length before and after. parse_dcd
 * rewrites 8-byte markers as 4-byte ones where it finds them, then parse_narrow_dcd settles the
 * byte order, decodes the header and walks the frames. One Records cursor runs through the whole
 * parse, so records have to be taken in file order. With fixed atoms the first frame holds every
 * atom and later frames only the free ones, which are written over a copy of the frame before. The
 * byte order found at the start is handed on to the functions that read numbers.
 */
#include "traj/formats/dcd/dcd_format.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/io/collect.hpp"
#include "core/span/utf8.hpp"
#include "traj/cell/cell.hpp"
#include "traj/streaming/findings.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

namespace {

// 180 / pi, for cells that store their angles as cosines.
constexpr double kDegreesPerRadian = 57.29577951308232;
// parse_narrow_dcd refuses a frame whose number reaches 2^31.
constexpr std::uint64_t kMaxOrdinal = std::uint64_t{1} << 31;

// Copied with memcpy because a record can start at any byte, where a direct 32-bit load could be
// misaligned. The caller has already checked that four bytes are there.
std::uint32_t rd_u32(const std::uint8_t* p, bool swapped) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return swapped ? std::byteswap(v) : v;
}
std::int32_t rd_i32(const std::uint8_t* p, bool swapped) noexcept {
    return static_cast<std::int32_t>(rd_u32(p, swapped));
}
// The bytes are put in order as an integer and only then taken as a float, so a value in the wrong
// order is never handled as a float.
float rd_f32(const std::uint8_t* p, bool swapped) noexcept { return std::bit_cast<float>(rd_u32(p, swapped)); }
double rd_f64(const std::uint8_t* p, bool swapped) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return std::bit_cast<double>(swapped ? std::byteswap(v) : v);
}

// Atoms [a, end) of the interleave, one by one.
void interleave_atoms(const std::uint8_t* x, const std::uint8_t* y, const std::uint8_t* z, Vec3f* out, std::size_t a,
                      std::size_t end) noexcept {
    // Copies raw bits with no byte swap, so it serves only data in the machine's own order. It
    // does the atoms before and after the vector loops.
    for (; a < end; ++a) {
        std::memcpy(&out[a][0], x + 4 * a, 4);
        std::memcpy(&out[a][1], y + 4 * a, 4);
        std::memcpy(&out[a][2], z + 4 * a, 4);
    }
}

// Each copies atoms [a, k) of the interleave, from atom a, whose position
// starts on 32 bytes, to k a little under n, and returns k. Four atoms are
// three 16-byte stores: in registers x0-3, y0-3 and z0-3 become
// x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
#if defined(__SSE2__)
std::size_t interleave_by_four(const std::uint8_t* x, const std::uint8_t* y, const std::uint8_t* z, Vec3f* out,
                               std::size_t a, std::size_t n) noexcept {
    // The stores need 16-byte alignment. Four atoms fill 48 bytes, a multiple of 16, so once
    // out[a] is aligned each later pass is too. Up to three atoms are left for the caller, who
    // goes on from the returned index.
    for (; a + 4 <= n; a += 4) {
        const __m128 vx = _mm_loadu_ps(reinterpret_cast<const float*>(x + 4 * a));
        const __m128 vy = _mm_loadu_ps(reinterpret_cast<const float*>(y + 4 * a));
        const __m128 vz = _mm_loadu_ps(reinterpret_cast<const float*>(z + 4 * a));
        const __m128 xy_low = _mm_unpacklo_ps(vx, vy);   // x0 y0 x1 y1
        const __m128 xy_high = _mm_unpackhi_ps(vx, vy);  // x2 y2 x3 y3
        // A shuffle fills its low two lanes from the first operand and its high two from the
        // second, so this holds z0 z0 x1 x1. The stores below then pick lanes 0 and 2 from such
        // pairs.
        const __m128 z0x1 = _mm_shuffle_ps(vz, vx, _MM_SHUFFLE(1, 1, 0, 0));
        const __m128 y1z1 = _mm_shuffle_ps(vy, vz, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 z2x3 = _mm_shuffle_ps(vz, vx, _MM_SHUFFLE(3, 3, 2, 2));
        const __m128 y3z3 = _mm_shuffle_ps(vy, vz, _MM_SHUFFLE(3, 3, 3, 3));
        float* o = &out[a][0];
        _mm_store_ps(o, _mm_shuffle_ps(xy_low, z0x1, _MM_SHUFFLE(2, 0, 1, 0)));       // x0 y0 z0 x1
        _mm_store_ps(o + 4, _mm_shuffle_ps(y1z1, xy_high, _MM_SHUFFLE(1, 0, 2, 0)));  // y1 z1 x2 y2
        _mm_store_ps(o + 8, _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));     // z2 x3 y3 z3
    }
    return a;
}
#endif

#if defined(__x86_64__)
// Eight atoms in 256-bit registers, four in each 128-bit half. In a half,
// x, y and z turned to x0 x3 x2 x1, y1 y0 y3 y2 and z2 z1 z0 z3 hold, slot
// by slot, what x0 y0 z0 x1, y1 z1 x2 y2 and z2 x3 y3 z3 take, so blends
// make those three; the halves are then put in output order: six shuffles
// and six blends for eight atoms, where four at a time takes eight shuffles
// for four.
__attribute__((target("avx"))) std::size_t interleave_by_eight(const std::uint8_t* x, const std::uint8_t* y,
                                                               const std::uint8_t* z, Vec3f* out, std::size_t a,
                                                               std::size_t n) noexcept {
    // The 32-byte stores fault on an address that is not aligned. Eight atoms fill 96 bytes, three
    // whole stores, so an out[a] that starts on 32 bytes stays so in every pass. Up to seven atoms
    // are left over.
    for (; a + 8 <= n; a += 8) {
        const __m256 px =
            _mm256_permute_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(x + 4 * a)), _MM_SHUFFLE(1, 2, 3, 0));
        const __m256 py =
            _mm256_permute_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(y + 4 * a)), _MM_SHUFFLE(2, 3, 0, 1));
        const __m256 pz =
            _mm256_permute_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(z + 4 * a)), _MM_SHUFFLE(3, 0, 1, 2));
        // Per half: first (x y z x), second (y z x y), third (z x y z) of each slot.
        const __m256 first = _mm256_blend_ps(_mm256_blend_ps(px, py, 0x22), pz, 0x44);
        // Bit i of a mask takes lane i from the second operand, and each hex digit serves one
        // half. Here 0x99 puts y1 and y2 in lanes 0 and 3, 0x22 puts z1 in lane 1, and x2 stays in
        // lane 2: y1 z1 x2 y2.
        const __m256 second = _mm256_blend_ps(_mm256_blend_ps(px, py, 0x99), pz, 0x22);
        const __m256 third = _mm256_blend_ps(_mm256_blend_ps(px, py, 0x44), pz, 0x99);
        float* o = &out[a][0];
        // The output order is the low halves of first, second and third, then their high halves.
        // In the selector, digits 0 and 1 mean the low and high half of the first operand, 2 and 3
        // those of the second, with the right-hand digit filling the lower 16 bytes.
        _mm256_store_ps(o, _mm256_permute2f128_ps(first, second, 0x20));       // atoms 0, 1 and x2 y2
        _mm256_store_ps(o + 8, _mm256_permute2f128_ps(third, first, 0x30));    // z2, atoms 3, 4 and x5
        _mm256_store_ps(o + 16, _mm256_permute2f128_ps(second, third, 0x31));  // y5 z5, atoms 6, 7
    }
    // Clears the upper register halves, so that SSE code run afterwards does not pay for mixing
    // with AVX state.
    _mm256_zeroupper();
    return a;
}
#endif

}  // namespace

// Computed from the frame number rather than by adding up steps, so rounding does not build up
// along the file. With first_step 1000 and save_interval 500, frame 2 is at step 2000, which delta
// and the unit factor turn into picoseconds.
double dcd_frame_time(const DcdHeader& header, std::uint64_t k) noexcept {
    const double step =
        static_cast<double>(k) * static_cast<double>(header.save_interval) + static_cast<double>(header.first_step);
    return (step * header.delta) * kAkmaPicoseconds;
}

double dcd_time_step(const DcdHeader& header) noexcept {
    return (static_cast<double>(header.save_interval) * header.delta) * kAkmaPicoseconds;
}

// Bytes of the first frame and of each later one, markers included. With 100 atoms, 40 of them
// fixed, three axes and a 48-byte cell, the first takes 3 * (400 + 8) + 56 = 1280 and a later one
// 3 * (240 + 8) + 56 = 800. fixed_count must not exceed atom_count, or the subtraction wraps;
// decode_dcd_header checks that.
std::optional<DcdFrameSizes> dcd_frame_sizes(const DcdHeader& header,
                                             std::optional<std::uint32_t> cell_payload) noexcept {
    const std::uint64_t records = header.has_fourth_dimension ? 4 : 3;
    std::uint64_t cell = 0;
    // A cell record is 24 or 48 bytes of payload plus 8 of markers. A length other than 24, or
    // none known, is counted as 48; parse_dcd_cell refuses a wrong one when the frame is read.
    if (header.has_unit_cell) cell = cell_payload == 24u ? 32 : 56;
    const auto size = [&](std::uint64_t atoms) -> std::optional<std::uint64_t> {
        std::uint64_t bytes = 0;
        std::uint64_t all = 0;
        std::uint64_t total = 0;
        // A product or sum beyond 64 bits gives no size at all rather than a wrapped one, which
        // would yield a false frame count.
        if (__builtin_mul_overflow(atoms, 4, &bytes) || __builtin_add_overflow(bytes, 8, &bytes) ||
            __builtin_mul_overflow(bytes, records, &all) || __builtin_add_overflow(all, cell, &total)) {
            return std::nullopt;
        }
        return total;
    };
    const auto first = size(header.atom_count);
    const auto later = size(header.atom_count - header.fixed_count);
    if (!first || !later) return std::nullopt;
    return DcdFrameSizes{*first, *later};
}

// Counts whole frames and, if bytes are left over, notes where the cut frame starts, relative to
// the first frame. With sizes 1280 and 800, 3000 bytes give 1720 / 800 + 1 = 3 frames; 120 bytes
// remain, so ended_at is 1280 + 2 * 800 = 2880.
DcdFrameCount dcd_frame_count(const DcdFrameSizes& sizes, std::uint64_t data_bytes) noexcept {
    DcdFrameCount out;
    if (data_bytes == 0) return out;
    // Too little for even the first frame: no frames, and the data breaks off at its very start.
    // The test for zero also guards the division below.
    if (data_bytes < sizes.first || sizes.later == 0) {
        out.ended_at = 0;
        return out;
    }
    out.frames = (data_bytes - sizes.first) / sizes.later + 1;
    if ((data_bytes - sizes.first) % sizes.later != 0) out.ended_at = dcd_frame_start(sizes, out.frames);
    return out;
}

// Frame k lies after the first frame and k - 1 later ones. Zero is answered first because k - 1
// would wrap.
std::uint64_t dcd_frame_start(const DcdFrameSizes& sizes, std::uint64_t k) noexcept {
    if (k == 0) return 0;
    return sat_add(sizes.first, sat_mul(k - 1, sizes.later));
}

// Returns whether numbers must be swapped. 84 read in the wrong order is 0x54000000, so the two
// tests cannot both hold.
std::expected<bool, DcdError> dcd_byte_order(std::span<const std::uint8_t> first_bytes) {
    if (first_bytes.size() < 4) return std::unexpected(DcdError::header_marker());
    // With fewer than eight bytes "CORD" cannot be checked in full, and the marker alone decides.
    const bool cord = first_bytes.size() < 8 || std::memcmp(first_bytes.data() + 4, "CORD", 4) == 0;
    if (cord && rd_u32(first_bytes.data(), false) == kDcdHeaderPayload) return false;
    if (cord && rd_u32(first_bytes.data(), true) == kDcdHeaderPayload) return true;
    return std::unexpected(DcdError::header_marker(dcd_marker_found(first_bytes)));
}

std::string dcd_marker_found(std::span<const std::uint8_t> first_bytes) {
    if (first_bytes.size() >= 8) {
        std::uint64_t v;
        std::memcpy(&v, first_bytes.data(), 8);
        // Either byte order counts. In a little-endian file with 8-byte markers the first four
        // bytes already read as 84, but zeros follow where "CORD" would be, so dcd_byte_order
        // refuses it and this text tells why.
        if (v == kDcdHeaderPayload || std::byteswap(v) == kDcdHeaderPayload) {
            return "8-byte record markers, which are read whole, not streamed";
        }
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "the bytes";
    // At most eight bytes, each as two hex digits, the high half first: a byte of 84 is shown as
    // 54.
    for (const std::uint8_t b : first_bytes.first(std::min<std::size_t>(first_bytes.size(), 8))) {
        text += ' ';
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text + ", not a 4- or 8-byte marker of 84 followed by \"CORD\"";
}

// None means that the file does not open with an 8-byte marker, which is no error: parse_dcd then
// reads it with 4-byte ones. The twelve bytes needed are the marker and "CORD".
std::optional<bool> dcd_wide_byte_order(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 8, "CORD", 4) != 0) return std::nullopt;
    std::uint64_t v;
    std::memcpy(&v, bytes.data(), 8);
    if (v == kDcdHeaderPayload) return false;
    if (std::byteswap(v) == kDcdHeaderPayload) return true;
    return std::nullopt;
}

// Each whole record loses eight bytes, as two 8-byte markers become two 4-byte ones: the 84-byte
// header record goes from 100 bytes to 92. Payloads are copied untouched and the new markers are
// written in the file's byte order, so the same swapped flag holds for the result.
std::vector<std::uint8_t> dcd_narrow_markers(std::span<const std::uint8_t> bytes, bool swapped) {
    const auto wide = [&](std::uint64_t at) {
        std::uint64_t v;
        std::memcpy(&v, bytes.data() + at, 8);
        return swapped ? std::byteswap(v) : v;
    };
    const auto put_marker = [&](std::vector<std::uint8_t>& out, std::uint64_t length) {
        // The cast loses nothing, since the loop below lets no length above kLargest through.
        std::uint32_t v = static_cast<std::uint32_t>(length);
        if (swapped) v = std::byteswap(v);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out.insert(out.end(), p, p + 4);
    };
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    const std::uint64_t size = bytes.size();
    std::uint64_t at = 0;
    // The largest length that fits the signed 32-bit marker which Records::next_record reads.
    constexpr std::uint64_t kLargest = std::uint64_t{0x7fffffff};
    // A record is taken only if it fits whole, so at never passes size and the subtraction cannot
    // wrap.
    while (size - at >= 16) {
        const std::uint64_t length = wide(at);
        // The order matters: the length is bounded, then compared with the bytes left, and only
        // then is the closing marker read at the place that length gives.
        if (length > kLargest || size - at - 16 < length || wide(at + 8 + length) != length) break;
        put_marker(out, length);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        put_marker(out, length);
        at += length + 16;
    }
    // What is left is a record cut short or damaged: kept as it is, so the
    // frames before it read and it is reported as the 4-byte file would be.
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return out;
}

// Three outcomes: an empty optional at the end of the data, an error for a damaged record, or a
// view into bytes_, which must outlive it. The cursor moves only on success, so after an error it
// still stands at the start of the bad record.
std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> Records::next_record() {
    const std::uint64_t size = bytes_.size();
    if (cursor_ >= size) return std::optional<std::span<const std::uint8_t>>();
    const auto malformed = [&] { return std::unexpected(DcdError::fortran_record(cursor_)); };
    if (size - cursor_ < 4) return malformed();
    const std::int32_t length = rd_i32(bytes_.data() + cursor_, swapped_);
    if (length < 0) return malformed();
    const std::uint64_t len = static_cast<std::uint64_t>(length);
    const std::uint64_t payload = cursor_ + 4;
    // The first test keeps the second subtraction from wrapping, and together they ensure that the
    // closing marker lies inside the data before it is read.
    if (size - payload < len || size - payload - len < 4) return malformed();
    if (rd_i32(bytes_.data() + payload + len, swapped_) != length) return malformed();
    // Past both markers: an 84-byte record at 0 has its payload at 4 and leaves the cursor at 92.
    cursor_ = payload + len + 4;
    return std::optional(bytes_.subspan(static_cast<std::size_t>(payload), static_cast<std::size_t>(len)));
}

// Finds the true length of a title record whose markers may not match its text. The framed length
// wins if the closing marker is found there; otherwise the length implied by the title count is
// tried, and the closing marker must still repeat the framed value. With a marker of 84 and a
// count of 2, 4 + 160 = 164 is accepted if the marker after 164 bytes reads 84. The callback gives
// none where the data ends, which matches neither.
std::optional<std::uint64_t> dcd_title_length(
    std::uint64_t framed, std::int32_t count,
    const std::function<std::optional<std::uint32_t>(std::uint64_t)>& marker_after) {
    if (marker_after(framed) == static_cast<std::uint32_t>(framed)) return framed;
    if (count < 0) return std::nullopt;
    // Widened to 64 bits before multiplying, so that the largest count cannot overflow.
    const std::uint64_t written = 4 + 80 * static_cast<std::uint64_t>(count);
    if (written != framed && marker_after(written) == static_cast<std::uint32_t>(framed)) return written;
    return std::nullopt;
}

std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> Records::next_title_record() {
    const std::uint64_t size = bytes_.size();
    // Eight bytes are needed for the opening marker and the title count read below. With less, or
    // with a negative marker, next_record gives the answer: the end of the data or a damaged
    // record.
    if (cursor_ >= size || size - cursor_ < 8) return next_record();
    const std::int32_t framed = rd_i32(bytes_.data() + cursor_, swapped_);
    if (framed < 0) return next_record();
    const std::uint64_t payload = cursor_ + 4;
    const auto marker_after = [&](std::uint64_t n) -> std::optional<std::uint32_t> {
        if (size - payload < n || size - payload - n < 4) return std::nullopt;
        return rd_u32(bytes_.data() + payload + n, swapped_);
    };
    const auto length =
        dcd_title_length(static_cast<std::uint64_t>(framed), rd_i32(bytes_.data() + payload, swapped_), marker_after);
    if (!length) return std::unexpected(DcdError::fortran_record(cursor_));
    cursor_ = payload + *length + 4;
    // The view has the length found, not the one in the marker, so parse_dcd_titles gets all the
    // text and the next record starts in the right place.
    return std::optional(bytes_.subspan(static_cast<std::size_t>(payload), static_cast<std::size_t>(*length)));
}

std::expected<std::vector<std::string>, DcdError> parse_dcd_titles(std::span<const std::uint8_t> payload,
                                                                   bool swapped) {
    // The first four bytes hold the title count, so a shorter payload cannot be a title record.
    if (payload.size() < 4) return std::unexpected(DcdError::header_controls());
    (void)swapped;  // the count is not trusted: writers disagree with it
    // The record's 80-byte pieces (a shorter last piece kept as it is).
    std::vector<std::string> titles;
    const std::size_t text_bytes = payload.size() - 4;
    // Rounded up to count a short last piece: 100 bytes of text make (100 + 79) / 80 = 2 titles,
    // of 80 and 20 bytes.
    titles.reserve((text_bytes + 79) / 80);
    for (std::size_t at = 0; at < text_bytes; at += 80) {
        const auto* start = reinterpret_cast<const char*>(payload.data() + 4 + at);
        // Each piece is decoded by itself, so a character split between two titles is not joined
        // again.
        const std::string text = core::utf8_lossy(std::string_view(start, std::min<std::size_t>(80, text_bytes - at)));
        titles.emplace_back(core::trim_end_unicode_whitespace(text));
    }
    return titles;
}

// Returns zero-based atom indices in the file's order. That order has to be kept: value j of a
// later frame's axis belongs to entry j of this list.
std::expected<std::vector<std::uint64_t>, DcdError> parse_dcd_free_indices(std::span<const std::uint8_t> payload,
                                                                           bool swapped, std::uint64_t atoms,
                                                                           std::uint64_t free_count) {
    // Dividing the size avoids the overflow that free_count * 4 could bring, and the remainder
    // test refuses stray bytes. Passing it also bounds the reserve below by the bytes really
    // present.
    if (payload.size() / 4 != free_count || payload.size() % 4 != 0)
        return std::unexpected(DcdError::coordinate_length());
    std::vector<std::uint64_t> free;
    free.reserve(static_cast<std::size_t>(free_count));
    for (std::uint64_t j = 0; j < free_count; ++j) {
        const std::int32_t number = rd_i32(payload.data() + 4 * j, swapped);
        // Numbers in the file run from 1 to atoms; 0 and negative ones are refused before the
        // subtraction below.
        if (number < 1 || static_cast<std::uint64_t>(number) > atoms)
            return std::unexpected(DcdError::free_atom_index());
        free.push_back(static_cast<std::uint64_t>(number - 1));
    }
    // Repeats, found on a sorted copy (its size is the record's, not the atom count's).
    std::vector<std::uint64_t> sorted = free;
    std::sort(sorted.begin(), sorted.end());
    // A repeated index would send two values to the same atom. Sorting puts equal entries side by
    // side, and the list returned stays unsorted.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        return std::unexpected(DcdError::free_atom_index());
    }
    return free;
}

std::expected<void, DcdError> check_dcd_axis(std::span<const std::uint8_t> payload, std::uint64_t n) {
    if (payload.size() / 4 != n || payload.size() % 4 != 0) return std::unexpected(DcdError::coordinate_length());
    return {};
}

// The length is checked first, so the allocation is never larger than the payload.
std::expected<std::vector<float>, DcdError> parse_dcd_axis(std::span<const std::uint8_t> payload, bool swapped,
                                                           std::uint64_t n) {
    if (auto ok = check_dcd_axis(payload, n); !ok) return std::unexpected(ok.error());
    std::vector<float> values(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = rd_f32(payload.data() + 4 * j, swapped);
    return values;
}

// Writes one axis into positions. Without targets, value j goes to atom j; with them, to atom
// targets[j]. A file whose atoms are all fixed also has an empty target list, but its later axis
// records are empty too, so nothing is overwritten.
void scatter_dcd_axis(std::span<const std::uint8_t> payload, bool swapped, std::size_t axis, std::span<Vec3f> positions,
                      std::span<const std::uint64_t> targets) noexcept {
    const std::size_t n = payload.size() / 4;
    const std::uint8_t* p = payload.data();
    if (targets.empty()) {
        const std::size_t count = std::min(n, positions.size());
        // The byte order is tested once, outside the loops, which leaves the common case a plain
        // copy of bits.
        if (swapped) {
            for (std::size_t j = 0; j < count; ++j) positions[j][axis] = rd_f32(p + 4 * j, true);
        } else {
            for (std::size_t j = 0; j < count; ++j) std::memcpy(&positions[j][axis], p + 4 * j, 4);
        }
        return;
    }
    const std::size_t count = std::min(n, targets.size());
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t to = targets[j];
        // A target beyond the positions is skipped rather than written.
        if (to < positions.size()) positions[to][axis] = rd_f32(p + 4 * j, swapped);
    }
}

// Does the work of three scatter_dcd_axis calls without targets in one pass over the positions.
// The shortest axis, or positions if shorter still, sets how many atoms are written.
void interleave_dcd_axes(const std::array<std::span<const std::uint8_t>, 3>& axes, bool swapped,
                         std::span<Vec3f> positions) noexcept {
    const std::size_t n = std::min({axes[0].size() / 4, axes[1].size() / 4, axes[2].size() / 4, positions.size()});
    const std::uint8_t* x = axes[0].data();
    const std::uint8_t* y = axes[1].data();
    const std::uint8_t* z = axes[2].data();
    Vec3f* out = positions.data();
    if (swapped) {
        for (std::size_t a = 0; a < n; ++a)
            out[a] = {rd_f32(x + 4 * a, true), rd_f32(y + 4 * a, true), rd_f32(z + 4 * a, true)};
    } else {
        // Stays 0 where there is no SSE2, and the last call below then copies every atom.
        std::size_t a = 0;
#if defined(__SSE2__)
        // One by one up to the first atom whose position starts on 32 bytes
        // (at most eight atoms in).
        std::size_t lead = 0;
        while (lead < n && reinterpret_cast<std::uintptr_t>(&out[lead]) % 32 != 0) ++lead;
        interleave_atoms(x, y, z, out, 0, lead);
#if defined(__x86_64__)
        // The processor is asked once, on the first call, and the answer is kept. The AVX loop is
        // compiled for its own target, so it must not run where this is false.
        static const bool wide = __builtin_cpu_supports("avx");
        a = wide ? interleave_by_eight(x, y, z, out, lead, n) : interleave_by_four(x, y, z, out, lead, n);
#else
        a = interleave_by_four(x, y, z, out, lead, n);
#endif
#endif
        // Finishes the atoms that the vector loop left. If the lead already covered all n, neither
        // loop ran and nothing is left here.
        interleave_atoms(x, y, z, out, a, n);
    }
}

// Gives a cell, none for a frame without a box, or an error. Slots come as doubles (48 bytes) or
// floats (24 bytes) and are widened to double, so both sizes follow the same rules from there on.
std::expected<std::optional<Cell>, DcdError> parse_dcd_cell(std::span<const std::uint8_t> payload, bool swapped,
                                                            bool shape_matrix) {
    std::array<double, 6> slots{};
    if (payload.size() == 48) {
        for (std::size_t k = 0; k < 6; ++k) slots[k] = rd_f64(payload.data() + 8 * k, swapped);
    } else if (payload.size() == 24) {
        for (std::size_t k = 0; k < 6; ++k) slots[k] = static_cast<double>(rd_f32(payload.data() + 4 * k, swapped));
    } else {
        return std::unexpected(DcdError::invalid_unit_cell());
    }
    // Comes before either reading of the slots, so an all-zero record means no cell for a shape
    // matrix as well.
    if (std::all_of(slots.begin(), slots.end(), [](double v) { return v == 0.0; })) return std::optional<Cell>();
    if (shape_matrix) {
        if (!std::all_of(slots.begin(), slots.end(), [](double v) { return std::isfinite(v); })) {
            return std::unexpected(DcdError::invalid_unit_cell());
        }
        // The six slots are one triangle of a symmetric 3 x 3 matrix, in the order xx, xy, yy, xz,
        // yz, zz. Each box vector is a row of it, so slots 1, 3 and 4 are each used twice.
        const BoxVector a{slots[0], slots[1], slots[3]};
        const BoxVector b{slots[1], slots[2], slots[4]};
        const BoxVector c{slots[3], slots[4], slots[5]};
        const auto cell = cell_from_vectors(a, b, c);
        if (!cell) return std::unexpected(DcdError::invalid_unit_cell());
        return std::optional<Cell>(*cell);
    }
    // Slots: a, gamma, b, beta, alpha, c. Lengths all zero are the empty box
    // some writers put in for a system without one (0, 1, 0, 1, 1, 0 or with
    // angles of 90): no cell.
    if (slots[0] == 0.0 && slots[2] == 0.0 && slots[5] == 0.0) return std::optional<Cell>();
    double gamma = slots[1];
    double beta = slots[3];
    double alpha = slots[4];
    // All three within -1 to 1 are read as cosines, otherwise all three as degrees: 0, 0, 0
    // becomes 90, 90, 90, while 90, 90, 90 stays. A NaN fails the comparison and is refused below.
    if (std::abs(gamma) <= 1.0 && std::abs(beta) <= 1.0 && std::abs(alpha) <= 1.0) {
        const auto angle = [](double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegreesPerRadian; };
        gamma = angle(gamma);
        beta = angle(beta);
        alpha = angle(alpha);
    }
    // Reordered from the file's slots to a, b, c, alpha, beta, gamma.
    const Cell cell{slots[0], slots[2], slots[5], alpha, beta, gamma};
    // Only a box with all three lengths zero counts as absent; one such as 10, 10, 0 is refused
    // here, as are negative lengths.
    if (!std::all_of(cell.begin(), cell.end(), [](double v) { return std::isfinite(v); }) || !(cell[0] > 0.0) ||
        !(cell[1] > 0.0) || !(cell[2] > 0.0)) {
        return std::unexpected(DcdError::invalid_unit_cell());
    }
    return std::optional<Cell>(cell);
}

// Reads the control, title and atom-count records in that order, then the free-atom list if atoms
// are fixed. Whatever is needed from a record is taken before the next is asked for. On success
// fixed_count is at most atom_count.
std::expected<DecodedDcdHeader, DcdError> decode_dcd_header(RecordSource& source, bool swapped) {
    auto first = source.next_record();
    if (!first) return std::unexpected(first.error());
    if (!*first || (*first)->size() != kDcdHeaderPayload || std::memcmp((*first)->data(), "CORD", 4) != 0) {
        return std::unexpected(DcdError::header_marker());
    }
    const std::uint8_t* h = (*first)->data();
    DecodedDcdHeader out;
    DcdHeader& header = out.header;
    header.swapped = swapped;
    const std::int32_t nset = rd_i32(h + 4, swapped);
    header.first_step = rd_i32(h + 8, swapped);
    header.save_interval = rd_i32(h + 12, swapped);
    const std::int32_t namnf = rd_i32(h + 36, swapped);
    // This last word of the 84-byte record settles how bytes 40 to 51 are read, so it has to come
    // before them.
    header.charmm_version = rd_i32(h + 80, swapped);
    header.charmm = header.charmm_version != 0;
    if (header.charmm) {
        // A nonzero version means a 4-byte delta at 40, followed by the cell flag at 44 and the
        // fourth-dimension flag at 48. Otherwise delta is a double over bytes 40 to 47, and both
        // flags keep their defaults.
        header.delta = static_cast<double>(rd_f32(h + 40, swapped));
        header.has_unit_cell = rd_i32(h + 44, swapped) != 0;
        header.has_fourth_dimension = rd_i32(h + 48, swapped) == 1;
    } else {
        header.delta = rd_f64(h + 40, swapped);
    }
    // A frame count of 0 passes. The interval must be at least 1 and delta finite and positive, so
    // that frame times grow with the frame number.
    if (nset < 0 || namnf < 0 || header.save_interval < 1 || !std::isfinite(header.delta) || !(header.delta > 0.0)) {
        return std::unexpected(DcdError::header_controls());
    }
    header.frame_count = static_cast<std::uint64_t>(nset);
    header.fixed_count = static_cast<std::uint64_t>(namnf);

    auto titles = source.next_title_record();
    if (!titles) return std::unexpected(titles.error());
    if (!*titles) return std::unexpected(DcdError::header_marker());
    auto parsed_titles = parse_dcd_titles(**titles, swapped);
    if (!parsed_titles) return std::unexpected(parsed_titles.error());
    header.titles = std::move(*parsed_titles);

    auto atoms = source.next_record();
    if (!atoms) return std::unexpected(atoms.error());
    if (!*atoms) return std::unexpected(DcdError::header_marker());
    if ((*atoms)->size() != 4) return std::unexpected(DcdError::header_controls());
    const std::int32_t n = rd_i32((*atoms)->data(), swapped);
    // Keeps atom_count - fixed_count from wrapping, here and in dcd_frame_sizes.
    if (n < 1 || static_cast<std::uint64_t>(n) < header.fixed_count)
        return std::unexpected(DcdError::header_controls());
    header.atom_count = static_cast<std::uint64_t>(n);

    // The free-atom record exists only in files with fixed atoms. In others free_indices stays
    // empty.
    if (header.fixed_count > 0) {
        auto free = source.next_record();
        if (!free) return std::unexpected(free.error());
        if (!*free) return std::unexpected(DcdError::header_controls());
        auto indices =
            parse_dcd_free_indices(**free, swapped, header.atom_count, header.atom_count - header.fixed_count);
        if (!indices) return std::unexpected(indices.error());
        out.free_indices = std::move(*indices);
    }
    return out;
}

namespace {

std::expected<DcdTrajectory, DcdError> parse_narrow_dcd(std::span<const std::uint8_t> bytes);

}  // namespace

std::expected<DcdTrajectory, DcdError> parse_dcd(std::span<const std::uint8_t> bytes) {
    // An empty file holds no frames, as an empty file of any trajectory format.
    if (bytes.empty()) return DcdTrajectory{};
    if (bytes.size() < 4) return std::unexpected(DcdError::header_marker());
    const auto wide = dcd_wide_byte_order(bytes);
    if (!wide) return parse_narrow_dcd(bytes);
    // Records framed by 8-byte markers hold the same payloads.
    const std::vector<std::uint8_t> narrowed = dcd_narrow_markers(bytes, *wide);
    // Every record converted makes the copy eight bytes shorter, so an equal size means that not
    // even the header record was whole.
    if (narrowed.size() == bytes.size()) {
        return std::unexpected(
            DcdError::header_marker("an 8-byte marker of 84 whose header record is not closed by the same marker"));
    }
    return parse_narrow_dcd(narrowed);
}

namespace {

// Walks the frames from the end of the header. The frame count comes from the size of the data
// where that can be worked out, and replaces the one in the header.
std::expected<DcdTrajectory, DcdError> parse_narrow_dcd(std::span<const std::uint8_t> bytes) {
    auto swapped = dcd_byte_order(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
    if (!swapped) return std::unexpected(swapped.error());
    Records records(bytes, *swapped);
    auto decoded = decode_dcd_header(records, *swapped);
    if (!decoded) return std::unexpected(decoded.error());
    DcdTrajectory out;
    out.header = std::move(decoded->header);
    DcdHeader& header = out.header;
    const std::vector<std::uint64_t>& free = decoded->free_indices;

    const std::uint64_t data_offset = records.cursor();
    const std::uint64_t data_bytes = bytes.size() - data_offset;
    std::optional<std::uint32_t> cell_payload;
    // Looks at the opening marker of the first cell record without moving the cursor, because a
    // frame's size depends on whether cells take 24 or 48 bytes.
    if (header.has_unit_cell && data_bytes >= 4) cell_payload = rd_u32(bytes.data() + data_offset, *swapped);
    const auto sizes = dcd_frame_sizes(header, cell_payload);
    std::optional<std::uint64_t> ended_at;
    if (sizes) {
        const DcdFrameCount count = dcd_frame_count(*sizes, data_bytes);
        header.frame_count = count.frames;
        // dcd_frame_count measures from the first frame; adding data_offset gives the place in
        // bytes.
        if (count.ended_at) ended_at = data_offset + *count.ended_at;
    } else if (data_bytes == 0) {
        header.frame_count = 0;
    }

    const std::uint64_t atoms = header.atom_count;
    const std::uint64_t later_atoms = atoms - header.fixed_count;
    // Limits what is reserved to the frames the data could hold. If the frame size overflowed, the
    // header's count is still in use and unproven, so room for one frame is made. later is at
    // least 24, three empty records, so the division is defined.
    const std::uint64_t affordable = sizes ? data_bytes / sizes->later + 1 : 1;
    out.frames.reserve(static_cast<std::size_t>(std::min(header.frame_count, affordable)));
    const double dt = dcd_time_step(header);
    // Inside a frame the end of the data is an error, not a normal stop, so an empty result
    // becomes one.
    const auto next = [&]() -> std::expected<std::span<const std::uint8_t>, DcdError> {
        auto record = records.next_record();
        if (!record) return std::unexpected(record.error());
        if (!*record) return std::unexpected(DcdError::coordinate_length());
        return **record;
    };
    for (std::uint64_t k = 0; k < header.frame_count; ++k) {
        // Taken before any record is read, so that an error names the start of its frame rather
        // than the record that failed.
        const std::uint64_t frame_start = records.cursor();
        const auto placed = [&](const DcdError& error) { return std::unexpected(error.in_frame(k, frame_start)); };
        Timestep frame;
        if (header.has_unit_cell) {
            auto record = next();
            if (!record) return placed(record.error());
            auto cell = parse_dcd_cell(*record, *swapped, dcd_cell_is_shape_matrix(header));
            if (!cell) return placed(cell.error());
            frame.cell = *cell;
        }
        const bool partial = header.fixed_count > 0 && k > 0;
        const std::uint64_t n = partial ? later_atoms : atoms;
        std::array<std::span<const std::uint8_t>, 3> axes;
        // All axis lengths are checked before any positions are allocated or copied. The views
        // point into bytes.
        for (auto& axis : axes) {
            auto record = next();
            if (!record) return placed(record.error());
            if (auto ok = check_dcd_axis(*record, n); !ok) return placed(ok.error());
            axis = *record;
        }
        // Its values are not kept, but the record has to be read for the cursor to reach the next
        // frame.
        if (header.has_fourth_dimension) {
            auto record = next();
            if (!record) return placed(record.error());
            if (auto ok = check_dcd_axis(*record, n); !ok) return placed(ok.error());
        }
        if (partial) {
            // Fixed atoms keep the coordinates of the frame before, and the free ones are then
            // overwritten. partial requires k > 0, so there is a last frame to copy.
            frame.positions = out.frames.back().positions;
            for (std::size_t c = 0; c < 3; ++c) scatter_dcd_axis(axes[c], *swapped, c, frame.positions, free);
        } else {
            frame.positions.resize(static_cast<std::size_t>(atoms));
            for (std::size_t c = 0; c < 3; ++c) scatter_dcd_axis(axes[c], *swapped, c, frame.positions);
        }
        if (k >= kMaxOrdinal) return placed(DcdError::header_controls());
        frame.time = dcd_frame_time(header, k);
        frame.dt = dt;
        // The frame's number, not the simulation step; first_step and save_interval enter only the
        // time.
        frame.step = static_cast<std::int64_t>(k);
        out.frames.push_back(std::move(frame));
    }
    if (records.cursor() < bytes.size()) {
        // Bytes after the last whole frame: a frame the file cuts short.
        const std::uint64_t rest = records.cursor();
        // No cut frame was foreseen, so the bytes left are an error. If they start with a whole
        // record, the offset reported is the end of that record; otherwise it is where they begin.
        if (!ended_at) {
            auto surplus = records.next_record();
            return std::unexpected(DcdError::fortran_record(surplus && *surplus ? records.cursor() : rest));
        }
        // A file cut short still gives its whole frames; the finding records how many there are,
        // where they end and how many bytes follow.
        out.findings.push_back(ended_early_finding(out.frames.size(), rest, bytes.size() - rest));
    }
    return out;
}

}  // namespace

}  // namespace korvalin::traj
