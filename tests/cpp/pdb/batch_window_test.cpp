/*
 * Feeds short PDB texts to parse_window and checks the batch of atom rows it builds, or the error
 * it returns instead. A window ends at its row limit or at the end of the text, and reports the
 * bytes it consumed and whether more follows. To go on, a caller cuts the text at that byte count
 * and passes in the model number left by the window before, as two of the tests do. The remaining
 * tests cover the charge columns alone and the arithmetic that moves the batch identity forward.
 */
#include <gtest/gtest.h>

#include <limits>

#include "pdb/batch/window.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb::batch {
namespace {

using korvalin::pdb::testing::Atom;
using korvalin::pdb::testing::line;
using korvalin::pdb::testing::lines;

// Holds the model number beside the result because parse_window takes it by reference: it is the
// starting value on the way in and the last one reached on the way out.
struct Window {
    std::expected<WindowResult, core::StructureBatchError> result;
    std::int32_t model = 1;
};

// The limit goes both to the builder and to the call, so the two agree. The 7 is the dataset
// number that error messages name, and the last source word, 0 here, is where the row range
// starts.
Window parse(std::string_view text, std::uint32_t limit = 100, std::int32_t model = 1, core::ReadOptions options = {}) {
    Window w;
    w.model = model;
    w.result = parse_window(text, core::StructureBatchBuilder(core::BatchSourceWords{7, 0, 0}, limit), limit, 0,
                            options, w.model);
    return w;
}

std::string_view text_of(const core::StructureBatch& batch, core::SymbolId id) {
    return batch.interner.resolve(id).value_or("<none>");
}

// The serials differ but the lines are equally long, which lets a test turn a number of lines into
// a number of bytes.
std::string ten_atoms() {
    std::vector<std::string> list;
    for (int i = 1; i <= 10; ++i) {
        Atom a;
        a.serial = std::to_string(i);
        list.push_back(line(a));
    }
    return lines(list);
}

TEST(PdbBatchWindow, RowLimitStopsBeforeTheNextAtomLine) {
    const std::string text = ten_atoms();
    const Window w = parse(text, 4);
    ASSERT_TRUE(w.result.has_value());
    EXPECT_EQ(w.result->rows, 4u);
    EXPECT_EQ(w.result->batch.rows, 4u);
    EXPECT_TRUE(w.result->more);
    EXPECT_EQ(w.result->stop, kStoppedAtRowLimit);
    EXPECT_EQ(w.result->batch.end_marker, kStoppedAtRowLimit);
    const std::size_t line_bytes = text.find('\n') + 1;
    // The fifth atom line is not consumed, so cutting the text here neither loses nor repeats an
    // atom.
    EXPECT_EQ(w.result->consumed, 4 * line_bytes);
    EXPECT_EQ(w.result->batch.serial, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // The next window starts at the fifth line.
    const Window rest = parse(std::string_view(text).substr(w.result->consumed), 100);
    ASSERT_TRUE(rest.result.has_value());
    EXPECT_EQ(rest.result->batch.serial.front(), 5u);
    // Six atoms remain under a limit of 100, so this window ends with the text and its stop value
    // is 0.
    EXPECT_FALSE(rest.result->more);
    EXPECT_EQ(rest.result->stop, 0);
    EXPECT_EQ(rest.result->batch.end_marker, 0);
}

TEST(PdbBatchWindow, RowFields) {
    Atom a;
    a.record = "HETATM";
    a.serial = "A0000";
    a.name = "FE  ";
    a.alt = "B";
    a.residue = "HEM";
    a.chain = "C";
    a.number = "A000";
    a.insertion = "X";
    a.occupancy = "";
    a.b_factor = "15.50";
    a.element = "FE";
    a.charge = "2+";
    Atom blank_z;
    blank_z.element = "  ";
    blank_z.charge = "+2";
    std::string text = lines({line(a), line(blank_z)});
    // Blank z on the second line.
    const std::size_t second = text.find('\n') + 1;
    // Offset 46 is column 47, where the eight columns of z begin. Eight characters replace eight,
    // so the later fields stay in their columns.
    text.replace(second + 46, 8, "        ");
    core::ReadOptions infer;
    // The second atom has blank element columns, so its element can only come from its name.
    infer.missing_element = core::MissingElementPolicy::InferFromAtomName;
    const Window w = parse(text, 10, 1, infer);
    ASSERT_TRUE(w.result.has_value());
    const core::StructureBatch& b = w.result->batch;
    ASSERT_EQ(b.rows, 2u);
    // Both numbers are hybrid-36, which goes on with letters once the digits run out: A0000
    // follows 99999 in five columns, and A000 follows 9999 in four.
    EXPECT_EQ(b.serial[0], 100000u);
    EXPECT_EQ(b.sequence[0], 10000);
    EXPECT_EQ(text_of(b, b.atom_name[0]), "FE");
    EXPECT_EQ(text_of(b, b.component[0]), "HEM");
    EXPECT_EQ(text_of(b, b.chain[0]), "C");
    EXPECT_EQ(text_of(b, b.insertion[0]), "X");
    EXPECT_EQ(b.heterogen[0], 1);
    EXPECT_EQ(b.element[0], 26);
    // A blank occupancy reads as 1, and the flag beside it is what tells it from a written 1.00.
    EXPECT_EQ(b.occupancy[0], 1.0f);
    EXPECT_EQ(b.occupancy_absent[0], 1);
    EXPECT_EQ(b.b_factor[0], 15.5f);
    EXPECT_EQ(b.charge[0], 2);
    EXPECT_EQ(b.charge_state[0], 0);
    // The second row: no z, a charge written sign first, the element from the name.
    EXPECT_EQ(b.position_absent[1], 1);
    EXPECT_EQ(b.charge[1], 2);
    EXPECT_EQ(b.charge_state[1], 0);
    EXPECT_EQ(b.element[1], 6);
    // The two blank columns are marked differently: no insertion code is NO_SYMBOL, no alternate
    // location is 0.
    EXPECT_EQ(b.insertion[1], core::NO_SYMBOL);
    EXPECT_EQ(b.alt_loc[1], 0u);
}

TEST(PdbBatchWindow, FourCharacterNamesAndWideSerialsReadAsTheReaderReadsThem) {
    // The first serial starts one column early, so the fields after it keep their places, with
    // TIP3 running right up to the chain in column 22. The second serial ends one column late and
    // pushes the rest of its line one column to the right.
    const std::string text = lines({"ATOM 111757  OH2 TIP3W   4      14.000   9.000  -2.000  1.00  0.00",
                                    "HETATM111758 SOD  SOD I   5      15.000   9.000  -2.000  1.00  0.00"});
    const Window w = parse(text);
    ASSERT_TRUE(w.result.has_value());
    const core::StructureBatch& b = w.result->batch;
    ASSERT_EQ(b.rows, 2u);
    EXPECT_EQ(b.serial, (std::vector<std::uint32_t>{111757, 111758}));
    EXPECT_EQ(text_of(b, b.component[0]), "TIP3");
    EXPECT_EQ(text_of(b, b.chain[0]), "W");
    // Elements from the names by default: the ion by its residue.
    EXPECT_EQ(b.element[0], 8);
    // Sodium, not the sulfur that the first letter of SOD would suggest.
    EXPECT_EQ(b.element[1], 11);
}

TEST(PdbBatchWindow, NonFiniteCoordinatesAreNoPosition) {
    // Found by fuzzing: these were rows with an infinite or NaN position marked present.
    for (const char* x : {"    1e39", "     nan", "    -inf"}) {
        std::string text = line(Atom{});
        // Each text is exactly as wide as the x field. 1e39 is a finite number as written but
        // above the largest float, about 3.4e38. The row is kept in each case.
        text.replace(30, 8, x);
        const Window w = parse(text + "\n");
        ASSERT_TRUE(w.result.has_value());
        ASSERT_EQ(w.result->batch.rows, 1u);
        EXPECT_EQ(w.result->batch.position_absent[0], 1) << x;
    }
}

// The second value of the pair tells why a charge is 0: state 0 is a charge that was read, 1 is
// text that is not one, 2 is none given.
TEST(PdbBatchWindow, ChargeStates) {
    const auto charge = [](std::string columns) {
        Atom a;
        a.charge = columns;
        return batch_charge(line(a));
    };
    EXPECT_EQ(charge("2-"), (std::pair<std::int8_t, std::uint8_t>{-2, 0}));
    EXPECT_EQ(charge("-2"), (std::pair<std::int8_t, std::uint8_t>{-2, 0}));
    EXPECT_EQ(charge("+2"), (std::pair<std::int8_t, std::uint8_t>{2, 0}));
    EXPECT_EQ(charge("2x"), (std::pair<std::int8_t, std::uint8_t>{0, 1}));
    // A digit with a blank before it counts as no charge, not as a malformed one.
    EXPECT_EQ(charge(" 2"), (std::pair<std::int8_t, std::uint8_t>{0, 2}));
    EXPECT_EQ(charge("  "), (std::pair<std::int8_t, std::uint8_t>{0, 2}));
}

TEST(PdbBatchWindow, ModelSerialPersistsAcrossWindows) {
    const std::string first = lines({"MODEL        2", line(Atom{})});
    const Window w = parse(first);
    ASSERT_TRUE(w.result.has_value());
    EXPECT_EQ(w.model, 2);
    EXPECT_EQ(w.result->batch.model, (std::vector<std::uint32_t>{2}));
    // This text has no MODEL line, so the 2 in its row can only come from the number passed in.
    const Window next = parse(line(Atom{}), 10, w.model);  // the last line has no line feed
    ASSERT_TRUE(next.result.has_value());
    EXPECT_EQ(next.result->batch.model, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(next.result->consumed, line(Atom{}).size());
    // A MODEL line without a number does not keep the 5 passed in; the count is back at 1
    // afterwards.
    EXPECT_EQ(parse("MODEL\nENDMDL\n", 10, 5).model, 1);
}

// The bytes FF and FE never occur in UTF-8. They stand in a remark after a good atom line, yet the
// window fails as a whole and no partial batch comes back.
TEST(PdbBatchWindow, InvalidTextFailsTheWindow) {
    const Window w = parse(lines({line(Atom{}), "REMARK \xFF\xFE"}));
    ASSERT_FALSE(w.result.has_value());
    const core::Diagnostic d = w.result.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(1201));
    EXPECT_EQ(d.message(), "input is not valid text");
    EXPECT_FALSE(d.span.has_value());
}

// Calls parse_window directly because the helper starts the row range at 0. Ten rows from two
// below the 64-bit maximum would run past it.
TEST(PdbBatchWindow, RowRangePastTheIdentityFails) {
    std::int32_t model = 1;
    const std::string text = ten_atoms();
    const auto result = parse_window(
        text,
        core::StructureBatchBuilder(core::BatchSourceWords{7, 0, std::numeric_limits<std::uint64_t>::max() - 2}, 10),
        10, 0, {}, model);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "dataset 7 logical row range overflows 64-bit provider identity");
}

TEST(PdbBatchWindow, NextIdentity) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The row count is added to the first number and the second goes up by one: 10 + 4 = 14 and 2
    // + 1 = 3.
    EXPECT_EQ(next_identity(10, 2, 4), (std::pair<std::uint64_t, std::uint64_t>{14, 3}));
    // Landing exactly on the maximum is allowed; starting one higher, the same four rows overflow.
    EXPECT_EQ(next_identity(kMax - 4, 2, 4), (std::pair<std::uint64_t, std::uint64_t>{kMax, 3}));
    const auto overflow = next_identity(kMax - 3, 2, 4);
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().code, core::Code::error(1903));
    EXPECT_EQ(overflow.error().severity, core::Severity::Breaking);
    EXPECT_EQ(overflow.error().message(), "PDB batch identity exceeds u64");
    // The second number has its own limit, so it fails even with no rows to add.
    EXPECT_FALSE(next_identity(0, kMax, 0).has_value());
}

}  // namespace
}  // namespace korvalin::pdb::batch
