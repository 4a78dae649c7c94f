/*
 * Runs write_canonical_to on small structures built in memory and checks the CIF text it gives,
 * once against a golden file and otherwise mostly by searching for exact rows. Most tests build a
 * structure with StructureMaker, or edit the StructureData from finish_data(), and render it
 * through written(), which turns generated connection ids on. Tests that expect a refusal, or that
 * need that flag off, call write_canonical_to directly and look at the error and the output
 * string. The float tests stand apart: they compare append_canonical_float with fixed texts and
 * with a slow trial rendering.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "cif/write/canonical.hpp"
#include "cif/write/projection.hpp"
#include "test_paths.hpp"
#include "core/structure/sequence_references.hpp"
#include "writer_fixtures.hpp"

namespace korvalin::cif::write {
namespace {

using testing::AtomSpec;
using testing::StructureMaker;

// Binary mode keeps line endings as they are, so the golden comparison is byte for byte. A file
// that cannot be opened gives an empty string, which shows up as a mismatch in the calling test.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets generated_connections whatever the caller passed, so a test that needs it off cannot use
// this helper. EXPECT is used because ASSERT cannot return from a function with a result; after a
// failure the test goes on with whatever is in out.
std::string written(const core::Structure& s, CifWriteOptions options = {}) {
    options.generated_connections = true;
    std::string out;
    auto r = write_canonical_to(out, s, options);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return out;
}

// A small protein chain with a helix, a bound iron ion and a water.
core::Structure small_structure() {
    // The sequence names three monomers but only MET and ALA get residues below, so the entity is
    // longer than the chain that was observed.
    StructureMaker m;
    m.entity("1", core::EntityKind::Polymer, "lysozyme", {"MET", "ALA", "GLY"})
        .entity("2", core::EntityKind::NonPolymer, "FE (III) ION")
        .entity("3", core::EntityKind::Water);
    // The third argument is the position of the entity, counted from 0, not its id: 0 is the
    // entity with id "1". The last two atoms are alternate locations of one CA, each an atom of
    // its own with half occupancy.
    m.chain("A", "A", 0, core::PolymerKind::Protein)
        .residue("MET", 1, 1)
        .atom({.name = "N", .element = "N", .xyz = {12.345f, -1.0005f, 0.0f}})
        .atom({.name = "CA", .element = "C", .xyz = {1.0f, 2.5f, -3.25f}, .b_factor = 15.5f})
        .residue("ALA", 2, 2)
        .atom({.name = "CA", .element = "C", .xyz = {4.0f, 5.0f, 6.0f}, .occupancy = 0.5f, .alt = "A"})
        .atom({.name = "CA", .element = "C", .xyz = {4.1f, 5.0f, 6.0f}, .occupancy = 0.5f, .alt = "B"});
    // The iron and the water have no sequence number, only an author number, and are marked
    // hetero. All three chains share the author label A.
    m.chain("B", "A", 1, core::PolymerKind::None)
        .residue("FE", core::NO_SEQUENCE_NUMBER, 101, {}, true)
        .atom({.name = "FE", .element = "Fe", .xyz = {7.0f, 8.0f, 9.0f}, .charge = 3});
    m.chain("C", "A", 2, core::PolymerKind::None)
        .residue("HOH", core::NO_SEQUENCE_NUMBER, 201, {}, true)
        .atom({.name = "O", .element = "O", .has_position = false});
    // Takes the data rather than a finished Structure, because the metadata, cell, helix and
    // anisotropy below are not covered by the builder.
    core::StructureData d = m.finish_data();
    d.metadata.id = "1ABC";
    d.metadata.title = "small test structure";
    d.metadata.method = "X-RAY DIFFRACTION";
    d.metadata.resolution = 2.0f;
    d.metadata.space_group = "P 21 21 21";
    d.cell = core::UnitCell{50.5, 60, 70.125, 90, 90, 120};
    // One entry per residue in push order: MET and ALA are helix, FE and HOH are unknown. A
    // residue added above needs an entry in both vectors.
    d.secondary =
        core::SecondaryTable(core::SharedVec<core::SecondaryStructure>(
                                 std::vector{core::SecondaryStructure::AlphaHelix, core::SecondaryStructure::AlphaHelix,
                                             core::SecondaryStructure::Unknown, core::SecondaryStructure::Unknown}),
                             core::SharedVec<core::SecondarySource>(std::vector(4, core::SecondarySource::File)));
    core::AnisotropyTableBuilder aniso;
    // Index 4 is the iron: N is 0, CA is 1, the two alternate CA atoms are 2 and 3. An atom pushed
    // before it would shift the tensor to another atom.
    aniso.push({{0.1f, 0.2f, 0.3f, 0.01f, -0.02f, 0.003f}, core::AtomIndex(4)});
    d.anisotropy = std::move(aniso).finish_with_availability(true);
    return core::Structure(std::move(d));
}

TEST(WriterCanonical, SmallStructureMatchesGoldenText) {
    // The whole text is compared, so any change to small_structure() needs the matching change in
    // the golden file.
    const std::string text = written(small_structure());
    EXPECT_EQ(text, read_file(std::string(KORVALIN_TEST_DATA_DIR) + "/cif/canonical_small.cif"));
}

TEST(WriterCanonical, SameStructureGivesSameBytesThroughSinkAndString) {
    struct Collect final : core::ByteWriter {
        std::string bytes;
        std::expected<void, core::IoError> write_all(std::string_view b) override {
            bytes += b;
            return {};
        }
        std::expected<void, core::IoError> flush() override { return {}; }
    } sink;
    // The same flag that written() sets, so both sides are rendered with equal options. The
    // structure is built anew for each side, so the bytes must not depend on the instance either.
    CifWriteOptions options;
    options.generated_connections = true;
    ASSERT_TRUE(write_canonical_to(sink, small_structure(), options));
    EXPECT_EQ(sink.bytes, written(small_structure()));
}

// decimals is a minimum, not a fixed count: 1.0005f with 3 is written with four decimals because
// three do not read back as the same float.
struct FloatCase {
    float value;
    int decimals;
    std::string_view text;
};

class WriterFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(WriterFloat, ShortestFixedTextThatReadsBack) {
    std::string out;
    append_canonical_float(out, GetParam().value, GetParam().decimals);
    EXPECT_EQ(out, GetParam().text);
}

// The edges are a negative zero that keeps its sign, 1e-9f that goes on to nine decimals, and
// 3.0e38f that is written out in full without an exponent. For NaN and infinity the minimum has no
// effect.
INSTANTIATE_TEST_SUITE_P(Cases, WriterFloat,
                         ::testing::Values(FloatCase{12.345f, 3, "12.345"}, FloatCase{1.0005f, 3, "1.0005"},
                                           FloatCase{1.0f, 2, "1.00"}, FloatCase{-0.0f, 3, "-0.000"},
                                           FloatCase{0.1f, 2, "0.10"}, FloatCase{1e-9f, 3, "0.000000001"},
                                           FloatCase{3.0e38f, 3, "300000000549775575777803994281145270272.000"},
                                           FloatCase{std::numeric_limits<float>::quiet_NaN(), 3, "NaN"},
                                           FloatCase{-std::numeric_limits<float>::infinity(), 2, "-inf"}));

// The rule done the slow way: render with d decimals, d = p, p+1, ..., 8,
// until the text reads back as the same float; 9 decimals when none does.
std::string by_trial(float value, int min_decimals) {
    // A finite float has at most 39 digits before the point. With a sign, the point and nine
    // decimals that is about 50 characters, so to_chars does not run out of room.
    char text[512];
    for (int d = min_decimals; d <= 8; ++d) {
        // Widening to double is exact, so the digits are those of the float itself, rounded to d
        // decimals.
        const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, d);
        float back = 0.0f;
        const auto parsed = std::from_chars(text, r.ptr, back);
        // Comparing bits also tells 0.0 from -0.0, which == would treat as equal. For 1.0005f and
        // a minimum of 3, the text at d = 3 reads back as a neighbouring float and the loop goes
        // on; at d = 4 "1.0005" matches and is returned.
        if (parsed.ec == std::errc{} && std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(value)) {
            return std::string(text, r.ptr);
        }
    }
    // Reached when eight decimals still lose the value. 1e-9f gives "0.00000000" at d = 8, which
    // reads as zero, and "0.000000001" here. Much smaller values end as "0.000000000" and do not
    // read back at all.
    const auto r = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed,
                                 std::max(min_decimals, 9));
    return std::string(text, r.ptr);
}

TEST(WriterFloatRule, AgreesWithTrialRenderingsOnCoordinatesAndEdges) {
    // Coordinate-like values on a 0.001 grid (most end at 3 decimals), values
    // at and next to powers of two, subnormals, and random bit patterns.
    std::vector<float> values;
    // The step of 7 shares no factor with 10, so every final digit turns up while about 57,000
    // values cover -200 to 200.
    for (int i = -200000; i <= 200000; i += 7) values.push_back(static_cast<float>(i) / 1000.0f);
    // The spacing of floats changes at powers of two, so the number of decimals needed can differ
    // on either side. Exponents below -126 give subnormals.
    for (int e = -140; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        for (const float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, 1e38f)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // The fixed start makes each run test the same values, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits by definition.
    std::uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float v = std::bit_cast<float>(state);
        // NaN and infinity are left out because by_trial would spell them as to_chars does, in
        // lower case, while the canonical text for NaN is "NaN". They have their own cases above.
        if (std::isfinite(v)) values.push_back(v);
    }
    for (const float v : values) {
        for (const int decimals : {2, 3}) {
            std::string out;
            append_canonical_float(out, v, decimals);
            // ASSERT stops at the first mismatch instead of reporting many thousands, and the bit
            // pattern names the exact float where a decimal print might not.
            ASSERT_EQ(out, by_trial(v, decimals)) << std::bit_cast<std::uint32_t>(v);
        }
    }
}

TEST(WriterCanonical, BlockLineUsesOptionWhileEntryIdStays) {
    CifWriteOptions options;
    options.with_block_id("custom");
    const std::string text = written(small_structure(), options);
    EXPECT_TRUE(text.starts_with("data_custom\n#\n_entry.id   1ABC\n#\n"));
}

TEST(WriterCanonical, ProjectionErrors) {
    StructureMaker m;
    // The structure gets neither a metadata id nor, in the first call, a block id option, so
    // nothing can name the data block.
    m.chain("A").residue("GLY", 1, 1).atom({.name = "CA", .element = "C"});
    const core::Structure s = m.finish();
    std::string out;
    auto r = write_canonical_to(out, s, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`");
    EXPECT_TRUE(out.empty());

    // Each text must be refused before any output and be quoted back in the message. They include
    // a blank, a comment sign, a quote, a bracket and a control character.
    for (std::string_view bad : {"a b", "", "x#y", "q'", "[", "\x7f"}) {
        r = write_canonical_to(out, s, CifWriteOptions{}.with_block_id(std::string(bad)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "`" + std::string(bad) + "` is not a valid CIF block id");
    }
    // r still holds the error of the last pass of the loop.
    EXPECT_EQ(r.error().to_diagnostic("out.cif").code.number, 4105);
    // All calls above share out, so this covers every one of them.
    EXPECT_TRUE(out.empty());
}

TEST(WriterCanonical, AtomsOfAFileWithoutIdsAreNumberedByRow) {
    // No ids at all (an MMTF file without atomIdList), and ids of which one
    // could not be read (a PDB serial of stars): every atom takes its row,
    // from 1, so that no two rows share an id.
    for (const std::uint32_t first : {0u, 7u}) {
        StructureMaker m;
        m.chain("A").residue("GLY", 1, 1).atom({.name = "N", .element = "N", .serial = first});
        // An explicit 0 marks a missing id, unlike an unset serial, which would take the builder's
        // next number. In the second pass the first atom has the id 7, yet it is written as 1,
        // because one missing id makes all atoms take their row.
        m.atom({.name = "CA", .element = "C", .serial = 0});
        std::string out;
        ASSERT_TRUE(write_canonical_to(out, m.finish(), CifWriteOptions{}.with_block_id("x")));
        EXPECT_NE(out.find("\nATOM 1 N N . GLY A"), std::string::npos) << out;
        EXPECT_NE(out.find("\nATOM 2 C CA . GLY A"), std::string::npos) << out;
    }
}

TEST(WriterCanonical, RaggedEnsembleTakesEntitiesAndConnectionsFromItsFirstModel) {
    // Builds one member of the ensemble as a complete structure of its own. Number 2 gets a third
    // atom, CB, so the two members differ in atom count.
    auto model = [](float x, std::int32_t number) {
        const bool with_cb = number == 2;
        StructureMaker m;
        m.entity("1", core::EntityKind::Polymer, "protein");
        m.chain("A").residue("ALA", 1, 1).atom({.name = "N", .element = "N", .xyz = {x, 0, 0}});
        m.atom({.name = "CA", .element = "C", .xyz = {x + 1.5f, 0, 0}});
        if (with_cb) m.atom({.name = "CB", .element = "C", .xyz = {x + 1.5f, 1.5f, 0}});
        m.bond(0, 1, "covale");
        core::StructureData data = m.finish_data();
        // finish_data() records its single model as number 1, so the wanted number is put in
        // afterwards.
        data.topology.models.number.mut()[0] = number;
        return core::Structure(std::move(data));
    };
    // The outer data holds only the id and two model entries that span no chains. The entities,
    // atoms and bonds are all inside the two members, so the writer has to fetch them from there.
    core::StructureData d;
    d.metadata.id = "RAG";
    (void)d.topology.models.push(1, 0, 0);
    (void)d.topology.models.push(2, 0, 0);
    d.coordinates = core::CoordinateStore::ragged({model(0, 1), model(1, 2)});
    CifWriteOptions generated;
    generated.generated_connections = true;
    std::string out;
    ASSERT_TRUE(write_canonical_to(out, core::Structure(d), generated));
    EXPECT_NE(out.find("loop_\n_entity.id\n_entity.type\n_entity.pdbx_description\n1 polymer protein\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n1 covale A 1 ALA N . 1 A 1 ALA CA . 1 SING ?\n"), std::string::npos) << out;
    // The atom id is 3, not 5, so ids start again in each model instead of running on from the two
    // atoms of the first. The x value is 1 + 1.5 = 2.500, and the last cell is the model number.
    EXPECT_NE(out.find("\nATOM 3 C CB . ALA A 1 1 ? 2.500 1.500 0.000 1.00 20.00 1 ALA A CB 2\n"), std::string::npos)
        << out;
}

TEST(WriterCanonical, FileBondNeedsGeneratedConnectionIds) {
    StructureMaker m;
    m.chain("A").residue("CYS", 3, 3).atom({.name = "SG", .element = "S"});
    m.residue("CYS", 40, 40).atom({.name = "SG", .element = "S"});
    m.bond(0, 1, "disulf");
    const core::Structure s = m.finish();
    // The text is not looked at here, so a temporary string serves as output; it lives until the
    // end of the statement.
    auto r = write_canonical_to(*std::make_unique<std::string>(), s, CifWriteOptions{}.with_block_id("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "canonical connectivity requires explicit generated connection identifiers");

    // The same structure and block id now pass, because written() turns generated ids on.
    const std::string text = written(s, CifWriteOptions{}.with_block_id("x"));
    EXPECT_NE(text.find("loop_\n_struct_conn.id\n"), std::string::npos);
    // After the id and the kind, each partner takes six cells: chain, sequence number, residue,
    // atom, alternate location and author number.
    EXPECT_NE(text.find("\n1 disulf A 3 CYS SG . 3 A 40 CYS SG . 40 SING ?\n#\n"), std::string::npos) << text;
}

TEST(WriterCanonical, InferredBondsAreNoConnections) {
    StructureMaker m;
    m.chain("A").residue("HOH", core::NO_SEQUENCE_NUMBER, 1).atom({.name = "O", .element = "O"});
    m.residue("LIG", core::NO_SEQUENCE_NUMBER, 2).atom({.name = "C1", .element = "C"});
    // The provenance decides the outcome. This bond is skipped, so the call below succeeds even
    // with generated ids off, where a bond from the file is refused.
    m.bond(0, 1, "", core::BondOrder::Unknown, core::BondProvenance::InferredDistance);
    const core::Structure s = m.finish();
    std::string out;
    ASSERT_TRUE(write_canonical_to(out, s, CifWriteOptions{}.with_block_id("x")));
    EXPECT_EQ(out.find("_struct_conn"), std::string::npos);
}

TEST(WriterCanonical, ConnectionCellsForLigandsAndUnknownKinds) {
    StructureMaker m;
    m.chain("A").residue("HIS", 5, 5).atom({.name = "NE2", .element = "N", .alt = "A"});
    m.chain("B", "A", 1).residue("HEM", core::NO_SEQUENCE_NUMBER, 200, {}, true).atom({.name = "FE", .element = "Fe"});
    m.bond(0, 1, "", core::BondOrder::PolymerLink, core::BondProvenance::User);
    const std::string text = written(m.finish(), CifWriteOptions{}.with_block_id("x"));
    // The empty kind and the PolymerLink order are both written as ?. The first partner shows its
    // alternate location A; the ligand has no sequence number and gets a dot there, while its
    // author number 200 is kept.
    EXPECT_NE(text.find("\n1 ? A 5 HIS NE2 A 5 B . HEM FE . 200 ? ?\n#\n"), std::string::npos) << text;
}

TEST(WriterCanonical, DuplicateChainsAndInsertionCodesAreRelabelled) {
    StructureMaker m;
    m.chain("A", "A");
    // Numbers in a chain must not repeat, so 52A moves to 53 and 52B to 54, and the residue that
    // was 53 moves on to 55. The insertion codes stay in their own column.
    for (auto [n, ins] : {std::pair{51, ""}, {52, ""}, {52, "A"}, {52, "B"}, {53, ""}}) {
        m.residue("GLY", n, n, ins).atom({.name = "CA", .element = "C"});
    }
    // A second chain with the label A is written as A2, and its numbering starts from its own
    // residue 1.
    m.chain("A", "A").residue("GLY", 1, 1).atom({.name = "CA", .element = "C"});
    const core::Structure s = m.finish();
    const std::string text = written(s, CifWriteOptions{}.with_block_id("x"));
    for (std::string_view row :
         {"ATOM 1 C CA . GLY A . 51 ? ", "ATOM 2 C CA . GLY A . 52 ? ", "ATOM 3 C CA . GLY A . 53 A ",
          "ATOM 4 C CA . GLY A . 54 B ", "ATOM 5 C CA . GLY A . 55 ? ", "ATOM 6 C CA . GLY A2 . 1 ? "}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
    }
    // Author numbers and labels are kept.
    EXPECT_NE(text.find(" 52 GLY A CA 1\n"), std::string::npos);
    // The given structure itself is unchanged.
    EXPECT_EQ(s->topology.residues.number[3], 52);
}

TEST(WriterCanonical, ChargeColumnOnlyWhenSomeAtomHasACharge) {
    StructureMaker m;
    m.chain("A").residue("GLY", 1, 1).atom({.name = "N", .element = "N"}).atom({.name = "CA", .element = "C"});
    const std::string plain = written(m.finish(), CifWriteOptions{}.with_block_id("x"));
    EXPECT_EQ(plain.find("pdbx_formal_charge"), std::string::npos);

    StructureMaker c;
    c.chain("A")
        .residue("GLY", 1, 1)
        .atom({.name = "N", .element = "N", .charge = -1})
        .atom({.name = "CA", .element = "C"});
    const std::string charged = written(c.finish(), CifWriteOptions{}.with_block_id("x"));
    // Pins the place of the optional column, between the author atom name and the model number.
    EXPECT_NE(charged.find("_atom_site.auth_atom_id\n_atom_site.pdbx_formal_charge\n_atom_site.pdbx_PDB_model_num\n"),
              std::string::npos);
    EXPECT_NE(charged.find(" N -1 1\n"), std::string::npos);
    // Once the column exists, an atom without a charge gets ? rather than 0.
    EXPECT_NE(charged.find(" CA ? 1\n"), std::string::npos);
}

TEST(WriterCanonical, EmptyStructureWritesAtomSiteHeaderOnly) {
    core::StructureData d;
    (void)d.topology.models.push(1, 0, 0);
    d.metadata.id = "E";
    std::string out;
    ASSERT_TRUE(write_canonical_to(out, core::Structure(std::move(d)), {}));
    // The atom loop is written even without rows, and is closed by # as usual.
    EXPECT_TRUE(out.ends_with("_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n#\n")) << out;
    EXPECT_TRUE(out.starts_with("data_E\n#\n_entry.id   E\n#\nloop_\n_atom_site.group_PDB\n")) << out;
}

TEST(WriterCanonical, PerModelStoreRepeatsIdsWithModelNumbers) {
    StructureMaker m;
    m.chain("A").residue("GLY", 1, 1).atom({.name = "CA", .element = "C", .xyz = {1, 1, 1}});
    core::StructureData d = m.finish_data();
    // Replaces the one model from finish_data() with two that span the same chain, so both share
    // one topology. The numbers 1 and 7 show that the given number is written, not the position.
    d.topology.models = {};
    (void)d.topology.models.push(1, 0, 1);
    (void)d.topology.models.push(7, 0, 1);
    // A block holds one position per atom, here a single one. Only the coordinates and the model
    // number differ between the two rows; the atom id repeats.
    core::CoordinateBlock second;
    second.push({2, 2, 2});
    d.coordinates = core::CoordinateStore::per_model({d.coordinates.blocks()[0], second});
    d.metadata.id = "M";
    const std::string text = written(core::Structure(std::move(d)));
    EXPECT_NE(text.find("ATOM 1 C CA . GLY A . 1 ? 1.000 1.000 1.000 1.00 20.00 1 GLY A CA 1\n"
                        "ATOM 1 C CA . GLY A . 1 ? 2.000 2.000 2.000 1.00 20.00 1 GLY A CA 7\n"),
              std::string::npos)
        << text;
}

TEST(WriterCanonical, ExtraTextAndSpaceGroup) {
    core::StructureData d = StructureMaker().finish_data();
    d.metadata.id = "X";
    d.metadata.space_group = "P 1";
    CifWriteOptions options;
    // The text has no line break at its end, and the writer must add one before the next loop. The
    // metadata holds a space group too, but its _symmetry item must not appear beside the one
    // given here.
    options.extra_cif = "_space_group.name_H-M_alt 'P 1'";
    std::string out;
    ASSERT_TRUE(write_canonical_to(out, core::Structure(d), options));
    EXPECT_EQ(out.find("_symmetry.space_group_name_H-M"), std::string::npos);
    EXPECT_NE(out.find("_space_group.name_H-M_alt 'P 1'\nloop_\n_atom_site."), std::string::npos) << out;
}

TEST(WriterCanonical, SequenceReferences) {
    core::SequenceReferences refs;
    refs.references.push_back({"1", "1", "UNP", "LYS_CHICK", std::nullopt, std::nullopt});
    refs.alignments.push_back({"1", "1", {"A", "B", "C"}, 1, 129, 19, 147});
    // An empty chain list is written as ?, while A, B and C above are joined with commas into one
    // cell.
    refs.alignments.push_back({"2", "1", {}, 1, 2, 3, 4});
    core::StructureData d = StructureMaker().finish_data();
    d.metadata.id = "R";
    const std::string out = written(core::Structure(std::move(d)).with_extension(refs));
    EXPECT_NE(out.find("_struct_ref.pdbx_seq_one_letter_code\n1 1 UNP LYS_CHICK ? ?\n#\n"), std::string::npos) << out;
    EXPECT_NE(out.find("_struct_ref_seq.db_align_end\n1 1 A,B,C 1 129 19 147\n2 1 ? 1 2 3 4\n#\n"), std::string::npos)
        << out;
}

TEST(WriterCanonical, UnfaithfulTextIsRefusedBeforeWriting) {
    core::StructureData d = StructureMaker().finish_data();
    d.metadata.id = "T";
    // A value with a line break needs a text field in CIF, and a line that begins with a semicolon
    // ends such a field. This title would therefore be cut after its first line when read back.
    d.metadata.title = "first line\n;second";
    std::string out;
    auto r = write_canonical_to(out, core::Structure(d), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a text value of _struct.title cannot be written so that it reads back unchanged");
    EXPECT_TRUE(out.empty());

    StructureMaker m;
    // Atom items are held to the same rule as metadata: a residue name that begins with a line
    // break is refused.
    m.chain("A").residue("\nGLY", 1, 1).atom({.name = "CA", .element = "C"});
    r = write_canonical_to(out, m.finish(), CifWriteOptions{}.with_block_id("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().projection()->kind, CifWriteError::Kind::UnfaithfulText);
}

TEST(WriterCanonical, FailingSinkKeepsFirstErrorAndStopsWriting) {
    struct Failing final : core::ByteWriter {
        int calls = 0;
        std::expected<void, core::IoError> write_all(std::string_view) override {
            ++calls;
            return std::unexpected(core::IoError::with_text("disk full"));
        }
        std::expected<void, core::IoError> flush() override { return {}; }
    } sink;
    CifWriteOptions options;
    options.generated_connections = true;
    auto r = write_canonical_to(sink, small_structure(), options);
    ASSERT_FALSE(r);
    // output() is set for a failure of the sink, whereas the refusals above are reached through
    // projection().
    ASSERT_NE(r.error().output(), nullptr);
    EXPECT_EQ(r.error().message(), "disk full");
    // One call proves that nothing more was sent to the sink after its first error.
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(r.error().to_diagnostic("out.cif").code.number, 7901);
}

}  // namespace
}  // namespace korvalin::cif::write
