/*
 * A test fills a spec struct with plain values, and the function for that format appends its
 * fields in file order to a Bytes object, whose vector TempDir::write puts on disk for a reader to
 * open. Bytes holds the byte order: XTC and TRR use its big-endian default, while the DCD
 * functions take the order from the spec, for nested records too. XTC frames of ten atoms or more
 * first pass through compress, which packs their coordinates with BitWriter. Spec fields are not
 * checked against each other, so a test can describe a damaged file. The expect_ helpers and
 * stream_all then drive a reader.
 */
#pragma once
// Test fixtures for the trajectory readers: a scratch folder, and writers of
// small XTC (with a compressing encoder of our own), DCD and TRR files built
// from plain values.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/streaming/reader.hpp"

namespace korvalin::traj::testing {

// Owns one folder from construction to destruction, so a file in it must not be needed after the
// object goes. Copying is deleted because two owners would remove the same folder; with the copy
// members declared, the class gets no move either.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable string, and path_ can be set only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "korvalin-traj-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through its argument. The throwing
        // overload could let an exception out of the destructor, which would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(std::string_view name) const { return (path_ / name).string(); }

    std::string write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
        const std::string file = path(name);
        // With trunc, writing the same name again replaces the earlier contents. A name with a
        // subfolder needs that subfolder to exist already, since only the top folder is created.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + file);
        return file;
    }
    std::string write(std::string_view name, std::string_view text) const {
        return write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }

private:
    std::filesystem::path path_;
};

// A byte string built field by field, big- or little-endian.
class Bytes {
public:
    // Big-endian is the default because the XTC and TRR writers build their output with a plain
    // Bytes; the DCD code passes the order each time.
    explicit Bytes(bool big_endian = true) : big_(big_endian) {}

    Bytes& u32(std::uint32_t v) {
        // The swap yields big-endian bytes on a little-endian host, which this class assumes. For
        // example, u32(1) appends 00 00 00 01 when big_ is set and 01 00 00 00 when it is not.
        if (big_) v = std::byteswap(v);
        append(&v, 4);
        return *this;
    }
    Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Bytes& u64(std::uint64_t v) {
        if (big_) v = std::byteswap(v);
        append(&v, 8);
        return *this;
    }
    // The float's bit pattern goes through u32, so it keeps its exact value and gets the same byte
    // order as the integers.
    Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    Bytes& raw(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& bytes) {
        append(bytes.data(), bytes.size());
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        data_.insert(data_.end(), n, 0);
        return *this;
    }
    // A Fortran record: length, payload, length.
    Bytes& record(const Bytes& payload) {
        // The length words follow this object's byte order, but the payload is copied as it
        // stands, so both must be built with the same order. An empty payload still takes eight
        // bytes, two zero lengths.
        i32(static_cast<std::int32_t>(payload.size()));
        raw(payload.data());
        return i32(static_cast<std::int32_t>(payload.size()));
    }

    const std::vector<std::uint8_t>& data() const { return data_; }
    std::size_t size() const { return data_.size(); }
    bool big_endian() const { return big_; }

private:
    void append(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data_.insert(data_.end(), b, b + n);
    }
    bool big_;
    std::vector<std::uint8_t> data_;
};

// Every frame a reader gives, in order; throws on a read error.
inline std::vector<Timestep> stream_all(TrajectoryReader& reader) {
    std::vector<Timestep> frames;
    Timestep frame;
    while (true) {
        auto read = reader.read_next(frame);
        if (!read) throw std::runtime_error(read.error().message());
        // A successful read holding false marks the end of the file, as distinct from an error,
        // which is thrown above.
        if (!*read) return frames;
        // A copy is stored, because the same Timestep is handed to the next read.
        frames.push_back(frame);
    }
}

// A read bounded to 1,000 bytes is refused for memory; the next unbounded
// read then gives frame 0.
inline void expect_bounded_refusal_then_first_frame(TrajectoryReader& reader) {
    // The reader must stand at its first frame, that frame must need more than 1,000 bytes, and
    // its step must be 0, or the checks below fail.
    Timestep frame;
    auto refused = reader.read_next_bounded(frame, 1000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TrajectoryError::Kind::StorageLimit);
    EXPECT_EQ(refused.error().limit, 1000u);
    ASSERT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.step, 0);
}

// ---- XTC ----------------------------------------------------------------

struct XtcFrameSpec {
    std::int32_t step = 0;
    float time = 0.0f;
    std::array<float, 9> box{};
    std::vector<float> coords;  // x, y, z per atom, nm
    float precision = 1000.0f;
    // The value 2023 makes append_xtc_frame write the payload length as 64 bits; other values give
    // a 32-bit length.
    std::int32_t magic = 1995;
    // The small index of the first group; when `wiggle` is set, every group
    // moves it one up or down (alternating) so the decoder follows changes.
    std::int32_t smallidx = 15;
    // With wiggle set, groups alternate between smallidx and smallidx + 1, so both must be valid
    // indices into kXtcMagicInts.
    bool wiggle = false;
};

namespace xtc_detail {

using traj::kXtcMagicInts;

// Collects bits into bytes with the first bit written in the highest position. Whole bytes go to
// bytes_, while current_ holds the used_ bits, fewer than eight, that do not yet fill one.
class BitWriter {
public:
    void bits(unsigned n, std::uint32_t value) {
        for (unsigned k = n; k-- > 0;) bit((value >> k) & 1u);
    }
    // A number of `nbits` bits laid out least significant byte first.
    void packed(unsigned nbits, unsigned __int128 value) {
        // Whole bytes leave from the low end, and the remaining high bits come last. For example,
        // packed(10, 0x2A5) writes the eight bits of 0xA5 and then the two bits 10.
        unsigned left = nbits;
        while (left >= 8) {
            bits(8, static_cast<std::uint32_t>(value & 0xff));
            value >>= 8;
            left -= 8;
        }
        if (left > 0) bits(left, static_cast<std::uint32_t>(value & ((1u << left) - 1)));
    }
    std::vector<std::uint8_t> finish() {
        std::vector<std::uint8_t> out = bytes_;
        // The last partial byte is moved to the top and filled with zero bits: after the bits 1,
        // 0, 1 it becomes 0xA0. The work is done on a copy, so the writer's own state does not
        // change.
        if (used_ > 0) out.push_back(static_cast<std::uint8_t>(current_ << (8 - used_)));
        return out;
    }

private:
    void bit(std::uint32_t b) {
        current_ = (current_ << 1) | b;
        if (++used_ == 8) {
            bytes_.push_back(static_cast<std::uint8_t>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    std::vector<std::uint8_t> bytes_;
    std::uint32_t current_ = 0;
    unsigned used_ = 0;
};

// Counts the bits up to the highest one set, so 0 gives 0, 7 gives 3 and 8 gives 4. It exists for
// products of three ranges, which can exceed 64 bits.
inline unsigned bit_width128(unsigned __int128 v) {
    unsigned n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The compressed payload of the coordinates, with minint, maxint.
inline std::vector<std::uint8_t> compress(const XtcFrameSpec& spec, std::array<std::int32_t, 3>& minint,
                                          std::array<std::int32_t, 3>& maxint) {
    // At least one atom is required, since q[0] seeds the bounds below; append_xtc_frame calls
    // this only for more than nine. Values beyond a multiple of three are dropped by the division.
    const std::size_t n = spec.coords.size() / 3;
    std::vector<std::array<std::int32_t, 3>> q(n);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t c = 0; c < 3; ++c)
            q[a][c] = static_cast<std::int32_t>(std::lround(spec.coords[3 * a + c] * spec.precision));
    }
    minint = q[0];
    maxint = q[0];
    for (const auto& p : q) {
        for (std::size_t c = 0; c < 3; ++c) {
            minint[c] = std::min(minint[c], p[c]);
            maxint[c] = std::max(maxint[c], p[c]);
        }
    }
    std::array<std::uint32_t, 3> sizes{};
    // The range includes both ends, hence the + 1: bounds -5 and 10 give 16. An axis on which all
    // atoms agree gives 1, so no size is zero here.
    for (std::size_t c = 0; c < 3; ++c) sizes[c] = static_cast<std::uint32_t>(maxint[c] - minint[c]) + 1;
    // One axis above 24 bits is enough to have all three written separately. Otherwise the product
    // of the sizes stays within 72 bits and fits the 128-bit integer.
    const bool large = sizes[0] > 0xffffff || sizes[1] > 0xffffff || sizes[2] > 0xffffff;
    // This is the width of the product itself, not of the largest packed value, which is one less.
    // A product of 8 therefore takes 4 bits although the values 0 to 7 need 3.
    const unsigned packed_bits = bit_width128(static_cast<unsigned __int128>(sizes[0]) * sizes[1] * sizes[2]);

    BitWriter w;
    std::int32_t smallidx = spec.smallidx;
    std::uint32_t last_run = 0;
    std::size_t group = 0;
    std::size_t i = 0;
    while (i < n) {
        // Half the table entry is added to each difference to make it non-negative. With an entry
        // of 32, differences from -16 to 15 can be stored.
        const std::int32_t smallnum = static_cast<std::int32_t>(kXtcMagicInts[smallidx] / 2);
        const std::uint32_t small_size = kXtcMagicInts[smallidx];
        const auto fits = [&](const std::array<std::int32_t, 3>& to, const std::array<std::int32_t, 3>& from) {
            for (std::size_t c = 0; c < 3; ++c) {
                // The subtraction is done in 64 bits because two atoms far apart could overflow
                // 32.
                const std::int64_t d = std::int64_t{to[c]} - from[c] + smallnum;
                if (d < 0 || d >= static_cast<std::int64_t>(small_size)) return false;
            }
            return true;
        };
        // Atoms i, i+1, ... decode as: big = i+1, small0 = i (from i+1), then
        // i+2 from i, then each later one from its predecessor.
        std::size_t smalls = 0;
        if (i + 1 < n && fits(q[i], q[i + 1])) {
            smalls = 1;
            std::size_t prev = i;
            // The cap of nine keeps the run code within its five bits: 3 * 9 plus at most 2 is 29,
            // whereas ten atoms could reach 32. prev starts at i, not i + 1, to match the swapped
            // order in which the first two atoms are decoded.
            while (smalls < 9 && i + 1 + smalls < n && fits(q[i + 1 + smalls], q[prev])) {
                prev = i + 1 + smalls;
                ++smalls;
            }
        }
        // With small atoms following, the second atom is stored in full and the first as a
        // difference from it. An atom without a close successor is stored in full by itself.
        const std::size_t big = smalls > 0 ? i + 1 : i;
        if (large) {
            for (std::size_t c = 0; c < 3; ++c) {
                w.bits(static_cast<unsigned>(std::bit_width(sizes[c])),
                       static_cast<std::uint32_t>(q[big][c] - minint[c]));
            }
        } else {
            // The three offsets become one mixed-radix number with x most significant. With sizes
            // 4, 5, 6 and offsets 1, 2, 3 it is (1 * 5 + 2) * 6 + 3 = 45.
            const unsigned __int128 v =
                (static_cast<unsigned __int128>(static_cast<std::uint32_t>(q[big][0] - minint[0])) * sizes[1] +
                 static_cast<std::uint32_t>(q[big][1] - minint[1])) *
                    sizes[2] +
                static_cast<std::uint32_t>(q[big][2] - minint[2]);
            w.packed(packed_bits, v);
        }
        const std::uint32_t run = static_cast<std::uint32_t>(3 * smalls);
        std::int32_t is_smaller = 0;
        if (spec.wiggle) is_smaller = group % 2 == 0 ? 1 : -1;
        // A single 0 bit means that both the run length and the small index stay as they were.
        // last_run starts at 0, so a first group without small atoms can use it too.
        if (run == last_run && is_smaller == 0) {
            w.bits(1, 0);
        } else {
            w.bits(1, 1);
            // The run is a multiple of three, which leaves the remainder to carry the index
            // change: 0 for down, 1 for unchanged, 2 for up. A run of 6 with the index going up is
            // written as 8.
            w.bits(5, run + static_cast<std::uint32_t>(is_smaller + 1));
            last_run = run;
        }
        if (smalls > 0) {
            // Packs three shifted differences as digits in base small_size, using smallidx as the
            // bit width, so the cube of small_size must not exceed 2 to that power. The pairs must
            // be the ones fits accepted, or a digit could fall outside the base.
            const auto small = [&](const std::array<std::int32_t, 3>& to, const std::array<std::int32_t, 3>& from) {
                unsigned __int128 v = 0;
                for (std::size_t c = 0; c < 3; ++c)
                    v = v * small_size + static_cast<std::uint32_t>(to[c] - from[c] + smallnum);
                w.packed(static_cast<unsigned>(smallidx), v);
            };
            small(q[i], q[i + 1]);
            std::size_t prev = i;
            for (std::size_t k = 1; k < smalls; ++k) {
                small(q[i + 1 + k], q[prev]);
                prev = i + 1 + k;
            }
        }
        // The change takes effect from the next group, after this group's small atoms have been
        // written with the old index.
        smallidx += is_smaller;
        // A group covers the full atom and its small ones, so i moves by at least one and the loop
        // ends.
        i += 1 + smalls;
        ++group;
    }
    return w.finish();
}

}  // namespace xtc_detail

// One XTC frame; frames of 9 atoms or fewer are written uncompressed.
inline void append_xtc_frame(Bytes& out, const XtcFrameSpec& spec) {
    const std::int32_t natoms = static_cast<std::int32_t>(spec.coords.size() / 3);
    out.i32(spec.magic).i32(natoms).i32(spec.step).f32(spec.time);
    for (float v : spec.box) out.f32(v);
    out.i32(natoms);
    // Small frames end after the plain floats: no precision, bounds, small index or payload length
    // is written for them.
    if (natoms <= 9) {
        for (float v : spec.coords) out.f32(v);
        return;
    }
    std::array<std::int32_t, 3> minint{};
    std::array<std::int32_t, 3> maxint{};
    // This call fills minint and maxint, so it must come before they are written. The spec's
    // smallidx written below is the starting index, since compress changes only its own copy.
    std::vector<std::uint8_t> payload = xtc_detail::compress(spec, minint, maxint);
    out.f32(spec.precision);
    for (std::int32_t v : minint) out.i32(v);
    for (std::int32_t v : maxint) out.i32(v);
    out.i32(spec.smallidx);
    if (spec.magic == 2023) {
        out.u64(payload.size());
    } else {
        out.i32(static_cast<std::int32_t>(payload.size()));
    }
    out.raw(payload);
    // The length field counts the payload without this padding to a multiple of four. The outer
    // remainder avoids four needless bytes: a size of 5 gets 3 zeros, a size of 8 gets none.
    out.zeros((4 - payload.size() % 4) % 4);
}

inline std::vector<std::uint8_t> xtc_file(const std::vector<XtcFrameSpec>& frames) {
    Bytes out;
    for (const XtcFrameSpec& f : frames) append_xtc_frame(out, f);
    return out.data();
}

// Positions of a water-like test system: clusters of three atoms 0.1 nm
// apart, clusters 0.3 nm apart, moved by `shift` nm.
inline std::vector<float> cluster_coords(std::size_t atoms, float shift) {
    std::vector<float> out;
    out.reserve(3 * atoms);
    for (std::size_t a = 0; a < atoms; ++a) {
        // Rows hold 17 clusters along x. Atom 52 is the second atom of cluster 17, which starts
        // the second row: x = 0.1, y = 0.25 + 0.013 * 3 = 0.289 and z = 0.05, each plus the shift.
        const std::size_t cluster = a / 3;
        const float base = 0.3f * static_cast<float>(cluster % 17);
        out.push_back(base + 0.1f * static_cast<float>(a % 3) + shift);
        out.push_back(0.25f * static_cast<float>(cluster / 17) + 0.013f * static_cast<float>(a % 7) + shift);
        out.push_back(0.05f * static_cast<float>((a * 7) % 11) + shift);
    }
    return out;
}

// ---- DCD ----------------------------------------------------------------

struct DcdSpec {
    bool big_endian = false;
    // Setting this lets the header claim a frame count that differs from the frames written.
    std::optional<std::int32_t> nset;  // default: the number of frames
    std::int32_t istart = 0;
    std::int32_t nsavc = 1;
    std::int32_t namnf = 0;
    double delta = 1.0;
    bool charmm = true;
    std::int32_t charmm_version = 24;
    bool unit_cell = false;
    bool fourth = false;
    std::vector<std::string> titles{"korvalin test"};
    std::int32_t natoms = 0;
    std::vector<std::int32_t> free_atoms;  // 1-based; written when namnf > 0
    // Per frame: six cell values (a, gamma slot, b, beta slot, alpha slot, c).
    std::vector<std::array<double, 6>> cells;
    bool float_cells = false;  // 24-byte cell records
    // Per frame: x, y, z arrays (N values for frame 0 or without fixed atoms,
    // else N - F).
    std::vector<std::array<std::vector<float>, 3>> frames;
};

inline Bytes dcd_header(const DcdSpec& s) {
    Bytes out(s.big_endian);
    // The first record comes to 84 bytes in either variant, because both branches below write 12
    // bytes: a float and two flags, or a double and four zeros. That keeps the version word at
    // byte 80.
    Bytes h(s.big_endian);
    h.raw("CORD").i32(s.nset ? *s.nset : static_cast<std::int32_t>(s.frames.size())).i32(s.istart).i32(s.nsavc);
    h.zeros(20).i32(s.namnf);
    if (s.charmm) {
        h.f32(static_cast<float>(s.delta)).i32(s.unit_cell ? 1 : 0).i32(s.fourth ? 1 : 0);
    } else {
        h.f64(s.delta).zeros(4);
    }
    h.zeros(28).i32(s.charmm ? s.charmm_version : 0);
    out.record(h);
    Bytes t(s.big_endian);
    t.i32(static_cast<std::int32_t>(s.titles.size()));
    for (const std::string& title : s.titles) {
        std::string padded = title;
        // A shorter title is filled with spaces and a longer one is cut, so the record is 4 bytes
        // plus 80 per title.
        padded.resize(80, ' ');
        t.raw(padded);
    }
    out.record(t);
    out.record(Bytes(s.big_endian).i32(s.natoms));
    // The list is written as given; its length is not checked against natoms minus namnf.
    if (s.namnf > 0) {
        Bytes f(s.big_endian);
        for (std::int32_t a : s.free_atoms) f.i32(a);
        out.record(f);
    }
    return out;
}

// Expects out to have the spec's byte order, as the object from dcd_header does, because the
// record lengths use the order of out and the contents that of the spec.
inline void append_dcd_frame(Bytes& out, const DcdSpec& s, std::size_t k) {
    if (s.unit_cell) {
        Bytes c(s.big_endian);
        for (double v : s.cells[k]) {
            if (s.float_cells) {
                c.f32(static_cast<float>(v));
            } else {
                c.f64(v);
            }
        }
        out.record(c);
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
        Bytes r(s.big_endian);
        for (float v : s.frames[k][axis]) r.f32(v);
        out.record(r);
    }
    if (s.fourth) {
        Bytes r(s.big_endian);
        // The extra record takes its length from this frame's x array, so it also shrinks in
        // frames that hold just the free atoms.
        for (std::size_t j = 0; j < s.frames[k][0].size(); ++j) r.f32(0.0f);
        out.record(r);
    }
}

inline std::vector<std::uint8_t> dcd_file(const DcdSpec& s) {
    Bytes out = dcd_header(s);
    for (std::size_t k = 0; k < s.frames.size(); ++k) append_dcd_frame(out, s, k);
    return out.data();
}

// N atoms of frame k: x = 10k + a, y = -a, z = 0.5 a + k.
inline std::array<std::vector<float>, 3> dcd_axes(std::int32_t atoms, std::size_t k,
                                                  const std::vector<std::int32_t>* only = nullptr) {
    std::array<std::vector<float>, 3> out;
    const auto put = [&](std::int32_t a) {
        out[0].push_back(10.0f * static_cast<float>(k) + static_cast<float>(a));
        out[1].push_back(-static_cast<float>(a));
        out[2].push_back(0.5f * static_cast<float>(a) + static_cast<float>(k));
    };
    if (only != nullptr) {
        // The list is 1-based and the formulas are 0-based; atoms is ignored here. For k = 2 and
        // the list {3}, a is 2, giving x = 22, y = -2, z = 3.
        for (std::int32_t a1 : *only) put(a1 - 1);
    } else {
        for (std::int32_t a = 0; a < atoms; ++a) put(a);
    }
    return out;
}

// ---- TRR ----------------------------------------------------------------

struct TrrFrameSpec {
    bool double_precision = false;
    std::int32_t step = 0;
    double time = 0.0;
    double lambda = 0.0;
    // Empty by default, in which case the header gives a box size of 0 and no box values are
    // written.
    std::optional<std::array<double, 9>> box{};
    std::vector<double> x{};   // nm, 3 per atom
    std::vector<double> v{};   // empty: no velocities
    std::vector<double> f{};   // empty: no forces
    std::int32_t natoms = -1;  // -1: x.size() / 3
    // Overrides for malformed headers.
    std::int32_t magic = 1993;
    std::int32_t version_word = 13;
    std::string version = "GMX_trn_file";
    // Replaces only the size stated in the header; the values in x are still written in full.
    std::optional<std::int32_t> x_size{};
};

inline void append_trr_frame(Bytes& out, const TrrFrameSpec& s) {
    // Bytes per real number. The header's block sizes are multiples of it, and the times and data
    // below are written at the same width, so frames of different precision can share one file.
    const std::int32_t w = s.double_precision ? 8 : 4;
    const std::int32_t natoms = s.natoms >= 0 ? s.natoms : static_cast<std::int32_t>(s.x.size() / 3);
    const auto block = [&](const std::vector<double>& values) { return static_cast<std::int32_t>(values.size()) * w; };
    // The version word and the string length are separate fields, and the word does not follow a
    // change of version. The default string has 12 characters and needs no padding.
    out.i32(s.magic).i32(s.version_word).i32(static_cast<std::int32_t>(s.version.size())).raw(s.version);
    out.zeros((4 - s.version.size() % 4) % 4);
    // The third word is the box size in bytes, 36 in single and 72 in double precision.
    out.i32(0).i32(0).i32(s.box ? 9 * w : 0).i32(0).i32(0).i32(0).i32(0);
    out.i32(s.x_size ? *s.x_size : block(s.x)).i32(block(s.v)).i32(block(s.f));
    out.i32(natoms).i32(s.step).i32(0);
    const auto real = [&](double value) {
        if (s.double_precision) {
            out.f64(value);
        } else {
            out.f32(static_cast<float>(value));
        }
    };
    real(s.time);
    real(s.lambda);
    if (s.box) {
        for (double value : *s.box) real(value);
    }
    // The data blocks follow the header in the order box, x, v, f, the same order as their sizes
    // above.
    for (double value : s.x) real(value);
    for (double value : s.v) real(value);
    for (double value : s.f) real(value);
}

inline std::vector<std::uint8_t> trr_file(const std::vector<TrrFrameSpec>& frames) {
    Bytes out;
    for (const TrrFrameSpec& f : frames) append_trr_frame(out, f);
    return out.data();
}

// A streamed reader (from `open`, a fresh one each call) of a file of four
// frames 1 ps apart whose third frame's header is damaged: the frames before
// it are read, in order or through the index, which ends there (no count,
// nothing to share); the damaged frame and any past it are refused with the
// error `named`.
template <class Open>
void expect_frames_before_the_damage(const Open& open, const std::string& named) {
    for (bool indexed : {false, true}) {
        auto reader = open();
        Timestep frame;
        if (indexed) {
            // Seeking before any read puts the reader in indexed mode, so the same reads are
            // checked on both paths.
            ASSERT_TRUE(reader.seek(0).has_value());
            EXPECT_EQ(reader.random_access(), RandomAccess::Indexed);
            EXPECT_FALSE(reader.n_frames().has_value());
            EXPECT_FALSE(reader.share_index().has_value());
        }
        for (int k = 0; k < 2; ++k) ASSERT_EQ(reader.read_next(frame), true) << indexed;
        auto refused = reader.read_next(frame);
        ASSERT_FALSE(refused.has_value()) << indexed;
        EXPECT_EQ(refused.error().code(), 1401);
        EXPECT_EQ(refused.error().message(), named);
    }
    auto reader = open();
    Timestep frame;
    // Frames count from 0, so this is the last intact one, reached without reading frame 0 first;
    // its dt must be right all the same.
    ASSERT_TRUE(reader.seek(1).has_value());
    EXPECT_EQ(reader.read_next(frame), true);
    EXPECT_EQ(frame.time, 1.0);
    EXPECT_EQ(frame.dt, 1.0);
    // Seeking to the damaged frame succeeds and the error appears on reading it, while seeking
    // past it fails at once.
    ASSERT_TRUE(reader.seek(2).has_value());
    EXPECT_EQ(reader.read_next(frame).error().message(), named);
    EXPECT_EQ(reader.seek(3).error().message(), named);
}

}  // namespace korvalin::traj::testing
