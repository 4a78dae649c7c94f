/*
 * Checks the MMTF writer on structures that were themselves read from MMTF. A schema file from the
 * fixture is read into a structure, its payload or metadata may be edited, and the result goes to
 * writer::build or, as bytes, to write_mmtf. The writer relies on the MmtfMetadata extension that
 * reading leaves on the structure: it supplies the group chemistry and the set of optional fields,
 * and when it is absent or disagrees with the atoms the writer refuses with E4105.
 */
#include <gtest/gtest.h>

#include "core/structure/structure_data.hpp"
#include "mmtf_fixture.hpp"
#include "pdb/mmtf/model.hpp"
#include "pdb/mmtf/writer.hpp"

namespace korvalin::pdb::mmtf {
namespace {

using namespace testing;

// Throws because the ASSERT macros cannot be used in a function that returns a value; GoogleTest
// reports the exception, with the reader's message, as a failure of the calling test.
core::Structure writer_read_ok(const schema::File& f) {
    auto r = read(f);
    if (!r) throw std::runtime_error(summary(r.error().diagnostics.front()));
    return std::move(r->structure);
}

std::string refused(const core::Structure& s) {
    auto built = writer::build(s);
    return built ? "built" : summary(built.error());
}

// The structure with its payload changed by `edit`.
template <typename Edit>
core::Structure edited(const core::Structure& s, Edit edit) {
    // Edits a copy of the payload, so one structure can serve several refusal cases without one
    // edit reaching the next.
    core::StructureData data = s.data();
    edit(data);
    return core::Structure(std::move(data));
}

// The structure with its MMTF metadata changed by `edit`.
template <typename Edit>
core::Structure with_metadata(const core::Structure& s, Edit edit) {
    // Dereferences the metadata unchecked, so the structure must come from an MMTF read.
    model::MmtfMetadata meta = *s->extensions.get<model::MmtfMetadata>();
    edit(meta);
    return s.with_extension(std::move(meta));
}

// An absent field and an empty list both give an empty vector; a test that must tell them apart
// has to look at the optional itself.
std::vector<std::int32_t> ints(const std::optional<schema::Bytes>& field) {
    return field ? ok(codec::decode_i32(*field)) : std::vector<std::int32_t>{};
}

TEST(MmtfWriter, RoundTripKeepsAtomsPositionsBondsAndKeys) {
    // Two models, each with two glycines of four atoms in chain A and a water of three in chain B:
    // 2 * (2 * 4 + 3) = 22 atoms, 6 groups and 4 chains.
    schema::File f = make_file({water(), glycine()}, {{{"A", {1, 1}}, {"B", {0}}}, {{"A", {1, 1}}, {"B", {0}}}});
    f.b_factor_list = ok(codec::encode_f32(std::vector<float>(22, 7.5f)));
    f.atom_id_list = ok(codec::encode_i32([] {
        std::vector<std::int32_t> ids(22);
        for (int k = 0; k < 22; ++k) ids[k] = k + 1;
        return ids;
    }()));
    // One entry for each of the six groups; the waters have no place in the sequence and carry -1.
    f.sequence_index_list = ok(codec::encode_i32(std::vector<std::int32_t>{0, 1, -1, 0, 1, -1}));
    f.chain_name_list = ok(codec::encode_strings(std::vector<std::string>{"A", "B", "A", "B"}));
    // Pairs of file-wide atom indices. Atoms 2 and 4 lie in neighbouring glycines, and the second
    // pair is the first moved on by the 11 atoms of a model.
    f.bond_atom_list = ok(codec::encode_i32(std::vector<std::int32_t>{2, 4, 13, 15}));
    f.space_group = "P 21 21 21";
    f.unit_cell = std::vector<float>{10, 20, 30, 90, 90, 120};
    f.title = "t";
    const core::Structure s = writer_read_ok(f);
    auto built = writer::build(s);
    ASSERT_TRUE(built) << summary(built.error());
    EXPECT_EQ(built->num_atoms, 22);
    EXPECT_EQ(built->num_models, 2);
    EXPECT_EQ(built->chains_per_model, (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(built->group_list.size(), 2u);
    EXPECT_EQ(built->group_list[0].group_name, "GLY");  // order of first use
    // Bonds are written to the file-wide list, so the group itself holds none.
    EXPECT_TRUE(built->group_list[0].bond_atoms.empty());
    EXPECT_EQ(*built->unit_cell, (std::vector<float>{10, 20, 30, 90, 90, 120}));
    EXPECT_EQ(built->space_group, "P 21 21 21");
    // Fields that the source file did not have are not invented on writing.
    EXPECT_FALSE(built->occupancy_list || built->alt_loc_list || built->ins_code_list);
    EXPECT_EQ(ints(built->sequence_index_list), (std::vector<std::int32_t>{0, 1, -1, 0, 1, -1}));
    // Chain indices run on through the models, so the four chains are 0 to 3.
    EXPECT_EQ((*built->entity_list)[0].chain_indices, (std::vector<std::int32_t>{0, 1, 2, 3}));
    const core::Structure back = writer_read_ok(*built);
    EXPECT_EQ(back->atom_count(), s->atom_count());
    EXPECT_EQ(back->bonds.rows(), s->bonds.rows());
    for (std::uint32_t m = 0; m < 2; ++m) {
        const auto a = *s.model_positions(m);
        const auto b = *back.model_positions(m);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << m;
    }
    const auto meta = back->extensions.get<model::MmtfMetadata>();
    EXPECT_EQ(meta->optional_fields, s->extensions.get<model::MmtfMetadata>()->optional_fields);
    EXPECT_EQ(meta->space_group, "P 21 21 21");
}

TEST(MmtfWriter, BondsOfEveryModelAreFileWide) {
    std::vector<std::string> names, elements;
    for (int k = 0; k < 10; ++k) {
        names.push_back("C" + std::to_string(k));
        elements.push_back("C");
    }
    schema::File f = make_file({group("LIG", names, elements, {0, 1})}, {{{"A", {0}}}, {{"A", {0}}}});
    auto built = writer::build(writer_read_ok(f));
    ASSERT_TRUE(built);
    // The group's bond 0-1 appears once for each model; the second pair is moved by the ten atoms
    // of the first model, giving 10 and 11.
    EXPECT_EQ(ints(built->bond_atom_list), (std::vector<std::int32_t>{0, 1, 10, 11}));
    EXPECT_EQ(ints(built->bond_order_list), (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(built->num_bonds, 2);
}

// Each case makes one change to a structure, or reads one odd input, and expects the message for
// that cause.
TEST(MmtfWriter, Refusals) {
    const core::Structure water_s = writer_read_ok(make_file({water()}, {{{"A", {0}}}}));
    EXPECT_EQ(refused(edited(water_s, [](core::StructureData& d) { d.extensions.clear(); })),
              "E4105 MMTF chemistry metadata is absent | remedy=write MMTF only for a structure read from MMTF, "
              "whose group chemistry it keeps; write mmCIF or BinaryCIF for any other");

    // "CARBON" has six letters. The read accepts it, and the limit applies on writing.
    EXPECT_EQ(refused(writer_read_ok(make_file({group("LIG", {"CARBON"}, {"C"})}, {{{"A", {0}}}}))),
              "E4105 MMTF atom and component names are limited to five bytes");

    EXPECT_EQ(refused(edited(water_s,
                             [](core::StructureData& d) {
                                 d.topology.residues.insertion_code.mut()[0] = *d.symbols.intern("AB");
                             })),
              "E4105 MMTF character field must contain one ASCII byte | field=insertion code");

    // The set of optional fields must agree with the data both ways: B-factors present but not
    // listed are refused here, and listed but not present just below.
    schema::File with_b = make_file({water()}, {{{"A", {0}}}});
    with_b.b_factor_list = ok(codec::encode_f32(std::vector<float>{1, 2, 3}));
    EXPECT_EQ(refused(with_metadata(
                  writer_read_ok(with_b),
                  [](model::MmtfMetadata& m) { m.optional_fields.erase(model::MmtfOptionalField::BFactorList); })),
              "E4105 MMTF optional field presence changed | field=B-factor list");
    EXPECT_EQ(
        refused(with_metadata(
            water_s, [](model::MmtfMetadata& m) { m.optional_fields.insert(model::MmtfOptionalField::BFactorList); })),
        "E4105 MMTF optional field presence changed | field=B-factor list");

    EXPECT_EQ(refused(with_metadata(water_s, [](model::MmtfMetadata& m) { m.groups[0].atom_names[1] = "HX"; })),
              "E4105 MMTF group chemistry no longer matches the structure");
}

// The file spells the element "ZN". The comparison with the structure's element ignores case and
// the deposited spelling is written back, while "FE" names another element and is refused.
TEST(MmtfWriter, DepositedElementsAreMatchedIgnoringCase) {
    const core::Structure zinc = writer_read_ok(make_file({group("ZN", {"ZN"}, {"ZN"})}, {{{"A", {0}}}}));
    auto built = writer::build(zinc);
    ASSERT_TRUE(built) << summary(built.error());
    EXPECT_EQ(*built->group_list[0].elements, std::vector<std::string>{"ZN"});
    EXPECT_EQ(refused(with_metadata(zinc, [](model::MmtfMetadata& m) { (*m.groups[0].elements)[0] = "FE"; })),
              "E4105 MMTF deposited elements no longer match the structure");
}

TEST(MmtfWriter, WriteRefusesRaggedEnsembles) {
    schema::File f = make_file({water(), group("HOH", {"O", "H1"}, {"O", "H"})}, {{{"A", {0}}}, {{"A", {1}}}});
    struct Sink final : core::ByteWriter {
        std::string bytes;
        std::expected<void, core::IoError> write_all(std::string_view b) override {
            bytes.append(b);
            return {};
        }
        std::expected<void, core::IoError> flush() override { return {}; }
    } sink;
    auto written = writer::write_mmtf(writer_read_ok(f), sink);
    ASSERT_FALSE(written);
    EXPECT_EQ(summary(written.error()), "E4105 MMTF writer requires shared topology across models");
    // The topology check comes before any output, so a refused write leaves the sink empty and the
    // next write starts at its first byte.
    EXPECT_TRUE(sink.bytes.empty());
    ASSERT_TRUE(writer::write_mmtf(writer_read_ok(make_file({water()}, {{{"A", {0}}}})), sink));
    // 0x14 = 20 keys: the sixteen required ones and the four named here.
    EXPECT_EQ(sink.bytes.substr(0, 3), std::string("\xde\x00\x14", 3));  // entityList and the three bond keys
    EXPECT_EQ(sink.bytes.substr(3, 12),
              "\xab"
              "mmtfVersion");
}

}  // namespace
}  // namespace korvalin::pdb::mmtf
