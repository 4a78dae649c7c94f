/*
 * Checks that MTZ reflection files read into a ReflectionTable and that tables write back as
 * bytes. Read tests take the small file from p1_file, patch a record, a value or a preamble byte,
 * and compare the table or the error kind. Write tests alter small_table or array_table and
 * inspect the written records, or read the bytes again. Patches by index rely on the record order
 * of p1_file: header 2 is NCOL, 7 is VALM, and 10 and 11 are the COLUMN records of L and FP.
 * Reordering that fixture would make tests patch the wrong record.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mtz_test_support.hpp"
#include "xtal/reflection/mtz.hpp"

namespace korvalin::xtal {
namespace {

using testing::MtzFile;
using testing::p1_file;
using K = ReflectionError::Kind;

// In a file without a numeric missing-value marker, a NaN reads back as Missing.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The trimmed 80-byte records of the header and trailer of written bytes.
std::vector<std::string> records_of(const std::vector<std::uint8_t>& bytes, std::size_t header_at) {
    std::vector<std::string> out;
    // Stops when fewer than 80 bytes remain, so a partial record at the end would be left out.
    for (std::size_t at = header_at; at + 80 <= bytes.size(); at += 80) {
        std::string record(bytes.begin() + at, bytes.begin() + at + 80);
        // For a record of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole text is erased and an empty string remains.
        record.erase(record.find_last_not_of(' ') + 1);
        out.push_back(record);
    }
    return out;
}

std::vector<std::string> records_of(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t position = 0;
    std::memcpy(&position, bytes.data() + 4, 4);
    // The preamble stores the header position as a count of 4-byte words starting at 1. A position
    // of 29 therefore means byte 28 * 4 = 112.
    return records_of(bytes, (position - 1) * 4);
}

// A COLUMN record as written: the label padded to 30, the letter, the
// numbers and the dataset id.
std::string column_record(const std::string& label, char letter, const std::string& low, const std::string& high,
                          int dataset) {
    std::string padded = label;
    // resize would also cut a longer label; the labels passed here have at most 30 characters.
    padded.resize(30, ' ');
    return "COLUMN " + padded + ' ' + letter + ' ' + low + ' ' + high + ' ' + std::to_string(dataset);
}

bool has_record(const std::vector<std::string>& records, const std::string& wanted) {
    return std::find(records.begin(), records.end(), wanted) != records.end();
}

// The function must return some error, so NoTable is handed back when the read succeeds against
// expectation; EXPECT_FALSE has marked the test as failed by then.
ReflectionError read_error(const MtzFile& file) {
    auto read = read_mtz(file.bytes());
    EXPECT_FALSE(read);
    return read ? ReflectionError::of(K::NoTable) : read.error();
}

TEST(MtzRead, ReadsHeaderAndValues) {
    // The values are listed row by row, four to a row in the order H, K, L, FP, so this is a file
    // of two reflections.
    auto read = read_mtz(p1_file({1, 2, 3, 10.5f, -1, 0, 4, kNaN}, {"COLSRC H created", "BATCH 1 2"}).bytes());
    ASSERT_TRUE(read) << read.error().message();
    const ReflectionTable& t = *read;
    EXPECT_EQ(t.title, "small test");
    EXPECT_EQ(t.cell, (CellParameters{10, 20, 30, 90, 90, 90}));
    EXPECT_EQ(t.space_group_number, 1);
    EXPECT_EQ(t.space_group_name, "P 1");
    EXPECT_EQ(t.symmetry_operations, std::vector<std::string>{"X,  Y,  Z"});
    EXPECT_EQ(t.sort_order, (std::array<std::int32_t, 5>{1, 2, 3, 0, 0}));
    EXPECT_FALSE(t.missing_value);
    EXPECT_FALSE(t.resolution);
    // Records that the table has no field for are kept as text, in file order.
    EXPECT_EQ(t.extra_records, (std::vector<std::string>{"COLSRC H created", "BATCH 1 2"}));
    ASSERT_EQ(t.columns.size(), 4u);
    EXPECT_EQ(t.columns[3].label, "FP");
    EXPECT_EQ(t.columns[3].kind, ReflectionColumnType::Amplitude);
    // The type letter is kept next to the kind, so that a column can be written again under the
    // letter it came with.
    EXPECT_EQ(t.columns[3].mtz_type, U'F');
    EXPECT_EQ(t.columns[3].dataset_id, 1);
    // Index columns hold integers and amplitudes hold reals, although the file stores both as
    // 32-bit floats. The NaN in the second row comes back as Missing.
    EXPECT_EQ(t.columns[0].values, (ReflectionValues{std::int64_t{1}, std::int64_t{-1}}));
    EXPECT_EQ(t.columns[3].values, (ReflectionValues{10.5, Missing{}}));
    ASSERT_EQ(t.datasets.size(), 1u);
    EXPECT_EQ(t.datasets[0],
              (ReflectionDataset{1, "proj", "xtal", "data", CellParameters{10, 20, 30, 90, 90, 90}, 1.5}));
}

TEST(MtzRead, RefusesBadPreambles) {
    auto good = p1_file({1, 2, 3, 4}).bytes();
    // Yields an empty optional when the read succeeds, which then compares unequal to the expected
    // kind.
    auto error_of = [](std::vector<std::uint8_t> bytes) {
        auto read = read_mtz(bytes);
        return read ? std::optional<K>() : std::optional<K>(read.error().kind);
    };
    // Bytes of another format (a map, a stamp that is not "MTZ ") are not an
    // MTZ file; an MTZ file cut short is truncated.
    auto stamped = good;
    stamped[3] = 'X';  // "MTZX"
    EXPECT_EQ(error_of(stamped), K::NotMtz);
    const core::Diagnostic not_mtz = to_diagnostic(read_mtz(stamped).error());
    EXPECT_EQ(not_mtz.code, core::Code::error(1201));
    EXPECT_EQ(not_mtz.message(), "not an MTZ reflection file: it does not begin with the MTZ magic");
    // The preamble takes 80 bytes, so 79 is the longest cut that still falls inside it.
    EXPECT_EQ(error_of(std::vector<std::uint8_t>(good.begin(), good.begin() + 79)), K::TruncatedMtz);
    EXPECT_EQ(error_of({}), K::TruncatedMtz);
    EXPECT_EQ(to_diagnostic(read_mtz(std::vector<std::uint8_t>{}).error()).code, core::Code::error(1401));
    auto machine = good;
    // Byte 9 is part of the machine stamp, which fills bytes 8 to 11.
    machine[9] = 0x42;
    EXPECT_EQ(error_of(machine), K::InvalidMtz);
    // Data starts at byte 80, which makes 21 the lowest possible position. 0, 1 and 20 point into
    // the preamble, and 100000 points far past the end of the file.
    for (std::uint32_t position : {0u, 1u, 20u, 100000u}) {
        auto moved = good;
        std::memcpy(moved.data() + 4, &position, 4);
        EXPECT_EQ(error_of(moved), K::InvalidMtz) << position;
    }
    // The data size must match the header position.
    auto file = p1_file({1, 2, 3, 4});
    // Claims two rows of four values while the data holds one row.
    file.header[2] = "NCOL 4 2 0";
    EXPECT_EQ(read_error(file).kind, K::InvalidMtz);
    // A file that declares no rows gets its own error, NoTable, and not the one for a size
    // mismatch.
    file.header[2] = "NCOL 4 0 0";
    EXPECT_EQ(read_error(file).kind, K::NoTable);
}

TEST(MtzRead, BigEndianAndWidePositionGiveTheSameTable) {
    auto file = p1_file({1, 2, 3, 10.5f, -1, 0, 4, 7.25f});
    auto little = read_mtz(file.bytes());
    ASSERT_TRUE(little);
    file.big_endian = true;
    auto big = read_mtz(file.bytes());
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(*big, *little);
    file.big_endian = false;
    file.wide_position = true;
    auto wide = read_mtz(file.bytes());
    ASSERT_TRUE(wide) << wide.error().message();
    EXPECT_EQ(*wide, *little);
    file.wide_position = false;
    // Another second byte in the stamp is accepted and does not change how the numbers are read.
    file.stamp[1] = 0x44;
    EXPECT_EQ(*read_mtz(file.bytes()), *little);
}

TEST(MtzRead, MissingMarker) {
    // The three spellings of NaN mean the same: the table stores no marker, and a 0 in the data
    // stays a number.
    for (std::string nan : {"VALM NaN", "VALM nan", "VALM NAN"}) {
        auto file = p1_file({1, 2, 3, 0.0f});
        file.header[7] = nan;
        auto read = read_mtz(file.bytes());
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->missing_value);
        EXPECT_EQ(read->columns[3].values, ReflectionValues{0.0});
    }
    // Marked by bit pattern: +0 is missing, -0 stays a number.
    auto file = p1_file({1, 2, 3, 0.0f, 1, 2, 4, -0.0f});
    file.header[7] = "VALM 0";
    auto read = read_mtz(file.bytes());
    ASSERT_TRUE(read);
    // missing_value is filled when the marker is a number, here 0.
    EXPECT_EQ(read->missing_value, 0.0f);
    EXPECT_EQ(read->columns[3].values[0], ReflectionValue(Missing{}));
    ASSERT_EQ(read->columns[3].values.kind(1), ReflectionValues::Kind::Float);
    EXPECT_TRUE(std::signbit(read->columns[3].values.real(1)));
    // "inf" parses as a number but is not finite, whereas "none" is not a number at all, so the
    // two fail with different kinds.
    file.header[7] = "VALM inf";
    EXPECT_EQ(read_error(file).kind, K::InvalidNumber);
    file.header[7] = "VALM none";
    EXPECT_EQ(read_error(file).kind, K::InvalidMtz);
}

TEST(MtzRead, IntegerValuesInIndexAndFlagColumns) {
    // 1 + 2^-23 is within the tolerance of 1, 1 + 2^-22 is not.
    auto file = p1_file({3.0f, 1.0f + 2.3841858e-7f, 1e30f, 3.0f, 1.0f + 1.1920929e-7f, -0.0f, kNaN, 2.5f});
    // Turns L into a flag column, so that integer conversion is tested outside the index columns
    // as well.
    file.header[10] = "COLUMN L I 0 1 0";  // a flag column
    auto read = read_mtz(file.bytes());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->columns[0].values, (ReflectionValues{std::int64_t{3}, std::int64_t{1}}));
    // The first value is too far from 1 to be rounded and stays a real. The second shows -0
    // becoming the integer 0, which has no sign.
    EXPECT_EQ(read->columns[1].values, (ReflectionValues{static_cast<double>(1.0f + 2.3841858e-7f), std::int64_t{0}}));
    // 1e30 is beyond 64 bits and is held at the largest integer.
    EXPECT_EQ(read->columns[2].values, (ReflectionValues{std::numeric_limits<std::int64_t>::max(), Missing{}}));
    // The amplitude column is not converted: 3.0 stays a real although it is a whole number.
    EXPECT_EQ(read->columns[3].values, (ReflectionValues{3.0, 2.5}));
    // An infinite value fails validation.
    auto infinite = p1_file({1, 2, 3, std::numeric_limits<float>::infinity()});
    EXPECT_EQ(read_error(infinite).kind, K::InvalidNumber);
}

TEST(MtzRead, HeaderRecordRules) {
    // Each record is added to an otherwise valid file, so the outcome depends on that record.
    // InvalidMtz covers missing or malformed fields, InvalidCrystal covers cells that parse but
    // have impossible lengths or angles, and InvalidNumber covers a wavelength that is not finite.
    // RESO is accepted without a range check, and words after a complete DWAVEL are ignored.
    struct Case {
        std::string record;
        // Empty when the record must be accepted.
        std::optional<K> error;
    } cases[] = {
        {"SYMINF 1 1 P 4 P 1 21 1", K::InvalidMtz},
        {"SYMINF 1 1 P 4 'P 1 21 1", K::InvalidMtz},
        {"SYMINF -1 1 P 4 'P 1'", K::InvalidMtz},
        {"SYMINF 1 1 P", K::InvalidMtz},
        {"SYMINF +1 1 P 4 'P 1 21 1' PG2", std::nullopt},
        {"NCOL 4 1", K::InvalidMtz},
        {"NCOL 201 1 0", K::InvalidMtz},
        {"NCOL 4 -1 0", K::InvalidMtz},
        {"CELL 10 20 30 90 90", K::InvalidMtz},
        {"CELL 10 20 30 90 90 x", K::InvalidMtz},
        {"CELL 10 20 -30 90 90 90", K::InvalidCrystal},
        {"CELL 10 20 30 90 90 180", K::InvalidCrystal},
        {"CELL 10 20 nan 90 90 90", K::InvalidCrystal},
        {"SORT 1 2 3 4", K::InvalidMtz},
        {"SORT 1 2 3 4 5.0", K::InvalidMtz},
        {"RESO 0.1", K::InvalidMtz},
        {"RESO inf -1e500", std::nullopt},
        {"COLUMN X R 0 1", K::InvalidMtz},
        {"COLUMN X R zero 1 0", K::InvalidMtz},
        {"COLUMN X R 0 1 0.5", K::InvalidMtz},
        {"PROJECT 1", K::InvalidMtz},
        {"PROJECT x name", K::InvalidMtz},
        {"DCELL 2 1 2 3 90 90", K::InvalidMtz},
        {"DWAVEL 2", K::InvalidMtz},
        {"DWAVEL 2 inf", K::InvalidNumber},
        {"DWAVEL 2 1.0 extra", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_mtz(p1_file({1, 2, 3, 4}, {c.record}).bytes());
        if (c.error) {
            ASSERT_FALSE(read) << c.record;
            EXPECT_EQ(read.error().kind, *c.error) << c.record;
            // The refusal names the record by its keyword, with its offset.
            const core::Diagnostic d = to_diagnostic(read.error());
            // The keyword is the text before the first blank, for example SYMINF.
            EXPECT_EQ(d.context_value("record"), c.record.substr(0, c.record.find(' '))) << c.record;
            EXPECT_TRUE(d.context_value("offset").has_value()) << c.record;
        } else {
            EXPECT_TRUE(read) << c.record << ": " << read.error().message();
        }
    }
}

TEST(MtzRead, RecordDetails) {
    // These records come after the fixture's own and override them: the bare TITLE empties the
    // title, and the second SYMINF replaces the space group. Blanks inside the quotes are kept as
    // they are.
    auto read = read_mtz(p1_file({1, 2, 3, 4, 5, 6, 7, 8}, {"SYMINF 2 2 P 4 'P 1  21 1' PG2", "  CELL 1 1 1 90 90 90",
                                                            "DATASET 1 my data", "DCELL 3 5 6 7 90 100 90", "TITLE",
                                                            "RESO 0.001 0.25", "Title lower case", "X", "CELLS 1"})
                             .bytes());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->space_group_name, "P 1  21 1");
    EXPECT_EQ(read->space_group_number, 4);
    EXPECT_EQ(read->title, "");
    EXPECT_EQ(read->resolution, std::pair(0.001, 0.25));
    EXPECT_EQ(read->cell, (CellParameters{10, 20, 30, 90, 90, 90}));  // the indented CELL is skipped
    // Keywords match in full and in upper case, so "Title lower case" and "CELLS 1" count as
    // unknown records and are kept. The indented CELL is not among them.
    EXPECT_EQ(read->extra_records, (std::vector<std::string>{"Title lower case", "X", "CELLS 1"}));
    ASSERT_EQ(read->datasets.size(), 2u);
    // A dataset name ends at the first blank, so "data" is dropped.
    EXPECT_EQ(read->datasets[0].dataset, "my");
    // A DCELL for an id not seen before creates the dataset, with empty names and no wavelength.
    EXPECT_EQ(read->datasets[1], (ReflectionDataset{3, "", "", "", CellParameters{5, 6, 7, 90, 100, 90}, {}}));
}

TEST(MtzRead, EndAndTrailer) {
    auto two_columns = p1_file({1, 2, 3, 4});
    // Removes records 9 and 10, which leaves two COLUMN records, and the data is cut to two values
    // to go with them.
    two_columns.header.erase(two_columns.header.begin() + 9, two_columns.header.begin() + 11);
    two_columns.data = {1, 2};
    EXPECT_EQ(read_error(two_columns).kind, K::InvalidMtz);
    EXPECT_EQ(to_diagnostic(read_error(two_columns)).code, core::Code::error(1201));

    auto batches = p1_file({1, 2, 3, 4});
    // The third number of NCOL counts batches. A nonzero count marks an unmerged file, which is
    // refused as unsupported and not as damaged.
    batches.header[2] = "NCOL 4 1 1";
    auto error = read_error(batches);
    EXPECT_EQ(to_diagnostic(error).code, core::Code::error(4105));
    EXPECT_EQ(error.message(), "unsupported reflection format feature: unmerged MTZ batch headers");
    auto bats = p1_file({1, 2, 3, 4});
    // The same refusal when NCOL names no batches but the trailer announces them.
    bats.after = {"MTZBATS", "MTZENDOFHEADERS"};
    EXPECT_EQ(read_error(bats).feature, "unmerged MTZ batch headers");

    auto no_trailer = p1_file({1, 2, 3, 4});
    // A file that stops after END lacks the closing record and counts as cut short.
    no_trailer.after.clear();
    EXPECT_EQ(to_diagnostic(read_error(no_trailer)).code, core::Code::error(1401));
    auto no_end = p1_file({1, 2, 3, 4});
    // The last header record is END, so with the trailer cleared as well the reader runs out of
    // bytes while still in the header.
    no_end.header.pop_back();
    no_end.after.clear();
    EXPECT_EQ(read_error(no_end).kind, K::TruncatedMtz);

    auto history = p1_file({1, 2, 3, 4});
    // The count says how many of the following records are history. "short" lies beyond the two
    // counted and is skipped, MTZHISTORY is not the keyword, and "+1" reads as 1. Lines lose their
    // outer blanks.
    history.after = {"MTZHIST 2",  "  first line  ", "second", "short",
                     "MTZHISTORY", "MTZHIST +1",     "third",  "MTZENDOFHEADERS"};
    auto read = read_mtz(history.bytes());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->history, (std::vector<std::string>{"first line", "second", "third"}));
    // A count above 30 is refused before any lines are taken, so this is InvalidMtz even though
    // the file is also too short to hold 31 lines.
    history.after = {"MTZHIST 31", "MTZENDOFHEADERS"};
    EXPECT_EQ(read_error(history).kind, K::InvalidMtz);
    // Three lines are promised, but two records remain, the closing one included.
    history.after = {"MTZHIST 3", "one", "MTZENDOFHEADERS"};
    EXPECT_EQ(read_error(history).kind, K::TruncatedMtz);

    // The byte 0xff cannot occur in UTF-8, so the title is not valid text.
    auto invalid_utf8 = p1_file({1, 2, 3, 4}, {"TITLE \xff"});
    EXPECT_EQ(read_error(invalid_utf8).kind, K::InvalidMtz);
}

// ---------------------------------------------------------------------------
// Writing

ReflectionTable small_table() {
    // The smallest table the writer accepts in these tests: reflections (1, 0, 0) and (0, 2, 3),
    // the second without an amplitude. It sets no datasets, resolution, type letters or
    // missing-value marker, so the writer has to fill these in, and the tests below rely on what
    // it chooses.
    ReflectionTable table;
    table.cell = CellParameters{10, 20, 30, 90, 90, 90};
    table.space_group_number = 1;
    table.space_group_name = "P 1";
    table.symmetry_operations = {"x,y,z"};
    const auto kind = ReflectionColumnType::MillerIndex;
    table.columns = {
        ReflectionColumn{"H", kind, std::nullopt, 0, {std::int64_t{1}, std::int64_t{0}}},
        ReflectionColumn{"K", kind, std::nullopt, 0, {std::int64_t{0}, std::int64_t{2}}},
        ReflectionColumn{"L", kind, std::nullopt, 0, {std::int64_t{0}, std::int64_t{3}}},
        ReflectionColumn{"F", ReflectionColumnType::Amplitude, std::nullopt, 0, {12.5, Missing{}}},
    };
    return table;
}

std::vector<std::string> written_records(const ReflectionTable& table) {
    auto bytes = write_mtz(table);
    EXPECT_TRUE(bytes) << bytes.error().message();
    // An empty list after a failed write makes the record checks that follow fail instead of
    // reading through an empty result.
    return bytes ? records_of(*bytes) : std::vector<std::string>{};
}

TEST(MtzWrite, WritesThePreambleAndRecords) {
    auto bytes = write_mtz(small_table());
    ASSERT_TRUE(bytes);
    const auto& b = *bytes;
    EXPECT_EQ(text_of({b.begin(), b.begin() + 4}), "MTZ ");
    std::int32_t position;
    std::memcpy(&position, b.data() + 4, 4);
    // Two rows of four values make 8 words after the 20 words of the preamble, and the position
    // counts from 1, which gives 29.
    EXPECT_EQ(position, 4 * 2 + 21);
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 8, b.begin() + 12)),
              (std::vector<std::uint8_t>{0x44, 0x41, 0, 0}));
    float f;
    // F is the fourth column, 12 bytes into a row. The second row starts 16 bytes later.
    std::memcpy(&f, b.data() + 80 + 12, 4);
    EXPECT_EQ(f, 12.5f);
    std::uint32_t missing;
    std::memcpy(&missing, b.data() + 80 + 16 + 12, 4);
    // Without a marker a missing value is stored as this exact quiet NaN pattern. Comparing floats
    // would not work here, since a NaN is not equal to itself.
    EXPECT_EQ(missing, 0x7FC00000u);
    const auto records = records_of(b);
    // RESO is the range of 1/d^2 over the reflections. (1, 0, 0) gives (1/10)^2 = 0.01, and (0, 2,
    // 3) gives (2/20)^2 + (3/30)^2 = 0.02. The range of F leaves out the missing value, so both
    // bounds are 12.5. With no datasets in the table, a default one with id 0 is written.
    const std::vector<std::string> expected = {
        "VERS MTZ:V1.1",
        "TITLE",
        "NCOL 4 2 0",
        "CELL 10.00000 20.00000 30.00000 90.00000 90.00000 90.00000",
        "SORT 0 0 0 0 0",
        "SYMINF 1 1 P 1 'P 1' PG?",
        "SYMM x,y,z",
        "RESO 0.010000000000 0.020000000000",
        "VALM NAN",
        column_record("H", 'H', "0.000000000", "1.000000000", 0),
        column_record("K", 'H', "0.000000000", "2.000000000", 0),
        column_record("L", 'H', "0.000000000", "3.000000000", 0),
        column_record("F", 'F', "12.500000000", "12.500000000", 0),
        "NDIF 1",
        "PROJECT 0 HKL_base",
        "CRYSTAL 0 HKL_base",
        "DATASET 0 HKL_base",
        "DCELL 0 10.00000 20.00000 30.00000 90.00000 90.00000 90.00000",
        "END",
        "MTZENDOFHEADERS",
    };
    EXPECT_EQ(records, expected);
}

TEST(MtzWrite, ReadThenWriteKeepsTheTable) {
    auto file = p1_file({1, 2, 3, 4, 5, 6, 7, 0}, {"RESO 0.001 0.25", "COLSRC H CREATED", "DCELL 2 5 6 7 90 100 90"});
    file.header[7] = "VALM 0";
    // Letter G and dataset 2 differ from what the writer would choose by itself, so they survive
    // when they are stored in the table.
    file.header[11] = "COLUMN FP G 0 1 2";
    file.after = {"MTZHIST 2", "one", "two", "MTZENDOFHEADERS"};
    auto first = read_mtz(file.bytes());
    ASSERT_TRUE(first) << first.error().message();
    auto bytes = write_mtz(*first);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto second = read_mtz(*bytes);
    ASSERT_TRUE(second) << second.error().message();
    // Compares the whole table, so a field the writer dropped would show up here. The checks below
    // single out what is easiest to lose.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(second->columns[3].mtz_type, U'G');
    EXPECT_EQ(second->columns[3].dataset_id, 2);
    EXPECT_EQ(second->history, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(second->missing_value, 0.0f);
    EXPECT_EQ(second->columns[3].values[1], ReflectionValue(Missing{}));
    const auto records = records_of(*bytes);
    // The pair stored in the table is written as it is, not recomputed from the reflections.
    EXPECT_TRUE(has_record(records, "RESO 0.001000000000 0.250000000000"));
    EXPECT_TRUE(has_record(records, "VALM 0.000000000"));
    EXPECT_TRUE(has_record(records, "SORT 1 2 3 0 0"));
    EXPECT_TRUE(has_record(records, "SYMINF 1 1 P 1 'P 1' PG?"));
    // A dataset without names gets no name records and still reads back.
    EXPECT_FALSE(has_record(records, "PROJECT 2"));
}

TEST(MtzWrite, FileColumnsWriteAsTheirValues) {
    // Columns as read from a file are written from their floats; the same
    // values in general storage must give the same bytes and the same failure.
    const auto unpacked = [](ReflectionTable table) {
        // Setting a value to itself leaves the contents alone but moves the column out of its
        // packed storage.
        for (auto& column : table.columns) column.values.set(0, column.values[0]);
        return table;
    };
    const float above_one = 1.0f + 1.1920929e-7f, further = 1.0f + 2.3841858e-7f;
    // The rows mix values on both sides of the integer tolerance, negative zeros, NaNs and a
    // number beyond 64 bits. The 5 in the last row counts as missing under the second marker.
    auto file = p1_file({3, further, -0.0f, -0.0f,                //
                         above_one, 2.5f, kNaN, kNaN,             //
                         -0.0f, 16777216.0f, -3.0000002f, 1e30f,  //
                         kNaN, -7, 5, 7.25f});
    for (const std::string marker : {"VALM NAN", "VALM 5"}) {
        file.header[7] = marker;
        auto read = read_mtz(file.bytes());
        ASSERT_TRUE(read) << read.error().message();
        // Without this check both writes could take the same path and the comparison would prove
        // nothing.
        ASSERT_TRUE(read->columns[0].values.is_packed());
        auto packed = write_mtz(*read);
        auto general = write_mtz(unpacked(*read));
        ASSERT_TRUE(packed && general);
        EXPECT_EQ(*packed, *general) << marker;
    }
    // An index of 2^63 or more cannot be stored, whichever the storage.
    for (const float index : {9223372036854775808.0f, 1e30f}) {
        auto huge = p1_file({index, 1, 2, 3});
        auto read = read_mtz(huge.bytes());
        // Reading succeeds because the index is held at 2^63 - 1. A float cannot hold that integer
        // exactly, so the refusal comes when writing.
        ASSERT_TRUE(read);
        auto packed = write_mtz(*read);
        auto general = write_mtz(unpacked(*read));
        ASSERT_FALSE(packed);
        ASSERT_FALSE(general);
        EXPECT_EQ(packed.error().kind, K::InvalidNumber);
        EXPECT_EQ(general.error().kind, K::InvalidNumber);
    }
}

// A table over columns of `rows` values in array storage: 32-bit integer
// indices and 64-bit floats.
ReflectionTable array_table(std::vector<std::int32_t> h, std::vector<double> f) {
    ReflectionTable table = small_table();
    const auto integers = [](std::vector<std::int32_t> v) {
        return ReflectionValues::integers32(core::Buffer<std::int32_t>(v.begin(), v.end()));
    };
    // K and L take their length from h, so f must have as many values as h for the table to be
    // consistent.
    std::vector<std::int32_t> k(h.size()), l(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
        // The remainder is cast to a signed type before 3 is subtracted, so k runs from -3 to 3
        // and does not wrap around.
        k[i] = static_cast<std::int32_t>(i % 7) - 3;
        l[i] = static_cast<std::int32_t>(i / 3);
    }
    table.columns[0].values = integers(h);
    table.columns[1].values = integers(k);
    table.columns[2].values = integers(l);
    table.columns[3].values = ReflectionValues::floats(f);
    return table;
}

TEST(MtzWrite, ArrayColumnsWriteAsTheirValues) {
    // Columns assembled from arrays are written four values at a time; the
    // same values in general storage must give the same bytes and failures,
    // with and without a missing-value marker, over rows that fill whole
    // groups of four and a partial last one.
    const auto unpacked = [](ReflectionTable table) {
        for (auto& column : table.columns) column.values.set(0, column.values[0]);
        return table;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One partial group, one full group, two full groups and one value, nine full groups and one
    // value.
    for (const std::size_t rows : {1, 4, 9, 37}) {
        std::vector<std::int32_t> h(rows);
        std::vector<double> f(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            h[i] = static_cast<std::int32_t>(i * 37 % 23) - 11;
            // Scales by powers of two from 2^-40 to 2^32, so that the values differ widely in size
            // and still fit a float.
            f[i] = std::ldexp(static_cast<double>(i) - 13.3, static_cast<int>(i % 9) * 9 - 40);
        }
        // The special values go up to row 8, so they need at least nine rows. 16777216 is 2^24,
        // the end of the range in which a float holds every integer.
        if (rows > 8) {
            h[5] = 16777216;
            h[6] = -16777216;
            f[1] = nan;
            f[2] = -0.0;
            f[3] = 1e-50;  // narrows to +0
            f[4] = -1.5e10;
            f[8] = 1e-40;                                                     // a subnormal float
            f[7] = std::bit_cast<double>(std::uint64_t{0xFFF8000000000123});  // a NaN of another payload
        }
        for (const std::optional<float> marker : {std::optional<float>(), std::optional<float>(5.0f)}) {
            ReflectionTable table = array_table(h, f);
            table.missing_value = marker;
            // Confirms that the column is still in array storage, which is the path under test.
            ASSERT_EQ(table.columns[3].values.storage(), ReflectionValues::Storage::Float64);
            auto arrays = write_mtz(table);
            auto general = write_mtz(unpacked(table));
            ASSERT_TRUE(arrays && general) << rows;
            EXPECT_EQ(*arrays, *general) << rows;
        }
    }
    // What cannot be stored fails as in general storage.
    const std::vector<std::int32_t> h(11, 1);
    std::vector<double> f(11, 1.0);
    // 16777217 and 2147483647 both change when narrowed to float, 1e39 is above the largest float,
    // and the last value is infinite.
    for (const auto& [index, value] : std::vector<std::pair<std::int32_t, double>>{
             {16777217, 1.0}, {2147483647, 1.0}, {1, 1e39}, {1, -std::numeric_limits<double>::infinity()}}) {
        auto changed_h = h;
        auto changed_f = f;
        // With 11 rows the last group holds rows 8 to 10, so both changes fall into the partial
        // group.
        changed_h[9] = index;
        changed_f[10] = value;
        ReflectionTable table = array_table(changed_h, changed_f);
        auto arrays = write_mtz(table);
        auto general = write_mtz(unpacked(table));
        ASSERT_FALSE(arrays);
        ASSERT_FALSE(general);
        EXPECT_EQ(arrays.error().kind, K::InvalidNumber);
        EXPECT_EQ(general.error().kind, K::InvalidNumber);
    }
}

TEST(MtzWrite, ColumnRangesKeepTheFirstZero) {
    // A bound of zero is the first zero of the column in row order, whatever
    // the order in which its rows are compared.
    for (const bool negative_first : {false, true}) {
        // The other values of F are 2, so zero is its lower bound. G has -2 elsewhere, so zero is
        // its upper bound there. +0 and -0 compare equal, and the printed sign shows which of the
        // two was kept.
        std::vector<double> f(21, 2.0);
        f[3] = negative_first ? -0.0 : 0.0;
        f[14] = negative_first ? 0.0 : -0.0;
        std::vector<double> g(21, -2.0);
        g[6] = negative_first ? -0.0 : 0.0;
        g[17] = negative_first ? 0.0 : -0.0;
        ReflectionTable table = array_table(std::vector<std::int32_t>(21, 1), f);
        table.columns.push_back(
            ReflectionColumn{"G", ReflectionColumnType::Real, std::nullopt, 0, ReflectionValues::floats(g)});
        const std::string zero = negative_first ? "-0.000000000" : "0.000000000";
        const auto records = written_records(table);
        EXPECT_TRUE(has_record(records, column_record("F", 'F', zero, "2.000000000", 0))) << negative_first;
        EXPECT_TRUE(has_record(records, column_record("G", 'R', "-2.000000000", zero, 0))) << negative_first;
    }
}

TEST(MtzWrite, ChecksBeforeWriting) {
    struct Case {
        std::string name;
        // A lambda without captures converts to a function pointer, so a case can carry its own
        // change to the table.
        void (*change)(ReflectionTable&);
        K kind;
        // For a record that is too long this includes its full length. With a 60-byte name, SYMINF
        // has 16 bytes up to and including the opening quote, then the name, then 5 for the
        // closing quote and PG?, which makes 81.
        std::string feature;
    } cases[] = {
        {"no columns", [](ReflectionTable& t) { t.columns.clear(); }, K::InconsistentLengths, ""},
        {"ragged", [](ReflectionTable& t) { t.columns[2].values.push_missing(); }, K::InconsistentLengths, ""},
        {"nan", [](ReflectionTable& t) { t.columns[3].values.set(0, std::nan("")); }, K::InvalidNumber, ""},
        {"no cell", [](ReflectionTable& t) { t.cell.reset(); }, K::InvalidCrystal, ""},
        {"no name", [](ReflectionTable& t) { t.space_group_name.reset(); }, K::InvalidCrystal, ""},
        {"no operations", [](ReflectionTable& t) { t.symmetry_operations.clear(); }, K::Unsupported,
         "MTZ requires explicit symmetry operations"},
        // What MTZ cannot hold is refused as a write failure naming the cause.
        {"two columns", [](ReflectionTable& t) { t.columns.resize(2); }, K::Unwritable,
         "it has 2 columns, and MTZ holds 3 to 200"},
        {"201 columns", [](ReflectionTable& t) { t.columns.resize(201, t.columns[3]); }, K::Unwritable,
         "it has 201 columns, and MTZ holds 3 to 200"},
        {"31-byte label", [](ReflectionTable& t) { t.columns[3].label = std::string(31, 'F'); }, K::Unwritable,
         "column label \"" + std::string(31, 'F') + "\" must be 1 to 30 characters without white space"},
        {"empty label", [](ReflectionTable& t) { t.columns[3].label.clear(); }, K::Unwritable,
         "column label \"\" must be 1 to 30 characters without white space"},
        {"blank in label", [](ReflectionTable& t) { t.columns[3].label = "F P"; }, K::Unwritable,
         "column label \"F P\" must be 1 to 30 characters without white space"},
        {"no-break space in label", [](ReflectionTable& t) { t.columns[3].label = "F\u00a0P"; }, K::Unwritable,
         "column label \"F\u00a0P\" must be 1 to 30 characters without white space"},
        {"text", [](ReflectionTable& t) { t.columns[3].values.set(1, std::string("x")); }, K::Unsupported,
         "text-valued MTZ column"},
        {"inexact integer", [](ReflectionTable& t) { t.columns[0].values.set(0, std::int64_t{16777217}); },
         K::InvalidNumber, ""},
        {"float overflow", [](ReflectionTable& t) { t.columns[3].values.set(0, 1e39); }, K::InvalidNumber, ""},
        {"infinite marker", [](ReflectionTable& t) { t.missing_value = std::numeric_limits<float>::infinity(); },
         K::InvalidNumber, ""},
        {"bad cell", [](ReflectionTable& t) { t.cell = CellParameters{10, 20, 30, 90, 90, 180}; }, K::InvalidCrystal,
         ""},
        {"bad dataset cell",
         [](ReflectionTable& t) {
             // The cell of a dataset is held to the same rules as the cell of the table, so a zero
             // length is refused.
             t.datasets = {ReflectionDataset{1, "p", "c", "d", CellParameters{0, 1, 1, 90, 90, 90}, {}}};
         },
         K::InvalidCrystal, ""},
        // Records whose fields a cut would lose are refused, not cut.
        {"long cell", [](ReflectionTable& t) { t.cell = CellParameters{1e70, 20, 30, 90, 90, 90}; }, K::Unwritable,
         "its CELL record needs 127 of the 80 bytes a record holds"},
        {"long name", [](ReflectionTable& t) { t.space_group_name = std::string(60, 'P'); }, K::Unwritable,
         "its SYMINF record needs 81 of the 80 bytes a record holds"},
        {"long resolution", [](ReflectionTable& t) { t.resolution = std::pair(1e40, 1e40); }, K::Unwritable,
         "its RESO record needs 114 of the 80 bytes a record holds"},
        {"wavelength", [](ReflectionTable& t) { t.datasets = {ReflectionDataset{1, "p", "c", "d", {}, -0.5}}; },
         K::InvalidNumber, ""},
        // When several checks fail, the first in the order above is reported.
        {"infinity and no cell",
         [](ReflectionTable& t) {
             // The infinity is reported although the cell is missing too, so the values are
             // checked for being finite before the crystal fields.
             t.columns[3].values.set(0, std::numeric_limits<double>::infinity());
             t.cell.reset();
         },
         K::InvalidNumber, ""},
        {"text, then an infinity in a later column",
         [](ReflectionTable& t) {
             // The text is in the first column and the infinity in the last, yet the infinity is
             // reported: that check covers all columns before text is refused.
             t.columns[0].values.set(1, std::string("x"));
             t.columns[3].values.set(0, std::numeric_limits<double>::infinity());
         },
         K::InvalidNumber, ""},
        {"float overflow and a long name",
         [](ReflectionTable& t) {
             // Whether values fit a float is settled before the records are measured.
             t.columns[3].values.set(0, 1e39);
             t.space_group_name = std::string(60, 'P');
         },
         K::InvalidNumber, ""},
        {"text in a later column than an inexact integer",
         [](ReflectionTable& t) {
             // Text and integers that do not fit are found in one pass over the columns, so here
             // the integer in column 1 comes before the text in column 3. The next case swaps the
             // order and gets the other error.
             t.columns[3].values.set(1, std::string("x"));
             t.columns[1].values.set(1, std::int64_t{16777217});
         },
         K::InvalidNumber, ""},
        {"text in an earlier column than an inexact integer",
         [](ReflectionTable& t) {
             t.columns[0].values.set(1, std::string("x"));
             t.columns[1].values.set(0, std::int64_t{16777217});
         },
         K::Unsupported, "text-valued MTZ column"},
    };
    for (const auto& c : cases) {
        // Starts from a new table each time, so the changes do not add up.
        ReflectionTable table = small_table();
        c.change(table);
        auto bytes = write_mtz(table);
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_EQ(bytes.error().kind, c.kind) << c.name;
        EXPECT_EQ(bytes.error().feature, c.feature) << c.name;
    }
}

TEST(MtzWrite, EdgeValues) {
    ReflectionTable table = small_table();
    table.columns[3].label = std::string(30, 'F');
    table.columns[0].values.set(0, std::int64_t{16777216});
    // A column with nothing but missing values has no bounds of its own and is written with the
    // range 0 to 0.
    table.columns.push_back(ReflectionColumn{"M", ReflectionColumnType::Real, std::nullopt, 0, {Missing{}, Missing{}}});
    auto records = written_records(table);
    EXPECT_TRUE(has_record(records, column_record(std::string(30, 'F'), 'F', "12.500000000", "12.500000000", 0)));
    EXPECT_TRUE(has_record(records, column_record("H", 'H', "0.000000000", "16777216.000000000", 0)));
    EXPECT_TRUE(has_record(records, column_record("M", 'R', "0.000000000", "0.000000000", 0)));

    // Without H, K, L (and without a stored pair) the resolution is zero.
    for (std::size_t k = 0; k < table.columns.size(); ++k) table.columns[k].label = std::string(1, char('A' + k));
    records = written_records(table);
    // The labels are now A, B, C and so on, so the writer finds no index columns to compute a
    // resolution from.
    EXPECT_TRUE(has_record(records, "RESO 0.000000000000 0.000000000000"));
}

TEST(MtzWrite, FormerlyUnreadableOutputNowReadsBack) {
    ReflectionTable table = small_table();
    // The reader refuses a history count above 30, so 31 lines have to be split into blocks of 30
    // and 1. They come back as one list.
    for (int k = 0; k < 31; ++k) table.history.push_back("line " + std::to_string(k));
    table.columns[3].values.set(1, 1e30);
    table.columns[3].values.set(0, 0.0);
    table.columns[3].dataset_id = 7;
    table.title = std::string(72, 'x') + "\u00e9\u00e9";  // the cut falls inside a character
    auto bytes = write_mtz(table);
    ASSERT_TRUE(bytes);
    auto records = records_of(*bytes);
    EXPECT_TRUE(has_record(records, "MTZHIST 30"));
    EXPECT_TRUE(has_record(records, "MTZHIST 1"));
    // With nine digits after the point this record would need 95 bytes. One digit brings it to 79,
    // and a second on both bounds would make 81, so one is the most that fits.
    EXPECT_TRUE(has_record(records, column_record("F", 'F', "0.0", "1000000015047466219876688855040.0", 7)));
    auto read = read_mtz(*bytes);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->history, table.history);
    // The table lists no dataset 7, but the id on the column is still kept.
    EXPECT_EQ(read->columns[3].dataset_id, 7);
    // 1e30 passes through a 32-bit float and comes back as that float's value, not as the original
    // double.
    EXPECT_EQ(read->columns[3].values, (ReflectionValues{0.0, static_cast<double>(1e30f)}));
    EXPECT_EQ(read->title, std::string(72, 'x') + "\u00e9");

    // A missing-value marker that nine digits after the point would change
    // gets the digits it needs, so missing values stay missing.
    ReflectionTable marked = small_table();
    marked.missing_value = 1.2345678e-5f;
    auto marked_bytes = write_mtz(marked);
    ASSERT_TRUE(marked_bytes);
    // Nine digits would give 0.000012346, which is a different float. The marker is compared by
    // bit pattern, so the missing amplitude would then read back as an ordinary number.
    EXPECT_TRUE(has_record(records_of(*marked_bytes), "VALM 0.000012345678"));
    auto marked_read = read_mtz(*marked_bytes);
    ASSERT_TRUE(marked_read);
    EXPECT_EQ(marked_read->missing_value, 1.2345678e-5f);
    EXPECT_EQ(marked_read->columns[3].values[1], ReflectionValue(Missing{}));

    // A record that cannot fit even without digits after the point.
    table.columns[3].values.set(0, -3e38);
    table.columns[3].values.set(1, 3e38);
    // Each bound now has 39 digits before the point. Together with the 40 bytes in front of them
    // they exceed 80, so the write is refused and no shortened record is produced.
    auto unfit = write_mtz(table);
    ASSERT_FALSE(unfit);
    EXPECT_EQ(unfit.error().kind, K::Unwritable);
    EXPECT_EQ(to_diagnostic(unfit.error()).code, core::Code::error(4105));
}

}  // namespace
}  // namespace korvalin::xtal
