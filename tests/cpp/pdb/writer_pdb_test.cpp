/*
 * Runs whole structures through the PDB writer and compares complete lines, column slices or
 * refusal findings. Structures come from the fixture or from the local builders two_chains and
 * frames, and go to write for a string or to render_selected for a given output. Two helpers split
 * the outcomes: written expects text, refused expects findings. A theme shared by the refusal
 * tests is that problems are collected before output starts, so a refused structure leaves no
 * partial text behind.
 */
#include <gtest/gtest.h>

#include "core/anisotropy/anisotropy_table.hpp"
#include "core/io/text_output.hpp"
#include "pdb/writer/metadata.hpp"
#include "pdb/writer/pdb.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

using testing::AtomSpec;
using testing::ChainSpec;
using testing::context_of;
using testing::lines_of;
using testing::ResidueSpec;
using Items = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// The expectation does not end the test: on an unexpected refusal the caller goes on with an empty
// string.
std::string written(const core::Structure& s, const PdbOptions& options = {}) {
    auto text = write(s, options);
    EXPECT_TRUE(text.has_value());
    return text ? text->text : std::string();
}

// Counterpart of written: returns the findings, or an empty list if the write unexpectedly
// succeeds. Callers assert the number of findings or compare the whole list.
std::vector<core::Diagnostic> refused(const core::Structure& s, const PdbOptions& options = {}) {
    auto text = write(s, options);
    EXPECT_FALSE(text.has_value());
    return text ? std::vector<core::Diagnostic>{} : text.error();
}

// Chain A: ALA 1 (N, CA with charge -2 and an anisotropic tensor), HEM 2
// (hetero, FE altloc B charge +3); chain B: GLY 42A.
core::Structure two_chains() {
    ChainSpec a;
    ResidueSpec ala;
    // Replaces the default atom list. The residue number stays at its default 1.
    ala.atoms = {testing::atom("N", "N"), testing::atom("CA", "C")};
    ala.atoms[1].position = core::Vec3f{-1.5f, 2.0f, 3.0f};
    ala.atoms[1].occupancy = 0.5f;
    ala.atoms[1].charge = -2;
    ResidueSpec hem;
    hem.name = "HEM";
    hem.number = 2;
    hem.hetero = true;
    hem.atoms = {testing::atom("FE", "Fe")};
    hem.atoms[0].alt = "B";
    hem.atoms[0].charge = 3;
    a.residues = {ala, hem};
    ChainSpec b;
    b.name = "B";
    ResidueSpec gly;
    gly.name = "GLY";
    gly.number = 42;
    gly.insertion = "A";
    b.residues = {gly};
    core::StructureData data = testing::payload({a, b});
    core::AnisotropyTableBuilder tensors;
    // Atom index 1 is the CA of ALA. The tensor reappears in the ANISOU line scaled by 10^4:
    // 0.0123 as 123, -0.0045 as -45.
    tensors.push({{0.0123f, -0.0045f, 0.0f, 0.0001f, 0.0002f, 0.0003f}, core::AtomIndex(1)});
    data.anisotropy = std::move(tensors).finish_with_availability(true);
    return core::Structure(std::move(data));
}

TEST(PdbWriter, EmptyStructureIsJustEnd) { EXPECT_EQ(written(core::Structure()), "END\n"); }

// A TER consumes a serial of its own, so it is 4 after three atoms and chain B goes on with 5. In
// chain A it follows the HETATM line but names ALA 1, not the hetero residue HEM 2. Charges are
// written with the digit before the sign, and a line ends after its last value without padding.
TEST(PdbWriter, AtomHeteroAnisouAndTerRecords) {
    EXPECT_EQ(lines_of(written(two_chains())),
              (Lines{
                  "ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00 20.00           N",
                  "ATOM      2  CA  ALA A   1      -1.500   2.000   3.000  0.50 20.00           C2-",
                  "ANISOU    2  CA  ALA A   1      123    -45      0      1      2      3       C",
                  "HETATM    3 FE  BHEM A   2       1.000   2.000   3.000  1.00 20.00          FE3+",
                  "TER       4      ALA A   1",
                  "ATOM      5  CA  GLY B  42A      1.000   2.000   3.000  1.00 20.00           C",
                  "TER       6      GLY B  42A",
                  "END",
              }));
}

TEST(PdbWriter, ChainMapRenamesEveryRecordOfTheChain) {
    PdbOptions options;
    options.chain_map = {{"A", "Z"}};
    const auto lines = lines_of(written(two_chains(), options));
    EXPECT_EQ(lines[0].substr(21, 1), "Z");
    EXPECT_EQ(lines[4], "TER       4      ALA Z   1");
    EXPECT_EQ(lines[5].substr(21, 1), "B");
}

TEST(PdbWriter, AutomaticNamespaceWritesEveryChainInOne) {
    // A polymer of label chain C and author chain A, and waters of label
    // chain D without an author chain (as an entry without author items for
    // its waters gives them): "auto" writes both under their labels, never
    // A beside D.
    ChainSpec polymer = testing::chain_of(1);
    ChainSpec waters = testing::chain_of(1);
    waters.residues[0].name = "HOH";
    waters.residues[0].hetero = true;
    core::StructureData data = testing::payload({polymer, waters});
    // The fixture gives label and author columns the same symbol, so all four entries are
    // overwritten here to pull the two namespaces apart.
    data.topology.chains.label.mut()[0] = testing::intern(data, "C");
    data.topology.chains.auth_label.mut()[0] = testing::intern(data, "A");
    data.topology.chains.label.mut()[1] = testing::intern(data, "D");
    data.topology.chains.auth_label.mut()[1] = core::NO_SYMBOL;
    const core::Structure s(std::move(data));
    auto chains_written = [&](std::string_view word) {
        PdbOptions options;
        EXPECT_TRUE(set_namespace(options, word, s));
        std::string ids;
        // There is one atom per chain, so the collected string has one character for each chain, a
        // blank where the chain has no identifier.
        for (const std::string& l : lines_of(written(s, options))) {
            if (l.starts_with("ATOM") || l.starts_with("HETATM")) ids += l.substr(21, 1);
        }
        return ids;
    };
    // The missing author label of the waters makes "auto" choose the label namespace for the
    // polymer as well.
    EXPECT_EQ(chains_written("auto"), "CD");
    EXPECT_EQ(chains_written("label"), "CD");
    // Asked for, the author namespace leaves the waters without a chain.
    EXPECT_EQ(chains_written("auth"), "A ");
}

TEST(PdbWriter, ResidueWithoutAtomsEndsTheChainWithABareTer) {
    ChainSpec chain = testing::chain_of(1);
    ResidueSpec empty;
    empty.number = 2;
    // The chain now ends in a residue for which terminus_fields has no result, so its TER carries
    // the serial alone.
    empty.atoms.clear();
    chain.residues.push_back(empty);
    const auto lines = lines_of(written(testing::structure({chain})));
    EXPECT_EQ(lines[1], "TER       2");
}

TEST(PdbWriter, HybridSerialsPastTheDecimalField) {
    ChainSpec chain;
    ResidueSpec water;
    water.name = "HOH";
    water.hetero = true;
    // One residue is enough: the limit tested is that of the atom serial, not of the residue
    // number.
    water.atoms.assign(100000, testing::atom("O", "O"));
    chain.residues = {water};
    const core::Structure s = testing::structure({chain});
    const auto findings = refused(s);
    // The overflow is reported once for the structure, not for each atom past the limit.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(context_of(findings[0]), (Items{{"atoms", "100000"}, {"field holds", "99999"}}));
    PdbOptions hybrid;
    hybrid.hybrid36 = true;
    const std::string text = written(s, hybrid);
    // The last HETATM is atom 100000, the first serial that needs hybrid-36. The slice covers the
    // record name, the five serial columns and the blank after them.
    const auto last = text.rfind("HETATM");
    EXPECT_EQ(text.substr(last, 12), "HETATMA0000 ");
}

TEST(PdbWriter, RefusalsWriteNothingAndComeTogether) {
    // One atom combines three problems: a residue number of five digits, a coordinate too wide for
    // its column and an empty residue name.
    ChainSpec chain = testing::chain_of(1, 10000);
    chain.residues[0].atoms[0].position = core::Vec3f{10000.0f, 0.0f, 0.0f};
    chain.residues[0].name = "";
    std::string text;
    core::TextOutput out(text);
    const auto result = render_selected(out, testing::structure({chain}), {});
    ASSERT_FALSE(result.has_value());
    // The output was open, yet it received nothing: all checks run before the first record.
    EXPECT_TRUE(text.empty());
    std::vector<int> codes;
    for (const auto& f : result.error()) codes.push_back(f.code.number);
    // One refusal reports all three problems, and their order is part of the expectation.
    EXPECT_EQ(codes, (std::vector<int>{4103, 4105, 4104}));
}

TEST(PdbWriter, AbsentOccupancyAndBFactorLeaveTheirColumnsBlank) {
    ChainSpec chain = testing::chain_of(1);
    chain.residues[0].atoms[0].occupancy.reset();
    chain.residues[0].atoms[0].b_factor.reset();
    const std::string line = lines_of(written(testing::structure({chain})))[0];
    // Six columns each for occupancy and B factor. The fixture stores 0.0 for an absent value, so
    // blanks prove that the writer looks at presence and not at the number. The element after them
    // must keep its place.
    EXPECT_EQ(line.substr(54, 12), std::string(12, ' '));
    EXPECT_EQ(line.substr(76, 2), " C");
}

TEST(PdbWriter, SynthesizedHeader) {
    // No chains, so the text consists of header records and END.
    core::StructureData data = testing::payload({});
    // The header line carries four characters of the identifier, so the 9 is dropped.
    data.metadata.id = "1ABC9";
    data.metadata.title = "A small test";
    data.metadata.method = "X-RAY DIFFRACTION";
    data.metadata.resolution = 1.5f;
    data.cell = core::UnitCell{10.0, 10.0, 10.0, 90.0, 90.0, 90.0};
    PdbOptions options;
    // Mixes a CRLF, an empty line and a plain line feed. The carriage return is removed, the empty
    // line is kept, and the block goes between the synthesized header and END.
    options.extra_records = "MTRIX1   1  1.000000  0.000000  0.000000        0.00000    1\r\n\nREMARK 999\n";
    // Without a space group the cell line says P 1. The negative zeros in SCALE come from the
    // cosine of 90 degrees, which in floating point is about 6e-17 instead of 0; the remainder
    // rounds to zero but keeps its sign.
    EXPECT_EQ(lines_of(written(core::Structure(std::move(data)), options)),
              (Lines{
                  "HEADER                                                        1ABC",
                  "TITLE     A small test",
                  "EXPDTA    X-RAY DIFFRACTION",
                  "REMARK   2",
                  "REMARK   2 RESOLUTION.    1.50 ANGSTROMS.",
                  "CRYST1   10.000   10.000   10.000  90.00  90.00  90.00 P 1        ",
                  "SCALE1      0.100000 -0.000000 -0.000000        0.00000",
                  "SCALE2      0.000000  0.100000 -0.000000        0.00000",
                  "SCALE3      0.000000  0.000000  0.100000        0.00000",
                  "MTRIX1   1  1.000000  0.000000  0.000000        0.00000    1",
                  "",
                  "REMARK 999",
                  "END",
              }));
}

TEST(PdbWriter, CellWithoutVolumeHasNoScaleAndTheOptionsSpaceGroup) {
    core::StructureData data = testing::payload({});
    // With gamma at 180 degrees the a and b axes lie on one line. The volume is zero, the cell
    // matrix has no inverse, and so no SCALE records can be written.
    data.cell = core::UnitCell{10.0, 20.0, 30.0, 90.0, 90.0, 180.0};
    PdbOptions options;
    // The metadata names no space group here, so the one from the options appears in CRYST1.
    options.space_group = "P 21 21 21";
    EXPECT_EQ(written(core::Structure(std::move(data)), options),
              "CRYST1   10.000   20.000   30.000  90.00  90.00 180.00 P 21 21 21 \nEND\n");
}

TEST(PdbWriter, TitleWrapping) {
    std::string words;
    // 25 words of five letters. Eleven words with their blanks take 65 characters and a twelfth
    // would make 71, past the limit of 70, so the lines hold 11, 11 and 3 words.
    for (int i = 0; i < 25; ++i) words += i == 0 ? "abcde" : " abcde";
    const auto lines = title_lines(words);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 65u);
    EXPECT_EQ(lines[1].size(), 65u);
    EXPECT_EQ(lines[2], "abcde abcde abcde");
    const std::string long_word(100, 'x');
    // A word longer than a line is the one case that is cut inside: 100 letters become 70 and 30.
    EXPECT_EQ(title_lines(long_word), (std::vector<std::string>{std::string(70, 'x'), std::string(30, 'x')}));
    // Characters, not bytes, count; any Unicode white space separates words.
    const std::string wide = "\xC3\xA9" + std::string(69, 'e') + "\xE2\x80\x83" + "tail";
    EXPECT_EQ(title_lines(wide), (std::vector<std::string>{"\xC3\xA9" + std::string(69, 'e'), "tail"}));
    EXPECT_TRUE(title_lines(" \t ").empty());

    core::StructureData data = testing::payload({});
    data.metadata.title = words;
    const auto written_lines = lines_of(written(core::Structure(std::move(data))));
    EXPECT_EQ(written_lines[0].substr(0, 16), "TITLE     abcde ");
    // Continuation lines carry their number in column 10 and a blank before the text, so the text
    // starts one column later than on the first line.
    EXPECT_EQ(written_lines[1].substr(0, 16), "TITLE    2 abcde");
    EXPECT_EQ(written_lines[2], "TITLE    3 abcde abcde abcde");
}

TEST(PdbWriter, HeaderValuesThatCannotBeOneRecordAreRefused) {
    core::StructureData data = testing::payload({});
    // Four independent defects in three record types. All are reported, in the order of the
    // records they would have gone into.
    data.metadata.method = "X-RAY\nDIFFRACTION";
    data.metadata.resolution = 12345.0f;
    // Three decimals turn this length into 100000.000, ten characters for a nine-column field. The
    // space group below has 17 characters for 11 columns.
    data.cell = core::UnitCell{100000.0, 10.0, 10.0, 90.0, 90.0, 90.0};
    data.metadata.space_group = "P 1 21/c 1 (long)";
    const auto findings = refused(core::Structure(std::move(data)));
    std::vector<Items> items;
    for (const auto& f : findings) items.push_back(context_of(f));
    EXPECT_EQ(items, (std::vector<Items>{
                         {{"header record", "EXPDTA"}, {"reason", "the text holds a line break"}},
                         {{"header record", "REMARK"}, {"field", "resolution"}, {"value", "12345"}},
                         {{"header record", "CRYST1"}, {"field", "a"}, {"value", "100000"}},
                         {{"header record", "CRYST1"}, {"field", "space group"}, {"value", "P 1 21/c 1 (long)"}},
                     }));
}

// Builds one model per given x, all sharing the same two-residue chain. The coordinate blocks must
// match the models in number and the atoms in length, here two points each.
core::Structure frames(std::vector<float> x_per_model) {
    core::StructureData data = testing::payload({testing::chain_of(2)});
    std::vector<core::CoordinateBlock> blocks;
    for (const float x : x_per_model) {
        auto block = core::CoordinateBlock::with_capacity(2);
        block.push({x, 0.0f, 0.0f});
        block.push({x + 1.0f, 0.0f, 0.0f});
        blocks.push_back(std::move(block));
    }
    // The payload already holds model 1, so the loop starts at 1 and adds models 2 and up, each
    // over the same chain range.
    for (std::uint32_t m = 1; m < x_per_model.size(); ++m)
        (void)data.topology.models.push(static_cast<std::int32_t>(m) + 1, 0, 1);
    // Replaces the shared coordinates that the payload came with.
    data.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    // A bond without a kind is written as CONECT rather than LINK or SSBOND.
    data.bonds = testing::bonds(data, {{0, 1, ""}});
    return core::Structure(std::move(data));
}

// The single bond is listed from both ends, once after the last ENDMDL. One set serves all models
// because their serials are the same.
TEST(PdbWriter, FramesBecomeModelsWithConectFromTheFirst) {
    const auto lines = lines_of(written(frames({1.0f, 2.0f, 3.0f})));
    Lines records;
    for (const auto& line : lines) records.push_back(line.substr(0, 6));
    EXPECT_EQ(records, (Lines{"MODEL ", "ATOM  ", "ATOM  ", "TER   ", "ENDMDL", "MODEL ", "ATOM  ", "ATOM  ", "TER   ",
                              "ENDMDL", "MODEL ", "ATOM  ", "ATOM  ", "TER   ", "ENDMDL", "CONECT", "CONECT", "END"}));
    EXPECT_EQ(lines[0], "MODEL        1");
    EXPECT_EQ(lines[10], "MODEL        3");
    EXPECT_EQ(lines[11].substr(6, 5), "    1");      // serials restart in every model
    EXPECT_EQ(lines[11].substr(30, 8), "   3.000");  // model 3's own coordinates
    EXPECT_EQ(lines[15], "CONECT    1    2");
    EXPECT_EQ(lines[16], "CONECT    2    1");
}

TEST(PdbWriter, AFrameCoordinateOutOfRangeRefusesBeforeAnything) {
    std::string text;
    core::TextOutput out(text);
    // The atoms of model 2 lie at x = 10000 and 10001, both too wide. Model 1 is fine but is not
    // written either, because all frames are checked first.
    const auto result = render_selected(out, frames({1.0f, 10000.0f, 3.0f}), {});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(result.error().size(), 2u);  // one per atom
    EXPECT_EQ(result.error()[0].code, core::Code::error(4104));
    // The model is given by its number, counted from 1, the atom by its index, counted from 0.
    EXPECT_EQ(context_of(result.error()[0]), (Items{{"model", "2"}, {"atom", "0"}, {"position", "[10000, 0, 0]"}}));
}

TEST(PdbWriter, RaggedModelsAreCheckedBeforeTheFirstByte) {
    const core::Structure good = testing::structure({testing::chain_of(1)});
    const core::Structure bad = testing::structure({testing::chain_of(1, 10000)});
    core::StructureData data = testing::payload({});
    // Ragged coordinates hold a complete structure for each model, while the outer data has no
    // chains of its own.
    data.coordinates = core::CoordinateStore::ragged({good, bad});
    const auto findings = refused(core::Structure(std::move(data)));
    ASSERT_EQ(findings.size(), 1u);
    // The model is appended to the context because the residue number alone would not say which
    // inner structure is at fault.
    EXPECT_EQ(context_of(findings[0]), (Items{{"residue", "10000"}, {"field holds", "9999"}, {"model", "2"}}));

    core::StructureData fine = testing::payload({});
    fine.coordinates = core::CoordinateStore::ragged({good, good});
    const auto lines = lines_of(written(core::Structure(std::move(fine))));
    // The atom line is compared with itself, so the test shows that both models write the same
    // line but not what it says. Serials start again at 1, hence TER 2 in both.
    EXPECT_EQ(lines, (Lines{"MODEL        1", lines[1], "TER       2      ALA A   1", "ENDMDL", "MODEL        2",
                            lines[1], "TER       2      ALA A   1", "ENDMDL", "END"}));
}

TEST(PdbWriter, FileSinkAndStringGiveTheSameBytes) {
    const core::Structure s = two_chains();
    // Gathers everything handed to it in memory and reports success for each call.
    struct Collect final : core::ByteWriter {
        std::string bytes;
        std::expected<void, core::IoError> write_all(std::string_view b) override {
            bytes += b;
            return {};
        }
        std::expected<void, core::IoError> flush() override { return {}; }
    } sink;
    core::TextOutput out(sink);
    ASSERT_TRUE(render_selected(out, s, {}).has_value());
    // Read without a flush by the test, so render_selected must have passed on all its bytes by
    // the time it returns.
    EXPECT_EQ(sink.bytes, written(s));
}

}  // namespace
}  // namespace korvalin::pdb::writer
