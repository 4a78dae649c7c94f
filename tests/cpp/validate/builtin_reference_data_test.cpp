/*
 * Feeds hand-built byte containers to the decoders of Ramachandran grids and rotamer tables and
 * checks either the exact error text or the decoded values. A container holds a magic word, a
 * header with its length, and a binary body: density grids under KVR2, named tables of run-length
 * coded cells under KVT2. In the fault tests a wrapper decodes the bytes and outcome turns the
 * result into one string, so a case is just a title, bytes and a text. The last test takes such
 * containers through the table store, from memory and from files, where a decoding error gains the
 * name of its source.
 */
#include "validate/builtin/reference_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builtin_container_fixture.hpp"
#include "chem/table_fixture.hpp"
#include "chem/tables/table_request.hpp"
#include "chem/tables/table_store.hpp"

namespace korvalin::validate::builtin {
namespace {

using namespace validate::testing;

// Handed to decode by both wrappers. The identities expected below come from the container's own
// header, so finding "fallback" in a result would mean that the header was passed over.
const chem::TableIdentity kFallback = chem::TableIdentity::supplied("fallback", "supplied", "x", "unspecified");

std::expected<chem::Provided<RamaGrids>, chem::TableTextError> rama(const std::string& bytes) {
    return RamaGrids::decode(bytes, kFallback);
}

std::expected<chem::Provided<RotamerTables>, chem::TableTextError> rotamers(const std::string& bytes) {
    return RotamerTables::decode(bytes, kFallback);
}

// "{label}, line {n}: {message}" or "{label}: {message}", or "ok".
template <class T>
std::string outcome(const std::expected<T, chem::TableTextError>& decoded) {
    // A case that decodes by mistake yields "ok", so the comparison fails under its title instead
    // of reading an error that does not exist.
    return decoded ? std::string("ok") : decoded.error().display();
}

struct ContainerCase {
    const char* title;
    // Can hold NUL bytes, so a literal that contains one is built with an explicit length;
    // otherwise it would end at the first NUL.
    std::string bytes;
    const char* expected;
};

TEST(RamaGrids, ContainerAndHeaderFaults) {
    // A sound body, so that in the header cases nothing but the header can be at fault.
    const std::string six = rama_body(6, {1});
    const std::vector<ContainerCase> cases = {
        {"rotamer magic", container("KVT2", rama_header(), six), "ramachandran table: not a table of this kind"},
        {"three bytes", "KVR", "ramachandran table: not a table of this kind"},
        {"five bytes", std::string("KVR2\x01", 5), "ramachandran table: truncated before the header length"},
        {"header longer than the file", std::string("KVR2\x10\x00name", 10),
         "ramachandran table: truncated inside the header"},
        {"invalid utf-8", container("KVR2", "name: \xff\n", six),
         "ramachandran table: invalid utf-8 sequence of 1 bytes from index 6"},
        {"no outlier", container("KVR2", identity_header("g", "favoured: 0.02\n"), six),
         "ramachandran table: the header must give `favoured` and `outlier` cut-offs"},
        {"five outliers", container("KVR2", rama_header("0.02", "1 1 1 1 1"), six),
         "ramachandran table, line 6: `outlier` needs six cut-offs, one per category code"},
        {"seven outliers", container("KVR2", rama_header("0.02", "1 1 1 1 1 1 1"), six),
         "ramachandran table, line 6: `outlier` has more than six cut-offs"},
        {"negative outlier", container("KVR2", rama_header("0.02", "1 1 -0.5 1 1 1"), six),
         "ramachandran table, line 6: `-0.5` is not a non-negative number"},
        {"infinite favoured", container("KVR2", rama_header("inf"), six),
         "ramachandran table, line 5: `inf` is not a number"},
        {"row in the header", container("KVR2", rama_header() + "1 2 3\n", six),
         "ramachandran table, line 7: the header takes no rows"},
        {"unknown key", container("KVR2", rama_header() + "bins: 2\n", six),
         "ramachandran table, line 7: unknown header `bins`"},
        {"no licence", container("KVR2", "name: g\nversion: 1\nsource: s\nfavoured: 1\noutlier: 0 0 0 0 0 0\n", six),
         "ramachandran table: missing `licence` header"},
        {"no body", container("KVR2", rama_header(), ""), "ramachandran table: no grid count"},
        {"five grids", container("KVR2", rama_header(), rama_body(5, {1})), "ramachandran table: fewer than six grids"},
        {"sixth grid one byte short", container("KVR2", rama_header(), rama_body(6, {1}, 180 * 180 - 1)),
         "ramachandran table: a grid is truncated"},
        {"third of six grids missing", container("KVR2", rama_header(), rama_body(2, {1}).replace(0, 1, "\x06")),
         "ramachandran table: a grid is truncated"},
    };
    for (const ContainerCase& c : cases) EXPECT_EQ(outcome(rama(c.bytes)), c.expected) << c.title;
}

TEST(RamaGrids, DecodesGridsCutoffsAndIdentity) {
    // Seven grids, extra bytes after them, a repeated `favoured`, zero cut-offs.
    std::string body = rama_body(7, {0, 1, 255, 128});
    // Skips the count byte and the 8 bytes ahead of grid 0, then 5 rows of 180 cells and 7 more
    // cells: offset 1 + 8 + 900 + 7 = 916.
    body[1 + 8 + 5 * 180 + 7] = '\xFF';  // grid 0, phi bin 5, psi bin 7
    body += "trailing bytes";
    // The later of two `favoured` lines takes effect, so 0.25 and not 0.5 is expected below.
    const std::string header = rama_header("0.5", "0 0.1 0.2 0.3 0.4 0.5") + "favoured: 0.25\n";
    const auto decoded = rama(container("KVR2", header, body));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->identity, chem::TableIdentity::supplied("grids", "1", "invented", "CC0-1.0"));
    const RamaGrids& grids = decoded->table;
    // A seventh grid is kept although there are six categories; having fewer than six is the
    // error.
    ASSERT_EQ(grids.grids.size(), 7u);
    for (const auto& grid : grids.grids) EXPECT_EQ(grid.size(), 32400u);
    EXPECT_EQ(grids.favoured, 0.25f);
    EXPECT_EQ(grids.outlier, (std::array<float, 6>{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(grids.grids[0][0], 0.0f);
    EXPECT_EQ(grids.grids[0][5 * 180 + 7], 1.0f);
    // Index 180 * 180 - 1 is the last cell, so the whole grid was filled. Byte 1 is the lowest
    // density above zero.
    EXPECT_EQ(grids.grids[1][32399], 0.000001f);
    EXPECT_EQ(grids.grids[2][100], 1.0f);
    // A byte b above 0 decodes to 10^((b - 1) * 6 / 254 - 6). For 128 the first term is 127 * 6 /
    // 254 = 3, which gives 10^-3. The power is taken in double and rounded to float once, because
    // the comparison is exact.
    EXPECT_EQ(grids.grids[3][0], static_cast<float>(std::pow(10.0, 127.0 * 6.0 / 254.0 - 6.0)));
    // Four fills were given for seven grids; the last fill serves the remaining ones, so grid 6
    // repeats grid 3.
    EXPECT_EQ(grids.grids[6][0], grids.grids[3][0]);
}

TEST(RotamerTables, ContainerAndRecordFaults) {
    const std::string header = identity_header("rotamers");
    // One axis of 36 bins covered by a single run of 36 cells: a sound record that several cases
    // repeat, miscount or cut short.
    const std::string good = rotamer_record("a", {{36, 0}}, {run(36, 2)});
    // Runs must fill the cells exactly: 35 and 30 + 7 = 37 both fail for 36 bins. A varint may
    // take ten bytes, so a tenth byte that announces another is refused, with or without an
    // eleventh. In the case of two large tables, the first has 16384 * 8192 = 2^27 cells and the
    // second 2^28, and the runs fit both, so the size alone is at fault.
    const std::vector<ContainerCase> cases = {
        {"ramachandran magic", container("KVR2", header, rotamer_body({good})),
         "rotamer table: not a table of this kind"},
        {"five bytes", std::string("KVT2\x00", 5), "rotamer table: truncated before the header length"},
        {"row in the header", container("KVT2", header + "just words\n", rotamer_body({good})),
         "table header, line 5: only headers are allowed here"},
        {"cut-off key", container("KVT2", header + "favoured: 1\n", rotamer_body({good})),
         "rotamer table, line 5: unknown header `favoured`"},
        {"no body", container("KVT2", header, ""), "rotamer table: no table count"},
        {"35 of 36 cells", container("KVT2", header, rotamer_body({rotamer_record("a", {{36, 0}}, {run(35, 1)})})),
         "rotamer table: a table is damaged"},
        {"37 of 36 cells",
         container("KVT2", header, rotamer_body({rotamer_record("a", {{36, 0}}, {run(30, 1), run(7, 2)})})),
         "rotamer table: a table is damaged"},
        {"count beyond the records", container("KVT2", header, rotamer_body({good}).replace(0, 1, "\x02")),
         "rotamer table: a table is damaged"},
        {"payload cut short", container("KVT2", header, rotamer_body({good}).substr(0, 8)),
         "rotamer table: a table is damaged"},
        {"unfinished varint", container("KVT2", header, rotamer_body({rotamer_record_raw("a", {{36, 0}}, "\x92")})),
         "rotamer table: a table is damaged"},
        {"eleven-byte varint",
         container("KVT2", header,
                   rotamer_body({rotamer_record_raw("a", {}, std::string(10, '\x80') + std::string(1, '\0'))})),
         "rotamer table: a table is damaged"},
        {"tenth byte continues",
         container("KVT2", header, rotamer_body({rotamer_record_raw("a", {}, std::string(10, '\x80'))})),
         "rotamer table: a table is damaged"},
        {"name not utf-8", container("KVT2", header, rotamer_body({rotamer_record("\xff", {}, {run(1, 2)})})),
         "rotamer table: a table is damaged"},
        {"too many cells",
         container("KVT2", header,
                   rotamer_body({rotamer_record("a", {{65535, 0}, {65535, 0}, {65535, 0}}, {run(1ULL << 50, 2)})})),
         "rotamer table: a table is damaged"},
        {"too many cells together",
         container("KVT2", header,
                   rotamer_body({rotamer_record("a", {{16384, 0}, {8192, 0}}, {run(1ULL << 27, 2)}),
                                 rotamer_record("b", {{16384, 0}, {8192, 0}, {2, 0}}, {run(1ULL << 28, 2)})})),
         "rotamer table: a table is damaged"},
        {"repeated name", container("KVT2", header, rotamer_body({good, good})),
         "rotamer table: a table name is repeated"},
    };
    // Many record faults share one message, so the title is what tells them apart when a case
    // fails.
    for (const ContainerCase& c : cases) EXPECT_EQ(outcome(rotamers(c.bytes)), c.expected) << c.title;
}

TEST(RotamerTables, DecodesRecords) {
    const std::string header = identity_header("rotamers");
    // A count of zero tables is valid, unlike an empty body, which lacks the count itself.
    const auto empty = rotamers(container("KVT2", header, rotamer_body({})));
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE(empty->table.tables.empty());

    // In "two axes" the first run has length 0 and adds no cell; the others give 1 + 4 + 1 = 6
    // cells for 2 * 3 bins. A table without axes has one cell, the empty product. In the padded
    // record 0x86 carries 6 = 1 * 4 + 2, and the nine bytes after it add nothing to the value,
    // which makes ten bytes, still accepted. Text after the last record does not disturb the
    // result.
    const std::string body =
        rotamer_body({rotamer_record("favoured", {{36, 0}}, {run(36, 2)}),
                      rotamer_record("allowed", {{36, 0}}, {run(36, 1)}),
                      rotamer_record("two axes", {{2, 1}, {3, 2}}, {run(0, 3), run(1, 2), run(4, 0), run(1, 3)}),
                      rotamer_record("no axes", {}, {run(1, 1)}),
                      // One run of one cell of class 2, padded to the longest varint.
                      rotamer_record_raw("padded", {}, "\x86" + std::string(8, '\x80') + std::string(1, '\0'))}) +
        "ignored";
    const auto decoded = rotamers(container("KVT2", header, body));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->identity.name, "rotamers");
    const RotamerTables& tables = decoded->table;
    ASSERT_EQ(tables.tables.size(), 5u);
    ASSERT_NE(tables.find("favoured"), nullptr);
    EXPECT_EQ(tables.find("favoured")->cells, std::vector<std::uint8_t>(36, 2));
    EXPECT_EQ(tables.find("allowed")->cells, std::vector<std::uint8_t>(36, 1));
    const RotamerTable* two = tables.find("two axes");
    ASSERT_NE(two, nullptr);
    // The second number of an axis selects its period: 1 gives 180 degrees, 2 gives 360.
    EXPECT_EQ(two->axes, (std::vector<std::pair<std::uint64_t, double>>{{2, 180.0}, {3, 360.0}}));
    EXPECT_EQ(two->cells, (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 3}));
    EXPECT_EQ(tables.find("no axes")->cells, std::vector<std::uint8_t>{1});
    EXPECT_EQ(tables.find("padded")->cells, std::vector<std::uint8_t>{2});
    // Lookup respects case and returns null for a name it does not find.
    EXPECT_EQ(tables.find("Favoured"), nullptr);
}

TEST(ConformationTables, ReachedThroughTheStore) {
    const chem::testing::TempDir dir;
    const auto store = chem::TableStore::with_data_dir(dir.str());
    // This table lives in the store's memory. The next one is a file in the data directory,
    // written after the store was opened and still found by its name without the extension.
    store->insert_table<RamaGrids>("grids", container("KVR2", rama_header(), rama_body(6, {2})));
    dir.write("rot.rotamer", container("KVT2", identity_header("rot"), rotamer_body({})));

    const auto grids = chem::TableRequest<RamaGrids>::text("grids").resolve(*store, RamaGrids::file_option);
    ASSERT_TRUE(grids) << grids.error().message();
    EXPECT_EQ((*grids)->identity.name, "grids");
    EXPECT_EQ((*grids)->table.grids.size(), 6u);
    const auto rot = chem::TableRequest<RotamerTables>::text("rot").resolve(*store, RotamerTables::file_option);
    ASSERT_TRUE(rot) << rot.error().message();
    EXPECT_EQ((*rot)->identity.name, "rot");

    // A damaged file is a malformed-table error naming the file.
    const std::string bad = dir.write("bad.rama", "KVT2");
    // The request text can also be a path, here the one write returned. The file holds just the
    // magic of the other table kind, so it is refused for its kind before the missing header
    // length matters.
    const auto refused = chem::TableRequest<RamaGrids>::text(bad).resolve(*store, RamaGrids::file_option);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), core::Code::error(2201));
    EXPECT_EQ(refused.error().message(), bad + ": ramachandran table: not a table of this kind");
    // No table of either kind is built in.
    const auto none = chem::TableRequest<RotamerTables>::profile().resolve(*store, RotamerTables::file_option);
    // A profile request names no table, so the rotamer file in the data directory is not picked up
    // in its place.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), core::Code::error(7102));
}

}  // namespace
}  // namespace korvalin::validate::builtin
