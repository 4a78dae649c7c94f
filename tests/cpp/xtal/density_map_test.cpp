/*
 * Checks the reading and writing of MRC/CCP4 maps, then the statistics, histogram and sampling of
 * a DensityMap. MrcFile lays out a file as raw bytes, valid or broken on purpose. read_file puts
 * such bytes through the whole-buffer reader and twice through the streaming one, so a test that
 * uses it also checks that the readers agree; error_of reduces the result to an error kind. The
 * write tests start from small_map or from a map just read, and look at the bytes, at what reads
 * back or at the refusal. The sampling tests use small grids whose values can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <limits>
#include <string>
#include <vector>

#include "xtal/map/density_map.hpp"
#include "xtal/map/map_sampling.hpp"

namespace korvalin::xtal {
namespace {

using MrcKind = MrcError::Kind;

// An MRC file from header fields and raw data bytes, in either byte order.
struct MrcFile {
    // The defaults describe a 2 x 1 x 1 grid of 32-bit floats, so adding two floats is enough for
    // a valid file. A test then changes just the fields it is about.
    std::int32_t counts[3] = {2, 1, 1};
    std::int32_t mode = 2;
    std::int32_t starts[3] = {0, 0, 0};
    std::int32_t sampling[3] = {2, 1, 1};
    float cell[6] = {10, 10, 10, 90, 90, 90};
    std::int32_t axes[3] = {1, 2, 3};
    std::int32_t space_group = 1;
    std::vector<std::uint8_t> extended;
    float origin[3] = {0, 0, 0};
    // Used for little-endian files only; a big-endian file gets 0x11 0x11 whatever this holds.
    unsigned char stamp[2] = {0x44, 0x41};
    // Written as it stands and not derived from labels, so a test can claim more labels than there
    // are, or a negative number.
    std::int32_t label_count = 0;
    std::vector<std::string> labels;
    std::vector<std::uint8_t> data;  // already in the file's byte order
    // Has to be set before add_floats, which encodes its values at once; bytes() copies data
    // unchanged and would not swap it later.
    bool big_endian = false;

    // Writes one 32-bit word at byte offset at, which must leave four bytes in out. The value 2
    // becomes 02 00 00 00 in a little-endian file and 00 00 00 02 in a big-endian one. Signed
    // fields arrive converted to unsigned, so -1 is stored as four 0xFF bytes.
    void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) const {
        for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (big_endian ? 24 - 8 * k : 8 * k));
    }
    // Appends mode-2 floats in the file's byte order.
    void add_floats(std::initializer_list<float> values) {
        for (float f : values) {
            const auto v = std::bit_cast<std::uint32_t>(f);
            for (int k = 0; k < 4; ++k)
                data.push_back(static_cast<std::uint8_t>(v >> (big_endian ? 24 - 8 * k : 8 * k)));
        }
    }
    // Builds the 1024-byte header, then appends the extended header and the data. Nothing is
    // checked here, so that inconsistent headers can be produced. Words that have no field stay 0,
    // and a test that needs one patches the returned bytes.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(1024, 0);
        for (int k = 0; k < 3; ++k) {
            put(out, 4 * k, counts[k]);
            put(out, 16 + 4 * k, starts[k]);
            put(out, 28 + 4 * k, sampling[k]);
            put(out, 64 + 4 * k, axes[k]);
            put(out, 196 + 4 * k, std::bit_cast<std::uint32_t>(origin[k]));
        }
        put(out, 12, mode);
        for (int k = 0; k < 6; ++k) put(out, 40 + 4 * k, std::bit_cast<std::uint32_t>(cell[k]));
        put(out, 88, space_group);
        // The length comes from the vector itself; a test that wants a wrong length has to
        // overwrite this word in the result.
        put(out, 92, static_cast<std::uint32_t>(extended.size()));
        std::memcpy(out.data() + 208, "MAP ", 4);
        out[212] = big_endian ? 0x11 : stamp[0];
        out[213] = big_endian ? 0x11 : stamp[1];
        put(out, 220, label_count);
        // Ten labels of 80 characters fill the header exactly, as 224 + 10 * 80 = 1024; an
        // eleventh would be written past its end. A shorter label keeps zero bytes as padding, a
        // longer one is cut.
        for (std::size_t k = 0; k < labels.size() && k < 10; ++k) {
            std::memcpy(out.data() + 224 + 80 * k, labels[k].data(), std::min<std::size_t>(80, labels[k].size()));
        }
        out.insert(out.end(), extended.begin(), extended.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// Copies the values into a plain vector so that they compare directly with a vector literal.
std::vector<float> values_of(const DensityMap& map) { return {map.values.begin(), map.values.end()}; }

// The map of a file's bytes read whole, checked against the same file read
// as it goes (its size known and not): values compared bit for bit, errors
// by kind and mode.
std::expected<DensityMap, MrcError> read_file(const std::vector<std::uint8_t>& bytes) {
    auto whole = from_mrc_bytes(bytes);
    for (const bool sized : {true, false}) {
        // Declared inside the loop so that the second pass starts again from the first byte.
        std::size_t at = 0;
        auto streamed = from_mrc_reader(
            [&](std::span<std::uint8_t> out) {
                // Hands out at most what is left, so after the last byte the callback returns 0,
                // which marks the end of the input.
                const std::size_t n = std::min(out.size(), bytes.size() - at);
                // An empty span or vector may have a null data pointer, which memcpy must not be
                // given even for a length of 0.
                if (n > 0) std::memcpy(out.data(), bytes.data() + at, n);
                at += n;
                return n;
            },
            sized ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
        EXPECT_EQ(whole.has_value(), streamed.has_value()) << "sized " << sized;
        if (whole && streamed) {
            // Copies, because the values are cleared below and the caller still gets whole with
            // its values.
            DensityMap a = *whole, b = *streamed;
            EXPECT_EQ(a.values.size(), b.values.size());
            // Compared as bytes because a NaN value is not equal to itself under ==. The shorter
            // length is used since the size check above does not stop the test, and a mismatch
            // must not read past the end.
            EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), 4 * std::min(a.values.size(), b.values.size())), 0);
            a.values.clear();
            b.values.clear();
            // With the values out of the way, == covers the remaining fields and no NaN density
            // can spoil it.
            EXPECT_EQ(a, b);
        } else if (!whole && !streamed && sized) {
            // Only the pass that knows the size has to report the same error. With the size
            // unknown it is enough that both readers refuse.
            EXPECT_EQ(whole.error(), streamed.error());
        }
    }
    return whole;
}

// Gives nullopt for a file that reads well, so comparing the result with a kind also fails when a
// bad file is accepted.
std::optional<MrcKind> error_of(const std::vector<std::uint8_t>& bytes) {
    auto read = read_file(bytes);
    return read ? std::nullopt : std::optional<MrcKind>(read.error().kind);
}

TEST(MrcRead, ReadsTheHeaderAndValues) {
    MrcFile file;
    file.starts[0] = -3;
    file.space_group = 19;
    file.origin[1] = 1.5f;
    // Three bytes put the data at offset 1027, so the floats do not lie on a 4-byte boundary of
    // the file.
    file.extended = {1, 2, 3};
    file.label_count = 3;
    // Of the three labels counted, the blank one is dropped and the third loses its trailing zero
    // bytes, which leaves two. The explicit length 7 keeps those zeros in the string.
    file.labels = {"first label", std::string(80, ' '), std::string("third\0\0", 7)};
    file.add_floats({1.0f, -2.5f});
    auto map = read_file(file.bytes());
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(values_of(*map), (std::vector<float>{1.0f, -2.5f}));
    EXPECT_EQ(map->dimensions, (std::array<std::size_t, 3>{2, 1, 1}));
    EXPECT_EQ(map->sampling, (std::array<std::size_t, 3>{2, 1, 1}));
    EXPECT_EQ(map->starts, (std::array<std::int32_t, 3>{-3, 0, 0}));
    EXPECT_EQ(map->cell, (std::array<double, 6>{10, 10, 10, 90, 90, 90}));
    EXPECT_EQ(map->origin, (std::array<double, 3>{0, 1.5, 0}));
    EXPECT_EQ(map->space_group, 19);
    EXPECT_EQ(map->labels, (std::vector<std::string>{"first label", "third"}));
    EXPECT_EQ(map->extended_header, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(MrcRead, ByteOrder) {
    MrcFile file;
    file.add_floats({1.0f, 2.0f});
    auto little = read_file(file.bytes());
    ASSERT_TRUE(little);
    // Both 0x44 0x41 and 0x44 0x44 have to be taken as little-endian.
    file.stamp[1] = 0x44;
    EXPECT_EQ(*read_file(file.bytes()), *little);
    file.stamp[0] = file.stamp[1] = 0;  // decided by the mode word: 2 read big-endian is no mode
    EXPECT_EQ(*read_file(file.bytes()), *little);
    MrcFile big;
    big.big_endian = true;
    big.add_floats({1.0f, 2.0f});
    auto read = read_file(big.bytes());
    ASSERT_TRUE(read) << read.error().message();
    // The whole maps are equal, so a map shows no trace of the byte order it was read from.
    EXPECT_EQ(*read, *little);

    MrcFile bytes_mode;
    // Mode 0 takes one byte per value, so the two bytes are a complete data section and only the
    // byte order is in doubt.
    bytes_mode.mode = 0;
    bytes_mode.data = {1, 2};
    bytes_mode.stamp[0] = bytes_mode.stamp[1] = 0;  // 0 reads as 0 both ways
    EXPECT_EQ(error_of(bytes_mode.bytes()), MrcKind::InvalidHeader);
    bytes_mode.mode = 5;  // not plausible either way
    EXPECT_EQ(error_of(bytes_mode.bytes()), MrcKind::InvalidHeader);
}

TEST(MrcRead, RefusesBadHeaders) {
    MrcFile good;
    good.add_floats({1.0f, 2.0f});
    const auto bytes = good.bytes();
    // One byte short of the header. The next case has the full header but lacks the last byte of
    // the second float.
    EXPECT_EQ(error_of({bytes.begin(), bytes.begin() + 1023}), MrcKind::Truncated);
    EXPECT_EQ(error_of({bytes.begin(), bytes.end() - 1}), MrcKind::Truncated);
    auto long_extended = bytes;
    long_extended[92] = 9;  // 9 bytes of extended header, 8 bytes left
    EXPECT_EQ(error_of(long_extended), MrcKind::Truncated);
    // Sets the top bit of the little-endian length word, which then is negative as a signed
    // number. That makes the header invalid, where a length that is merely too large means a
    // truncated file.
    long_extended[95] = 0x80;
    EXPECT_EQ(error_of(long_extended), MrcKind::InvalidHeader);
    auto no_map = bytes;
    // Turns the stamp into "MAX "; the check has to look past the first two letters.
    no_map[210] = 'X';
    EXPECT_EQ(error_of(no_map), MrcKind::NotMrc);

    // Each refusal names the header word or part of the file and its offset.
    struct Case {
        const char* name;
        // The lambdas below capture nothing and so convert to a plain function pointer.
        void (*change)(MrcFile&);
        MrcKind kind;
        const char* field;
        // The expected byte offset in the file: that of the header word at fault, or the start of
        // the data when values are missing.
        std::uint64_t offset;
    } cases[] = {
        {"negative count", [](MrcFile& f) { f.counts[1] = -1; }, MrcKind::InvalidHeader, "NR", 4},
        {"negative sampling", [](MrcFile& f) { f.sampling[2] = -1; }, MrcKind::InvalidHeader, "MZ", 36},
        {"zero sampling", [](MrcFile& f) { f.sampling[1] = 0; }, MrcKind::InvalidHeader, "MY", 32},
        {"axes repeat", [](MrcFile& f) { f.axes[2] = 1; }, MrcKind::InvalidHeader, "MAPS", 72},
        {"axis 4", [](MrcFile& f) { f.axes[2] = 4; }, MrcKind::InvalidHeader, "MAPS", 72},
        {"zero length", [](MrcFile& f) { f.cell[1] = 0; }, MrcKind::InvalidHeader, "cell", 40},
        {"angle 180", [](MrcFile& f) { f.cell[4] = 180; }, MrcKind::InvalidHeader, "cell", 40},
        {"nan angle", [](MrcFile& f) { f.cell[3] = std::nanf(""); }, MrcKind::InvalidHeader, "cell", 40},
        {"negative labels", [](MrcFile& f) { f.label_count = -1; }, MrcKind::InvalidHeader, "NLABL", 220},
        {"too few data", [](MrcFile& f) { f.counts[2] = 2; }, MrcKind::Truncated, "density values", 1024},
        {"too few data after the extended header",
         [](MrcFile& f) {
             // Five bytes of extended header move the data to 1024 + 5 = 1029, the offset the
             // error must name. Taking one byte off the data leaves 7 of the 8 needed.
             f.extended.assign(5, 0);
             f.data.pop_back();
         },
         MrcKind::Truncated, "density values", 1029},
        {"large grid",
         [](MrcFile& f) {
             // The product, about 4.6e18 values of one byte, still fits in 64 bits. The file is
             // therefore too short, not the grid too large to count.
             f.counts[0] = f.counts[1] = 2147483647;
             f.mode = 0;
         },
         MrcKind::Truncated, "density values", 1024},
        {"overflow",
         [](MrcFile& f) {
             // Three such factors give about 9.9e27, beyond 64 bits, so the size itself cannot be
             // computed.
             f.counts[0] = f.counts[1] = f.counts[2] = 2147483647;
             f.mode = 0;
         },
         MrcKind::SizeOverflow, "NC", 0},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one broken field from showing up in the next case.
        MrcFile file = good;
        c.change(file);
        EXPECT_EQ(error_of(file.bytes()), c.kind) << c.name;
        // error_of passes on the kind alone, so the file is read again to get at the field and the
        // offset.
        const auto read = from_mrc_bytes(file.bytes());
        ASSERT_FALSE(read) << c.name;
        const core::Diagnostic d = to_diagnostic(read.error());
        EXPECT_EQ(d.context_value("field"), c.field) << c.name;
        EXPECT_EQ(d.context_value("offset"), std::to_string(c.offset)) << c.name;
    }

    // These files carry a valid stamp, so the byte order is known and the mode word itself is
    // refused. Without a stamp the same mode 5 gives an invalid header, as ByteOrder checks.
    for (std::int32_t mode : {3, 4, 5}) {
        MrcFile file = good;
        file.mode = mode;
        auto read = read_file(file.bytes());
        ASSERT_FALSE(read);
        EXPECT_EQ(to_diagnostic(read.error()).code, core::Code::error(4105));
        EXPECT_EQ(read.error().message(), "unsupported scalar-map mode " + std::to_string(mode));
    }
}

TEST(MrcRead, PermutedAxes) {
    MrcFile file;
    // The counts are in file order: 4 columns, 5 rows, 6 sections. With the axes below, columns
    // run along z, rows along x and sections along y, so the map must be 5 x 6 x 4 in x, y, z. The
    // starts 7, 8, 9 move the same way and become 8, 9, 7.
    file.counts[0] = 4, file.counts[1] = 5, file.counts[2] = 6;
    file.axes[0] = 3, file.axes[1] = 1, file.axes[2] = 2;
    file.starts[0] = 7, file.starts[1] = 8, file.starts[2] = 9;
    file.mode = 1;
    // Stores i as a 16-bit little-endian value; the high byte can be 0 because i stays below 120.
    // Each value is thus its own position in the file, which shows where the reader put it.
    for (int i = 0; i < 120; ++i) file.data.insert(file.data.end(), {static_cast<std::uint8_t>(i), 0});
    auto map = read_file(file.bytes());
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_EQ(map->dimensions, (std::array<std::size_t, 3>{5, 6, 4}));
    EXPECT_EQ(map->starts, (std::array<std::int32_t, 3>{8, 9, 7}));
    // The map holds x fastest, then y, then z, whatever the order in the file. Position in the
    // file is column + 4 * (row + 5 * section), so one step along y, a section, moves by 20.
    const auto at = [&](std::size_t i, std::size_t j, std::size_t k) { return map->values[i + 5 * (j + 6 * k)]; };
    EXPECT_EQ(at(0, 0, 0), 0.0f);
    EXPECT_EQ(at(0, 0, 1), 1.0f);   // columns run along z
    EXPECT_EQ(at(1, 0, 0), 4.0f);   // rows along x
    EXPECT_EQ(at(0, 1, 0), 20.0f);  // sections along y
}

TEST(MrcRead, Modes) {
    // Reads one row of count values in the given mode. The sampling stays at 2 1 1, so a row may
    // be longer than the sampling.
    const auto read_mode = [](std::int32_t mode, std::int32_t count, std::vector<std::uint8_t> data) {
        MrcFile file;
        file.mode = mode;
        file.counts[0] = count;
        file.data = std::move(data);
        auto map = read_file(file.bytes());
        EXPECT_TRUE(map) << mode << ": " << map.error().message();
        // A failed read has been reported already; the empty vector lets the comparison fail as
        // well instead of using a map that is not there.
        return map ? values_of(*map) : std::vector<float>{};
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Mode 0 bytes are signed, so 0x80 is -128 and not 128.
    EXPECT_EQ(read_mode(0, 2, {0x7F, 0x80}), (std::vector<float>{127, -128}));
    // The 16-bit words are 0x8000 and 0x7FFF, the two ends of the signed range. In mode 6 below,
    // 0xFFFF is 65535 and not -1.
    EXPECT_EQ(read_mode(1, 2, {0x00, 0x80, 0xFF, 0x7F}), (std::vector<float>{-32768, 32767}));
    EXPECT_EQ(read_mode(6, 2, {0xFF, 0xFF, 0x01, 0x00}), (std::vector<float>{65535, 1}));
    // Half precision: 1, -2, infinity, the smallest subnormal, the largest finite.
    EXPECT_EQ(read_mode(12, 5, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x7C, 0x01, 0x00, 0xFF, 0x7B}),
              (std::vector<float>{1.0f, -2.0f, inf, 5.9604645e-8f, 65504.0f}));
    // 0x7E01 has all exponent bits set and a non-zero fraction, which makes it a NaN. It is tested
    // with isnan since it would not compare equal to anything.
    EXPECT_TRUE(std::isnan(read_mode(12, 1, {0x01, 0x7E})[0]));
    // Two 4-bit values per byte, low half first; three values take two bytes.
    EXPECT_EQ(read_mode(101, 3, {0x21, 0xF3}), (std::vector<float>{1, 2, 3}));

    // An empty axis beside a very long one reads at once, with no values.
    MrcFile flat;
    flat.mode = 6;
    // The product of the counts is 0, so no data bytes are needed; work done per section would
    // still run over a billion times.
    flat.counts[0] = 4, flat.counts[1] = 0, flat.counts[2] = 1577320448;
    auto none = read_file(flat.bytes());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->values.empty());

    MrcFile empty;
    // The sampling keeps its valid default, because a sampling of 0 is refused even where a count
    // of 0 is not.
    empty.counts[0] = empty.counts[1] = empty.counts[2] = 0;
    auto map = read_file(empty.bytes());
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->values.empty());
    // A map without values can be read but not written, so this is one case where a map does not
    // survive a round trip.
    EXPECT_EQ(to_mrc_bytes(*map).error().kind, MrcKind::InvalidHeader);
}

// Bytes that are no map say so, before any header word is judged; a map of
// a sampling of 0 names the word.
TEST(MrcRead, BytesThatAreNoMap) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
        const char* field;
    };
    std::vector<std::uint8_t> bzip2 = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    // Longer than a header, so the input cannot be refused for its length and has to be recognised
    // by its first bytes.
    bzip2.resize(2000, 0x5A);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Shorter than a header, yet long enough to reach byte 208. It must be reported as no map and
    // not as truncated, while the 1023 bytes in RefusesBadHeaders, which do have the stamp, count
    // as truncated.
    png.resize(300, 0);
    std::string cube = "CUBE file\nOUTER LOOP: X, MIDDLE LOOP: Y, INNER LOOP: Z\n";
    cube.resize(1500, ' ');
    const Case cases[] = {
        {"bzip2", bzip2, "not an MRC/CCP4 map: bzip2-compressed input is not supported; decompress it first", "magic"},
        {"png", png, "not an MRC/CCP4 map: it has no \"MAP \" stamp at byte 208", "MAP"},
        {"cube", std::vector<std::uint8_t>(cube.begin(), cube.end()),
         "not an MRC/CCP4 map: it has no \"MAP \" stamp at byte 208", "MAP"},
    };
    for (const Case& c : cases) {
        auto read = read_file(c.bytes);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, MrcKind::NotMrc) << c.name;
        const core::Diagnostic d = to_diagnostic(read.error());
        EXPECT_EQ(d.code, core::Code::error(1201)) << c.name;
        EXPECT_EQ(d.message(), c.message) << c.name;
        EXPECT_EQ(d.context_value("field"), c.field) << c.name;
        EXPECT_TRUE(d.context_value("remedy")) << c.name;
    }
    MrcFile flat;
    flat.add_floats({1, 2});
    // The stamp is present here, so the file counts as a map and the fault is pinned to one header
    // word.
    flat.sampling[0] = 0;
    auto read = read_file(flat.bytes());
    ASSERT_FALSE(read);
    const core::Diagnostic d = to_diagnostic(read.error());
    EXPECT_EQ(d.message(), "invalid MRC/CCP4 header");
    EXPECT_EQ(d.context_value("field"), "MX");
    EXPECT_EQ(d.context_value("reason"),
              "MX is 0; the sampling counts the grid intervals along a cell edge, at least 1");
    EXPECT_NE(d.context_value("remedy")->find("header word named"), std::string_view::npos);
}

// What a header says oddly goes to the findings: data more than 4 bytes
// longer than the grid takes, a skew transformation.
TEST(MrcRead, OddHeadersAreFindings) {
    // Reads the bytes both ways and returns the findings of the whole-buffer read. Both reads must
    // succeed, since a finding is a warning and not an error; of the streamed findings only the
    // number is compared.
    const auto findings_of = [](const std::vector<std::uint8_t>& bytes) {
        std::vector<core::Diagnostic> whole, streamed;
        EXPECT_TRUE(from_mrc_bytes(bytes, &whole));
        std::size_t at = 0;
        EXPECT_TRUE(from_mrc_reader(
            [&](std::span<std::uint8_t> out) {
                const std::size_t n = std::min(out.size(), bytes.size() - at);
                if (n > 0) std::memcpy(out.data(), bytes.data() + at, n);
                at += n;
                return n;
            },
            bytes.size(), &streamed));
        EXPECT_EQ(whole.size(), streamed.size());
        return whole;
    };
    MrcFile file;
    file.counts[0] = 4;
    file.add_floats({1, 2, 3, 4});
    file.data.resize(file.data.size() + 4, 0);  // padding of up to 4 bytes is no finding
    EXPECT_TRUE(findings_of(file.bytes()).empty());
    // Mode 1 over the floats of a 4 x 1 x 1 grid: the section is twice the size.
    file.data.resize(16);
    // Mode 1 takes 2 bytes per value, so 4 values need 8 bytes while 16 are there. The surplus of
    // 8 is over the tolerated 4.
    file.mode = 1;
    auto longer = findings_of(file.bytes());
    ASSERT_EQ(longer.size(), 1u);
    EXPECT_EQ(longer[0].code, core::Code::warning(1210));
    EXPECT_EQ(longer[0].message(),
              "the data section holds 16 bytes, but a grid of 4 x 1 x 1 values in mode 1 takes 8; the header's MODE or "
              "grid size may be wrong");
    EXPECT_EQ(longer[0].context_value("data_bytes"), "16");
    EXPECT_EQ(longer[0].context_value("expected_bytes"), "8");

    MrcFile skewed;
    skewed.add_floats({1, 2});
    auto bytes = skewed.bytes();
    // MrcFile has no field for the skew words, so they are patched into the bytes; in a
    // little-endian file the first byte of a word is its lowest.
    bytes[96] = 1;  // LSKFLG
    const float shift = 2.5f;
    // The other two components stay 0, so the reported vector shows that the value landed in the
    // middle one.
    std::memcpy(bytes.data() + 140, &shift, 4);  // SKWTRN y
    auto skew = findings_of(bytes);
    ASSERT_EQ(skew.size(), 1u);
    EXPECT_EQ(skew[0].code, core::Code::warning(1211));
    EXPECT_EQ(skew[0].context_value("skew_translation"), "[0.0, 2.5, 0.0]");
}

// The extended header keeps its type through a write; one of no type is
// left out, with a finding.
TEST(MrcWrite, ExtendedHeaderType) {
    MrcFile file;
    file.add_floats({1, 2});
    file.extended = {'a', 'b', 'c', 'd'};
    auto typed = file.bytes();
    // The type goes in after bytes() has built the header; file itself stays untyped and is used
    // that way further down.
    std::memcpy(typed.data() + 104, "FEI1", 4);
    auto map = from_mrc_bytes(typed);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->extended_header_type, "FEI1");
    std::vector<core::Diagnostic> findings;
    auto written = to_mrc_bytes(*map, &findings);
    ASSERT_TRUE(written);
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written->data()) + 104, 4), "FEI1");
    // Full equality can be asked for because the cell and origin are small whole numbers, which
    // survive storage as 32-bit floats. small_map needs rounding for the same check.
    EXPECT_EQ(*from_mrc_bytes(*written), *map);

    // Before MRC2014, 80-character records are CCP4's symmetry operators.
    MrcFile ccp4 = file;
    // Each record is filled up with blanks to 80 characters, so the two make 160. The type and
    // version words are left at 0, so the reader has only the contents to go by.
    std::string records = "X,Y,Z";
    records.resize(80, ' ');
    records += "-X,Y+1/2,-Z";
    records.resize(160, ' ');
    ccp4.extended.assign(records.begin(), records.end());
    EXPECT_EQ(from_mrc_bytes(ccp4.bytes())->extended_header_type, "CCP4");
    auto binary = ccp4.bytes();
    // A zero byte inside the second record means the bytes are no longer plain text, and the type
    // must then stay empty.
    binary[1024 + 100] = 0;
    EXPECT_EQ(from_mrc_bytes(binary)->extended_header_type, "");

    auto untyped = from_mrc_bytes(file.bytes());
    ASSERT_TRUE(untyped);
    EXPECT_EQ(untyped->extended_header_type, "");
    // The same vector can be passed again because it was checked to be empty after the first
    // write, so the single finding below comes from this one.
    written = to_mrc_bytes(*untyped, &findings);
    ASSERT_TRUE(written);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::warning(4101));
    EXPECT_EQ(findings[0].context_value("bytes"), "4");
    auto back = from_mrc_bytes(*written);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->extended_header.empty());
    // Header plus two floats: the four bytes without a type are gone from the file, not just from
    // its length word.
    EXPECT_EQ(written->size(), 1024u + 8);
}

TEST(MrcRead, AtMostTenLabels) {
    MrcFile file;
    file.add_floats({1, 2});
    // The header claims more labels than it has room for; the reader must stop at ten and not run
    // on into the data.
    file.label_count = 12;
    for (int k = 0; k < 10; ++k) file.labels.push_back("label " + std::to_string(k));
    // The byte 0xFF is not valid in UTF-8. It has to come back as the replacement character
    // U+FFFD, whose encoding is the three bytes EF BF BD expected below.
    file.labels[3] = "bad \xff byte";
    auto map = read_file(file.bytes());
    ASSERT_TRUE(map);
    ASSERT_EQ(map->labels.size(), 10u);
    EXPECT_EQ(map->labels[3], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(map->labels[9], "label 9");
}

// A map that is awkward to write without being invalid: a negative start, a sampling that differs
// from the dimensions, decimals such as 10.1 that a 32-bit float cannot hold exactly, and labels
// that are too long, empty or end in blanks. The extended header has a type, as the writer would
// otherwise leave it out.
DensityMap small_map() {
    DensityMap map;
    map.dimensions = {2, 2, 1};
    map.sampling = {4, 4, 2};
    map.starts = {-1, 0, 5};
    map.cell = {10.1, 20, 30, 90, 100.3, 90};
    map.origin = {0.1, 0, -2};
    map.space_group = 4;
    map.labels = {"one", std::string(81, 'x'), "", "three  "};
    map.extended_header = {9, 8, 7};
    map.extended_header_type = "MRCO";
    map.values = {1, 2, 3, 4};
    return map;
}

TEST(MrcWrite, WritesAndReadsBack) {
    const DensityMap map = small_map();
    auto bytes = to_mrc_bytes(map);
    ASSERT_TRUE(bytes) << bytes.error().message();
    // Header, three bytes of extended header and four floats, with no padding in between.
    ASSERT_EQ(bytes->size(), 1024u + 3 + 16);
    // Reads a word in the byte order of the host. memcpy avoids a cast that would break the
    // alignment and aliasing rules.
    auto word = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes->data() + at, 4);
        return v;
    };
    auto real = [&](std::size_t at) {
        float v;
        std::memcpy(&v, bytes->data() + at, 4);
        return v;
    };
    EXPECT_EQ(word(12), 2);
    // The writer puts columns along x, rows along y and sections along z, the order in which the
    // map already holds its values.
    EXPECT_EQ(word(64), 1);
    EXPECT_EQ(word(68), 2);
    EXPECT_EQ(word(72), 3);
    EXPECT_EQ(word(108), 20141);
    // The empty label is still counted in the file; it is the reader that drops it, so three come
    // back.
    EXPECT_EQ(word(220), 4);
    EXPECT_EQ(real(76), 1.0f);
    EXPECT_EQ(real(80), 4.0f);
    EXPECT_EQ(real(84), 2.5f);
    // The root mean square deviation from the mean 2.5: the squares 2.25, 0.25, 0.25 and 2.25
    // average to 1.25, whose root is 1.118034.
    EXPECT_FLOAT_EQ(real(216), 1.118034f);
    EXPECT_EQ((*bytes)[212], 0x44);
    EXPECT_EQ((*bytes)[213], 0x44);

    auto read = from_mrc_bytes(*bytes);
    ASSERT_TRUE(read);
    DensityMap expected = map;
    // The file stores the cell and origin as 32-bit floats, so 10.1 comes back as the nearest
    // float and not as the double that went in.
    for (auto& c : expected.cell) c = static_cast<float>(c);
    for (auto& o : expected.origin) o = static_cast<float>(o);
    // The label of 81 characters is cut to 80, the empty one disappears and the last one loses its
    // trailing blanks.
    expected.labels = {"one", std::string(80, 'x'), "three"};
    EXPECT_EQ(*read, expected);
}

TEST(MrcWrite, Refusals) {
    const float inf = std::numeric_limits<float>::infinity();
    // Each case spoils one property of small_map. 2^32 * 2^32 * 2 is 2^65 and overflows a 64-bit
    // count; a sampling of 2^31 is one more than a signed header word holds; 1e39 is finite as a
    // double but larger than the largest 32-bit float, about 3.4e38.
    struct Case {
        const char* name;
        void (*change)(DensityMap&);
        MrcKind kind;
    } cases[] = {
        {"zero dimension", [](DensityMap& m) { m.dimensions[2] = 0; }, MrcKind::InvalidHeader},
        {"zero sampling", [](DensityMap& m) { m.sampling[0] = 0; }, MrcKind::InvalidHeader},
        {"count", [](DensityMap& m) { m.values.pop_back(); }, MrcKind::InvalidHeader},
        {"overflow", [](DensityMap& m) { m.dimensions = {1ull << 32, 1ull << 32, 2}; }, MrcKind::SizeOverflow},
        {"angle", [](DensityMap& m) { m.cell[5] = 180; }, MrcKind::InvalidHeader},
        {"infinite value", [](DensityMap& m) { m.values[1] = std::numeric_limits<float>::infinity(); },
         MrcKind::NonFinite},
        {"wide sampling", [](DensityMap& m) { m.sampling[1] = 1ull << 31; }, MrcKind::SizeOverflow},
        {"long cell", [](DensityMap& m) { m.cell[0] = 1e39; }, MrcKind::InvalidHeader},
        {"origin", [](DensityMap& m) { m.origin[2] = std::nan(""); }, MrcKind::InvalidHeader},
        {"large origin", [](DensityMap& m) { m.origin[0] = -1e39; }, MrcKind::InvalidHeader},
    };
    for (const auto& c : cases) {
        DensityMap map = small_map();
        c.change(map);
        auto bytes = to_mrc_bytes(map);
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_EQ(bytes.error().kind, c.kind) << c.name;
    }
    // A half-precision infinity reads, but cannot be written back.
    MrcFile file;
    file.mode = 12;
    // The half-precision words 0x7C00 and 0x3C00, infinity and 1. Reading lets the infinity
    // through and only the writer insists on finite values.
    file.data = {0x00, 0x7C, 0x00, 0x3C};
    auto map = from_mrc_bytes(file.bytes());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->values[0], inf);
    EXPECT_EQ(to_diagnostic(to_mrc_bytes(*map).error()).code, core::Code::error(5101));
}

TEST(MrcErrors, MessagesAndCodes) {
    // Errors built with of carry a kind alone and must still give a full message. InvalidHeader
    // and NotMrc share code 1201, so there the message tells them apart.
    const std::tuple<MrcError, int, std::string> cases[] = {
        {MrcError::of(MrcKind::Truncated), 1401, "truncated MRC/CCP4 file"},
        {MrcError::of(MrcKind::InvalidHeader), 1201, "invalid MRC/CCP4 header"},
        {MrcError{MrcKind::UnsupportedMode, -7, "MODE", 12}, 4105, "unsupported scalar-map mode -7"},
        {MrcError::of(MrcKind::SizeOverflow), 1903, "MRC/CCP4 grid size overflow"},
        {MrcError::of(MrcKind::Allocation), 1901, "MRC/CCP4 output allocation exceeds host resources"},
        {MrcError::of(MrcKind::NonFinite), 5101, "MRC/CCP4 map contains a non-finite density"},
        {MrcError{MrcKind::NotMrc, 0, "MAP", 208, "it has no \"MAP \" stamp at byte 208"}, 1201,
         "not an MRC/CCP4 map: it has no \"MAP \" stamp at byte 208"},
    };
    for (const auto& [error, code, message] : cases) {
        auto d = to_diagnostic(error);
        EXPECT_EQ(d.code, core::Code::error(code));
        EXPECT_EQ(std::string(d.message()), message);
    }
}

TEST(MapStatistics, Summaries) {
    auto s = statistics(std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(s.minimum, 1.0f);
    EXPECT_EQ(s.maximum, 4.0f);
    EXPECT_EQ(s.mean, 2.5f);
    // The deviation from the mean, not the root of the mean square, which would be about 2.74 for
    // these values.
    EXPECT_NEAR(s.rms, 1.118034f, 1e-6);
    // With no values the minimum and maximum keep the infinities that any value would replace, and
    // the mean and rms are NaN. A caller has to expect this for an empty map.
    auto empty = statistics({});
    EXPECT_EQ(empty.minimum, std::numeric_limits<float>::infinity());
    EXPECT_EQ(empty.maximum, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(empty.mean));
    EXPECT_TRUE(std::isnan(empty.rms));
    // A NaN does not take part in the minimum or maximum, even when it comes first.
    auto with_nan = statistics(std::vector<float>{std::nanf(""), 2});
    EXPECT_EQ(with_nan.minimum, 2.0f);
    EXPECT_EQ(with_nan.maximum, 2.0f);
}

// ---------------------------------------------------------------------------
// Histogram and sampling

DensityMap line(std::vector<float> values) {
    // A map of one row along x. The sampling equals the number of values, so the row spans a whole
    // cell and periodic sampling repeats after its last value. An empty list gives an extent of 0
    // along x.
    DensityMap map;
    map.dimensions = {values.size(), 1, 1};
    map.sampling = {values.size(), 1, 1};
    map.cell = {10, 10, 10, 90, 90, 90};
    map.values.assign(values.begin(), values.end());
    return map;
}

TEST(MapHistogram, CountsAndRefusals) {
    // Four bins of width 1 over 0 to 4. The upper limit belongs to the last bin, so 3.9 and 4 are
    // both counted there, while 5 and -1 fall outside and are left out.
    auto h = histogram(line({0, 1, 3.9f, 4, 5, -1}), 4, 0, 4);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->counts, (std::vector<std::uint64_t>{1, 1, 0, 2}));
    EXPECT_EQ(h->lower, 0.0f);
    EXPECT_EQ(h->upper, 4.0f);
    using SK = MapStatisticsError::Kind;
    // Gives nullopt when the histogram is made, so a missing refusal fails the comparison.
    const auto error_kind = [](const DensityMap& map, std::size_t bins, float lower, float upper) {
        auto result = histogram(map, bins, lower, upper);
        return result ? std::nullopt : std::optional<SK>(result.error().kind);
    };
    const DensityMap ok = line({1});
    // A range of no width, no bins at all, a NaN limit and an infinite limit are refused before
    // the values matter.
    EXPECT_EQ(error_kind(ok, 4, 2, 2), SK::InvalidHistogram);
    EXPECT_EQ(error_kind(ok, 0, 0, 4), SK::InvalidHistogram);
    EXPECT_EQ(error_kind(ok, 4, std::nanf(""), 4), SK::InvalidHistogram);
    EXPECT_EQ(error_kind(ok, 4, 0, std::numeric_limits<float>::infinity()), SK::InvalidHistogram);
    EXPECT_EQ(error_kind(line({1, std::nanf("")}), 4, 0, 4), SK::NonFiniteVoxel);
    // The infinity lies below the range like any value that would be left out, but a non-finite
    // voxel makes the whole histogram fail.
    EXPECT_EQ(error_kind(line({100, -std::numeric_limits<float>::infinity()}), 4, 0, 4), SK::NonFiniteVoxel);
    auto invalid = to_diagnostic(MapStatisticsError{SK::InvalidHistogram});
    EXPECT_EQ(invalid.code, core::Code::error(5101));
    EXPECT_EQ(std::string(invalid.message()), "density-map histogram range or bin count is invalid");
    EXPECT_EQ(std::string(to_diagnostic(MapStatisticsError{SK::NonFiniteVoxel}).message()),
              "selected density-map voxel is non-finite");
    EXPECT_EQ(to_diagnostic(MapStatisticsError{SK::EmptySelection}).code, core::Code::error(5103));
    EXPECT_EQ(to_diagnostic(MapStatisticsError{SK::MaskLength}).code, core::Code::error(5102));
}

TEST(MapSampling, LinearAndCubic) {
    const DensityMap two = line({1, 3});
    EXPECT_EQ(sample_grid(two, {0.5, 0, 0}, false), 2.0f);
    // Cubic interpolation takes two grid points on either side, here the indices -1 to 2, and two
    // of them do not exist without wrapping.
    EXPECT_EQ(sample_grid_cubic(two, {0.5, 0, 0}, false), std::nullopt);
    EXPECT_EQ(sample_grid(two, {1.5, 0, 0}, false), std::nullopt);
    EXPECT_EQ(sample_grid(two, {0, 0.5, 0}, false), std::nullopt);  // y extent 1
    EXPECT_EQ(sample_grid(two, {std::nan(""), 0, 0}, false), std::nullopt);
    // Wrapping cannot bring an infinite coordinate back into the grid, so it is refused in
    // periodic mode too.
    EXPECT_EQ(sample_grid(two, {1, std::numeric_limits<double>::infinity(), 0}, true), std::nullopt);

    DensityMap cube;
    cube.dimensions = {3, 2, 2};
    cube.sampling = {3, 2, 2};
    cube.cell = {10, 10, 10, 90, 90, 90};
    // Squares make the values distinct and not linear, so taking a wrong neighbour changes the
    // result.
    for (int k = 0; k < 12; ++k) cube.values.push_back(static_cast<float>(k * k) + 0.25f);
    // Grid points, the last one included, sample exactly without wrapping.
    for (double x : {0.0, 1.0, 2.0, 0.9999999999}) {
        // The last coordinate lies a hair below 1 and must count as grid point 1. Between 0 and 1
        // the cubic form would need index -1 and give nothing. The offset 9 below is 3 * (1 + 2 *
        // 1), the row at y = 1, z = 1.
        const std::size_t i = static_cast<std::size_t>(std::round(x));
        EXPECT_EQ(sample_grid(cube, {x, 1, 1}, false), cube.values[i + 9]) << x;
        EXPECT_EQ(sample_grid_cubic(cube, {x, 1, 1}, false), cube.values[i + 9]) << x;
    }
    // Periodic wrapping: -0.5 mixes x = 2 and x = 0 equally.
    const DensityMap four = line({10, 0, 0, 30});
    EXPECT_EQ(sample_grid(four, {-0.5, 0, 0}, true), 20.0f);
    EXPECT_EQ(sample_grid(four, {-0.5, 0, 0}, false), std::nullopt);
    // 7.5 wraps to 3.5, which lies between the last value and the first, (30 + 10) / 2 = 20. Along
    // y and z the extent is 1, so 4 and -1 both wrap to 0.
    EXPECT_EQ(sample_grid(four, {7.5, 4, -1}, true), 20.0f);
    // Catmull-Rom reproduces a linear ramp; wrapped, it mixes 3, 4, 0 and 1.
    const DensityMap ramp = line({0, 1, 2, 3, 4});
    // The four points used are 0 to 3, all inside the grid, so no wrapping is needed.
    EXPECT_FLOAT_EQ(*sample_grid_cubic(ramp, {1.25, 0, 0}, false), 1.25f);
    // Halfway, the weights are -1/16, 9/16, 9/16 and -1/16, so the result is (-3 + 36 + 0 - 1) /
    // 16 = 2.
    EXPECT_FLOAT_EQ(*sample_grid_cubic(ramp, {4.5, 0, 0}, true), 2.0f);  // between 4 and 0 over 3,4,0,1

    // An extent of 0 leaves no index to wrap to, so even the periodic call must give nothing.
    DensityMap empty = line({});
    EXPECT_EQ(sample_grid(empty, {0, 0, 0}, true), std::nullopt);
    EXPECT_EQ(sample_grid_cubic(empty, {0, 0, 0}, false), std::nullopt);
}

TEST(MapSampling, CartesianPoints) {
    DensityMap map = line({0, 1, 2, 3});
    // A length of 8 over 4 intervals makes one grid step 2 long.
    map.cell = {8, 10, 10, 90, 90, 90};
    map.starts = {2, 0, 0};
    auto s = sampler(map);
    ASSERT_TRUE(s);
    // With a zero origin the starts shift the grid: fractional 2/4 is index 0.
    auto grid = s->to_grid({4.0, 0, 0});
    EXPECT_NEAR(grid[0], 0.0, 1e-12);
    // 5 / 8 * 4 = 2.5 grid steps, less the start of 2, is 0.5.
    EXPECT_NEAR(s->to_grid({5.0, 0, 0})[0], 0.5, 1e-12);
    // A non-zero origin places the grid and the starts are ignored.
    map.origin = {2.0, 0, 0};
    // The sampler is made anew so that it takes the changed origin into account.
    auto shifted = sampler(map);
    // (4 - 2) / 2 = 1 grid step from the origin; subtracting the start as well would give -1.
    EXPECT_NEAR(shifted->to_grid({4.0, 0, 0})[0], 1.0, 1e-12);
    EXPECT_EQ(sample_grid(map, shifted->to_grid({4.0, 0, 0}), false), 1.0f);

    map.cell[3] = 0;  // the reader accepts it, the cell transform does not
    EXPECT_FALSE(sampler(map));
}

TEST(MapSampling, ManyPointsGiveWhatEachPointGives) {
    // A 5 x 4 x 3 grid and points inside, on its edges, outside, on the last
    // plane and not finite: more than the points fetched ahead.
    DensityMap map;
    map.dimensions = {5, 4, 3};
    map.sampling = {5, 4, 3};
    map.cell = {10, 8, 6, 90, 90, 90};
    // Scatters the values between -3.5 and 6.5 so that neighbours differ and a mixed-up index
    // shows.
    for (int i = 0; i < 60; ++i) map.values.push_back(static_cast<float>((i * 37) % 11) - 3.5f);
    const auto s = sampler(map);
    ASSERT_TRUE(s);
    std::vector<std::array<double, 3>> points;
    // The grid step is 2 along each axis. The line of points enters from outside at x = -1,
    // crosses the grid and leaves it again, so found and missing points alternate with no regular
    // pattern the batch could rely on.
    for (int i = 0; i < 40; ++i) points.push_back({0.31 * i - 1.0, 0.27 * i, 6.0 - 0.19 * i});
    // Grid index 4, 3, 2, the last point of the grid on all three axes.
    points.push_back({8.0, 6.0, 4.0});
    points.push_back({std::nan(""), 1, 1});
    points.push_back({-20, 3, 2});
    for (const bool cubic : {false, true}) {
        for (const bool periodic : {false, true}) {
            std::vector<float> out(points.size());
            sample_points(*s, points, out, cubic, periodic);
            for (std::size_t i = 0; i < points.size(); ++i) {
                const GridPoint g = s->to_grid(points[i]);
                const auto one = cubic ? sample_grid_cubic(map, g, periodic) : sample_grid(map, g, periodic);
                // A single sample reports a point it cannot serve as nullopt; the batch has only
                // floats to return and writes a quiet NaN in its place.
                const float expected = one.value_or(std::numeric_limits<float>::quiet_NaN());
                // Compared by bits, since a NaN would never equal the expected NaN, and because
                // the batch must match the single samples exactly and not just closely.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected))
                    << i << " cubic " << cubic << " periodic " << periodic;
            }
        }
    }
}

}  // namespace
}  // namespace korvalin::xtal
