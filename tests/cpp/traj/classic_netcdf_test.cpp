// The classic NetCDF file reader beside the NetCDF library, on the AMBER
// fixtures, the real AMBER files of the MDAnalysisTests data package (when
// installed) and seeded corruptions of a fixture: every file the library
// opens, the reader opens too and reads to the same dimensions, attributes
// and values, bit for bit.
#include <gtest/gtest.h>

#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mda_oracle.hpp"
#include "test_paths.hpp"
#include "traj/formats/netcdf/amber_netcdf.hpp"
#include "traj/formats/netcdf/classic_file.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

using classic::File;
using classic::NcType;

// Names the library keeps as they are: it normalises Unicode names, and
// looks up no empty or ill-formed one, where the reader takes the bytes.
bool plain_name(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // pass for ASCII.
        if (static_cast<unsigned char>(*name) >= 0x80) return false;
    }
    return true;
}

// Stream buffer iterators take each byte as it is, white space included. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty name gives the folder itself, which is how amber_files lists it.
std::filesystem::path netcdf_fixture(const std::string& name) {
    return std::filesystem::path(KORVALIN_TEST_DATA_DIR) / "traj" / "container" / name;
}

// The library's view of one attribute: its type, length and bytes of values.
struct LibraryAttribute {
    nc_type type = 0;
    std::size_t length = 0;
    // Only one of the two is filled: text for NC_CHAR, numbers for the other types.
    std::vector<double> numbers;
    std::string text;
};

// The type and length are asked for first, because they choose the buffer and its size. NC_GLOBAL
// as the variable asks for an attribute of the file itself.
LibraryAttribute library_attribute(int id, int variable, const char* name) {
    LibraryAttribute out;
    EXPECT_EQ(nc_inq_att(id, variable, name, &out.type, &out.length), NC_NOERR) << name;
    if (out.type == NC_CHAR) {
        out.text.resize(out.length);
        // An empty attribute has no values to fetch, and the data pointer of an empty buffer need
        // not point at anything.
        if (out.length > 0) {
            EXPECT_EQ(nc_get_att_text(id, variable, name, out.text.data()), NC_NOERR);
        }
    } else {
        out.numbers.resize(out.length);
        if (out.length > 0) {
            EXPECT_EQ(nc_get_att_double(id, variable, name, out.numbers.data()), NC_NOERR);
        }
    }
    return out;
}

// Type and count are compared for each attribute, text in full, and a number only where it stands
// alone; of a numeric attribute with several values, the values are not compared.
void expect_same_attribute(const classic::Attribute& ours, const LibraryAttribute& theirs) {
    // The cast holds only while NcType numbers its types as the library's nc_type does.
    EXPECT_EQ(static_cast<nc_type>(ours.type), theirs.type) << ours.name;
    EXPECT_EQ(ours.count, theirs.length) << ours.name;
    if (ours.type == NcType::Char) {
        EXPECT_EQ(ours.text(), theirs.text) << ours.name;
    } else if (ours.count == 1) {
        // Comparing bits lets a NaN equal itself and tells -0.0 from 0.0, neither of which ==
        // would do.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*ours.number()), std::bit_cast<std::uint64_t>(theirs.numbers[0]))
            << ours.name;
    }
}

// Everything the library reads from `bytes`, compared with the reader's
// `file` of the same bytes.
void expect_same_as_library(std::vector<std::uint8_t> bytes, const File& file, const std::string& label) {
    SCOPED_TRACE(label);
    int id = -1;
    // The library takes a non-const pointer and reads from this memory while the file is open, so
    // the function has its own copy of the bytes and keeps it until nc_close.
    ASSERT_EQ(nc_open_mem("classic", NC_NOWRITE, bytes.size(), bytes.data(), &id), NC_NOERR);
    int dimensions = 0, variables = 0, globals = 0, unlimited = -1;
    ASSERT_EQ(nc_inq(id, &dimensions, &variables, &globals, &unlimited), NC_NOERR);
    ASSERT_EQ(file.dimensions().size(), static_cast<std::size_t>(dimensions));
    for (int d = 0; d < dimensions; ++d) {
        std::array<char, NC_MAX_NAME + 1> name{};
        std::size_t length = 0;
        ASSERT_EQ(nc_inq_dim(id, d, name.data(), &length), NC_NOERR);
        // A name that is not plain is left out, but the length of its dimension is still compared.
        // For the unlimited dimension the library reports the number of records, so the reader's
        // length must be that number too.
        if (plain_name(name.data())) {
            EXPECT_EQ(file.dimensions()[d].name, name.data());
        }
        EXPECT_EQ(file.dimensions()[d].length, length) << name.data();
    }
    for (int a = 0; a < globals; ++a) {
        std::array<char, NC_MAX_NAME + 1> name{};
        ASSERT_EQ(nc_inq_attname(id, NC_GLOBAL, a, name.data()), NC_NOERR);
        if (!plain_name(name.data())) continue;
        // Attributes are listed by index but fetched by name on both sides, so with a repeated
        // name both lookups must settle on the same attribute.
        const classic::Attribute* ours = file.global(name.data());
        ASSERT_NE(ours, nullptr) << name.data();
        expect_same_attribute(*ours, library_attribute(id, NC_GLOBAL, name.data()));
    }
    for (int v = 0; v < variables; ++v) {
        std::array<char, NC_MAX_NAME + 1> name{};
        nc_type type = 0;
        int rank = 0, attributes = 0;
        ASSERT_EQ(nc_inq_var(id, v, name.data(), &type, &rank, nullptr, &attributes), NC_NOERR);
        if (!plain_name(name.data())) continue;
        int looked_up = -1;
        ASSERT_EQ(nc_inq_varid(id, name.data(), &looked_up), NC_NOERR) << name.data();
        if (looked_up != v) continue;  // a name used twice: lookups find the other one
        const classic::Variable* ours = file.variable(name.data());
        ASSERT_NE(ours, nullptr) << name.data();
        EXPECT_EQ(static_cast<nc_type>(ours->type), type) << name.data();
        std::vector<int> ids(static_cast<std::size_t>(rank));
        ASSERT_EQ(nc_inq_vardimid(id, v, ids.data()), NC_NOERR);
        // The library gives ids as int, the reader keeps them as uint32; the copy makes the
        // vectors comparable, order of dimensions included.
        std::vector<std::uint32_t> expected_ids(ids.begin(), ids.end());
        EXPECT_EQ(ours->dimensions, expected_ids) << name.data();
        for (int a = 0; a < attributes; ++a) {
            std::array<char, NC_MAX_NAME + 1> attribute{};
            ASSERT_EQ(nc_inq_attname(id, v, a, attribute.data()), NC_NOERR);
            if (!plain_name(attribute.data())) continue;
            const classic::Attribute* found = file.attribute(*ours, attribute.data());
            ASSERT_NE(found, nullptr) << attribute.data();
            expect_same_attribute(*found, library_attribute(id, v, attribute.data()));
        }
        // Starting at 1 gives a variable without dimensions its one value. A length of 0, as with
        // no records, makes the count 0, and the library is then not asked for values.
        std::size_t count = 1;
        for (std::uint64_t length : file.lengths(*ours)) count *= static_cast<std::size_t>(length);
        auto values = file.read_doubles(*ours);
        std::vector<double> theirs(count);
        const int status = count == 0 ? NC_NOERR : nc_get_var_double(id, v, theirs.data());
        // Text does not convert to numbers: the reader has to refuse it just as the library does
        // with NC_ECHAR.
        if (type == NC_CHAR) {
            EXPECT_FALSE(values.has_value()) << name.data();
            EXPECT_EQ(status, NC_ECHAR);
            continue;
        }
        ASSERT_EQ(status, NC_NOERR) << name.data() << ": " << nc_strerror(status);
        ASSERT_TRUE(values.has_value()) << values.error();
        ASSERT_EQ(values->size(), count) << name.data();
        // The assertion leaves the function at the first value that differs, so one wrong offset
        // does not print a failure for each value after it.
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>((*values)[k]), std::bit_cast<std::uint64_t>(theirs[k]))
                << name.data() << " value " << k;
        }
    }
    nc_close(id);
}

// Lists the fixtures and, when the data package is installed, its Amber folder, where the
// extension .ncdf counts as well. The tests have to pass with the fixtures alone.
std::vector<std::filesystem::path> amber_files() {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(netcdf_fixture(""))) {
        if (entry.path().extension() == ".nc") out.push_back(entry.path());
    }
    if (testing::have_mda_data()) {
        for (const auto& entry : std::filesystem::directory_iterator(testing::mda_data_folder() / "Amber")) {
            const auto extension = entry.path().extension();
            if (extension == ".nc" || extension == ".ncdf") out.push_back(entry.path());
        }
    }
    // Directory iteration has no set order; sorting makes runs comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Each file is compared twice with the same library view: once parsed from its bytes and once
// through a descriptor, so that both ways into the reader are held to the same values.
TEST(ClassicNetcdf, ReadsTheFilesAsTheLibraryDoes) {
    std::size_t opened = 0;
    for (const auto& path : amber_files()) {
        const std::vector<std::uint8_t> bytes = bytes_of(path);
        auto file = File::open(bytes);
        if (path.filename() == "netcdf4.nc") {  // HDF5 inside: not a classic file
            EXPECT_FALSE(file.has_value());
            continue;
        }
        ASSERT_TRUE(file.has_value()) << path << ": " << file.error();
        expect_same_as_library(bytes, *file, path.filename().string());
        // The same read from the open file, slab by slab.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        // The descriptor is closed only after the comparison, because the values are asked for
        // there, after open_descriptor has returned.
        auto from_file = File::open_descriptor(descriptor);
        ASSERT_TRUE(from_file.has_value()) << path << ": " << from_file.error();
        expect_same_as_library(bytes, *from_file, path.filename().string() + " from its descriptor");
        ::close(descriptor);
        ++opened;
    }
    // Without a lower bound, a folder with no files would pass with nothing compared. The refused
    // netcdf4.nc is not counted.
    EXPECT_GE(opened, 9u);
}

// Bytes of the header (and a little data) changed at random: whatever the
// library opens, the reader opens and reads alike. The library is only
// handed files whose declared lengths fit the bytes (it would allocate at
// them); the ones the reader refuses for the placement of their data it
// refuses too.
TEST(ClassicNetcdf, CorruptedHeadersAgreeWithTheLibrary) {
    const std::vector<std::uint8_t> good = bytes_of(netcdf_fixture("good.nc"));
    // The seed is fixed and the generator's sequence is set by the standard, so a round number in
    // a failure message names the same bytes on each run.
    std::mt19937 random(20240611);
    std::size_t agreed = 0, placed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        // One to three changes a round: enough to break single fields while many files stay
        // readable, which the count of agreed rounds below depends on.
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
            // Changes stay within the first 1000 bytes, where the header is.
            const std::size_t at = random() % std::min<std::size_t>(bytes.size(), 1000);
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
                // Flips a single bit, which gives values close to the valid ones, such as a length
                // of 5 becoming 4 or 7.
                case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                default: {
                    // Whole words reach what single bytes seldom do: a count of zero, a small
                    // count that is wrong, or the largest 32-bit value.
                    const std::uint32_t word = std::array<std::uint32_t, 6>{0, 1, 2, 5, 0xffffffffu, 12}[random() % 6];
                    // Header fields start at multiples of four, so the position is rounded down to
                    // replace one whole field: 530 becomes 528.
                    const std::size_t aligned = at & ~std::size_t{3};
                    // Numbers in the header are big-endian, so the highest byte goes first: 12 is
                    // written as 0, 0, 0, 12.
                    for (int k = 0; k < 4; ++k) bytes[aligned + k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
                }
            }
        }
        auto file = File::open(bytes);
        // Of the reader's refusals only this one is checked against the library, since here the
        // declared lengths fit the bytes. It is recognised by the start of its message, so
        // rewording that message in the reader would empty this branch and fail the bound on
        // placed.
        if (!file && file.error().starts_with("variable data overlaps")) {
            int id = -1;
            // Opened from a copy, because the library is given a writable pointer and the round's
            // bytes have to stay as the reader saw them.
            std::vector<std::uint8_t> copy = bytes;
            const int status = nc_open_mem("classic", NC_NOWRITE, copy.size(), copy.data(), &id);
            EXPECT_NE(status, NC_NOERR) << "round " << round;
            if (status == NC_NOERR) nc_close(id);
            ++placed;
            continue;
        }
        // Other refusals are passed over without asking the library, which might allocate at the
        // lengths declared.
        if (!file) continue;
        // A header that declares more records than the bytes hold is read
        // to its complete records, where the library fails on the rest.
        if (file->declared_records()) {
            EXPECT_LT(file->records(), *file->declared_records()) << "round " << round;
            continue;
        }
        int id = -1;
        std::vector<std::uint8_t> copy = bytes;
        // The reader may open a file that the library refuses; the agreement is only required the
        // other way round. This opening is a trial, closed again at once, as the comparison opens
        // the bytes itself.
        if (nc_open_mem("classic", NC_NOWRITE, copy.size(), copy.data(), &id) != NC_NOERR) continue;
        nc_close(id);
        expect_same_as_library(bytes, *file, "round " + std::to_string(round));
        // A fatal assertion in the helper returns from the helper only. Without this test the loop
        // would go on and count the failed round as agreed.
        if (::testing::Test::HasFatalFailure()) return;
        ++agreed;
    }
    // Both bounds guard against a test that passes because nearly all rounds were skipped.
    EXPECT_GT(agreed, 300u);
    EXPECT_GT(placed, 10u);
}

// Changes one byte of a fixture so that a stored name carries zero bytes, then looks the attribute
// up by its plain name in the reader and compares the whole file with the library.
TEST(ClassicNetcdf, NamesEndAtTheirFirstZeroByte) {
    // The name length of the "units" attribute of coordinates, 5, made 7: the
    // two padding zeros become part of the name, which still reads "units".
    std::vector<std::uint8_t> bytes = bytes_of(netcdf_fixture("good.nc"));
    // The length 9 is given because the literal starts with zero bytes, at the first of which a
    // string built without it would end. It covers the four bytes of the length and the five
    // letters.
    const std::string units("\x00\x00\x00\x05units", 9);
    auto at = std::search(bytes.begin(), bytes.end(), units.begin(), units.end());
    ASSERT_NE(at, bytes.end());
    // The fourth byte is the lowest of the big-endian length. Names are padded to multiples of
    // four, so 5 and 7 letters both take 8 bytes and the rest of the header keeps its place.
    at[3] = 7;
    auto file = File::open(bytes);
    ASSERT_TRUE(file.has_value()) << file.error();
    const classic::Attribute* found = file->attribute(*file->variable("coordinates"), "units");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "units");
    expect_same_as_library(bytes, *file, "units\\0\\0");
}

// The position of the one atom of frame f.
std::array<float, 3> atom_at(std::uint32_t f) { return {static_cast<float>(f), 0.5f * f, -0.25f * f}; }

// A CDF-2 AMBER file of `frames` frames of one atom, with a title of
// `title_length` bytes, whose last `cut` bytes are left out.
std::vector<std::uint8_t> one_atom(std::size_t title_length, std::uint32_t frames, std::size_t cut = 0) {
    testing::Bytes header;
    // A name is its length, its bytes and zeros up to a multiple of four: "frame" gets 3 zeros.
    // The outer remainder turns the 4 that "atom" would get into 0.
    const auto name = [&](std::string_view text) {
        header.u32(static_cast<std::uint32_t>(text.size())).raw(text).zeros((4 - text.size() % 4) % 4);
    };
    // An attribute is a name, the type (2, NC_CHAR), the count of characters and the value, padded
    // like a name. The count leaves the padding out.
    const auto text = [&](std::string_view attribute, std::string_view value) {
        name(attribute);
        header.u32(2).u32(static_cast<std::uint32_t>(value.size())).raw(value).zeros((4 - value.size() % 4) % 4);
    };
    // The version byte 2 means that variable offsets take 64 bits, which is why begin is written
    // with u64 below. The number of records follows.
    header.raw("CDF\x02").u32(frames);
    // Each list opens with a tag and its number of entries: 0x0A for dimensions, 0x0C for
    // attributes, 0x0B for variables. An entry added to a list needs its count raised too.
    header.u32(0x0A).u32(3);
    name("frame");
    // Length 0 marks the record dimension; its true length is the number of records at the start
    // of the file.
    header.u32(0);
    name("atom");
    header.u32(1);
    name("spatial");
    header.u32(3);
    header.u32(0x0C).u32(3);
    text("title", std::string(title_length, 't'));
    text("Conventions", "AMBER");
    text("ConventionVersion", "1.0");
    header.u32(0x0B).u32(1);
    name("coordinates");
    // Rank 3, then the dimension ids in the order defined above: frame, atom, spatial.
    header.u32(3).u32(0).u32(1).u32(2);
    header.u32(0x0C).u32(1);
    text("units", "angstrom");
    // The offset has to be known before it is written, so the 16 bytes of the three fields still
    // to come are added to the size so far. The data then starts right behind the header.
    const std::size_t begin = header.size() + 4 + 4 + 8;  // type, vsize, begin
    // Type 5 is NC_FLOAT, and 12 is the size of one record: one atom, three coordinates, four
    // bytes each.
    header.u32(5).u32(12).u64(begin);
    // With a single record variable the records lie back to back, so frame f starts at begin + 12
    // f.
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (float v : atom_at(f)) header.f32(v);
    }
    std::vector<std::uint8_t> bytes = header.data();
    // The cut leaves the header's number of records as it was, so the file then declares more than
    // it holds. The cut must not exceed the size.
    bytes.resize(bytes.size() - cut);
    return bytes;
}

// Parses the same files from memory and through a descriptor and requires equal results: for whole
// files, for one cut in its data and for one cut in its header.
TEST(ClassicNetcdf, OpenFilesAreReadAsTheirBytes) {
    testing::TempDir dir;
    const auto read = [&](const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.write("one_atom.nc", bytes);
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(descriptor, 0);
        // The descriptor is closed before the result is handed back, so all values must have been
        // read by then.
        auto from_file = parse_amber_netcdf_descriptor(descriptor, {VelocitiesAndForces::Keep, true});
        ::close(descriptor);
        return from_file;
    };
    // Whole in the first bytes read; a header of 100 kB, longer than those,
    // before 360 kB of data read slab by slab.
    for (auto [title, frames] : {std::pair<std::size_t, std::uint32_t>{5, 2}, {100000, 30000}}) {
        SCOPED_TRACE(title);
        const std::vector<std::uint8_t> bytes = one_atom(title, frames);
        auto in_memory = parse_amber_netcdf_record(bytes, {VelocitiesAndForces::Keep, true});
        auto from_file = read(bytes);
        ASSERT_TRUE(in_memory.has_value()) << in_memory.error().message();
        ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
        EXPECT_EQ(from_file->frames, in_memory->frames);
        EXPECT_EQ(from_file->packed, in_memory->packed);
        ASSERT_EQ(from_file->packed->values.size(), 3u * frames);
        // Every 997th frame is enough here, as the values were already compared in full with those
        // from memory. This checks them against the source: z of frame 997 is -0.25 * 997 =
        // -249.25.
        for (std::uint32_t f = 0; f < frames; f += 997) {
            EXPECT_EQ(from_file->packed->values[3 * f + 2], atom_at(f)[2]) << f;
        }
    }
    // Cut inside the last record: the complete records, alike either way,
    // with the finding that says where the file ends.
    {
        // Leaving out 4 bytes takes the last z and leaves 8 bytes of the last frame. Frames 0 to
        // 29998 stay whole, 29999 in all.
        const std::vector<std::uint8_t> bytes = one_atom(100000, 30000, 4);
        auto in_memory = parse_amber_netcdf_record(bytes, {VelocitiesAndForces::Keep, true});
        auto from_file = read(bytes);
        ASSERT_TRUE(in_memory.has_value()) << in_memory.error().message();
        ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
        EXPECT_EQ(from_file->packed, in_memory->packed);
        EXPECT_EQ(from_file->packed->values.size(), 3u * 29999);
        ASSERT_EQ(from_file->findings.size(), 1u);
        EXPECT_EQ(from_file->findings[0].message(), in_memory->findings[0].message());
        // The 8 bytes left of the cut frame are the last of the file, so it starts at size - 8:
        // with a header of 100248 bytes that is 100248 + 12 * 29999 = 460236.
        EXPECT_EQ(std::string(from_file->findings[0].message()),
                  "the file ends early, inside frame 29999: the 29999 complete frames are read; the 8 bytes from "
                  "byte " +
                      std::to_string(bytes.size() - 8) + " to the end do not hold a whole frame");
    }
    // Cut inside the header: the same refusal either way.
    {
        // The cut takes the size of the data and of the title, so only 248 bytes remain. The
        // title's text starts at byte 88, so the file ends inside it.
        const std::vector<std::uint8_t> bytes = one_atom(100000, 30000, 100000 + 12 * 30000);
        auto in_memory = parse_amber_netcdf_record(bytes);
        ASSERT_FALSE(in_memory.has_value());
        const std::string expected = in_memory.error().message();
        EXPECT_EQ(read(bytes).error().message(), expected);
        // rfind from position 0 finds the prefix only at the very start of the message.
        EXPECT_EQ(expected.rfind("NetCDF error: ", 0), 0u) << expected;
    }
}

// An AMBER trajectory of `atoms` atoms and 3 frames written by the library:
// coordinates of `type` (doubles scaled by 0.5 through scale_factor),
// velocities, forces, times and a cell; value k of frame f is f + k / 8,
// and NaN at coordinate `nan_value` of frame 1 when given; velocities and
// times in the units named.
std::vector<std::uint8_t> library_file(const testing::TempDir& dir, nc_type type, std::size_t atoms,
                                       std::optional<std::size_t> nan_value = std::nullopt,
                                       const char* velocity_units = "angstrom/picosecond",
                                       const char* time_units = "picosecond") {
    // The name is the same for each call, and NC_CLOBBER replaces an earlier file, so a test can
    // call this repeatedly with one folder. The bytes returned do not depend on the file
    // afterwards.
    const std::string path = dir.path("written.nc");
    int id = 0;
    EXPECT_EQ(nc_create(path.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &id), NC_NOERR);
    const auto text = [&](int variable, const char* name, std::string_view value) {
        EXPECT_EQ(nc_put_att_text(id, variable, name, value.size(), value.data()), NC_NOERR);
    };
    text(NC_GLOBAL, "Conventions", "AMBER");
    text(NC_GLOBAL, "ConventionVersion", "1.0");
    int frame = 0, atom = 0, spatial = 0, cell_spatial = 0, cell_angular = 0;
    nc_def_dim(id, "frame", NC_UNLIMITED, &frame);
    nc_def_dim(id, "atom", atoms, &atom);
    nc_def_dim(id, "spatial", 3, &spatial);
    nc_def_dim(id, "cell_spatial", 3, &cell_spatial);
    nc_def_dim(id, "cell_angular", 3, &cell_angular);
    // The unlimited dimension has to come first in a classic file's record variables.
    const int vector_dims[] = {frame, atom, spatial};
    const char* vectors[][2] = {
        {"coordinates", "angstrom"}, {"velocities", velocity_units}, {"forces", "kilocalorie/mole/angstrom"}};
    int ids[3] = {};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(nc_def_var(id, vectors[k][0], type, 3, vector_dims, &ids[k]), NC_NOERR);
        text(ids[k], "units", vectors[k][1]);
    }
    if (type == NC_DOUBLE) {
        // Only the coordinates get the factor, and the library does not apply it when writing:
        // value 4 of frame 1 is stored as 1.5 and stands for 0.75.
        const double half = 0.5;
        nc_put_att_double(id, ids[0], "scale_factor", NC_DOUBLE, 1, &half);
    }
    int time = 0, lengths = 0, angles = 0;
    nc_def_var(id, "time", NC_FLOAT, 1, &frame, &time);
    text(time, "units", time_units);
    const int cell_dims[] = {frame, cell_spatial};
    nc_def_var(id, "cell_lengths", NC_DOUBLE, 2, cell_dims, &lengths);
    text(lengths, "units", "angstrom");
    const int angle_dims[] = {frame, cell_angular};
    nc_def_var(id, "cell_angles", NC_DOUBLE, 2, angle_dims, &angles);
    text(angles, "units", "degree");
    // Dimensions, variables and attributes are defined before this call; values can be written
    // only after it.
    EXPECT_EQ(nc_enddef(id), NC_NOERR);
    std::vector<double> values(atoms * 3);
    for (std::size_t f = 0; f < 3; ++f) {
        // Eighths of this size are exact in float and double alike, so storing them as either type
        // rounds nothing.
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(f) + k / 8.0;
        // Set after the fill, and overwritten by the fill of frame 2. The same buffer goes to all
        // three variables, so velocities and forces hold the NaN as well.
        if (f == 1 && nan_value) values[*nan_value] = std::nan("");
        const std::size_t start[] = {f, 0, 0};
        const std::size_t count[] = {1, atoms, 3};
        for (int k = 0; k < 3; ++k) EXPECT_EQ(nc_put_vara_double(id, ids[k], start, count, values.data()), NC_NOERR);
        const float t = 2.0f * f;
        // The time variable has one dimension, so only the first entry of start, the frame, is
        // used.
        nc_put_var1_float(id, time, start, &t);
        const double cell[] = {30.0 + f, 31.0, 32.0};
        const double angle[] = {90.0, 90.0, 60.0};
        const std::size_t row[] = {f, 0};
        const std::size_t three[] = {1, 3};
        nc_put_vara_double(id, lengths, row, three, cell);
        nc_put_vara_double(id, angles, row, three, angle);
    }
    // Closing writes out what the library still buffers, so the bytes must be read after it.
    EXPECT_EQ(nc_close(id), NC_NOERR);
    return bytes_of(path);
}

// Both files store the same numbers and differ only in the units named, so reading must set them
// apart by 1000: frame 1's stored time of 2 becomes 0.002 ps, and its stored velocity 1.5 becomes
// 1500 angstrom per picosecond.
TEST(AmberNetcdf, LammpsUnitsAreConverted) {
    // LAMMPS (units real) writes velocities in angstrom per femtosecond and
    // times in femtoseconds: read as angstrom per picosecond and picoseconds.
    testing::TempDir dir;
    const auto ps = parse_amber_netcdf_record(library_file(dir, NC_FLOAT, 4));
    const auto fs =
        parse_amber_netcdf_record(library_file(dir, NC_FLOAT, 4, std::nullopt, "angstrom/femtosecond", "femtosecond"));
    ASSERT_TRUE(ps.has_value() && fs.has_value()) << fs.error().message();
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_FLOAT_EQ(*fs->frames[f].time * 1e3, *ps->frames[f].time);
        for (std::size_t a = 0; a < 4; ++a) {
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_FLOAT_EQ((*fs->frames[f].velocities)[a][c], (*ps->frames[f].velocities)[a][c] * 1e3f);
            }
        }
    }
    // A unit the reader does not know must be refused, not read as if it were the usual one.
    const auto other = parse_amber_netcdf_record(library_file(dir, NC_FLOAT, 4, std::nullopt, "furlong/fortnight"));
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().message(), "AMBER NetCDF variable 'velocities' has unsupported units 'furlong/fortnight'");
}

// Reads everything once, then each selection from a descriptor and from memory, and compares with
// slices taken here from the whole read. Order and repeats must survive: {5, 2, 2, 9} gives atom 2
// twice, in second and third place.
TEST(AmberNetcdfSelection, SelectedAtomsAreTheWholeReadSliced) {
    testing::TempDir dir;
    constexpr std::size_t kAtoms = 2000;
    const std::vector<std::vector<std::uint64_t>> selections = {
        {}, {0}, {kAtoms - 1}, {5, 2, 2, 9}, {100, 101, 102, 103}, {0, 1500}, {1999, 0, 700}, {3, 600, 1200, 1800}};
    for (const nc_type type : {NC_FLOAT, NC_DOUBLE}) {
        const std::vector<std::uint8_t> bytes = library_file(dir, type, kAtoms);
        const std::string path = dir.write("selected.nc", bytes);
        for (const bool packed : {true, false}) {
            const AmberNetcdfOptions every{VelocitiesAndForces::Keep, packed};
            auto whole = parse_amber_netcdf_record(bytes, every);
            ASSERT_TRUE(whole.has_value()) << whole.error().message();
            for (const auto& atoms : selections) {
                SCOPED_TRACE(::testing::Message()
                             << "type " << type << " packed " << packed << " atoms " << atoms.size());
                AmberNetcdfOptions options = every;
                options.atoms = atoms;
                const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                const auto from_file = parse_amber_netcdf_descriptor(descriptor, options);
                ::close(descriptor);
                const auto in_memory = parse_amber_netcdf_record(bytes, options);
                // References keep the loop from copying both results into the list.
                for (const auto& read : {std::cref(from_file), std::cref(in_memory)}) {
                    const auto& got = read.get();
                    ASSERT_TRUE(got.has_value()) << got.error().message();
                    // Set for the empty selection too: it is applied and gives frames without
                    // atoms, unlike a read with no selection.
                    EXPECT_EQ(got->selected_from, kAtoms);
                    ASSERT_EQ(got->frames.size(), 3u);
                    for (std::size_t f = 0; f < 3; ++f) {
                        const Timestep& all = whole->frames[f];
                        const Timestep& some = got->frames[f];
                        EXPECT_EQ(some.time, all.time);
                        EXPECT_EQ(some.cell, all.cell);
                        std::vector<Vec3f> positions, velocities, forces;
                        for (std::uint64_t a : atoms) {
                            if (packed) {
                                // Packed values run through all frames in one array, so the stride
                                // is the atom count of the whole file: atom 5 of frame 1 starts at
                                // 3 * (2000 + 5) = 6015. In the selected read the stride is the
                                // size of the selection.
                                const float* at = whole->packed->values.data() + 3 * (f * kAtoms + a);
                                positions.push_back({at[0], at[1], at[2]});
                            } else {
                                positions.push_back(all.positions[a]);
                            }
                            // Velocities and forces are kept per frame whether or not the
                            // positions are packed.
                            velocities.push_back((*all.velocities)[a]);
                            forces.push_back((*all.forces)[a]);
                        }
                        if (packed) {
                            ASSERT_EQ(got->packed->atoms, atoms.size());
                            const float* at = got->packed->values.data() + 3 * f * atoms.size();
                            // The cast relies on Vec3f being three floats with nothing between
                            // them.
                            EXPECT_TRUE(std::equal(at, at + 3 * atoms.size(),
                                                   reinterpret_cast<const float*>(positions.data())));
                        } else {
                            EXPECT_EQ(some.positions, positions);
                        }
                        EXPECT_EQ(*some.velocities, velocities);
                        EXPECT_EQ(*some.forces, forces);
                    }
                }
            }
        }
    }
}

// Places one NaN in the file and checks that it shows up exactly where its atom was selected, and
// nowhere when only the neighbours 699 and 701 were.
TEST(AmberNetcdfSelection, OnlyTheSelectedValuesAreRead) {
    testing::TempDir dir;
    // NaN at atom 700's y in frame 1: read as written where it is selected.
    for (const nc_type type : {NC_FLOAT, NC_DOUBLE}) {
        const std::vector<std::uint8_t> bytes = library_file(dir, type, 1000, 3 * 700 + 1);
        // nan_at counts through the packed values of the selection: for {999, 700}, frame 0 takes
        // 6 values, atom 999 in frame 1 takes 3 and x takes 1, which gives 10.
        const struct {
            std::vector<std::uint64_t> atoms;
            std::optional<std::size_t> nan_at;  // the value of the selection that is NaN
        } cases[] = {{{0, 1, 2}, {}}, {{699, 701}, {}}, {{999, 700}, 3 * 2 + 3 + 1}, {{700}, 3 + 1}};
        for (const auto& c : cases) {
            // Velocities and forces hold the NaN too, and with Check the read must still succeed.
            AmberNetcdfOptions options{VelocitiesAndForces::Check, true};
            options.atoms = c.atoms;
            const auto read = parse_amber_netcdf_record(bytes, options);
            ASSERT_TRUE(read.has_value()) << read.error().message();
            const auto& values = read->packed->values;
            for (std::size_t k = 0; k < values.size(); ++k) {
                // An empty optional equals no index, so in those cases not one value may be NaN.
                EXPECT_EQ(std::isnan(values[k]), c.nan_at == k) << type << " " << c.atoms.front() << " " << k;
            }
        }
    }
    // A selection naming an atom the file lacks is not applied.
    const std::vector<std::uint8_t> bytes = library_file(dir, NC_FLOAT, 10);
    AmberNetcdfOptions options{VelocitiesAndForces::Keep, true};
    // Ten atoms are numbered 0 to 9, so 10 is the first number out of range. The valid 3 is not
    // applied alone: the read succeeds with all ten atoms, and the empty selected_from is how a
    // caller can tell.
    options.atoms = std::vector<std::uint64_t>{3, 10};
    const auto read = parse_amber_netcdf_record(bytes, options);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->selected_from.has_value());
    EXPECT_EQ(read->packed->atoms, 10u);
}

}  // namespace
}  // namespace korvalin::traj
