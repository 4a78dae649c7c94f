/*
 * Builds one structure that carries many optional features, writes it as canonical text, reads
 * that text back and checks what came through. `rich_structure` supplies the input, `write_text`
 * and `read_text` are the two halves of the trip, and both tests start from the same first text.
 * One test writes a second time and compares the texts byte for byte; the other looks at single
 * values of the structure that was read.
 */
#include <gtest/gtest.h>

#include <string>

#include "cif/reader/direct_reader.hpp"
#include "cif/write/canonical.hpp"
#include "core/execution/context.hpp"
#include "core/structure/sequence_references.hpp"
#include "writer_fixtures.hpp"

namespace korvalin::cif::write {
namespace {

using testing::StructureMaker;

// The error message is added to the failure, and the text written so far is still returned, so a
// failed write is reported here and the caller's comparison runs as well. Both writes of the round
// trip use these same options, so a difference in the text comes from the structures.
std::string write_text(const core::Structure& s) {
    CifWriteOptions options;
    options.generated_connections = true;
    std::string out;
    auto r = write_canonical_to(out, s, options);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return out;
}

// On a failed read the offending text is printed and an empty structure is returned, which lets
// the test go on without dereferencing a missing result.
core::Structure read_text(const std::string& text) {
    auto context = core::ExecutionContext::builder().workers(1).finish();
    auto read = reader::read(std::string_view(text), core::ReadOptions{}, context);
    EXPECT_TRUE(read) << text;
    return read ? read->structure : core::Structure();
}

// Two protein chains with a disulfide, a ligand bound to a histidine, alternate
// locations, an insertion code, a strand and a helix, anisotropy, sequence
// references and charges. (The space group is left out: the mmCIF reader
// leaves it to the symmetry extension.)
core::Structure rich_structure() {
    using S = core::SecondaryStructure;
    StructureMaker m;
    m.entity("1", core::EntityKind::Polymer, "protein", {"CYS", "HIS", "ALA", "CYS"})
        .entity("2", core::EntityKind::NonPolymer, "ZINC ION")
        .entity("3", core::EntityKind::Water);
    // The residues HIS 11 and ALA 11A share an author number and differ by insertion code, while
    // their label numbers are 2 and 3.
    m.chain("A", "A", 0, core::PolymerKind::Protein)
        .residue("CYS", 1, 10)
        .atom({.name = "N", .element = "N", .xyz = {1.5f, 2.25f, -3.125f}})
        .atom({.name = "SG", .element = "S", .xyz = {0.1f, 0.2f, 0.3f}, .b_factor = 31.42f})
        .residue("HIS", 2, 11)
        .atom({.name = "NE2", .element = "N", .xyz = {5, 5, 5}, .occupancy = 0.6f, .alt = "A"})
        .atom({.name = "NE2", .element = "N", .xyz = {5.5f, 5, 5}, .occupancy = 0.4f, .alt = "B"})
        .residue("ALA", 3, 11, "A")
        .atom({.name = "CA", .element = "C", .xyz = {7, 8, 9}, .charge = 1})
        .residue("CYS", 4, 12)
        .atom({.name = "SG", .element = "S", .xyz = {2, 2, 2}});
    m.chain("B", "B", 0, core::PolymerKind::Protein)
        .residue("CYS", 1, 10)
        .atom({.name = "SG", .element = "S", .xyz = {-2, -2, -2}});
    m.chain("C", "A", 1, core::PolymerKind::None)
        .residue("ZN", core::NO_SEQUENCE_NUMBER, 301, {}, true)
        .atom({.name = "ZN", .element = "Zn", .xyz = {6, 6, 6}, .charge = 2});
    m.chain("D", "A", 2, core::PolymerKind::None)
        .residue("HOH", core::NO_SEQUENCE_NUMBER, 401, {}, true)
        .atom({.name = "O", .element = "O", .xyz = {9.876f, 0, 0}, .b_factor = std::nullopt});
    // Bonds name atoms by the order in which they were added, counted from 0 over all chains: 1
    // and 5 are the SG atoms of the first and last CYS of chain A, 3 is the B location of NE2, and
    // 7 is the zinc. Adding an atom earlier shifts these numbers.
    m.bond(1, 5, "disulf").bond(3, 7, "metalc", core::BondOrder::Unknown);
    core::StructureData d = m.finish_data();
    d.metadata.id = "9XYZ";
    d.metadata.title = "a 'quoted' title";
    d.metadata.method = "ELECTRON MICROSCOPY";
    d.metadata.resolution = 3.25f;
    d.cell = core::UnitCell{10, 20, 30, 90, 90, 90};
    // One state and one source for each of the seven residues in order: four in chain A, one in B,
    // then the zinc and the water, which are Unknown.
    d.secondary =
        core::SecondaryTable(core::SharedVec<S>(std::vector{S::Strand, S::Strand, S::AlphaHelix, S::AlphaHelix,
                                                            S::Strand, S::Unknown, S::Unknown}),
                             core::SharedVec<core::SecondarySource>(std::vector(7, core::SecondarySource::File)));
    core::AnisotropyTableBuilder aniso;
    aniso.push({{0.25f, 0.5f, 0.125f, 0.0f, -0.0625f, 0.01f}, core::AtomIndex(1)});
    d.anisotropy = std::move(aniso).finish_with_availability(true);
    core::SequenceReferences refs;
    refs.references.push_back({"1", "1", "UNP", "P12345_HUMAN", "P12345", std::nullopt});
    // Both ranges span four positions, 1 to 4 and 20 to 23, matching the four residues of entity
    // 1.
    refs.alignments.push_back({"1", "1", {"A", "B"}, 1, 4, 20, 23});
    return core::Structure(std::move(d)).with_extension(refs);
}

TEST(WriterRoundTrip, WriteReadWriteIsByteIdentical) {
    const std::string first = write_text(rich_structure());
    const std::string second = write_text(read_text(first));
    EXPECT_EQ(second, first);
}

TEST(WriterRoundTrip, ReadBackKeepsMethodAtomsAndConnections) {
    const std::string first = write_text(rich_structure());
    const core::Structure back = read_text(first);
    EXPECT_EQ(back->metadata.method, "ELECTRON MICROSCOPY");
    EXPECT_NE(first.find("_refine.pdbx_refine_id   'ELECTRON MICROSCOPY'\n"), std::string::npos);
    // Four residues of chain A give six atoms because NE2 counts once per alternate location;
    // chains B, C and D add one each.
    EXPECT_EQ(back->atom_count(), 9u);
    EXPECT_EQ(back->bonds.size(), 2u);
}

}  // namespace
}  // namespace korvalin::cif::write
