// The write road of the facade: option completion from extensions, the CIF
// family's findings, the in-memory writers and writing into output sinks.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cif/write/canonical.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/write.hpp"
#include "engine/facade/write_findings.hpp"
#include "engine/facade/write_options.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "facade_fixture.hpp"
#include "xtal/cif_text/cif_text.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::engine::facade {
namespace {

using testing::Site;

// Parses without perception, so a fixture holds what the text states and nothing the reader would
// infer on top. The tests use it in two ways: to build input structures, and to read back what a
// writer produced. A parse failure is recorded against the running test.
core::Structure read_text(std::string_view text, core::Format format) {
    auto read = testing::read(text, testing::without_perception(format));
    EXPECT_TRUE(read.has_value());
    return read->structure;
}

// Two glycines; without an entry id when `entry` is empty.
core::Structure plain_cif(std::string_view entry = "TEST") {
    // The text has a block name but no `_entry.id`, so the entry id is set by hand below instead
    // of depending on what the reader makes of `data_X`.
    const core::Structure read = read_text(
        "data_X\n" + testing::kAtomSiteHeader + testing::cif_atoms(testing::two_residues()), core::Format::Mmcif);
    // The structure is changed by taking its data into a local object, editing that, and wrapping
    // the result in a new Structure.
    core::StructureData data = read.data();
    if (entry.empty()) {
        data.metadata.id.reset();
    } else {
        data.metadata.id = std::string(entry);
    }
    return core::Structure(std::move(data));
}

// The rotation is fixed to the identity, so in the MTRIX tests operators differ by id, translation
// and `generate` flag alone. A translation such as {2, 0, 0} then works as a marker that shows
// which operator a record came from.
xtal::NcsOperator ncs_operator(std::string id, std::array<double, 3> vector = {0, 0, 0}, bool generate = true) {
    xtal::NcsOperator op;
    op.id = std::move(id);
    op.transform.matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    op.transform.vector = vector;
    op.generate = generate;
    return op;
}

// Each operator is filed under its own id. The order of the vector carries no meaning: the tie
// test passes "1" before "01" and still expects "01" first.
xtal::NcsSet ncs_of(std::vector<xtal::NcsOperator> ops) {
    xtal::NcsSet set;
    for (auto& op : ops) set.operators.emplace(op.id, std::move(op));
    return set;
}

// Collects the serial of each operator in record order by looking at the MTRIX1 line alone, one of
// the three lines an operator takes. The serial is kept with its padding, so "MTRIX1   1" yields "
// 1". The scan relies on each line ending in a newline: the step past the last one then lands on
// size() and ends the loop. Empty text gives an empty list.
std::vector<std::string> serials(const std::string& records) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < records.size(); at = records.find('\n', at) + 1) {
        if (records.compare(at, 6, "MTRIX1") == 0) out.push_back(records.substr(at + 7, 3));
    }
    return out;
}

// The fixtures name atoms in the label namespace only.
pdb::writer::PdbOptions label_pdb() {
    pdb::writer::PdbOptions options;
    options.id_namespace = pdb::writer::IdNamespace::Label;
    return options;
}

// The same PDB options one level down: `write_pdb` takes PdbOptions directly, while `write_stream`
// takes WriteOptions for whichever format is asked for.
WriteOptions label_write() {
    WriteOptions options;
    options.pdb = label_pdb();
    return options;
}

// An extension value with no content. The findings under test report an extension by its key, so
// the value needs no fields.
struct Tag final : core::ExtensionValue {};

// Completion fills in what the caller left unset and what the structure can supply. The block id
// has three outcomes here: "korvalin" when there is neither an entry id nor an option, the
// caller's "B" when given, and still unset when the structure has an entry id.
TEST(CifCompletion, BlockNameAndSupplement) {
    const core::Structure anonymous = plain_cif("");
    EXPECT_EQ(cif_metadata::complete(anonymous, {})->block_id, "korvalin");
    EXPECT_FALSE(cif_metadata::complete(anonymous, {})->extra_cif);
    EXPECT_EQ(cif_metadata::complete(anonymous, cif::write::CifWriteOptions{}.with_block_id("B"))->block_id, "B");
    EXPECT_FALSE(cif_metadata::complete(plain_cif(), {})->block_id);

    const xtal::NcsSet ncs = ncs_of({ncs_operator("1")});
    // With no text from the caller, the supplement is exactly what `ncs_cif` renders for the
    // attached set.
    const core::Structure with_ncs = plain_cif().with_extension(ncs);
    EXPECT_EQ(cif_metadata::complete(with_ncs, {})->extra_cif, *xtal::ncs_cif(ncs));

    xtal::SymmetrySet symmetry;
    symmetry.hermann_mauguin = "P 21 21 21";
    cif::write::CifWriteOptions given;
    given.extra_cif = "_given.item 1\n";
    given.generated_connections = true;
    // Both extensions could supply text here, yet the caller's `extra_cif` stays as it is: nothing
    // is appended to it. Unrelated options such as `generated_connections` must pass through
    // completion unchanged.
    const auto kept = cif_metadata::complete(with_ncs.with_extension(symmetry), given);
    EXPECT_EQ(kept->extra_cif, "_given.item 1\n");
    EXPECT_TRUE(kept->generated_connections);
    // The symmetry text comes before the NCS text, although the NCS set was attached to the
    // structure first.
    EXPECT_EQ(cif_metadata::complete(with_ncs.with_extension(symmetry), {})->extra_cif,
              *xtal::symmetry_cif(symmetry) + *xtal::ncs_cif(ncs));

    // A symbol that mmCIF cannot write back refuses the write, naming its item,
    // rather than leaving text that does not parse.
    symmetry.hermann_mauguin = "P 1\n;stray";
    // In CIF a semicolon at the start of a line closes a text field. This symbol therefore cannot
    // go into a multi-line field, and its line break keeps it out of a quoted one-line value.
    const core::Structure unfaithful = with_ncs.with_extension(symmetry);
    EXPECT_EQ(cif_metadata::complete(unfaithful, {}).error(),
              cif::write::CifWriteError::unfaithful_text("_symmetry.space_group_name_H-M"));
    // The refusal must also come through the public writer: completion's error turns into
    // diagnostic 4105, and the item name has to survive into the rendered text so that a user can
    // find the value at fault.
    auto written = write_mmcif_with_findings(unfaithful, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().primary().code, core::Code::error(4105));
    EXPECT_NE(written.error().primary().to_string().find("_symmetry.space_group_name_H-M"), std::string::npos);
}

TEST(PdbCompletion, SpaceGroupFromSymmetryUnlessTheMetadataHasOne) {
    xtal::SymmetrySet symmetry;
    symmetry.hermann_mauguin = "P 21 21 21";
    EXPECT_EQ(pdb_metadata::complete(plain_cif().with_extension(symmetry), {}).space_group, "P 21 21 21");
    // With neither source present the option stays unset; no default symbol is made up.
    EXPECT_FALSE(pdb_metadata::complete(plain_cif(), {}).space_group);

    // Here the CRYST1 record puts a space group into the metadata, which the assertion below
    // confirms before the precedence check relies on it.
    const core::Structure with_cryst =
        read_text("CRYST1   10.000   10.000   10.000  90.00  90.00  90.00 P 1 2 1       1\n" +
                      testing::pdb_atoms(testing::two_residues()),
                  core::Format::Pdb);
    ASSERT_TRUE(with_cryst->metadata.space_group);
    pdb::writer::PdbOptions given;
    given.space_group = "C 2";
    // Three symbols compete: the caller's "C 2", the one from CRYST1, and "P 21 21 21" from the
    // extension. The caller's must come out.
    EXPECT_EQ(pdb_metadata::complete(with_cryst.with_extension(symmetry), given).space_group, "C 2");
}

// Numeric ids serve as serials and are ordered by value, so "1", "10", "2" comes out as 1, 2, 10
// and not in text order. Ids that are not numbers get a serial by position: "A", "B" become 1 and
// 2, and "x" after "1" becomes 2. A leading plus sign still counts as numeric, so "+7" and "3"
// give 3, then 7.
TEST(PdbCompletion, MtrixSerialsAndOrder) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> serials;
    };
    for (const Case& c : std::vector<Case>{{{"1", "10", "2"}, {"  1", "  2", " 10"}},
                                           {{"A", "B"}, {"  1", "  2"}},
                                           {{"1", "x"}, {"  1", "  2"}},
                                           {{"+7", "3"}, {"  3", "  7"}}}) {
        std::vector<xtal::NcsOperator> ops;
        for (const auto& id : c.ids) ops.push_back(ncs_operator(id));
        EXPECT_EQ(serials(mtrix_records(ncs_of(ops))), c.serials) << c.ids.front();
    }
    // Equal serials keep the id order: "01" sorts before "1".
    const std::string tied = mtrix_records(ncs_of({ncs_operator("1", {1, 0, 0}), ncs_operator("01", {2, 0, 0})}));
    // Both ids have the value 1, so the serials cannot show which operator came first; the
    // translations 2 (id "01") and 1 (id "1") do that in the next two checks.
    EXPECT_EQ(serials(tied), (std::vector<std::string>{"  1", "  1"}));
    EXPECT_NE(tied.find("MTRIX1   1  1.000000  0.000000  0.000000        2.00000"), std::string::npos);
    // The blanks after " 1.00000" matter. Matrix entries are printed with six decimals, as
    // "1.000000", and would match a shorter pattern; a translation has five decimals followed by
    // padding.
    EXPECT_LT(tied.find("2.00000"), tied.find(" 1.00000    "));
}

// Checks the fixed columns: ten characters of name and serial, three matrix fields of ten, five
// blanks, a translation field of ten, and five more characters up to column 60, which holds the
// "given" flag.
TEST(PdbCompletion, MtrixColumnsAndRecords) {
    const std::string records = mtrix_records(ncs_of({ncs_operator("2", {10, -5.5, 0})}));
    const std::string first = records.substr(0, records.find('\n'));
    EXPECT_EQ(first, "MTRIX1   2  1.000000  0.000000  0.000000       10.00000     ");
    EXPECT_EQ(first.size(), 60u);
    EXPECT_NE(records.find("MTRIX2   2  0.000000  1.000000  0.000000       -5.50000     \n"), std::string::npos);
    // Column 60 is blank for an operator that is still to be generated, as in the line above, and
    // '1' when `generate` is false, meaning its copy is already in the coordinates.
    EXPECT_EQ(mtrix_records(ncs_of({ncs_operator("3", {}, false)})).substr(0, 60).back(), '1');

    const core::Structure with_ncs = plain_cif().with_extension(ncs_of({ncs_operator("2", {10, -5.5, 0})}));
    EXPECT_EQ(pdb_metadata::complete(with_ncs, {}).extra_records, records);
    pdb::writer::PdbOptions given;
    given.extra_records = "REMARK 999\n";
    // As with `extra_cif`, records from the caller replace the generated ones and are not merged
    // with them.
    EXPECT_EQ(pdb_metadata::complete(with_ncs, given).extra_records, "REMARK 999\n");
    // An attached but empty set leaves the option unset, which is different from setting it to
    // empty text.
    EXPECT_FALSE(pdb_metadata::complete(plain_cif().with_extension(xtal::NcsSet{}), {}).extra_records);

    // The end-to-end check: `write_pdb` is given no extra records, so the MTRIX line in its text
    // can only come from completion inside the writer.
    auto pdb = write_pdb(with_ncs, label_pdb());
    ASSERT_TRUE(pdb.has_value()) << testing::summaries(pdb.error().diagnostics)[0] << pdb.error().primary().message();
    EXPECT_NE(pdb->text.find(first + "\n"), std::string::npos);
}

TEST(FamilyFindings, UnwrittenExtensionsAndRenamedChains) {
    EXPECT_TRUE(cif_family_findings(plain_cif()).empty());

    // The HEADER line makes the reader attach a PDB header extension, which gives the mmCIF writer
    // something it has no place for. The write succeeds all the same, and the loss is reported as
    // a warning.
    const core::Structure from_pdb =
        read_text("HEADER    TEST\n" + testing::pdb_atoms(testing::two_residues()), core::Format::Pdb);
    auto written = write_mmcif_with_findings(from_pdb, {});
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->findings.size(), 1u);
    EXPECT_EQ(written->findings[0].code, core::Code::warning(4101));
    EXPECT_EQ(written->findings[0].message(),
              "extension(s) `korvalin.pdb.headers.v1` have no mmCIF counterpart and are not written");

    // The tags are attached in reverse order of name with an NCS set between them. The message
    // must list them sorted and must leave out the NCS set, since mmCIF can express it.
    const core::Structure several = plain_cif()
                                        .with_extension_value("korvalin.z.test.v1", std::make_shared<Tag>())
                                        .with_extension(xtal::NcsSet{})
                                        .with_extension_value("korvalin.a.test.v1", std::make_shared<Tag>());
    const auto listed = cif_family_findings(several);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].message(),
              "extension(s) `korvalin.a.test.v1`, `korvalin.z.test.v1` have no mmCIF counterpart and are not "
              "written");

    // Chain A, then B, then A again: the second A is renamed.
    std::vector<Site> sites = testing::two_residues();
    // Relabelling one atom's chain is enough to split A: written between two atoms of A, it makes
    // the second stretch of A a separate chain with the same label.
    Site b = sites[1];
    b.chain = "B";
    const auto renamed =
        cif_family_findings(read_text(testing::cif_file({sites[0], b, sites[4]}), core::Format::Mmcif));
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(renamed[0].code, core::Code::warning(4102));
    EXPECT_TRUE(renamed[0].message().starts_with("1 chain(s) share a normalised label")) << renamed[0].message();
    EXPECT_NE(renamed[0].message().find("(for example `A` becomes `A2`)"), std::string::npos) << renamed[0].message();
}

// Builds the two-glycine structure with one state per residue, each marked as read from a file.
// `model` sets the model number, so that two results can be members of one ensemble.
core::StructureData with_secondary(std::vector<core::SecondaryStructure> states, std::int32_t model) {
    core::StructureData data = plain_cif().data();
    // The sources are sized from `states` before the next statement moves it away; swapping the
    // two would size them from a moved-from vector.
    auto sources = core::SharedVec<core::SecondarySource>(std::vector(states.size(), core::SecondarySource::File));
    data.secondary =
        core::SecondaryTable(core::SharedVec<core::SecondaryStructure>(std::move(states)), std::move(sources));
    data.topology.models.number.mut()[0] = model;
    return data;
}

TEST(FamilyFindings, WhatAFileOfOneAnnotationSetLeavesOut) {
    using S = core::SecondaryStructure;
    // A helix ending at residue 2 whose number residue 1 shares.
    core::StructureData shared = with_secondary({S::Coil, S::AlphaHelix}, 1);
    // Both residues now carry the same number, so the helix at the second one has an end that the
    // number does not single out. The range is reported with a warning and the write is not
    // refused.
    shared.topology.residues.number.mut()[1] = shared.topology.residues.number[0];
    const auto unplaced = cif_family_findings(core::Structure(shared));
    ASSERT_EQ(unplaced.size(), 1u);
    EXPECT_EQ(unplaced[0].code, core::Code::warning(4101));
    EXPECT_TRUE(unplaced[0].message().starts_with("1 secondary-structure range(s) begin or end at a residue"))
        << unplaced[0].message();

    // A ragged ensemble whose second model has no helix: the first model's is
    // written, and the difference reported by both families of writers.
    core::StructureData ensemble;
    // The outer data holds just the entry id and the two model rows. Atoms and secondary structure
    // live in the member structures, whose model numbers 1 and 2 match the rows pushed here.
    ensemble.metadata.id = "ENS";
    (void)ensemble.topology.models.push(1, 0, 0);
    (void)ensemble.topology.models.push(2, 0, 0);
    ensemble.coordinates =
        core::CoordinateStore::ragged({core::Structure(with_secondary({S::AlphaHelix, S::AlphaHelix}, 1)),
                                       core::Structure(with_secondary({S::Coil, S::Coil}, 2))});
    const core::Structure ragged(std::move(ensemble));
    const auto differ = cif_family_findings(ragged);
    ASSERT_EQ(differ.size(), 1u);
    EXPECT_EQ(differ[0].message(),
              "models of the ensemble differ from the first model in their secondary structure; the file records "
              "these once for every model, so the first model's are written and the others' are not (write the "
              "models one by one to keep them)");
    auto pdb = write_pdb(ragged, label_pdb());
    ASSERT_TRUE(pdb.has_value());
    // One helix over residues 1 to 2, taken from the first model. The leading newline ties the
    // match to the start of a line.
    const std::size_t helix = pdb->text.find("\nHELIX    1   1 GLY A    1  GLY A    2");
    EXPECT_NE(helix, std::string::npos) << pdb->text;
    // Searching from `helix + 1` steps over the newline that began the first match, so a hit here
    // would be a second HELIX record.
    EXPECT_EQ(pdb->text.find("\nHELIX", helix + 1), std::string::npos) << pdb->text;
    // The PDB writer returns this finding with its text and words it for its own format, while the
    // mmCIF wording above comes from `cif_family_findings`.
    ASSERT_EQ(pdb->findings.size(), 1u);
    EXPECT_TRUE(pdb->findings[0].message().starts_with(
        "models of the ensemble differ from the first model in their secondary structure; PDB writes"));
    // Models alike in what they carry leave nothing out.
    core::StructureData alike;
    (void)alike.topology.models.push(1, 0, 0);
    (void)alike.topology.models.push(2, 0, 0);
    // The members differ in model number but have the same helix; the number by itself must not
    // count as a lost annotation.
    alike.coordinates =
        core::CoordinateStore::ragged({core::Structure(with_secondary({S::AlphaHelix, S::AlphaHelix}, 1)),
                                       core::Structure(with_secondary({S::AlphaHelix, S::AlphaHelix}, 2))});
    EXPECT_FALSE(core::ragged_annotation_loss(core::Structure(alike)).any());
}

// Two kinds of failure go through the same conversion and must stay apart: a failed output becomes
// 7901, and a structure that cannot be expressed as CIF becomes 4105.
TEST(FamilyFindings, FailuresBecomeOneDiagnostic) {
    const auto output = cif_write_findings({core::IoError::with_text("disk full")});
    ASSERT_EQ(output.diagnostics.size(), 1u);
    EXPECT_EQ(testing::summary(output.primary()), "E7901 reason=disk full");
    EXPECT_EQ(output.primary().message(), "canonical CIF output failed");
    const auto refused = cif_write_findings({cif::write::CifWriteError::missing_block_id()});
    EXPECT_EQ(refused.primary().code, core::Code::error(4105));
    // The reason is in the message, not only in the context.
    EXPECT_EQ(refused.primary().message(), "structure cannot be projected to canonical CIF: " +
                                               cif::write::CifWriteError::missing_block_id().message());
    EXPECT_EQ(refused.primary().context_value("reason"), cif::write::CifWriteError::missing_block_id().message());
}

// The facade's text must equal, byte for byte, what the canonical writer gives when called
// directly. The direct call has to name the block "korvalin" itself, because completion does that
// only on the facade's side.
TEST(InMemoryWriters, MmcifIsTheCanonicalTextAndBcifTheBinaryFile) {
    const core::Structure structure = plain_cif("");
    auto written = write_mmcif_with_findings(structure, {});
    ASSERT_TRUE(written.has_value());
    std::string canonical;
    ASSERT_TRUE(
        cif::write::write_canonical_to(canonical, structure, cif::write::CifWriteOptions{}.with_block_id("korvalin")));
    EXPECT_EQ(written->text, canonical);
    EXPECT_TRUE(written->text.starts_with("data_korvalin\n"));
    auto bcif = write_bcif_with_findings(structure, {});
    ASSERT_TRUE(bcif.has_value());
    // BinaryCIF is MessagePack, so the file opens with a map header and the length-prefixed key
    // "version". The second escape ends where it should because 'v' is not a hex digit.
    EXPECT_TRUE(bcif->text.starts_with("\x83\xa7version"));
    EXPECT_NE(bcif->text.find("korvalin"), std::string::npos);  // the completed block id
}

using SinkTest = testing::DirectoryTest;

TEST_F(SinkTest, RefusedFormats) {
    struct Case {
        core::Format format;
        std::string summary;
    };
    const core::Structure structure = plain_cif();
    // Each refusal must carry exactly one diagnostic naming the format and the crate that would
    // handle it. Every round creates its own sink, so no case depends on the one before.
    for (const Case& c :
         std::vector<Case>{{core::Format::Auto, "E1001 format=auto crate=unlinked-format"},
                           {core::Format::Pdbml, "E1001 format=pdbml crate=korvalin-cif"},
                           {core::Format::Mol2, "E1001 format=mol2 crate=korvalin-chem"},
                           {core::Format::SmallMoleculeCif, "E1001 format=smallcif crate=korvalin-chem"}}) {
        auto sink = core::OutputSink::create(dir_ / "out.txt", 100'000'000);
        ASSERT_TRUE(sink.has_value());
        auto result = write_stream(*sink, structure, c.format, {});
        ASSERT_FALSE(result.has_value());
        ASSERT_EQ(result.error().diagnostics.size(), 1u);
        EXPECT_EQ(testing::summary(result.error().primary()), c.summary);
        EXPECT_EQ(result.error().primary().message(), "this format has no bounded incremental writer");
    }
    // BinaryCIF streams into the sink, within the caller's memory limit.
    {
        auto bcif = core::OutputSink::create(dir_ / "out.bcif", 100'000'000);
        ASSERT_TRUE(bcif.has_value());
        ASSERT_TRUE(write_stream(*bcif, structure, core::Format::BinaryCif, {}).has_value());
        WriteOptions tight;
        // A limit of zero leaves no room for any working memory, so the write that just succeeded
        // on this sink with default options is now refused.
        tight.memory_limit = 0;
        auto refused = write_stream(*bcif, structure, core::Format::BinaryCif, tight);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().primary().code, core::Code::error(7901));
    }
    // MMTF has a writer, which refuses a structure that was not read from MMTF.
    auto sink = core::OutputSink::create(dir_ / "out.mmtf", 100'000'000);
    ASSERT_TRUE(sink.has_value());
    auto result = write_stream(*sink, structure, core::Format::Mmtf, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().primary().code, core::Code::error(4105));
    EXPECT_EQ(result.error().primary().message(), "MMTF chemistry metadata is absent");
}

TEST_F(SinkTest, SdfRecordOfTheStructure) {
    // The closing case of this test cuts the last 22 characters off this text: seven fields of
    // three columns plus the newline, which is the second bond. That bond line therefore has to
    // stay last and keep its width.
    const std::string mol =
        "ATP\n  test\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
        "    0.0000    0.0000    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "    1.5000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "    2.5000    1.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "  1  2  1  0  0  0  0\n  2  3  2  0  0  0  0\n";
    const auto path = dir_ / "out.sdf";
    // Atom 1 with +1 and no counter-charge is expected to give no charge line, while +1 on atom 1
    // with -1 on atom 3 must come back as it was read.
    for (const auto& [charges, expected] : std::vector<std::pair<std::string, std::string>>{
             {"M  CHG  1   1   0\n", ""}, {"M  CHG  2   1   1   3  -1\n", "M  CHG  2   1   1   3  -1\n"}}) {
        const core::Structure structure = read_text(mol + charges + "M  END\n", core::Format::Sdf);
        auto sink = core::OutputSink::create(path, 100'000'000);
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(write_stream(*sink, structure, core::Format::Sdf, {}).has_value());
        // The file is read back only after `finish`, since that call is what puts the written
        // contents at `path`.
        ASSERT_TRUE(sink->finish().has_value());
        const std::string text = slurp(path);
        // The title is kept, but the program line "  test" is replaced by the writer's own name.
        EXPECT_TRUE(text.starts_with("ATP\nkorvalin\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n")) << text;
        EXPECT_TRUE(text.ends_with("  1  2  1  0  0  0  0\n  2  3  2  0  0  0  0\n" + expected + "M  END\n$$$$\n"))
            << text;
    }

    // 1,000 atoms do not fit V2000: the record is written as V3000.
    std::string big =
        "big\n  test\n\n  0  0  0  0  0  0  0  0  0  0999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS 1000 0 0 0 0\n"
        "M  V30 BEGIN ATOM\n";
    // The atoms are spaced one unit apart along x, so no two of them share a position.
    for (int i = 1; i <= 1000; ++i) big += "M  V30 " + std::to_string(i) + " C " + std::to_string(i) + " 0 0 0\n";
    big += "M  V30 END ATOM\nM  V30 END CTAB\nM  END\n";
    {
        const core::Structure many = read_text(big, core::Format::Sdf);
        auto sink = core::OutputSink::create(path, 100'000'000);
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(write_stream(*sink, many, core::Format::Sdf, {}).has_value());
        ASSERT_TRUE(sink->finish().has_value());
        const std::string text = slurp(path);
        // The V2000 counts line becomes a row of zeros marked V3000, and the real count moves to
        // the COUNTS line checked below. The title "big" comes back in capitals.
        EXPECT_TRUE(text.starts_with("BIG\nkorvalin\n\n  0  0  0  0  0  0  0  0  0  0999 V3000\n"))
            << text.substr(0, 80);
        EXPECT_NE(text.find("M  V30 COUNTS 1000 0 0 0 0\n"), std::string::npos);
    }

    // A bond of unknown order (a query type) and no component definition to
    // take one from is written single.
    const core::Structure query =
        read_text(mol.substr(0, mol.size() - 22) + "  2  3  8  0  0  0  0\nM  END\n", core::Format::Sdf);
    auto sink = core::OutputSink::create(path, 100'000'000);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(write_stream(*sink, query, core::Format::Sdf, {}).has_value());
    ASSERT_TRUE(sink->finish().has_value());
    EXPECT_NE(slurp(path).find("  1  2  1  0  0  0  0\n  2  3  1  0  0  0  0\n"), std::string::npos);
}

TEST_F(SinkTest, RefusedWritesLeaveTheFileAndGoodOnesReplaceIt) {
    const auto path = dir_ / "out.pdb";
    put("out.pdb", "old contents\n");
    std::vector<Site> sites = testing::two_residues();
    // A PDB residue number has four columns, so 9999 is the largest that fits and both residues
    // are now out of range.
    for (auto& s : sites) s.number += 9999;  // 10000 and 10001
    const core::Structure wide =
        read_text("data_W\n_entry.id W\n" + testing::kAtomSiteHeader + testing::cif_atoms(sites), core::Format::Mmcif);
    {
        // The sink goes out of scope without `finish`, and the old file must survive that. The
        // same is checked below for a write that is refused because of the structure and not the
        // format.
        auto sink = core::OutputSink::create(path, 100'000'000);
        ASSERT_TRUE(sink.has_value());
        EXPECT_FALSE(write_stream(*sink, plain_cif(), core::Format::Mol2, {}).has_value());
    }
    EXPECT_EQ(slurp(path), "old contents\n");
    {
        auto sink = core::OutputSink::create(path, 100'000'000);
        ASSERT_TRUE(sink.has_value());
        auto refused = write_stream(*sink, wide, core::Format::Pdb, label_write());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().primary().code, core::Code::error(4103));  // residue number too wide
    }
    EXPECT_EQ(slurp(path), "old contents\n");
    {
        auto sink = core::OutputSink::create(path, 100'000'000);
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(write_stream(*sink, plain_cif(), core::Format::Pdb, label_write()).has_value());
        // Even after a successful write the old contents remain until `finish` replaces them, so a
        // reader of the path does not see a half-written file.
        EXPECT_EQ(slurp(path), "old contents\n");
        ASSERT_TRUE(sink->finish().has_value());
    }
    // Streaming and in-memory writing must agree exactly; both sides use the label namespace,
    // without which the comparison would not be like for like.
    EXPECT_EQ(slurp(path), write_pdb(plain_cif(), label_pdb())->text);
}

TEST_F(SinkTest, RoundTripThroughBothFormatsKeepsTheAtoms) {
    const core::Structure source = plain_cif();
    for (const auto& [format, name] :
         {std::pair{core::Format::Pdb, "a.pdb"}, std::pair{core::Format::Mmcif, "a.cif"}}) {
        auto sink = core::OutputSink::create(dir_ / name, 100'000'000);
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(write_stream(*sink, source, format, label_write()).has_value());
        ASSERT_TRUE(sink->finish().has_value());
        const core::Structure back = read_text(slurp(dir_ / name), format);
        // Equal counts must hold before the loop, which indexes both position lists by the length
        // of the first.
        ASSERT_EQ(back->atom_count(), source->atom_count()) << name;
        const auto a = source.positions();
        const auto b = back.positions();
        for (std::size_t i = 0; i < a.size(); ++i) {
            // PDB keeps three decimals, so rounding moves a coordinate by up to 0.0005, well
            // inside this tolerance.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k], b[i][k], 1e-3);
        }
    }
}

TEST_F(SinkTest, PdbOutputFailureAfterARenderIsE7901) {
    // A file size limit makes the sink's writes fail with EFBIG.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // The old limit is saved first, because the limit applies to the whole process and would
    // otherwise hit the tests that run afterwards.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Starting from a copy keeps the hard limit as it was. Lowering just the soft limit allows it
    // to be raised again without privileges.
    rlimit small = old_limit;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        auto sink = core::OutputSink::create(dir_ / "out.pdb", 16);
        ASSERT_TRUE(sink.has_value());
        // The result is stored and the limit lifted before anything about it is asserted: a failed
        // ASSERT returns from the test at once, and the limit would still be in force.
        auto result = write_stream(*sink, plain_cif(), core::Format::Pdb, label_write());
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ASSERT_FALSE(result.has_value());
        ASSERT_EQ(result.error().diagnostics.size(), 1u);
        EXPECT_EQ(result.error().primary().code, core::Code::error(7901));
        EXPECT_EQ(result.error().primary().message(), "output could not be written");
        // Just the presence of a reason is checked, as its wording depends on the system's error.
        EXPECT_TRUE(result.error().primary().context_value("reason"));
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // SIGXFSZ ends the process by default, so it was ignored to let the write return an error. The
    // earlier handler comes back once the limit no longer applies.
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace
}  // namespace korvalin::engine::facade
