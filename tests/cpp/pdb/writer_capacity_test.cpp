/*
 * Runs check_capacity over small structures built in memory and compares the diagnostics with
 * expected codes, messages and context pairs. Chain, residue and atom specs become a
 * core::Structure through the fixture; where a column or tensor table has to differ from what the
 * specs give, the test edits the StructureData from payload() and then moves it into a Structure.
 * Several tests pair the last value that fits a field with the first that does not. Findings are
 * read by index, so their order is part of what is pinned.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/diagnostic/registry.hpp"
#include "core/anisotropy/anisotropy_table.hpp"
#include "pdb/writer/capacity.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

using testing::AtomSpec;
using testing::ChainSpec;
using testing::context_of;
using testing::ResidueSpec;
using Items = std::vector<std::pair<std::string, std::string>>;

// Shorthand for tests that can say everything in specs. The defaults mean plain PDB with no
// hybrid-36, no chain map and the default namespace, so a test passes only the setting it varies.
std::vector<core::Diagnostic> check(const std::vector<ChainSpec>& chains, const PdbOptions& options = {},
                                    WriteDialect dialect = WriteDialect::Pdb) {
    return check_capacity(testing::structure(chains), options, dialect);
}

// One hetero residue per atom: no TER records, so serials equal atom rows.
core::Structure hetero_atoms(std::uint32_t atoms) {
    ChainSpec chain;
    ResidueSpec residue;
    residue.name = "HOH";
    residue.hetero = true;
    residue.atoms.assign(atoms, testing::atom("O", "O"));
    chain.residues = {residue};
    return testing::structure({chain});
}

TEST(WriterCapacity, EmptyAndOrdinaryStructuresFit) {
    EXPECT_TRUE(check({}).empty());
    EXPECT_TRUE(check({testing::chain_of(3)}).empty());
}

// The serial field is five columns wide, so 99999 is the last plain decimal that fits and 100000
// the first that does not. One finding covers the whole structure, not one per atom past the
// limit.
TEST(WriterCapacity, AtomCountAgainstTheSerialField) {
    EXPECT_TRUE(check_capacity(hetero_atoms(99999), {}, WriteDialect::Pdb).empty());
    const auto findings = check_capacity(hetero_atoms(100000), {}, WriteDialect::Pdb);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::error(4101));
    EXPECT_EQ(findings[0].message(), "atom count exceeds legacy format capacity");
    EXPECT_EQ(context_of(findings[0]), (Items{{"atoms", "100000"}, {"field holds", "99999"}}));
    // The remedy names the way out the writer has: hybrid-36 serials.
    EXPECT_EQ(core::code_hint(findings[0].code),
              "write mmCIF or BinaryCIF, or enable hybrid-36 serials explicitly (hybrid36=True)");
    // Hybrid-36 goes on in the same five columns once decimals run out: 100000 is written as
    // A0000, so the structure that failed above now fits.
    PdbOptions hybrid;
    hybrid.hybrid36 = true;
    EXPECT_TRUE(check_capacity(hetero_atoms(100000), hybrid, WriteDialect::Pdb).empty());
}

TEST(WriterCapacity, TerRecordsTakeSerialsToo) {
    // 99998 polymer atoms in two chains: two TER records push the last serial to 100000.
    ChainSpec a;
    ResidueSpec residue;
    residue.atoms.assign(49999, AtomSpec{});
    a.residues = {residue};
    ChainSpec b = a;
    b.name = "B";
    // Chain A takes serials 1 to 49999 and its TER 50000; chain B takes 50001 to 99999 and its TER
    // 100000. The atoms alone would fit, which is why the context adds the largest serial beside
    // the atom count.
    const auto findings = check({a, b});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(context_of(findings[0]),
              (Items{{"atoms", "99998"}, {"field holds", "99999"}, {"largest serial", "100000"}}));
    // PQR has no TER records.
    EXPECT_TRUE(check({a, b}, {}, WriteDialect::Pqr).empty());
}

// Four columns hold -999 to 9999, since the minus sign takes one of them. The limits are therefore
// not symmetric, yet the finding for -1000 also reports 9999 as what the field holds.
TEST(WriterCapacity, ResidueNumbers) {
    EXPECT_TRUE(check({testing::chain_of(1, 9999), testing::chain_of(1, -999, "B")}).empty());
    const auto findings = check({testing::chain_of(1, 10000), testing::chain_of(1, -1000, "B")});
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].code, core::Code::error(4103));
    EXPECT_EQ(context_of(findings[0]), (Items{{"residue", "10000"}, {"field holds", "9999"}}));
    EXPECT_EQ(context_of(findings[1]), (Items{{"residue", "-1000"}, {"field holds", "9999"}}));

    PdbOptions hybrid;
    hybrid.hybrid36 = true;
    // In four columns hybrid-36 writes 10000 as A000. Upper-case and lower-case leading letters
    // give 26 * 36^3 = 1213056 values each, so the last number is 9999 + 2 * 1213056 = 2436111.
    EXPECT_TRUE(check({testing::chain_of(1, 10000), testing::chain_of(1, 2436111, "B")}, hybrid).empty());
    // Past "zzzz" even hybrid-36 has no text.
    const auto beyond = check({testing::chain_of(1, 2436112)}, hybrid);
    ASSERT_EQ(beyond.size(), 1u);
    EXPECT_EQ(context_of(beyond[0]), (Items{{"residue", "2436112"}, {"field holds", "2436111"}}));
    // Hybrid-36 extends the range only upwards, so a number below -999 is still reported with the
    // option on.
    EXPECT_EQ(check({testing::chain_of(1, -1000)}, hybrid).size(), 1u);
}

TEST(WriterCapacity, ChainLabels) {
    // A chain without a name gives no finding, unlike an atom without a name, which is reported as
    // a missing required field.
    ChainSpec unnamed = testing::chain_of(1);
    unnamed.name.reset();
    EXPECT_TRUE(check({unnamed}).empty());
    const auto findings = check({testing::chain_of(1, 1, "AB")});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::error(4102));
    EXPECT_EQ(context_of(findings[0]), (Items{{"chain", "AB"}, {"written as", "AB"}}));
    // The width test applies to the label after mapping: AB is too wide for the single chain
    // column, but the X it maps to fits.
    PdbOptions mapped;
    mapped.chain_map = {{"AB", "X"}};
    EXPECT_TRUE(check({testing::chain_of(1, 1, "AB")}, mapped).empty());
    mapped.chain_map = {{"AB", ""}};
    EXPECT_TRUE(check({testing::chain_of(1, 1, "AB")}, mapped).empty());
    // One character of two bytes would move every later column.
    EXPECT_EQ(check({testing::chain_of(1, 1, "\xC3\xA9")}).size(), 1u);
}

TEST(WriterCapacity, Coordinates) {
    const auto at = [](core::Vec3f p) {
        ChainSpec chain = testing::chain_of(1);
        chain.residues[0].atoms[0].position = p;
        return chain;
    };
    // Coordinates have eight columns with three decimals. 9999.999 and -999.999 both fill them
    // exactly, while 10000.000 and -1000.000 need nine.
    EXPECT_TRUE(check({at({9999.999f, -999.999f, 0.0f})}).empty());
    const auto findings = check({at({10000.0f, -1000.0f, 1.0f})});
    ASSERT_EQ(findings.size(), 1u);  // one finding per atom
    EXPECT_EQ(findings[0].code, core::Code::error(4104));
    // The context carries the whole position, so x and y, both too wide here, show up in the
    // single finding.
    EXPECT_EQ(context_of(findings[0]), (Items{{"atom", "0"}, {"position", "[10000, -1000, 1]"}}));
    EXPECT_EQ(check({at({std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f})}).size(), 1u);
    // The stored value nearest -999.9995 lies below it and would need nine columns.
    EXPECT_EQ(check({at({-999.9995f, 0.0f, 0.0f})}).size(), 1u);
}

TEST(WriterCapacity, BareAtomMissesItsFieldsInOrderAndEachFindingSaysWhy) {
    ChainSpec chain;
    ResidueSpec residue;
    residue.name = "";
    residue.number.reset();
    residue.atoms = {testing::bare_atom()};
    chain.residues = {residue};
    auto fields_of = [](const std::vector<core::Diagnostic>& findings) {
        std::vector<std::string> fields;
        for (const auto& f : findings) {
            // EXPECT rather than ASSERT, because the fatal GoogleTest macros need a function
            // returning void and this lambda returns the field names.
            EXPECT_EQ(f.code, core::Code::error(4105));
            fields.emplace_back(*f.context_value("required field"));
        }
        return fields;
    };
    // PDB leaves an absent occupancy and B factor blank; PDBQT needs them, PQR
    // has no such columns.
    const std::vector<std::string> four = {"coordinates", "atom identifier", "component identifier",
                                           "residue sequence identifier"};
    const auto findings = check({chain});
    EXPECT_EQ(fields_of(findings), four);
    EXPECT_EQ(fields_of(check({chain}, {}, WriteDialect::Pqr)), four);
    auto six = four;
    six.insert(six.end(), {"occupancy", "B factor"});
    EXPECT_EQ(fields_of(check({chain}, {}, WriteDialect::Pdbqt)), six);
    EXPECT_EQ(context_of(findings[0]),
              (Items{{"required field", "coordinates"}, {"atom", "0"}, {"namespace", "auth"}}));
    // Neither namespace gives the atom's name or its residue's number.
    EXPECT_EQ(findings[1].message(),
              "atom 0 has no atom name in either namespace (label_atom_id, auth_atom_id), which every record needs; "
              "write mmCIF, which can leave it out");
    // Asking for the label namespace does not change the wording here: the number is absent from
    // both namespaces, so switching would not help and the message offers only mmCIF. Index 3 is
    // the residue number in the order pinned above.
    PdbOptions label;
    label.id_namespace = IdNamespace::Label;
    EXPECT_EQ(check({chain}, label)[3].message(),
              "atom 0 has no residue number in either namespace (label_seq_id, auth_seq_id), which every record "
              "needs; write mmCIF, which can leave it out");
}

TEST(WriterCapacity, NamespaceSelectsTheIdentifiersTested) {
    core::StructureData data = testing::payload({testing::chain_of(1)});
    // Replaces the whole column with one entry, matching the single residue of chain_of(1). This
    // must happen before the data is moved into the Structure below.
    data.topology.residues.number = core::SharedVec<std::int32_t>{core::NO_SEQUENCE_NUMBER};
    const core::Structure s(std::move(data));
    PdbOptions label;
    label.id_namespace = IdNamespace::Label;
    EXPECT_TRUE(check_capacity(s, {}, WriteDialect::Pdb).empty());
    const auto findings = check_capacity(s, label, WriteDialect::Pdb);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(context_of(findings[0]),
              (Items{{"required field", "residue sequence identifier"}, {"atom", "0"}, {"namespace", "label"}}));
    // The author namespace gives the number: the remedy names it, and "auto"
    // only when it was not the option given.
    EXPECT_EQ(findings[0].message(),
              "atom 0 has no label residue number (label_seq_id), which the records need in the label namespace; "
              "write with namespace=\"auth\" or \"auto\", or write mmCIF");
    // With the fallback on, the missing label number is still reported; only the remedy changes,
    // dropping "auto".
    label.name_fallback = true;
    EXPECT_EQ(check_capacity(s, label, WriteDialect::Pdb)[0].message(),
              "atom 0 has no label residue number (label_seq_id), which the records need in the label namespace; "
              "write with namespace=\"auth\", or write mmCIF");
}

TEST(WriterCapacity, EveryWrittenValueFitsItsColumns) {
    ChainSpec chain = testing::chain_of(2);
    chain.residues[0].name = "LONGER";
    chain.residues[0].insertion = "AB";
    AtomSpec& first = chain.residues[0].atoms[0];
    first.name = "CAXYZ";
    first.alt = "AA";
    // Occupancy and B factor have six columns with two decimals: 1000.00 and -100.00 each need
    // seven. The charge field has room for one digit and a sign, so -10 is too wide.
    first.occupancy = 1000.0f;
    first.b_factor = -100.0f;
    first.charge = -10;
    core::StructureData data = testing::payload({chain});
    core::AnisotropyTableBuilder tensors;
    // The tensor goes to atom 1, which has no other oversized value, so its finding stands apart
    // from those of atom 0. ANISOU stores values times 10^4 in seven columns, and 1000 becomes
    // 10000000, eight digits.
    tensors.push({{1000.0f, 0, 0, 0, 0, 0}, core::AtomIndex(1)});
    data.anisotropy = std::move(tensors).finish_with_availability(true);
    const auto findings = check_capacity(core::Structure(std::move(data)), {}, WriteDialect::Pdb);
    // Collecting the contexts first lets one comparison pin number, order and content: the
    // residue's insertion code, then the fields of atom 0, then the tensor of atom 1. Values
    // appear as plain numbers, 1000 rather than the padded column text.
    std::vector<Items> items;
    for (const auto& f : findings) {
        EXPECT_EQ(f.code, core::Code::error(4104));
        EXPECT_EQ(f.message(), kValueTooWide);
        items.push_back(context_of(f));
    }
    EXPECT_EQ(items, (std::vector<Items>{
                         {{"residue", "0"}, {"field", "insertion code"}, {"value", "AB"}},
                         {{"atom", "0"}, {"field", "atom name"}, {"value", "CAXYZ"}},
                         {{"atom", "0"}, {"field", "component name"}, {"value", "LONGER"}},
                         {{"atom", "0"}, {"field", "alternate location"}, {"value", "AA"}},
                         {{"atom", "0"}, {"field", "occupancy"}, {"value", "1000"}},
                         {{"atom", "0"}, {"field", "B factor"}, {"value", "-100"}},
                         {{"atom", "0"}, {"field", "formal charge"}, {"value", "-10"}},
                         {{"atom", "1"}, {"field", "anisotropic displacement"}, {"value", "1000"}},
                     }));
}

}  // namespace
}  // namespace korvalin::pdb::writer
