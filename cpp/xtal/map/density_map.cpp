/*
 * Reads and writes MRC/CCP4 density maps held as 32-bit floats with x varying fastest. Both
 * readers take the same path: the 1024-byte header is checked and its axes resolved, the data size
 * is computed, the values are decoded and placed, and the labels and extended header are added
 * last. They differ in where the bytes come from: one has them all in memory, the other pulls them
 * from a callback and can refuse a file of known size before allocating for it. The writer emits a
 * single form, little-endian mode 2 with axes 1, 2, 3, whatever form the map was read from. Hard
 * failures return as an MrcError, which converts to a diagnostic; oddities that do not stop the
 * work go to an optional findings list.
 */
#include "xtal/map/density_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/diagnostic/render.hpp"
#include "core/io/decode.hpp"
#include "core/span/utf8.hpp"
#include "core/util/float_format.hpp"
#include "xtal/cell/cell_transform.hpp"

namespace korvalin::xtal {

namespace {

using MrcKind = MrcError::Kind;

constexpr std::size_t kHeaderBytes = 1024;
constexpr std::size_t kLabelBytes = 80;
// Ten slots of 80 bytes starting at byte 224 end at byte 1024, so the labels fill the header
// exactly to its end.
constexpr std::size_t kLabelSlots = 10;

std::unexpected<MrcError> mrc_fail(MrcKind kind) { return std::unexpected(MrcError::of(kind)); }
// A failure located at a header word or part of the file.
std::unexpected<MrcError> fail_at(MrcKind kind, std::string_view field,
                                  std::optional<std::uint64_t> offset = std::nullopt) {
    return std::unexpected(MrcError::at(kind, field, offset));
}

// Reads header words and values in the file's byte order.
struct Words {
    // Borrowed, with no length beside it: the accessors check no bounds, so the caller must have
    // proved that the offset lies inside the buffer.
    const std::uint8_t* data;
    // Relative to the host, not an absolute order: true when the file's order differs from this
    // machine's.
    bool swap;

    std::uint32_t u32(std::size_t at) const noexcept {
        std::uint32_t v;
        // Copied rather than read through a cast pointer, because the data may start at an
        // unaligned address after an extended header of arbitrary length.
        std::memcpy(&v, data + at, 4);
        return swap ? __builtin_bswap32(v) : v;
    }
    std::uint16_t u16(std::size_t at) const noexcept {
        std::uint16_t v;
        std::memcpy(&v, data + at, 2);
        return swap ? __builtin_bswap16(v) : v;
    }
    std::int32_t i32(std::size_t at) const noexcept { return static_cast<std::int32_t>(u32(at)); }
    float f32(std::size_t at) const noexcept { return std::bit_cast<float>(u32(at)); }
};

// Used only to guess the byte order, so it also admits modes 3 and 4, which have no decoder here.
// Such a file gets through the header check and is then refused by data_size as an unsupported
// mode, which tells the user more than an unreadable header would.
bool plausible_mode(std::int32_t mode) noexcept {
    switch (mode) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 12:
        case 101: return true;
        default: return false;
    }
}

// Whether the file is big-endian; none when the stamp and mode cannot say.
std::optional<bool> byte_order(std::span<const std::uint8_t> bytes) noexcept {
    // Needs at least 214 bytes; read_header has already refused anything shorter than a full
    // header.
    const std::uint8_t a = bytes[212], b = bytes[213];
    if (a == 0x44 && (b == 0x41 || b == 0x44)) return false;
    if (a == 0x11 && b == 0x11) return true;
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + 12, 4);
    // `little` is the mode word read as little-endian on either kind of host, and its byte swap is
    // the big-endian reading. Bytes 02 00 00 00 give 2 and 33554432; only the first is a mode, so
    // the file is little-endian. Mode 0 reads as 0 both ways, so without a known stamp the order
    // stays undecided and read_header fails at MACHST.
    const std::uint32_t little = std::endian::native == std::endian::little ? word : __builtin_bswap32(word);
    const bool l = plausible_mode(static_cast<std::int32_t>(little));
    const bool g = plausible_mode(static_cast<std::int32_t>(__builtin_bswap32(little)));
    if (l == g) return std::nullopt;
    return g;
}

// The exact 32-bit value of a half-precision float.
float half_to_float(std::uint16_t h) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity and NaN: the all-ones exponent widens to all ones, and the mantissa bits are
        // kept, so a NaN stays a NaN.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // Rebiases the exponent from 15 to 127, hence 112. For 0x3C00 the exponent 15 becomes 127
        // with a zero mantissa, which is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the mantissa.
        int shift = 0;
        // Shifts until the implicit leading bit appears at 0x400; the zero mantissa was handled
        // above, so the loop ends. The smallest subnormal, 0x0001, takes 10 shifts and gets
        // exponent 113 - 10 = 103, which is 2 to the power -24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | (static_cast<std::uint32_t>(113 - shift) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// Returns 0 for a mode without a whole number of bytes per value. That covers mode 101, which
// data_size handles before calling this, and the modes that cannot be decoded.
std::size_t bytes_per_value(std::int32_t mode) noexcept {
    switch (mode) {
        case 0: return 1;
        case 1:
        case 6:
        case 12: return 2;
        case 2: return 4;
        default: return 0;
    }
}

// Value number `i` of the data in file order.
float decode(const Words& data, std::int32_t mode, std::size_t i) noexcept {
    // The integer modes differ in sign: bytes FF FF are -1 in mode 1 but 65535 in mode 6, and a
    // mode 0 byte FF is -1. Mode 101 is reached through the default, so the mode must already have
    // passed data_size.
    switch (mode) {
        case 0: return static_cast<float>(static_cast<std::int8_t>(data.data[i]));
        case 1: return static_cast<float>(static_cast<std::int16_t>(data.u16(2 * i)));
        case 2: return data.f32(4 * i);
        case 6: return static_cast<float>(data.u16(2 * i));
        case 12: return half_to_float(data.u16(2 * i));
        default: {  // 101: two unsigned 4-bit values per byte, low half first
            const std::uint8_t byte = data.data[i / 2];
            return static_cast<float>(i % 2 == 0 ? byte & 0x0F : byte >> 4);
        }
    }
}

// A vector of n values built by `make`; Allocation when memory runs out.
template <typename Make>
std::expected<core::Buffer<float>, MrcError> allocate(Make make) {
    // A size beyond the container's limit throws length_error rather than bad_alloc. Both are
    // caught, so that an enormous grid announced by a header ends as an ordinary error instead of
    // an exception.
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return mrc_fail(MrcKind::Allocation);
    } catch (const std::length_error&) {
        return mrc_fail(MrcKind::Allocation);
    }
}

// The n values of the file, stored in file order.
template <std::int32_t Mode>
void decode_in_order(const Words& data, std::span<float> out) noexcept {
    const Words words{data.data, data.swap};
    // The mode is a compile-time constant here, so the switch inside decode can be resolved once
    // per instantiation instead of once per value.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = decode(words, Mode, i);
}

void decode_in_order(const Words& data, std::int32_t mode, std::span<float> out) noexcept {
    switch (mode) {
        case 0: return decode_in_order<0>(data, out);
        case 1: return decode_in_order<1>(data, out);
        case 2:
            if (!data.swap) {
                // Mode 2 in host order already has the bit patterns wanted, so it is copied whole.
                // The empty case is skipped because memcpy must not be given a null pointer, even
                // for zero bytes.
                if (!out.empty()) std::memcpy(out.data(), data.data, 4 * out.size());
                return;
            }
            return decode_in_order<2>(data, out);
        case 6: return decode_in_order<6>(data, out);
        case 12: return decode_in_order<12>(data, out);
        default: return decode_in_order<101>(data, out);
    }
}

// A label slot: lossy UTF-8, trailing NUL and blank characters removed.
std::string decode_label(std::string_view slot) {
    std::string text;
    while (!slot.empty()) {
        auto error = core::find_utf8_error(slot);
        if (!error) {
            text.append(slot);
            break;
        }
        text.append(slot.substr(0, error->valid_up_to));
        // Each malformed sequence becomes one U+FFFD, which takes three bytes, so the text can
        // come out longer than the 80-byte slot.
        text.append("\xEF\xBF\xBD");
        // An error length of 0 discards the whole remainder of the slot behind one replacement
        // character; otherwise only the malformed bytes are skipped and scanning resumes after
        // them.
        const std::size_t skip = error->error_len == 0 ? slot.size() - error->valid_up_to : error->error_len;
        slot.remove_prefix(error->valid_up_to + skip);
    }
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

// Stores little-endian on either kind of host, which is what the machine stamp written by
// to_mrc_bytes declares.
void put_u32(std::uint8_t* at, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(at, &v, 4);
}
void put_i32(std::uint8_t* at, std::int32_t v) noexcept { put_u32(at, static_cast<std::uint32_t>(v)); }
void put_f32(std::uint8_t* at, float v) noexcept { put_u32(at, std::bit_cast<std::uint32_t>(v)); }

constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr std::size_t kInt32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string MrcError::message() const {
    switch (kind) {
        case MrcKind::Truncated: return "truncated MRC/CCP4 file";
        case MrcKind::InvalidHeader: return "invalid MRC/CCP4 header";
        case MrcKind::UnsupportedMode: return "unsupported scalar-map mode " + std::to_string(mode);
        case MrcKind::SizeOverflow: return "MRC/CCP4 grid size overflow";
        case MrcKind::Allocation: return "MRC/CCP4 output allocation exceeds host resources";
        case MrcKind::NonFinite: return "MRC/CCP4 map contains a non-finite density";
        case MrcKind::NotMrc: return "not an MRC/CCP4 map: " + reason;
    }
    // Reached only when `kind` holds none of the listed values; the switch has no default, so a
    // compiler can warn when a new kind is not given a message.
    return {};
}

std::uint16_t MrcError::code() const noexcept {
    switch (kind) {
        // A file cut short is a fault of its content (E7101 is kept for files
        // that cannot be opened or read).
        case MrcKind::Truncated: return 1401;
        case MrcKind::InvalidHeader:
        case MrcKind::NotMrc: return 1201;
        case MrcKind::UnsupportedMode: return 4105;
        case MrcKind::SizeOverflow: return 1903;
        case MrcKind::Allocation: return 1901;
        case MrcKind::NonFinite: return 5101;
    }
    return 9001;
}

core::Diagnostic to_diagnostic(const MrcError& error) {
    core::Diagnostic d = core::Diagnostic(core::Code::error(error.code())).with_message(error.message());
    if (!error.field.empty()) d.with_context("field", error.field);
    if (error.offset) d.with_context("offset", *error.offset);
    // The registered hint of E1201 speaks of fixed-column records.
    if (error.kind == MrcKind::InvalidHeader) {
        if (!error.reason.empty()) d.with_context("reason", error.reason);
        d.with_context(core::kRemedyLabel,
                       "the header word named holds a value no map can have; obtain a fresh copy of the file or "
                       "correct that word");
    } else if (error.kind == MrcKind::NotMrc) {
        // The remedy is chosen by searching the reason text for the word "compressed". For a
        // compressed file that text is the message read_header copied from the compression check,
        // so rewording it can change the advice shown.
        d.with_context(core::kRemedyLabel, error.reason.find("compressed") != std::string::npos
                                               ? "decompress the file first; read_mrc reads plain, gzip and zstd maps"
                                               : "read the file with the reader of its format; read_mrc reads "
                                                 "MRC2014 and CCP4 maps (plain, gzip or zstd)");
    }
    return d;
}

// Takes two passes, the mean first and then the squared deviations, summing in double so that
// large grids lose little precision. The deviation divides by the count, not by count - 1: for 1
// and 3 the mean is 2 and the rms is 1. The values must be finite and at least one, which
// to_mrc_bytes ensures before calling.
MapValueStatistics statistics(std::span<const float> values) noexcept {
    float minimum = std::numeric_limits<float>::infinity(), maximum = -minimum;
    double sum = 0.0;
    for (float v : values) {
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
        sum += v;
    }
    const double count = static_cast<double>(values.size());
    const double mean = sum / count;
    double squares = 0.0;
    for (float v : values) {
        const double d = v - mean;
        squares += d * d;
    }
    return MapValueStatistics{minimum, maximum, static_cast<float>(mean),
                              static_cast<float>(std::sqrt(squares / count))};
}

namespace {

// What a file's 1024-byte header says, checked: the map's placement and the
// data's mode, file-order counts and axes.
struct MrcHeader {
    // The raw header is kept because finish_map and note_header still read words from it (labels,
    // space group, origin, skew) after read_header has returned.
    std::array<std::uint8_t, kHeaderBytes> bytes;
    bool swap = false;
    std::int32_t mode = 0;
    // Columns, rows and sections as stored in the file, fastest first. The dimensions in `map` are
    // the same numbers rearranged to x, y, z.
    std::int32_t counts[3] = {0, 0, 0};
    // The cell axis, 1 to 3, that columns, rows and sections run along; read_header ensures it is
    // a permutation.
    std::int32_t axes[3] = {1, 2, 3};
    std::size_t extended = 0;
    DensityMap map;  // cell, dimensions, starts and sampling; no values yet

    Words words() const noexcept { return Words{bytes.data(), swap}; }
    bool in_order() const noexcept { return axes[0] == 1 && axes[1] == 2 && axes[2] == 3; }
};

// Byte order, the "MAP " tag, sizes, axes, cell and extended-header length.
std::expected<MrcHeader, MrcError> read_header(std::span<const std::uint8_t> bytes) {
    // Bytes of another kind are told apart from a damaged map first.
    if (auto compressed = core::unsupported_compression(bytes.first(std::min<std::size_t>(bytes.size(), 10)))) {
        MrcError error = MrcError::at(MrcKind::NotMrc, "magic", 0);
        error.reason = std::string(compressed->message());
        return std::unexpected(std::move(error));
    }
    // Tested before the length, so a short file of another format is reported as not a map rather
    // than as truncated. Below 212 bytes the stamp is not wholly present and the file falls
    // through to the truncation error.
    if (bytes.size() >= 212 && std::memcmp(bytes.data() + 208, "MAP ", 4) != 0) {
        MrcError error = MrcError::at(MrcKind::NotMrc, "MAP", 208);
        error.reason = "it has no \"MAP \" stamp at byte 208";
        return std::unexpected(std::move(error));
    }
    if (bytes.size() < kHeaderBytes) return fail_at(MrcKind::Truncated, "header", 0);
    auto big_endian = byte_order(bytes);
    if (!big_endian) return fail_at(MrcKind::InvalidHeader, "MACHST", 212);
    MrcHeader h;
    std::memcpy(h.bytes.data(), bytes.data(), kHeaderBytes);
    // Turns the file's absolute order into "differs from the host"; header words must not be read
    // through `h.words()` before this is set.
    h.swap = *big_endian != (std::endian::native == std::endian::big);
    const Words header = h.words();

    for (int k = 0; k < 3; ++k) {
        h.counts[k] = header.i32(4 * k);
        h.axes[k] = header.i32(64 + 4 * k);
    }
    h.mode = header.i32(12);
    const std::int32_t first[3] = {header.i32(16), header.i32(20), header.i32(24)};
    const std::int32_t intervals[3] = {header.i32(28), header.i32(32), header.i32(36)};
    const std::int32_t extended = header.i32(92);
    for (int k = 0; k < 6; ++k) h.map.cell[k] = header.f32(40 + 4 * k);

    static constexpr std::string_view kCountWords[3] = {"NC", "NR", "NS"};
    static constexpr std::string_view kIntervalWords[3] = {"MX", "MY", "MZ"};
    static constexpr std::string_view kAxisWords[3] = {"MAPC", "MAPR", "MAPS"};
    for (int k = 0; k < 3; ++k) {
        // A count of zero is accepted and yields an empty map; only a negative count is refused.
        // The writer is stricter and rejects a zero dimension.
        if (h.counts[k] < 0) return fail_at(MrcKind::InvalidHeader, kCountWords[k], 4 * k);
        if (intervals[k] <= 0) {
            // A sampling of 0 puts the whole cell edge in one grid interval.
            MrcError error = MrcError::at(MrcKind::InvalidHeader, kIntervalWords[k], 28 + 4 * k);
            error.reason = std::string(kIntervalWords[k]) + " is " + std::to_string(intervals[k]) +
                           "; the sampling counts the grid intervals along a cell edge, at least 1";
            return std::unexpected(std::move(error));
        }
    }
    bool seen[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
        const std::int32_t axis = h.axes[k];
        // The range test must come first, since `axis - 1` indexes `seen` and later the dimension
        // and stride arrays. A repeated axis such as 1, 1, 3 would leave y without a dimension.
        if (axis < 1 || axis > 3 || seen[axis - 1]) return fail_at(MrcKind::InvalidHeader, kAxisWords[k], 64 + 4 * k);
        seen[axis - 1] = true;
    }
    if (!valid_cell_parameters(h.map.cell)) return fail_at(MrcKind::InvalidHeader, "cell", 40);
    if (extended < 0) return fail_at(MrcKind::InvalidHeader, "NSYMBT", 92);
    h.extended = static_cast<std::size_t>(extended);
    for (int k = 0; k < 3; ++k) {
        // Counts and starts follow the file's axes and are rearranged, while the sampling is
        // already given along x, y, z and is copied straight. With axes 3, 1, 2 and counts 10, 20,
        // 30, the dimensions become x = 20, y = 30, z = 10.
        h.map.dimensions[h.axes[k] - 1] = static_cast<std::size_t>(h.counts[k]);
        h.map.starts[h.axes[k] - 1] = first[k];
        h.map.sampling[k] = static_cast<std::size_t>(intervals[k]);
    }
    return h;
}

// The number of values and the bytes they take in the file.
std::expected<std::pair<std::size_t, std::size_t>, MrcError> data_size(const MrcHeader& h) {
    std::size_t n = 0;
    // Three counts just under 2 to the power 31 multiply to about 2 to the power 93, so each
    // product is checked. The casts to unsigned are sound because read_header refused negative
    // counts.
    if (__builtin_mul_overflow(static_cast<std::size_t>(h.counts[0]), static_cast<std::size_t>(h.counts[1]), &n) ||
        __builtin_mul_overflow(n, static_cast<std::size_t>(h.counts[2]), &n)) {
        return fail_at(MrcKind::SizeOverflow, "NC", 0);
    }
    std::size_t data_bytes = 0;
    if (h.mode == 101) {
        data_bytes = n - n / 2;
    } else if (const std::size_t width = bytes_per_value(h.mode)) {
        if (__builtin_mul_overflow(n, width, &data_bytes)) return fail_at(MrcKind::SizeOverflow, "MODE", 12);
    } else {
        return std::unexpected(MrcError{MrcKind::UnsupportedMode, h.mode, "MODE", 12});
    }
    return std::pair(n, data_bytes);
}

// The n values of data held whole, each placed by its axes.
std::expected<core::Buffer<float>, MrcError> place_values(const MrcHeader& h, const std::uint8_t* bytes,
                                                          std::size_t n) {
    const Words data{bytes, h.swap};
    const std::size_t nx = h.map.dimensions[0], ny = h.map.dimensions[1];
    // Steps between neighbours along x, y and z in the stored array. With dimensions 20, 30, 10
    // and file axes 3, 1, 2 the strides are 1, 20, 600, so a column step moves 600, a row step 1
    // and a section step 20.
    const std::size_t strides[3] = {1, nx, nx * ny};
    const std::size_t column_stride = strides[h.axes[0] - 1], row_stride = strides[h.axes[1] - 1],
                      section_stride = strides[h.axes[2] - 1];
    return allocate([&] {
        // Every value is written below: with axes 1, 2, 3 the stored order is
        // the file order; otherwise each value is placed by its axes.
        core::Buffer<float> out(n);
        if (h.in_order()) {
            decode_in_order(data, h.mode, out);
            return out;
        }
        std::size_t i = 0;
        // Without the test on `n`, a header with zero columns but billions of rows and sections
        // would spin through empty loops. `i` counts values in file order while the target index
        // jumps by the strides.
        for (std::size_t s = 0; s < static_cast<std::size_t>(h.counts[2]) && n != 0; ++s) {
            for (std::size_t r = 0; r < static_cast<std::size_t>(h.counts[1]); ++r) {
                const std::size_t base = s * section_stride + r * row_stride;
                for (std::size_t c = 0; c < static_cast<std::size_t>(h.counts[0]); ++c, ++i) {
                    out[base + c * column_stride] = decode(data, h.mode, i);
                }
            }
        }
        return out;
    });
}

// The map of a header, its extended header and its values: labels, space
// group and origin from the header.
std::expected<DensityMap, MrcError> finish_map(MrcHeader& h, std::span<const std::uint8_t> extended,
                                               core::Buffer<float> values) {
    // Moves the map out of the header, so it may run only once per header. What note_header uses
    // afterwards (counts, mode and raw bytes) is left intact.
    DensityMap map = std::move(h.map);
    map.values = std::move(values);
    const Words header = h.words();
    const std::int32_t label_count = header.i32(220);
    if (label_count < 0) return fail_at(MrcKind::InvalidHeader, "NLABL", 220);
    // A count above ten is cut to the slots that exist, so the read stays inside the header.
    for (std::size_t k = 0; k < std::min<std::size_t>(static_cast<std::size_t>(label_count), kLabelSlots); ++k) {
        std::string label = decode_label(
            std::string_view(reinterpret_cast<const char*>(h.bytes.data()) + 224 + kLabelBytes * k, kLabelBytes));
        // Blank slots are dropped, so a label's index in the map need not be its slot number in
        // the file.
        if (!label.empty()) map.labels.push_back(std::move(label));
    }
    map.extended_header.assign(extended.begin(), extended.end());
    if (!extended.empty()) {
        // EXTTYP: four printable characters, not all blank. Before MRC2014
        // a CCP4 map's extended header is its symmetry operators, in text
        // records of 80 characters.
        const auto printable = [](auto first, auto last) {
            // Works for text and raw bytes alike: where char is signed, bytes above 0x7F compare
            // as negative and fail the lower bound.
            return std::all_of(first, last, [](auto c) { return c >= 0x20 && c <= 0x7E; });
        };
        const std::string_view type(reinterpret_cast<const char*>(h.bytes.data()) + 104, 4);
        if (printable(type.begin(), type.end()) && type != "    ") {
            // When neither branch applies, the type is left unset and the bytes are still kept,
            // but to_mrc_bytes will leave such a header out.
            map.extended_header_type = std::string(type);
        } else if (header.i32(108) < 20140 && extended.size() % 80 == 0 &&
                   printable(extended.begin(), extended.end())) {
            map.extended_header_type = "CCP4";
        }
    }
    map.space_group = header.i32(88);
    for (int k = 0; k < 3; ++k) map.origin[k] = header.f32(196 + 4 * k);
    return map;
}

// What a header says oddly but not wrongly: a data section longer than its
// grid takes (when the section's length is known), a skew transformation.
void note_header(const MrcHeader& h, std::optional<std::uint64_t> data_section, std::size_t data_bytes,
                 std::vector<core::Diagnostic>* findings) {
    if (findings == nullptr) return;
    // Up to four surplus bytes pass without remark. A 2 x 2 x 2 grid in mode 2 takes 32 bytes, so
    // a section of 36 is silent and one of 37 is reported.
    if (data_section && *data_section > data_bytes + 4) {
        const std::string grid =
            std::to_string(h.counts[0]) + " x " + std::to_string(h.counts[1]) + " x " + std::to_string(h.counts[2]);
        findings->push_back(core::Diagnostic(core::Code::warning(1210))
                                .with_message("the data section holds " + std::to_string(*data_section) +
                                              " bytes, but a grid of " + grid + " values in mode " +
                                              std::to_string(h.mode) + " takes " + std::to_string(data_bytes) +
                                              "; the header's MODE or grid size may be wrong")
                                .with_context("data_bytes", *data_section)
                                .with_context("expected_bytes", data_bytes)
                                .with_context("mode", h.mode)
                                .with_context("grid", grid));
    }
    const Words header = h.words();
    if (header.i32(96) == 1) {
        std::string translation = "[";
        for (int k = 0; k < 3; ++k) {
            if (k > 0) translation += ", ";
            translation += core::format_float_debug(header.f32(136 + 4 * k));
        }
        translation += "]";
        findings->push_back(core::Diagnostic(core::Code::warning(1211))
                                .with_message("the map's skew transformation (LSKFLG 1, skew translation " +
                                              translation +
                                              ") is not applied; the grid is placed by its cell, starts and origin")
                                .with_context("field", "LSKFLG")
                                .with_context("skew_translation", translation));
    }
}

}  // namespace

std::expected<DensityMap, MrcError> from_mrc_bytes(std::span<const std::uint8_t> bytes,
                                                   std::vector<core::Diagnostic>* findings) {
    auto header = read_header(bytes);
    if (!header) return std::unexpected(header.error());
    // Compared by subtraction so that no sum can overflow; read_header succeeded, so there are at
    // least 1024 bytes and the difference cannot wrap. The data check further down relies on this
    // one in the same way.
    if (bytes.size() - kHeaderBytes < header->extended)
        return fail_at(MrcKind::Truncated, "extended header", kHeaderBytes);
    const auto size = data_size(*header);
    if (!size) return std::unexpected(size.error());
    const auto [n, data_bytes] = *size;
    const std::size_t data_at = kHeaderBytes + header->extended;
    if (bytes.size() - data_at < data_bytes) return fail_at(MrcKind::Truncated, "density values", data_at);
    auto values = place_values(*header, bytes.data() + data_at, n);
    if (!values) return std::unexpected(values.error());
    auto map = finish_map(*header, bytes.subspan(kHeaderBytes, header->extended), std::move(*values));
    // Notes are added only once the map is complete, so a failed read leaves `findings` untouched.
    if (map) note_header(*header, bytes.size() - data_at, data_bytes, findings);
    return map;
}

std::expected<DensityMap, MrcError> from_mrc_reader(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                                                    std::optional<std::uint64_t> file_size,
                                                    std::vector<core::Diagnostic>* findings) {
    std::array<std::uint8_t, kHeaderBytes> head{};
    // The callback must fill the whole span unless the source has ended: a short count is taken as
    // the end of the file and is not retried. Here it shortens the span, and read_header reports
    // the result.
    auto header = read_header(std::span(head.data(), read(head)));
    if (!header) return std::unexpected(header.error());
    // A file of known size that cannot hold what its header announces is
    // refused before anything is allocated for it.
    const std::uint64_t rest = file_size.value_or(std::numeric_limits<std::uint64_t>::max()) - kHeaderBytes;
    if (file_size && (*file_size < kHeaderBytes || rest < header->extended)) {
        return fail_at(MrcKind::Truncated, "extended header", kHeaderBytes);
    }
    std::vector<std::uint8_t> extended(header->extended);
    if (read(extended) < extended.size()) return fail_at(MrcKind::Truncated, "extended header", kHeaderBytes);
    const auto size = data_size(*header);
    if (!size) return std::unexpected(size.error());
    const auto [n, data_bytes] = *size;
    const std::size_t data_at = kHeaderBytes + header->extended;
    if (file_size && rest - header->extended < data_bytes)
        return fail_at(MrcKind::Truncated, "density values", data_at);
    std::expected<core::Buffer<float>, MrcError> values;
    if (header->in_order() && header->mode == 2 && !header->swap) {
        // Stored as the map stores them: read straight into place.
        values = allocate([&] { return core::Buffer<float>(n); });
        if (!values) return std::unexpected(values.error());
        // Mode 2 takes four bytes per value, so `data_bytes` is exactly the size of the float
        // buffer and no second copy is held in memory.
        const std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(values->data()), data_bytes);
        if (read(into) < data_bytes) return fail_at(MrcKind::Truncated, "density values", data_at);
    } else {
        // Every other layout needs conversion or rearranging, so the raw bytes and the finished
        // floats are in memory together while place_values runs.
        core::Buffer<std::uint8_t> data;
        try {
            data.resize(data_bytes);
        } catch (const std::bad_alloc&) {
            return mrc_fail(MrcKind::Allocation);
        } catch (const std::length_error&) {
            return mrc_fail(MrcKind::Allocation);
        }
        if (read(std::span(data.data(), data_bytes)) < data_bytes) {
            return fail_at(MrcKind::Truncated, "density values", data_at);
        }
        values = place_values(*header, data.data(), n);
        if (!values) return std::unexpected(values.error());
    }
    auto map = finish_map(*header, extended, std::move(*values));
    if (map) {
        // Left empty when the size is unknown, which turns off the surplus-data note but not the
        // skew note.
        std::optional<std::uint64_t> section;
        if (file_size) section = rest - header->extended;
        note_header(*header, section, data_bytes, findings);
    }
    return map;
}

std::expected<std::vector<std::uint8_t>, MrcError> to_mrc_bytes(const DensityMap& map,
                                                                std::vector<core::Diagnostic>* findings) {
    for (int k = 0; k < 3; ++k) {
        if (map.dimensions[k] == 0) return fail_at(MrcKind::InvalidHeader, "dimensions");
        if (map.sampling[k] == 0) return fail_at(MrcKind::InvalidHeader, "sampling");
    }
    std::size_t n = 0;
    if (__builtin_mul_overflow(map.dimensions[0], map.dimensions[1], &n) ||
        __builtin_mul_overflow(n, map.dimensions[2], &n)) {
        return fail_at(MrcKind::SizeOverflow, "dimensions");
    }
    // The value count must match the grid exactly, because the data is later copied by `n` alone.
    if (n != map.values.size()) return fail_at(MrcKind::InvalidHeader, "values");
    if (map.extended_header.size() > kInt32Max) return fail_at(MrcKind::InvalidHeader, "extended header");
    if (!valid_cell_parameters(map.cell)) return fail_at(MrcKind::InvalidHeader, "cell");
    for (float v : map.values) {
        // Refused before the statistics are taken: one NaN would make the mean and rms NaN, while
        // the minimum and maximum would ignore it.
        if (!std::isfinite(v)) return fail_at(MrcKind::NonFinite, "values");
    }

    std::uint8_t header[kHeaderBytes] = {};
    for (int k = 0; k < 3; ++k) {
        if (map.dimensions[k] > kInt32Max) return fail_at(MrcKind::SizeOverflow, "dimensions");
        if (map.sampling[k] > kInt32Max) return fail_at(MrcKind::SizeOverflow, "sampling");
        put_i32(header + 4 * k, static_cast<std::int32_t>(map.dimensions[k]));
        put_i32(header + 16 + 4 * k, map.starts[k]);
        put_i32(header + 28 + 4 * k, static_cast<std::int32_t>(map.sampling[k]));
        // The axes are written as 1, 2, 3, the order in which the map stores its values, so the
        // data below needs no rearranging.
        put_i32(header + 64 + 4 * k, k + 1);
    }
    put_i32(header + 12, 2);
    for (int k = 0; k < 3; ++k) {
        // Narrowing a double beyond the float range is undefined, so the edges are checked before
        // the casts below.
        if (map.cell[k] > kFloatMax) return fail_at(MrcKind::InvalidHeader, "cell");
    }
    for (int k = 0; k < 6; ++k) put_f32(header + 40 + 4 * k, static_cast<float>(map.cell[k]));
    const MapValueStatistics stats = statistics(map.values);
    put_f32(header + 76, stats.minimum);
    put_f32(header + 80, stats.maximum);
    put_f32(header + 84, stats.mean);
    put_i32(header + 88, map.space_group);
    // MRC2014 names what an extended header holds; one without a name is
    // left out rather than written as a header no reader can interpret.
    const bool typed = map.extended_header_type.size() == 4 && !map.extended_header.empty();
    const std::span<const std::uint8_t> extended =
        typed ? std::span<const std::uint8_t>(map.extended_header) : std::span<const std::uint8_t>();
    if (!typed && !map.extended_header.empty() && findings != nullptr) {
        findings->push_back(core::Diagnostic(core::Code::warning(4101))
                                .with_message("the map's extended header of " +
                                              std::to_string(map.extended_header.size()) +
                                              " bytes names no type (EXTTYP), which an MRC2014 file needs; it was "
                                              "left out")
                                .with_context("dropped", "extended header")
                                .with_context("bytes", map.extended_header.size()));
    }
    put_i32(header + 92, static_cast<std::int32_t>(extended.size()));
    if (typed) std::memcpy(header + 104, map.extended_header_type.data(), 4);
    put_i32(header + 108, 20141);
    for (int k = 0; k < 3; ++k) {
        // Written as a negated comparison so that NaN is refused too; a plain "greater than" test
        // would let it through.
        if (!(std::fabs(map.origin[k]) <= kFloatMax)) return fail_at(MrcKind::InvalidHeader, "origin");
        put_f32(header + 196 + 4 * k, static_cast<float>(map.origin[k]));
    }
    std::memcpy(header + 208, "MAP ", 4);
    // The little-endian stamp, one of the two forms byte_order accepts, matching how the put
    // functions store words.
    header[212] = 0x44;
    header[213] = 0x44;
    put_f32(header + 216, stats.rms);
    const std::size_t labels = std::min(map.labels.size(), kLabelSlots);
    put_i32(header + 220, static_cast<std::int32_t>(labels));
    for (std::size_t k = 0; k < labels; ++k) {
        const std::string& label = map.labels[k];
        // A longer label is cut at 80 bytes and labels past the tenth are not written. A shorter
        // one is padded by the zeros the header started with, which decode_label strips on
        // reading.
        std::memcpy(header + 224 + kLabelBytes * k, label.data(), std::min(label.size(), kLabelBytes));
    }

    std::vector<std::uint8_t> out;
    try {
        // Reserves the full output at once, so the inserts and the resize below do not reallocate
        // and running out of memory is caught here. The product 4 * n cannot overflow, since that
        // many floats already exist in `map.values`.
        out.reserve(kHeaderBytes + extended.size() + 4 * n);
    } catch (const std::bad_alloc&) {
        return mrc_fail(MrcKind::Allocation);
    } catch (const std::length_error&) {
        return mrc_fail(MrcKind::Allocation);
    }
    out.insert(out.end(), header, header + kHeaderBytes);
    out.insert(out.end(), extended.begin(), extended.end());
    out.resize(out.size() + 4 * n);
    if constexpr (std::endian::native == std::endian::little) {
        // The values take the last 4 * n bytes, after any extended header. A little-endian host
        // already holds them in file order; a big-endian one swaps each value through put_f32.
        if (n) std::memcpy(out.data() + out.size() - 4 * n, map.values.data(), 4 * n);
    } else {
        std::uint8_t* at = out.data() + out.size() - 4 * n;
        for (float v : map.values) put_f32(at, v), at += 4;
    }
    return out;
}

}  // namespace korvalin::xtal
