/*
 * Checks the PQR and PDBQT writers by rendering small in-memory structures and comparing the
 * lines, or the code and context of the diagnostics when a write is refused. charged() builds the
 * usual two-atom input with the annotation columns the writers read, tests replace or remove
 * single columns to provoke a refusal, and render() runs the writer into a string. The last test
 * needs a sink that fails and therefore calls write_variant_to directly.
 */
#include <gtest/gtest.h>

#include "core/annotation/atom_annotations.hpp"
#include "core/io/text_output.hpp"
#include "pdb/writer/variants.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

using testing::ChainSpec;
using testing::context_of;
using testing::lines_of;
using Items = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// Turns a nullopt into an Absent entry that carries 0.0, so only the presence flag tells a missing
// value from a stored zero: {0.1, nullopt} becomes (0.1, Present), (0.0, Absent).
core::RealColumn reals(std::vector<std::optional<double>> values) {
    std::vector<std::pair<double, core::Presence>> entries;
    for (const auto& v : values)
        entries.emplace_back(v.value_or(0.0), v ? core::Presence::Present : core::Presence::Absent);
    return *core::RealColumn::from_entries(std::move(entries));
}

// The strings are interned into the symbol table of the given data, so pass the StructureData that
// will own the column; the ids mean nothing in another table.
core::SymbolColumn types(core::StructureData& data, std::vector<std::string> values) {
    std::vector<std::pair<core::SymbolId, core::Presence>> entries;
    for (const auto& v : values) entries.emplace_back(testing::intern(data, v), core::Presence::Present);
    return *core::SymbolColumn::from_entries(std::move(entries));
}

// Two ALA residues of one CA atom each, with charges and radii or types.
core::StructureData charged(std::vector<std::optional<double>> charges) {
    // The radius and type columns below have two entries for the two atoms, so charges must have
    // two as well.
    core::StructureData data = testing::payload({testing::chain_of(2)});
    data.annotations.insert("charge", reals(std::move(charges)));
    data.annotations.insert("radius", reals({1.8, 2.0}));
    data.annotations.insert("autodock_type", types(data, {"C", "OA"}));
    return data;
}

std::expected<std::string, std::vector<core::Diagnostic>> render(const core::Structure& s, WriteDialect dialect) {
    std::string text;
    core::TextOutput out(text);
    auto result = write_variant_to(s, {}, dialect, out);
    if (!result) {
        // A refusal has to leave no partial output. Checking it here covers each refusal that the
        // tests provoke through this helper.
        EXPECT_TRUE(text.empty());
        return std::unexpected(std::move(result.error()));
    }
    return text;
}

TEST(VariantWriter, PqrRecords) {
    const auto text = render(core::Structure(charged({-0.5, 0.25})), WriteDialect::Pqr);
    ASSERT_TRUE(text.has_value());
    // The charge and the radius follow the coordinates with four decimals each, and no occupancy
    // or B factor is printed.
    EXPECT_EQ(lines_of(*text), (Lines{"ATOM      1  CA  ALA A   1       1.000   2.000   3.000 -0.5000 1.8000",
                                      "ATOM      2  CA  ALA A   2       1.000   2.000   3.000  0.2500 2.0000", "END"}));
}

TEST(VariantWriter, PdbqtRecords) {
    const auto text = render(core::Structure(charged({0.0, -0.5})), WriteDialect::Pdbqt);
    ASSERT_TRUE(text.has_value());
    // The charge carries its sign even at zero (+0.000), and the type is padded to two characters,
    // which is why the C line ends in a blank. Occupancy 1.00 and B factor 20.00 come from the
    // fixture's atoms.
    EXPECT_EQ(lines_of(*text),
              (Lines{"ROOT", "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00 20.00    +0.000 C ",
                     "ATOM      2  CA  ALA A   2       1.000   2.000   3.000  1.00 20.00    -0.500 OA", "ENDROOT",
                     "TORSDOF 0"}));
}

TEST(VariantWriter, EmptyStructures) {
    core::StructureData data = testing::payload({});
    // The columns exist but hold no entries, so the structure has no atoms without lacking an
    // annotation. The writers then give just their frame lines.
    data.annotations.insert("charge", reals({}));
    data.annotations.insert("radius", reals({}));
    data.annotations.insert("autodock_type", types(data, {}));
    const core::Structure empty(std::move(data));
    // If the write were refused, value_or would give an empty string, so the comparison fails
    // cleanly instead of reading a missing value.
    EXPECT_EQ(render(empty, WriteDialect::Pdbqt).value_or(""), "ROOT\nENDROOT\nTORSDOF 0\n");
    EXPECT_EQ(render(empty, WriteDialect::Pqr).value_or(""), "END\n");
}

TEST(VariantWriter, AnnotationsMissingOrOfTheWrongKind) {
    core::StructureData no_radius = charged({0.1, 0.2});
    no_radius.annotations.remove("radius");
    // The data is copied into the Structure because the same object gets a radius column of
    // another kind below.
    auto refused = render(core::Structure(no_radius), WriteDialect::Pqr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(context_of(refused.error()[0]),
              (Items{{"required annotation", "radius"}, {"target", "PDB-derived charged coordinate format"}}));
    // The strings look like numbers, but a symbol column does not count as a radius, and the
    // diagnostic names the same annotation as for a missing one.
    no_radius.annotations.insert("radius", types(no_radius, {"1.8", "2.0"}));
    const auto wrong_kind = render(core::Structure(no_radius), WriteDialect::Pqr);
    ASSERT_FALSE(wrong_kind.has_value());
    EXPECT_EQ(wrong_kind.error()[0].context_value("required annotation"), "radius");

    // Here the column exists and its second entry is Absent. The context then speaks of a per-atom
    // value instead of naming the column.
    refused = render(core::Structure(charged({0.1, std::nullopt})), WriteDialect::Pdbqt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error()[0].code, core::Code::error(4105));
    EXPECT_EQ(context_of(refused.error()[0]), (Items{{"required annotation", "a required per-atom value"},
                                                     {"target", "PDB-derived charged coordinate format"}}));
}

TEST(VariantWriter, PqrNeedsNoOccupancyButPdbqtDoes) {
    ChainSpec chain = testing::chain_of(1);
    chain.residues[0].atoms[0].occupancy.reset();
    chain.residues[0].atoms[0].b_factor.reset();
    core::StructureData data = testing::payload({chain});
    data.annotations.insert("charge", reals({0.1}));
    data.annotations.insert("radius", reals({1.5}));
    data.annotations.insert("autodock_type", types(data, {"C"}));
    const core::Structure s(std::move(data));
    EXPECT_TRUE(render(s, WriteDialect::Pqr).has_value());
    const auto refused = render(s, WriteDialect::Pdbqt);
    ASSERT_FALSE(refused.has_value());
    // Both gaps are reported in one run, occupancy first, rather than stopping at the first one.
    ASSERT_EQ(refused.error().size(), 2u);
    EXPECT_EQ(refused.error()[0].context_value("required field"), "occupancy");
    EXPECT_EQ(refused.error()[1].context_value("required field"), "B factor");
}

TEST(VariantWriter, TwoFramesAreRefused) {
    core::StructureData data = charged({0.1, 0.2});
    // Two copies of the same block give two models with equal coordinates, so the refusal depends
    // on the number of models and not on a difference between them.
    std::vector<core::CoordinateBlock> blocks(2, data.coordinates.blocks()[0]);
    data.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    for (const WriteDialect dialect : {WriteDialect::Pqr, WriteDialect::Pdbqt}) {
        const auto refused = render(core::Structure(data), dialect);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(context_of(refused.error()[0]),
                  (Items{{"category", "multiple models"}, {"models", "2"}, {"format", "pqr/pdbqt"}}));
    }
}

TEST(VariantWriter, TailValuesMustFitTheirColumns) {
    // The same values meet different widths. In PQR a charge of 10 prints as 10.0000, as long as
    // the -0.5000 seen above, and passes; in PDBQT it would be +10.000, one character longer than
    // -0.500, and is refused.
    core::StructureData data = charged({10.0, -1000.0});
    // Inserting under an existing name replaces the column. PDBQT prints no radius, so the 1000 is
    // reported for PQR only.
    data.annotations.insert("radius", reals({1000.0, 1.0}));
    data.annotations.insert("autodock_type", types(data, {"C", "OAX"}));
    const core::Structure s(std::move(data));
    std::vector<Items> pqr;
    // The result is kept in a variable so that it outlives the loop, since error() only refers
    // into it.
    const auto pqr_result = render(s, WriteDialect::Pqr);
    for (const auto& f : pqr_result.error()) pqr.push_back(context_of(f));
    EXPECT_EQ(pqr, (std::vector<Items>{{{"atom", "0"}, {"field", "radius"}, {"value", "1000"}},
                                       {{"atom", "1"}, {"field", "charge"}, {"value", "-1000"}}}));
    std::vector<Items> pdbqt;
    const auto pdbqt_result = render(s, WriteDialect::Pdbqt);
    for (const auto& f : pdbqt_result.error()) pdbqt.push_back(context_of(f));
    // Problems are collected over both atoms in atom order, and atom 1 contributes two, its charge
    // before its type.
    EXPECT_EQ(pdbqt, (std::vector<Items>{{{"atom", "0"}, {"field", "charge"}, {"value", "10"}},
                                         {{"atom", "1"}, {"field", "charge"}, {"value", "-1000"}},
                                         {{"atom", "1"}, {"field", "autodock_type"}, {"value", "OAX"}}}));
}

TEST(VariantWriter, OutputFailureIsReportedOnce) {
    struct Broken final : core::ByteWriter {
        // Counts the attempts, to show that nothing more is written after the first failure.
        int writes = 0;
        std::expected<void, core::IoError> write_all(std::string_view) override {
            ++writes;
            return std::unexpected(core::IoError::with_text("disk full"));
        }
        // Flushing succeeds, so the single diagnostic can only stem from write_all.
        std::expected<void, core::IoError> flush() override { return {}; }
    } sink;
    core::TextOutput out(sink);
    const auto result = write_variant_to(core::Structure(charged({0.1, 0.2})), {}, WriteDialect::Pqr, out);
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(result.error().size(), 1u);
    EXPECT_EQ(result.error()[0].code, core::Code::error(7901));
    EXPECT_EQ(result.error()[0].message(), "output could not be written");
    EXPECT_EQ(context_of(result.error()[0]), (Items{{"reason", "disk full"}}));
    EXPECT_EQ(sink.writes, 1);
}

}  // namespace
}  // namespace korvalin::pdb::writer
