/*
 * Exercises the tables that describe a structure as nested ranges: models hold ranges of chains,
 * chains of residues, and residues of atoms. A push takes a half-open child range, stores it as
 * columns and returns a typed index or a TableError; lookups go down to the children or back up to
 * the owner. Entities keep their sequences in one shared array, and copies of a Topology share
 * each column until it is written. Further tests cover the compressed row builder, the diagnostics
 * made from table errors, and the rules that derive residue kinds and elements from names.
 */
#include <gtest/gtest.h>

#include <unordered_set>
#include <utility>

#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/topology/csr.hpp"
#include "core/topology/residue_names.hpp"
#include "core/topology/topology.hpp"

namespace korvalin::core {

// Compile-time checks: an atom index cannot be passed where a residue index is expected, and a raw
// number must be wrapped explicitly. An implicit conversion would let mixed-up indices compile.
static_assert(!std::is_convertible_v<AtomIndex, ResidueIndex>);
static_assert(!std::is_convertible_v<std::uint32_t, AtomIndex>);

TEST(TypedIndex, PrintsTheBareNumberAndOrdersByIt) {
    EXPECT_EQ(to_string(ModelIndex(0)), "0");
    EXPECT_EQ(to_string(AtomIndex(4294967295u)), "4294967295");
    // Order is numeric. Compared as text, "10" would come before "2".
    EXPECT_LT(AtomIndex(2), AtomIndex(10));
    std::unordered_set<ChainIndex> set{ChainIndex(1), ChainIndex(1), ChainIndex(2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(TableError, MessagesNameTheTable) {
    EXPECT_EQ(TableError::capacity("model table").message(), "model table exceeds its supported capacity");
    EXPECT_EQ(TableError::reversed_range("model").message(), "model child range is reversed");
    EXPECT_EQ(TableError::missing_index("chain").message(), "chain index does not exist");
    EXPECT_EQ(CapacityError{"entity table"}.message(), "entity table exceeds its supported capacity");
}

using PushResult = std::expected<std::uint32_t, TableError>;

// Each table returns its own index type. Reducing them to the raw number gives all three pushes
// one signature, so one test body can serve them; an error passes through unchanged.
template <typename Index>
PushResult as_raw(const std::expected<Index, TableError>& r) {
    if (!r) return std::unexpected(r.error());
    return r->value();
}

// One table under test: the name its error must carry, and a plain function pointer that pushes a
// default row with the given begin and end. The lambdas supplied for it must therefore capture
// nothing.
struct ReversedCase {
    const char* what;
    PushResult (*push)(Topology&, std::uint32_t, std::uint32_t);
};

class ReversedRange : public ::testing::TestWithParam<ReversedCase> {};

TEST_P(ReversedRange, IsRefusedAndLeavesTheTableUnchanged) {
    Topology t;
    const auto& c = GetParam();
    // Begin 3 lies after end 2. The check has to come before any column is appended to, or a
    // refused row would leave columns of unequal length.
    const auto bad = c.push(t, 3, 2);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), TableError::reversed_range(c.what));
    EXPECT_EQ(bad.error().message(), std::string(c.what) + " child range is reversed");
    EXPECT_EQ(t.models.size() + t.chains.size() + t.residues.size(), 0u);
    // The hetero flags are a separate bit column, so their length is checked on its own.
    EXPECT_EQ(t.residues.hetero.size(), 0u);
    // An empty range is fine and the first row is index 0.
    EXPECT_EQ(c.push(t, 2, 2), 0u);
    // Index 1 follows directly on index 0, so the refused push used up no row number.
    EXPECT_EQ(c.push(t, 2, 5), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ReversedRange,
    ::testing::Values(ReversedCase{"model", [](Topology& t, std::uint32_t a,
                                               std::uint32_t b) { return as_raw(t.models.push(1, a, b)); }},
                      ReversedCase{"chain", [](Topology& t, std::uint32_t a,
                                               std::uint32_t b) { return as_raw(t.chains.push(ChainRecord{}, a, b)); }},
                      ReversedCase{"residue", [](Topology& t, std::uint32_t a, std::uint32_t b) {
                                       return as_raw(t.residues.push(ResidueRecord{}, a, b));
                                   }}));

TEST(ModelTable, StoresFirstCountAndNumber) {
    ModelTable models;
    ASSERT_EQ(models.push(7, 0, 3), ModelIndex(0));
    // Begin equals end, so the row is stored with first 3 and count 0 and reads back as an empty
    // range. That differs from row 2, which does not exist and gives nullopt.
    ASSERT_EQ(models.push(8, 3, 3), ModelIndex(1));
    EXPECT_EQ(models.first_chain, (SharedVec<std::uint32_t>{0, 3}));
    EXPECT_EQ(models.chain_count, (SharedVec<std::uint32_t>{3, 0}));
    EXPECT_EQ(models.number, (SharedVec<std::int32_t>{7, 8}));
    EXPECT_EQ(models.chains(ModelIndex(0)), (ChildRange{0, 3}));
    EXPECT_TRUE(models.chains(ModelIndex(1))->empty());
    EXPECT_EQ(models.chains(ModelIndex(2)), std::nullopt);
}

TEST(ResidueTable, ContainingFindsTheOwnerOrNothing) {
    ResidueTable residues;
    // Residue 0 owns atoms 2..4, residue 1 owns 7..8; 0, 1, 5, 6 and 9 are unowned.
    ASSERT_TRUE(residues.push(ResidueRecord{}, 2, 5).has_value());
    ASSERT_TRUE(residues.push(ResidueRecord{}, 7, 9).has_value());
    // Each pair is an atom and its expected owner. The end is exclusive: the push of 2 to 5 owns
    // atoms 2, 3 and 4, so atom 5 falls in the gap. ~0u tries the largest possible index.
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> cases[] = {
        {0, {}}, {1, {}}, {2, 0}, {4, 0}, {5, {}}, {6, {}}, {7, 1}, {8, 1}, {9, {}}, {~0u, {}}};
    for (auto [atom, expected] : cases) {
        const auto got = residues.containing(AtomIndex(atom));
        EXPECT_EQ(got.has_value(), expected.has_value()) << atom;
        // Dereference only when both hold a value; a mismatch in presence was already reported by
        // the check above.
        if (got && expected) {
            EXPECT_EQ(got->value(), *expected) << atom;
        }
    }
}

TEST(ResidueTable, ColumnsOfDifferentLengthGiveNothing) {
    ResidueTable residues;
    ASSERT_TRUE(residues.push(ResidueRecord{}, 0, 4).has_value());
    // The columns can be changed one by one from outside. Here the first-atom column still has a
    // row while the count column has none, and both lookups must answer with nothing instead of
    // reading past the shorter column.
    residues.atom_count.clear();
    EXPECT_EQ(residues.containing(AtomIndex(1)), std::nullopt);
    EXPECT_EQ(residues.atoms(ResidueIndex(0)), std::nullopt);
}

TEST(ResidueTable, StoresRecordFieldsAndHeteroBits) {
    ResidueTable residues;
    // Seventy rows need a second word of hetero bits, which puts a word boundary inside the test:
    // row 3 falls in the first word and row 64 in the second.
    for (std::uint32_t i = 0; i < 70; ++i) {
        ResidueRecord r;
        // Names cycle through symbol ids 118 to 137, so row 5 holds 123.
        r.name = 118 + (i % 20);
        r.number = static_cast<std::int32_t>(i) + 1;
        r.hetero = (i == 3 || i == 64);
        ASSERT_EQ(residues.push(r, i * 2, i * 2 + 2), ResidueIndex(i));
    }
    EXPECT_TRUE(residues.is_hetero(ResidueIndex(3)));
    EXPECT_TRUE(residues.is_hetero(ResidueIndex(64)));
    EXPECT_FALSE(residues.is_hetero(ResidueIndex(4)));
    // Asking about a row that does not exist gives false, not an error, so false alone does not
    // prove that the residue is there.
    EXPECT_FALSE(residues.is_hetero(ResidueIndex(1000)));
    ASSERT_EQ(residues.hetero.words().size(), 2u);
    // Row 64 is bit 0 of word 1, since 64 / 64 = 1 with remainder 0. No other row from 64 to 69 is
    // hetero, so the word equals 1.
    EXPECT_EQ(residues.hetero.words()[1], 1u);
    EXPECT_EQ(residues.name[5], 123u);
    EXPECT_EQ(residues.number[69], 70);
    // The loop never sets these two fields, so the record's defaults must be the markers for a
    // missing value and not 0, which is a valid symbol id.
    EXPECT_EQ(residues.auth_number[0], NO_SEQUENCE_NUMBER);
    EXPECT_EQ(residues.insertion_code[0], NO_SYMBOL);
    // Row 69 was pushed with atoms 138 to 140, end excluded, so atom 139 belongs to it.
    EXPECT_EQ(residues.containing(AtomIndex(139)), ResidueIndex(69));
}

TEST(ChainTable, ReadsPolymerKindAndContainingResidue) {
    ChainTable chains;
    ASSERT_TRUE(chains.push(ChainRecord{255, NO_SYMBOL, 0, PolymerKind::Protein}, 0, 10).has_value());
    ASSERT_TRUE(chains.push(ChainRecord{256, 257, 1, PolymerKind::Rna}, 10, 12).has_value());
    // Residue 10 is the excluded end of chain 0 and the first residue of chain 1, so it belongs to
    // chain 1. Residue 12 is past the last range.
    EXPECT_EQ(chains.containing(ResidueIndex(10)), ChainIndex(1));
    EXPECT_EQ(chains.containing(ResidueIndex(12)), std::nullopt);
    EXPECT_EQ(chains.polymer_kind_of(ChainIndex(1)), PolymerKind::Rna);
    // A missing chain reads as None, the same answer as a chain stored with that kind.
    EXPECT_EQ(chains.polymer_kind_of(ChainIndex(9)), PolymerKind::None);
    EXPECT_EQ(to_string(chains.polymer_kind_of(ChainIndex(0))), "protein");
    EXPECT_EQ(to_string(PolymerKind::NucleicHybrid), "nucleic-hybrid");
    EXPECT_EQ(polymer_kind_from_label("saccharide"), PolymerKind::Saccharide);
    // Labels match by exact case, and an unknown label gives nullopt instead of PolymerKind::None.
    EXPECT_EQ(polymer_kind_from_label("Protein"), std::nullopt);
    EXPECT_EQ(chains.auth_label[0], NO_SYMBOL);
    EXPECT_EQ(chains.entity[1], 1u);
}

TEST(EntityTable, PushesSequencesBackToBack) {
    EntityTable entities;
    const SymbolId seq[] = {118, 119, 120};
    // Sequences are appended to one array and each entity keeps a begin and end into it: 0 to 3
    // here, 3 to 3 for the water without a sequence, then 3 to 6. Element 2 of the last entity is
    // therefore sequence[5], which is 120.
    ASSERT_EQ(entities.push_with_optional_id(255, EntityKind::Polymer, NO_SYMBOL, seq), EntityIndex(0));
    ASSERT_EQ(entities.push_with_optional_id(256, EntityKind::Water, NO_SYMBOL, {}), EntityIndex(1));
    ASSERT_EQ(entities.push_with_optional_id(255, EntityKind::NonPolymer, 257, seq), EntityIndex(2));
    EXPECT_EQ(entities.sequence_range[1], std::make_pair(3u, 3u));
    EXPECT_EQ(entities.sequence_range[2], std::make_pair(3u, 6u));
    EXPECT_EQ(entities.sequence.size(), 6u);
    EXPECT_TRUE(entities.sequence_of(EntityIndex(1)).empty());
    EXPECT_EQ(entities.sequence_of(EntityIndex(2))[2], 120u);
    // Id 255 was pushed twice, as rows 0 and 2. Duplicates are accepted, and the search returns
    // the earliest row.
    EXPECT_EQ(entities.find_by_id(255), EntityIndex(0));
    EXPECT_EQ(entities.find_by_id(256), EntityIndex(1));
    EXPECT_EQ(entities.find_by_id(999), std::nullopt);
}

TEST(EntityTable, NoIdNeverMatches) {
    EntityTable entities;
    // An entity without an id is still stored, but searching for NO_SYMBOL must not find it;
    // otherwise a chain with no entity id could be matched to an unrelated entity that also lacks
    // one.
    ASSERT_TRUE(entities.push_with_optional_id(NO_SYMBOL, EntityKind::Unknown, NO_SYMBOL, {}));
    EXPECT_EQ(entities.find_by_id(NO_SYMBOL), std::nullopt);
}

TEST(EntityKind, WordsMapExactly) {
    EXPECT_EQ(entity_kind_from_word("polymer"), EntityKind::Polymer);
    EXPECT_EQ(entity_kind_from_word("non-polymer"), EntityKind::NonPolymer);
    EXPECT_EQ(entity_kind_from_word("water"), EntityKind::Water);
    EXPECT_EQ(entity_kind_from_word("branched"), EntityKind::Branched);
    // Wrong case and unlisted words both become Unknown. Unlike the polymer labels, there is no
    // separate result for a word that was not recognized.
    EXPECT_EQ(entity_kind_from_word("Polymer"), EntityKind::Unknown);
    EXPECT_EQ(entity_kind_from_word("macrolide"), EntityKind::Unknown);
    EXPECT_EQ(to_string(EntityKind::NonPolymer), "non-polymer");
}

TEST(Topology, CopySharesColumnsUntilTheFirstWrite) {
    Topology a;
    ASSERT_TRUE(a.models.push(1, 0, 1));
    ASSERT_TRUE(a.chains.push(ChainRecord{}, 0, 1));
    ASSERT_TRUE(a.residues.push(ResidueRecord{.hetero = true}, 0, 3));
    ASSERT_TRUE(a.entities.push_with_optional_id(255, EntityKind::Polymer, NO_SYMBOL, {}));
    Topology b = a;
    EXPECT_TRUE(b.models.number.shares_storage_with(a.models.number));
    EXPECT_TRUE(b.chains.label.shares_storage_with(a.chains.label));
    EXPECT_TRUE(b.residues.first_atom.shares_storage_with(a.residues.first_atom));
    EXPECT_TRUE(b.residues.hetero.shares_storage_with(a.residues.hetero));
    EXPECT_TRUE(b.entities.kind.shares_storage_with(a.entities.kind));

    // A push appends to the residue columns of b only. Those columns detach from a, which keeps
    // its single row, while the other tables go on sharing.
    ASSERT_TRUE(b.residues.push(ResidueRecord{}, 3, 5));
    EXPECT_FALSE(b.residues.first_atom.shares_storage_with(a.residues.first_atom));
    EXPECT_FALSE(b.residues.hetero.shares_storage_with(a.residues.hetero));
    EXPECT_EQ(a.residues.size(), 1u);
    EXPECT_EQ(b.residues.size(), 2u);
    // Columns that were not written stay shared.
    EXPECT_TRUE(b.chains.label.shares_storage_with(a.chains.label));
    EXPECT_TRUE(b.models.number.shares_storage_with(a.models.number));
}

TEST(CsrBuilder, KeepsPushOrderAndDropsOverflow) {
    // Degrees are the room reserved per row: five slots in all, with rows starting at 0, 2 and 2.
    // A push beyond a row's room, or to a row that does not exist, is dropped without an error.
    const std::size_t degrees[] = {2, 0, 3};
    auto builder = CsrBuilder<std::uint32_t>::with_degrees(degrees);
    builder.push(0, 10);  // a
    builder.push(2, 20);  // b
    builder.push(0, 30);  // c
    builder.push(0, 40);  // d: row 0 is full
    builder.push(1, 50);  // row 1 has no room
    builder.push(7, 60);  // no such row
    // finish is called on an rvalue, so the builder is given up here. Row 2 used one of its three
    // slots; the two spare ones are removed, which makes the last offset 3 and not 5.
    const Csr<std::uint32_t> csr = std::move(builder).finish();
    EXPECT_EQ(csr.offsets, (std::vector<std::size_t>{0, 2, 2, 3}));
    EXPECT_EQ(csr.values, (std::vector<std::uint32_t>{10, 30, 20}));
    EXPECT_EQ(csr.rows(), 3u);
    // A row's length is the number of values it accepted, not the degree declared for it.
    EXPECT_EQ(csr.row(2).size(), 1u);
    EXPECT_TRUE(csr.row(1).empty());
}

TEST(CsrBuilder, PairsAndEmptyInput) {
    const std::size_t degrees[] = {1, 1};
    auto builder = CsrBuilder<std::pair<std::size_t, std::size_t>>::with_degrees(degrees);
    // Row 0 reserved a slot but receives nothing, so the value moves down to position 0 and the
    // offsets become 0, 0, 1.
    builder.push(1, {4, 5});
    const auto csr = std::move(builder).finish();
    EXPECT_EQ(csr.offsets, (std::vector<std::size_t>{0, 0, 1}));
    EXPECT_EQ(csr.values[0], std::make_pair(std::size_t{4}, std::size_t{5}));

    // Even with no rows there is one offset, 0, because offsets hold one entry more than there are
    // rows.
    const auto empty = CsrBuilder<std::uint32_t>::with_degrees({}).finish();
    EXPECT_EQ(empty.offsets, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(empty.values.empty());
}

TEST(TableError, ConvertsToCodedDiagnostics) {
    const Diagnostic full = to_diagnostic(TableError::capacity("chain table"));
    // Capacity errors from tables and from CapacityError share code 1901, while a reversed range
    // gets 3002. Only the code tells the two groups apart without reading the message.
    EXPECT_EQ(full.code, Code::error(1901));
    EXPECT_EQ(full.message(), "chain table exceeds its supported capacity");
    const Diagnostic reversed = to_diagnostic(TableError::reversed_range("residue"));
    EXPECT_EQ(reversed.code, Code::error(3002));
    EXPECT_EQ(reversed.to_string(), "error[KORVALIN-E3002]: residue child range is reversed");
    EXPECT_EQ(to_diagnostic(TableError::missing_index("model")).message(), "model index does not exist");
    const Diagnostic annotation = to_diagnostic(CapacityError{"annotation column"});
    EXPECT_EQ(annotation.code, Code::error(1901));
    EXPECT_EQ(annotation.message(), "annotation column exceeds its supported capacity");
}

TEST(ResidueNames, StandardKindsPurinesAndWater) {
    EXPECT_EQ(standard_residue_names().size(), 59u);
    struct Case {
        std::string_view name;
        StandardResidueKind kind;
    };
    // Names match whole and by exact case: "ALA " with a trailing space is None, "T" is None
    // although "DT" is listed, and water is None because is_water_name handles it.
    for (const Case& c : std::initializer_list<Case>{{"ALA", StandardResidueKind::AminoAcid},
                                                     {"HSE", StandardResidueKind::AminoAcid},
                                                     {"LYSH", StandardResidueKind::AminoAcid},
                                                     {"HISA", StandardResidueKind::AminoAcid},
                                                     {"UNK", StandardResidueKind::AminoAcid},
                                                     {"DT", StandardResidueKind::Deoxyribonucleotide},
                                                     {"U", StandardResidueKind::Ribonucleotide},
                                                     {"T", StandardResidueKind::None},
                                                     {"ala", StandardResidueKind::None},
                                                     {"ALA ", StandardResidueKind::None},
                                                     {"HOH", StandardResidueKind::None},
                                                     {"", StandardResidueKind::None}}) {
        EXPECT_EQ(standard_residue_kind(c.name), c.kind) << c.name;
    }
    // Purines are recognized in both the ribo form and the D-prefixed deoxy form; a residue that
    // is no nucleotide is simply false.
    for (std::string_view purine : {"A", "G", "I", "DA", "DG", "DI"}) EXPECT_TRUE(is_purine_name(purine)) << purine;
    for (std::string_view other : {"C", "U", "DC", "DT", "DU", "ALA"}) EXPECT_FALSE(is_purine_name(other)) << other;
    for (std::string_view water : {"HOH", "WAT", "SOL", "TIP3", "TIP", "SPC", "DOD", "SOLV", "SPCE"}) {
        EXPECT_TRUE(is_water_name(water)) << water;
    }
    // "TIP33" begins with the listed "TIP3", and "HO" is the start of "HOH"; neither a prefix nor
    // an extension counts as a match.
    for (std::string_view other : {"HO", "hoh", "HOH ", "TIP33", "NA"}) EXPECT_FALSE(is_water_name(other)) << other;
}

// The lookups key a name by its bytes and its length: every listed name is
// found, and a name that only a length tells apart (a trailing 0 byte, a
// prefix) is not.
TEST(ResidueNames, LookupsTellNamesApartByBytesAndLength) {
    // Walks the table itself, so an entry added later is checked against the lookup without
    // changing this test.
    for (const StandardResidueName& entry : standard_residue_names()) {
        EXPECT_EQ(standard_residue_kind(entry.name), entry.kind) << entry.name;
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps embedded zero bytes, so "ALA\0"sv has length 4. Building the view from a
    // plain char pointer would stop at the first zero and test "ALA" instead. Failures print the
    // size because the zero byte would not show.
    for (std::string_view other : {"AL"sv, "ALA\0"sv, "A\0"sv, "\0"sv, "\0ALA"sv, "LYS\0"sv}) {
        EXPECT_EQ(standard_residue_kind(other), StandardResidueKind::None) << other.size();
    }
    for (std::string_view other : {"HOH\0"sv, "TIP\0"sv, "\0HOH"sv, "TI\0P"sv}) {
        EXPECT_FALSE(is_water_name(other)) << other.size();
    }
    EXPECT_EQ(ion_element("CL-"), Element(17));
    EXPECT_EQ(ion_element("ZN2"), Element(30));
    EXPECT_EQ(ion_element("3CO"), Element(27));
    // "C" is a prefix of a listed name, "Cl" differs in case as well as length, and "ZN2+" extends
    // "ZN2". Each must give no element.
    for (std::string_view other : {"CL\0"sv, "C"sv, "Cl"sv, "NA+\0"sv, "ZN2+"sv}) {
        EXPECT_FALSE(ion_element(other)) << other.size();
    }
}

TEST(ResidueNames, ElementsOfStandardResiduesByTheFirstLetter) {
    struct Case {
        std::string_view atom;
        std::string_view residue;
        std::optional<std::uint8_t> element;
    };
    // The first letter decides only when the residue is known. "HG21" in THR is hydrogen, not
    // mercury, and "2HD1" skips its leading digit. "SE" in MSE and SEC is the exception, giving
    // selenium, while "SD" in MET stays sulfur. "CA" in residue CA and "FE" in HEM give nothing,
    // as does a name without letters.
    for (const Case& c : std::initializer_list<Case>{{"CA", "ALA", 6},
                                                     {"HG21", "THR", 1},
                                                     {" OXT", "GLY", 8},
                                                     {"2HD1", " LEU ", 1},
                                                     {"SE", "MSE", 34},
                                                     {"SE", "SEC", 34},
                                                     {"SD", "MET", 16},
                                                     {"OW", "SOL", 8},
                                                     {"C1'", "DA", 6},
                                                     {"CA", "CA", std::nullopt},
                                                     {"FE", "HEM", std::nullopt},
                                                     {"123", "ALA", std::nullopt}}) {
        const auto element = standard_residue_element(c.atom, c.residue);
        // Converts the optional element to an optional atomic number, so a missing element
        // compares equal to a nullopt expectation.
        EXPECT_EQ(element ? std::optional<std::uint8_t>(element->atomic_number()) : std::nullopt, c.element)
            << c.atom << " " << c.residue;
    }
}

TEST(ResidueNames, ElementFromNameWithItsResidue) {
    struct Case {
        std::string_view atom;
        std::string_view residue;
        // When true, the atom name is read as a fixed-width column field, so its leading space or
        // letter carries meaning.
        bool pdb_columns;
        std::uint8_t element;
        NamedElement kind;
    };
    using N = NamedElement;
    // The same atom name can change with its residue or layout. "CA" is carbon in GLY but calcium
    // in residue CA. "HG21" in LIG is mercury as free text, yet hydrogen when it fills all four
    // columns, while "HG  " in columns is mercury. Virtual sites and unnamed atoms both report
    // element 0, so only the kind separates them: "M" is a virtual site in HOH and unnamed in LIG.
    for (const Case& c : std::initializer_list<Case>{{"CA", "GLY", false, 6, N::Inferred},
                                                     {"CA", "CA", false, 20, N::Inferred},
                                                     {"SOD", "SOD", false, 11, N::Inferred},
                                                     {"Cl-", "Cl-", false, 17, N::Inferred},
                                                     {"CL", "CL-", false, 17, N::Inferred},
                                                     {" CA ", "RU", true, 6, N::Inferred},
                                                     {"CL1", "LIG", false, 17, N::Inferred},
                                                     {"HG21", "LIG", false, 80, N::Inferred},
                                                     {"HG21", "LIG", true, 1, N::Inferred},
                                                     {"HG  ", "LIG", true, 80, N::Inferred},
                                                     {" EPW", "WAT", true, 0, N::VirtualSite},
                                                     {"MW", "SOL", false, 0, N::VirtualSite},
                                                     {"M", "HOH", false, 0, N::VirtualSite},
                                                     {"M", "LIG", false, 0, N::Unnamed},
                                                     {"D2", "TIP3", false, 0, N::VirtualSite},
                                                     {"D2", "D2O", false, 1, N::Inferred},
                                                     {"LP1", "LIG", false, 0, N::VirtualSite},
                                                     {"X", "SYST", false, 0, N::Unnamed},
                                                     {"", "ALA", false, 0, N::Unnamed}}) {
        const ElementFromName got = element_from_name(c.atom, c.residue, c.pdb_columns);
        EXPECT_EQ(got.element.atomic_number(), c.element) << c.atom << " " << c.residue;
        EXPECT_EQ(got.kind, c.kind) << c.atom << " " << c.residue;
    }
    // The ion name need not resemble the element symbol: "POT" is potassium, 19. Water is not an
    // ion, so it yields nothing.
    EXPECT_EQ(ion_element("POT"), Element(19));
    EXPECT_FALSE(ion_element("HOH"));
}

}  // namespace korvalin::core
