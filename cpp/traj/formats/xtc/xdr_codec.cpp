#include "traj/formats/xtc/xdr_codec.hpp"

#include <bit>
#include <cstring>

namespace korvalin::traj {

float load_be_float(const std::uint8_t* p) noexcept { return std::bit_cast<float>(load_be32(p)); }

double load_be_double(const std::uint8_t* p) noexcept { return std::bit_cast<double>(load_be64(p)); }

namespace {

core::IoError invalid_xdr(const char* text) { return core::IoError::with_text(text); }

constexpr std::int32_t kFirstIndex = 9;
constexpr std::int32_t kLastUsableIndex = 72;

// Bits of the payload, most significant bit of each byte first.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) noexcept
        : data_(bytes.data()), size_(bytes.size()), total_bits_(std::uint64_t{bytes.size()} * 8) {}

    // The next n bits (n at most 32) as an unsigned integer, first bit most
    // significant; false when the payload ends before them.
    bool read(unsigned n, std::uint32_t& out) noexcept {
        std::uint64_t wide = 0;
        if (!read_wide(n, wide)) return false;
        out = static_cast<std::uint32_t>(wide);
        return true;
    }

    // As read, for n up to 57 bits.
    bool read_wide(unsigned n, std::uint64_t& out) noexcept {
        if (n == 0) {
            out = 0;
            return true;
        }
        if (bit_ + n > total_bits_) return false;
        const std::size_t byte = static_cast<std::size_t>(bit_ >> 3);
        const unsigned shift = static_cast<unsigned>(bit_ & 7);
        std::uint64_t window;
        if (byte + 8 <= size_) {
            window = load_be64(data_ + byte);
        } else {
            window = 0;
            for (std::size_t k = 0; k < 8; ++k) {
                window <<= 8;
                if (byte + k < size_) window |= data_[byte + k];
            }
        }
        out = (window << shift) >> (64 - n);
        bit_ += n;
        return true;
    }

    // `nbytes` whole bytes (at most 4) assembled least significant first, as
    // the packed-integer reader lays them out.
    bool read_bytes_le(unsigned nbytes, std::uint32_t& out) noexcept {
        std::uint32_t msb_first = 0;
        if (!read(nbytes * 8, msb_first)) return false;
        switch (nbytes) {
            case 4: out = __builtin_bswap32(msb_first); break;
            case 3: out = __builtin_bswap32(msb_first) >> 8; break;
            case 2: out = __builtin_bswap16(static_cast<std::uint16_t>(msb_first)); break;
            default: out = msb_first; break;
        }
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t total_bits_;
    std::uint64_t bit_ = 0;
};

// Bits needed for one size: its bit width, at most 32.
unsigned bits_for_size(std::uint32_t size) noexcept {
    const unsigned width = static_cast<unsigned>(std::bit_width(size));
    return width < 32 ? width : 32;
}

// Bits needed for the product of three sizes (each at most 2^24).
unsigned bits_for_sizes(const std::array<std::uint32_t, 3>& sizes) noexcept {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(sizes[0]) * sizes[1] * static_cast<unsigned __int128>(sizes[2]);
    const std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
    if (high != 0) return 64 + static_cast<unsigned>(std::bit_width(high));
    return static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(product)));
}

// The three integers of a packed number v = x * s1 * s2 + y * s2 + z; the
// first keeps the low 32 bits of its quotient, as the format's decoder does.
template <class Wide>
void split_packed(Wide v, const std::array<std::uint32_t, 3>& sizes, std::array<std::int32_t, 3>& out) noexcept {
    out[2] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v % sizes[2]));
    v /= sizes[2];
    out[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v % sizes[1]));
    v /= sizes[1];
    out[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// The three sizes of one kind of packed number, with their reciprocals, so
// that a number below their product splits by multiplications instead of
// 64-bit divisions (the decoder's hot spot).
struct PackedSizes {
    std::array<std::uint32_t, 3> sizes{};
    unsigned nbits = 0;
    double inverse1 = 0.0;  // 1 / sizes[1]
    double inverse2 = 0.0;  // 1 / sizes[2]
    // sizes[0] * sizes[1] * sizes[2], at most 2^63: numbers below it split
    // fast.
    std::uint64_t bound = 0;

    // Sizes each at most 2^24 (the packed mode's), s1 and s2 non-zero.
    static PackedSizes of(const std::array<std::uint32_t, 3>& sizes, unsigned nbits) noexcept {
        PackedSizes p;
        p.sizes = sizes;
        p.nbits = nbits;
        p.inverse1 = 1.0 / static_cast<double>(sizes[1]);
        p.inverse2 = 1.0 / static_cast<double>(sizes[2]);
        const unsigned __int128 product =
            static_cast<unsigned __int128>(sizes[0]) * sizes[1] * static_cast<unsigned __int128>(sizes[2]);
        constexpr std::uint64_t kMost = std::uint64_t{1} << 63;
        p.bound = product >= kMost ? kMost : static_cast<std::uint64_t>(product);
        return p;
    }
};

// The packed sizes of the small numbers at each index of the size table
// (the first usable index onwards).
const std::array<PackedSizes, 73>& small_packed_sizes() noexcept {
    static const std::array<PackedSizes, 73> table = [] {
        std::array<PackedSizes, 73> out{};
        for (std::size_t k = kFirstIndex; k < out.size(); ++k) {
            const std::uint32_t size = kXtcMagicInts[k];
            out[k] = PackedSizes::of({size, size, size}, static_cast<unsigned>(k));
        }
        return out;
    }();
    return table;
}

// v / d and v % d for v below 2^63 and a quotient below 2^48 (so that the
// estimate from doubles is off by at most one), made exact by the
// remainder's check.
inline std::uint64_t divide_estimated(std::uint64_t v, std::uint32_t d, double inverse, std::uint32_t& rem) noexcept {
    auto q = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(v)) * inverse));
    auto r = static_cast<std::int64_t>(v - q * d);
    while (r < 0) {
        --q;
        r += d;
    }
    while (r >= static_cast<std::int64_t>(d)) {
        ++q;
        r -= d;
    }
    rem = static_cast<std::uint32_t>(r);
    return q;
}

// Three integers packed as one number of `nbits` bits (at most 72): its
// bytes come least significant first, the last one holding the remaining
// bits; the number is x * s1 * s2 + y * s2 + z. The sizes s1 and s2 are
// non-zero.
[[gnu::always_inline]] inline bool read_packed(BitReader& bits, const PackedSizes& packed,
                                               std::array<std::int32_t, 3>& out) noexcept {
    const unsigned nbits = packed.nbits;
    const unsigned whole = nbits / 8;
    const unsigned rest = nbits % 8;
    if (nbits <= 57) {
        // All the bits at once: the whole bytes, first byte most significant,
        // then the rest.
        std::uint64_t z = 0;
        if (!bits.read_wide(nbits, z)) return false;
        const std::uint64_t bytes = z >> rest;
        std::uint64_t v = whole == 0 ? 0 : __builtin_bswap64(bytes << (64 - 8 * whole));
        v |= (z & ((std::uint64_t{1} << rest) - 1)) << (8 * whole);
        if (v < packed.bound) {
            std::uint32_t zr = 0;
            std::uint32_t yr = 0;
            const std::uint64_t xy = divide_estimated(v, packed.sizes[2], packed.inverse2, zr);
            const std::uint64_t x = divide_estimated(xy, packed.sizes[1], packed.inverse1, yr);
            out[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x));
            out[1] = static_cast<std::int32_t>(yr);
            out[2] = static_cast<std::int32_t>(zr);
        } else {
            split_packed(v, packed.sizes, out);
        }
        return true;
    }
    std::uint64_t low = 0;  // the first min(whole, 8) bytes
    unsigned done = 0;
    while (done < whole && done < 8) {
        const unsigned take = whole - done >= 4 && done + 4 <= 8 ? 4 : (whole - done >= 2 && done + 2 <= 8 ? 2 : 1);
        std::uint32_t chunk = 0;
        if (!bits.read_bytes_le(take, chunk)) return false;
        low |= std::uint64_t{chunk} << (8 * done);
        done += take;
    }
    std::uint64_t top = 0;  // the bytes past the eighth
    unsigned top_bytes = 0;
    while (done < whole) {
        std::uint32_t byte = 0;
        if (!bits.read(8, byte)) return false;
        top |= std::uint64_t{byte} << (8 * top_bytes);
        ++top_bytes;
        ++done;
    }
    if (rest > 0) {
        std::uint32_t last = 0;
        if (!bits.read(rest, last)) return false;
        if (done < 8) {
            low |= std::uint64_t{last} << (8 * done);
        } else {
            top |= std::uint64_t{last} << (8 * top_bytes);
        }
    }
    if (top == 0) {
        split_packed(low, packed.sizes, out);
    } else {
        split_packed((static_cast<unsigned __int128>(top) << 64) | low, packed.sizes, out);
    }
    return true;
}

inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::expected<XtcHeader, core::IoError> parse_xtc_header(std::span<const std::uint8_t, 56> bytes) {
    XtcHeader header;
    header.magic = static_cast<std::int32_t>(load_be32(bytes.data()));
    if (header.magic != kXtcMagic && header.magic != kXtcMagicLarge)
        return std::unexpected(invalid_xdr("invalid XTC magic"));
    const auto natoms = static_cast<std::int32_t>(load_be32(bytes.data() + 4));
    header.step = static_cast<std::int32_t>(load_be32(bytes.data() + 8));
    header.time = load_be_float(bytes.data() + 12);
    for (std::size_t k = 0; k < 9; ++k) header.box[k] = load_be_float(bytes.data() + 16 + 4 * k);
    const auto again = static_cast<std::int32_t>(load_be32(bytes.data() + 52));
    if (natoms < 0) return std::unexpected(invalid_xdr("negative XTC atom count"));
    if (again != natoms) return std::unexpected(invalid_xdr("XTC atom counts differ"));
    header.natoms = static_cast<std::uint32_t>(natoms);
    return header;
}

std::expected<XtcHeader, core::IoError> read_xtc_header(BufferedFile& file) {
    std::array<std::uint8_t, 56> bytes;
    if (auto read = file.read_exact(bytes); !read) return std::unexpected(read.error());
    return parse_xtc_header(bytes);
}

XtcParameters parse_xtc_parameters(std::span<const std::uint8_t, 32> bytes) noexcept {
    XtcParameters p;
    p.precision = load_be_float(bytes.data());
    for (std::size_t k = 0; k < 3; ++k) {
        p.minint[k] = static_cast<std::int32_t>(load_be32(bytes.data() + 4 + 4 * k));
        p.maxint[k] = static_cast<std::int32_t>(load_be32(bytes.data() + 16 + 4 * k));
    }
    p.smallidx = static_cast<std::int32_t>(load_be32(bytes.data() + 28));
    return p;
}

std::expected<void, core::IoError> decode_xtc_coordinates(std::span<const std::uint8_t> payload, std::uint32_t natoms,
                                                          const XtcParameters& parameters, std::span<float> out,
                                                          float unit) {
    if (out.size() != std::size_t{natoms} * 3) return std::unexpected(invalid_xdr("XTC coordinate buffer size"));
    const float inv_precision = 1.0f / parameters.precision;

    std::array<std::uint32_t, 3> sizes{};
    for (std::size_t k = 0; k < 3; ++k) {
        sizes[k] =
            static_cast<std::uint32_t>(parameters.maxint[k]) - static_cast<std::uint32_t>(parameters.minint[k]) + 1u;
    }
    // Either one packed number for the three coordinates, or (when a size
    // passes 24 bits) each coordinate on its own bits.
    std::array<unsigned, 3> own_bits{0, 0, 0};
    unsigned packed_bits = 0;
    if (sizes[0] > 0xffffff || sizes[1] > 0xffffff || sizes[2] > 0xffffff) {
        for (std::size_t k = 0; k < 3; ++k) own_bits[k] = bits_for_size(sizes[k]);
    } else {
        packed_bits = bits_for_sizes(sizes);
    }
    const PackedSizes big = PackedSizes::of(sizes, packed_bits);
    const std::array<PackedSizes, 73>& small_table = small_packed_sizes();

    std::int32_t smallidx = parameters.smallidx;
    if (smallidx < 1 || smallidx > kLastUsableIndex) {
        return std::unexpected(invalid_xdr("XTC small index outside the magic-integer table"));
    }
    std::int32_t smaller = static_cast<std::int32_t>(kXtcMagicInts[std::max(kFirstIndex, smallidx - 1)] / 2);
    std::int32_t smallnum = static_cast<std::int32_t>(kXtcMagicInts[smallidx] / 2);
    std::uint32_t small_size = kXtcMagicInts[smallidx];

    BitReader bits(payload);
    const auto short_payload = [] { return std::unexpected(invalid_xdr("XTC payload ended inside a coordinate")); };
    float* write = out.data();
    std::uint32_t i = 0;
    std::uint32_t run = 0;
    std::array<std::int32_t, 3> this_coord{};
    std::array<std::int32_t, 3> prev_coord{};
    while (i < natoms) {
        if (packed_bits == 0) {
            for (std::size_t k = 0; k < 3; ++k) {
                std::uint32_t v = 0;
                if (!bits.read(own_bits[k], v)) return short_payload();
                this_coord[k] = static_cast<std::int32_t>(v);
            }
        } else if (!read_packed(bits, big, this_coord)) {
            return short_payload();
        }
        ++i;
        for (std::size_t k = 0; k < 3; ++k) this_coord[k] = wrapping_add(this_coord[k], parameters.minint[k]);
        prev_coord = this_coord;

        std::uint32_t flag = 0;
        if (!bits.read(1, flag)) return short_payload();
        std::int32_t is_smaller = 0;
        if (flag == 1) {
            std::uint32_t code = 0;
            if (!bits.read(5, code)) return short_payload();
            is_smaller = static_cast<std::int32_t>(code % 3);
            run = code - static_cast<std::uint32_t>(is_smaller);
            is_smaller -= 1;
        }
        if (run > 0) {
            if (run / 3 > natoms - i) return std::unexpected(invalid_xdr("XTC run passes the atom count"));
            if (small_size == 0) return std::unexpected(invalid_xdr("XTC small index outside the magic-integer table"));
            const PackedSizes& small = small_table[static_cast<std::size_t>(smallidx)];
            for (std::uint32_t k = 0; k < run; k += 3) {
                if (!read_packed(bits, small, this_coord)) return short_payload();
                ++i;
                for (std::size_t c = 0; c < 3; ++c) {
                    this_coord[c] = wrapping_sub(wrapping_add(this_coord[c], prev_coord[c]), smallnum);
                }
                if (k == 0) {
                    // The first small atom is written before the big one (water:
                    // oxygen last in the stream, first in the frame).
                    std::swap(this_coord, prev_coord);
                    for (std::size_t c = 0; c < 3; ++c)
                        *write++ = static_cast<float>(prev_coord[c]) * inv_precision * unit;
                } else {
                    prev_coord = this_coord;
                }
                for (std::size_t c = 0; c < 3; ++c) *write++ = static_cast<float>(this_coord[c]) * inv_precision * unit;
            }
        } else {
            for (std::size_t c = 0; c < 3; ++c) *write++ = static_cast<float>(this_coord[c]) * inv_precision * unit;
        }

        smallidx += is_smaller;
        if (smallidx < 1 || smallidx > kLastUsableIndex) {
            return std::unexpected(invalid_xdr("XTC small index outside the magic-integer table"));
        }
        if (is_smaller < 0) {
            smallnum = smaller;
            smaller = smallidx > kFirstIndex ? static_cast<std::int32_t>(kXtcMagicInts[smallidx - 1] / 2) : 0;
        } else if (is_smaller > 0) {
            smaller = smallnum;
            smallnum = static_cast<std::int32_t>(kXtcMagicInts[smallidx] / 2);
        }
        small_size = kXtcMagicInts[smallidx];
    }
    return {};
}

}  // namespace korvalin::traj
