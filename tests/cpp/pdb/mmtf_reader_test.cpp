/*
 * Runs the MMTF reader on small files and checks what it refuses and what structure it builds.
 * Most tests take a valid file of one or more waters, overwrite a field and either compare the
 * failure text or inspect the structure. The first tests cover versions, counts and limits, the
 * next ones cells, entities, bonds and atom data. The last ones cover files of several models,
 * which end up as shared coordinates, as coordinates per model or as separate structures.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/structure/structure_data.hpp"
#include "mmtf_fixture.hpp"
#include "pdb/mmtf/model.hpp"

namespace korvalin::pdb::mmtf {
namespace {

using namespace testing;

// One model with one chain A of one residue: three atoms with x at 0, 1 and 2, and two bonds. The
// expected counts of 3 below come from here.
schema::File one_water() { return make_file({water()}, {{{"A", {0}}}}); }

core::Structure read_ok(const schema::File& f, const core::ReadOptions& options = {}) {
    auto r = read(f, options);
    // Only the first diagnostic is reported. The findings of a successful read are dropped here;
    // finding_summaries() is the way to see those.
    if (!r) throw std::runtime_error(summary(r.error().diagnostics.front()));
    return std::move(r->structure);
}

std::vector<std::string> finding_summaries(const schema::File& f, const core::ReadOptions& options = {}) {
    auto r = read(f, options);
    std::vector<std::string> out;
    // A failed read gives one entry, so a test that expects an empty list cannot pass on it.
    if (!r) return {"failed: " + summary(r.error().diagnostics.front())};
    for (const auto& d : r->findings) out.push_back(summary(d));
    return out;
}

TEST(MmtfReading, VersionCountsLengthsAndEntityTypes) {
    struct Case {
        std::string name;
        std::function<void(schema::File&, core::ReadOptions&)> change;
        std::string expected;
    };
    // Some cases pin the order of the checks. With zero atoms and -1 groups the zero is reported,
    // and 11 atoms against a limit of 10 rows are reported before the coordinate columns, which
    // hold only 3. Version "+1.0" still yields the major number 1, while ".1" has no digits before
    // its dot.
    const std::vector<Case> cases = {
        {"version 2", [](auto& f, auto&) { f.mmtf_version = "2.0.0"; },
         "E1402 unsupported MMTF major version | version=2.0.0"},
        {"empty version", [](auto& f, auto&) { f.mmtf_version = ""; },
         "E1402 unsupported MMTF major version | version="},
        {"dot version", [](auto& f, auto&) { f.mmtf_version = ".1"; },
         "E1402 unsupported MMTF major version | version=.1"},
        {"plus version", [](auto& f, auto&) { f.mmtf_version = "+1.0"; }, "read succeeded"},
        {"old version", [](auto& f, auto&) { f.mmtf_version = "0.2.0"; }, "read succeeded"},
        {"atoms zero before negative groups",
         [](auto& f, auto&) {
             f.num_atoms = 0;
             f.num_groups = -1;
         },
         "E1401 required MMTF count is zero | field=numAtoms"},
        {"negative groups", [](auto& f, auto&) { f.num_groups = -1; }, "E1401 MMTF count or index is negative"},
        {"row limit",
         [](auto& f, auto& o) {
             // The limit is lowered as well, so that a file this small can exceed it.
             o.limits.max_rows_per_category = 10;
             f.num_atoms = 11;
         },
         "E1901 resource limit exceeded | limit=MMTF rows value=11"},
        {"y one short", [](auto& f, auto&) { f.y_coord_list = ok(codec::encode_f32(std::vector<float>{1, 2})); },
         "E1401 MMTF field length disagrees with declared count | field=yCoordList expected=3 actual=2"},
        {"entity type case", [](auto& f, auto&) { (*f.entity_list)[0].type = "Polymer"; },
         "E2003 unsupported MMTF entity type | entity_type=Polymer"},
        {"no entities", [](auto& f, auto&) { f.entity_list.reset(); }, "read succeeded"},
        {"models exceed chains", [](auto& f, auto&) { f.chains_per_model = {2}; },
         "E1401 chainsPerModel exceeds groupsPerChain"},
        {"run-length column claims more atoms than declared",
         [](auto& f, auto&) {
             // codec 9, 2^31 - 1 values, divisor 100: one run of 0.0.
             f.b_factor_list =
                 schema::Bytes{0, 0, 0, 9, 0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 100, 0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff};
         },
         "E1901 resource limit exceeded | limit=MMTF rows value=2147483647"},
        {"num bonds ignored",
         [](auto& f, auto&) {
             // Both numbers contradict the file, which has two bonds inside its group and one
             // model, and the read still succeeds.
             f.num_bonds = -5;
             f.num_models = 7;
         },
         "read succeeded"},
    };
    for (const Case& c : cases) {
        // File and options are made anew for each case, so one change cannot leak into the next.
        schema::File f = one_water();
        core::ReadOptions options;
        c.change(f, options);
        EXPECT_EQ(failure(f, options), c.expected) << c.name;
    }
}

TEST(MmtfReading, DeclaredCountsAreHeldToTheCompressionRatio) {
    // Run-length columns could expand a few hundred bytes into gigabytes.
    schema::File f = one_water();
    // Only the declared count grows; the columns still hold three atoms. The expected ratio takes
    // four bytes per atom, 200,000,000 in all, divided by the encoded size and rounded down.
    f.num_atoms = 50'000'000;
    const std::string text = encoded(f);
    auto r = reader::read_mmtf_bytes(bytes(text), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(summary(r.error().diagnostics.front()), "E1901 resource limit exceeded | limit=compression ratio value=" +
                                                          std::to_string(200'000'000 / text.size()));
    // Without the ceiling the count meets the columns instead.
    core::ReadOptions roomy;
    // The largest possible ceiling switches the ratio check off in effect, and the x column is
    // then the first to disagree with the count.
    roomy.limits.max_compression_ratio = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(failure(f, roomy),
              "E1401 MMTF field length disagrees with declared count | field=xCoordList expected=50000000 actual=3");
}

TEST(MmtfLowering, UnitCellEntitiesAndMetadata) {
    schema::File f = one_water();
    f.unit_cell = std::vector<float>{1, 2, 3, 90, 90, 90};
    f.space_group = "P 1";
    f.experimental_methods = std::vector<std::string>{"X-RAY DIFFRACTION", "NEUTRON DIFFRACTION"};
    f.b_factor_list = ok(codec::encode_f32(std::vector<float>{1, 2, 3}));
    f.occupancy_list = ok(codec::encode_f32(std::vector<float>{1, 1, 0.5f}));
    const core::Structure s = read_ok(f);
    const auto meta = s->extensions.get<model::MmtfMetadata>();
    ASSERT_TRUE(meta);
    using F = model::MmtfOptionalField;
    // The cell, space group and methods are set too but have no entry in this set. EntityList is
    // there because make_file always writes one.
    EXPECT_EQ(meta->optional_fields, (std::set<F>{F::BFactorList, F::OccupancyList, F::EntityList}));
    EXPECT_EQ(meta->space_group, "P 1");
    EXPECT_EQ(s->metadata.space_group, "P 1");
    // Several methods are joined into one text, in file order.
    EXPECT_EQ(s->metadata.method, "X-RAY DIFFRACTION, NEUTRON DIFFRACTION");
    ASSERT_TRUE(s->cell);
    // The second of the six cell values.
    EXPECT_EQ(s->cell->b, 2.0);

    f.unit_cell = std::vector<float>{1, 2, 3, 90, 90};
    EXPECT_EQ(failure(f), "E1401 unitCell must contain six values");

    schema::File two = make_file({water()}, {{{"A", {0}}, {"B", {0}}}});
    // The entity from make_file already holds chains 0 and 1, so claiming chain 1 again makes it
    // belong to two. Below, the lists are first cut until no entity holds chain 1, then divided
    // one chain each.
    two.entity_list->push_back(schema::Entity{{1}, "", "water", ""});
    EXPECT_EQ(failure(two), "E1401 chain belongs to more than one MMTF entity");
    (*two.entity_list)[0].chain_indices = {0};
    (*two.entity_list)[1].chain_indices = {};
    EXPECT_EQ(failure(two), "E1401 entity mapping missing");
    (*two.entity_list)[1].chain_indices = {1};
    (*two.entity_list)[1].type = "macrolide";
    const core::Structure entities = read_ok(two);
    // A type that is neither polymer nor water: "macrolide" is accepted and becomes a non-polymer.
    EXPECT_EQ(entities->topology.entities.kind[1], core::EntityKind::NonPolymer);
    EXPECT_EQ(entities->topology.chains.polymer_kind[0], core::PolymerKind::Other);
    EXPECT_EQ(entities->topology.chains.polymer_kind[1], core::PolymerKind::None);
    // Both chains hold the same water group, so the hetero flag follows the kind of the entity and
    // not the residue name.
    EXPECT_FALSE(entities->topology.residues.is_hetero(core::ResidueIndex(0)));
    EXPECT_TRUE(entities->topology.residues.is_hetero(core::ResidueIndex(1)));

    // Without entityList (it is optional) both chains share one entity of
    // unknown kind, as the chains of a PDB file do.
    two.entity_list.reset();
    const core::Structure bare = read_ok(two);
    ASSERT_EQ(bare->topology.entities.size(), 1u);
    EXPECT_EQ(bare->topology.entities.kind[0], core::EntityKind::Unknown);
    ASSERT_EQ(bare->topology.chains.size(), 2u);
    EXPECT_EQ(bare->topology.chains.entity[0], 0u);
    EXPECT_EQ(bare->topology.chains.entity[1], 0u);
}

TEST(MmtfLowering, FileWideBondOrders) {
    // Without bonds in the group, each bond of the structure must come from the file-wide lists.
    schema::Group plain = water();
    plain.bond_atoms.clear();
    plain.bond_orders.clear();
    schema::File f = make_file({plain}, {{{"A", {0, 0}}}});
    // Three pairs over the six atoms of two waters: 0-1, 1-2 and 2-3. The last one crosses from
    // one residue to the next.
    f.bond_atom_list = ok(codec::encode_i32(std::vector<std::int32_t>{0, 1, 1, 2, 2, 3}));
    // One order short on purpose. The first bond has order 2 but resonance 1, and the resonance
    // wins; the second has order 0 and the third has none, and both come out as Unknown.
    f.bond_order_list = ok(codec::encode_i32(std::vector<std::int32_t>{2, 0}));
    f.bond_resonance_list = ok(codec::encode_i32(std::vector<std::int32_t>{1, 0, 0}));
    const core::Structure s = read_ok(f);
    ASSERT_EQ(s->bonds.size(), 3u);
    EXPECT_EQ(s->bonds.row(0).order, core::BondOrder::Aromatic);
    EXPECT_EQ(s->bonds.row(1).order, core::BondOrder::Unknown);
    EXPECT_EQ(s->bonds.row(2).order, core::BondOrder::Unknown);
    // A pair that joins an atom to itself is dropped like one outside the model.
    f.bond_atom_list = ok(codec::encode_i32(std::vector<std::int32_t>{0, 1, 2, 2, 5, 6}));
    // Of the pairs 0-1, 2-2 and 5-6 only the first is left, as the atoms end at 5.
    EXPECT_EQ(read_ok(f)->bonds.size(), 1u);
    f.bond_atom_list = ok(codec::encode_i32(std::vector<std::int32_t>{0, 1, 1}));
    EXPECT_EQ(failure(f), "E1401 global bond endpoint list has odd length");
}

TEST(MmtfLowering, FirstModelOnlyKeepsTheFirstAndChecksAllTotals) {
    schema::File f = make_file({water()}, {{{"A", {0}}}, {{"A", {0}}}, {{"A", {0}}}});
    // One bond inside each model, at atoms 0-1, 3-4 and 6-7, so two of them point past the model
    // that is kept.
    f.bond_atom_list = ok(codec::encode_i32(std::vector<std::int32_t>{0, 1, 3, 4, 6, 7}));
    core::ReadOptions first;
    first.first_model_only = true;
    const core::Structure s = read_ok(f, first);
    EXPECT_EQ(s->atom_count(), 3u);
    EXPECT_TRUE(s->coordinates.is_shared());
    EXPECT_EQ(s->topology.models.size(), 1u);
    // The groups still add up to nine atoms. All three coordinate columns are cut to eight as
    // well, so their length check passes and only the total can object, although the first model
    // alone would be complete.
    f.num_atoms = 8;
    f.x_coord_list = f.y_coord_list = f.z_coord_list = ok(codec::encode_f32(std::vector<float>(8, 0.0f)));
    EXPECT_EQ(failure(f, first), "E1401 MMTF hierarchy counts do not sum to declared totals");
}

TEST(MmtfModelData, HydrogensNumbersIdentifiersChargesAndBonds) {
    core::ReadOptions no_h;
    no_h.discard_hydrogens = true;
    // Only the oxygen stays. The atom count of its residue must shrink with it, and both bonds
    // must go because each has a hydrogen at one end.
    const core::Structure dry = read_ok(one_water(), no_h);
    EXPECT_EQ(dry->atom_count(), 1u);
    EXPECT_EQ(dry->topology.residues.atom_count[0], 1u);
    EXPECT_EQ(dry->bonds.size(), 0u);
    EXPECT_EQ(read_ok(one_water())->bonds.size(), 2u);

    schema::File numbered = make_file({water()}, {{{"A", {0, 0, 0}}}});
    // The file counts places from 0 and the structure from 1: index 9 becomes 10 and -1 becomes 0.
    // A file without the list gives NO_SEQUENCE_NUMBER instead, as the last check here shows.
    numbered.sequence_index_list = ok(codec::encode_i32(std::vector<std::int32_t>{-1, 0, 9}));
    const core::Structure with_numbers = read_ok(numbered);
    const auto& numbers = with_numbers->topology.residues.number;
    EXPECT_EQ(std::vector<std::int32_t>(numbers.begin(), numbers.end()), (std::vector<std::int32_t>{0, 1, 10}));
    EXPECT_EQ(read_ok(one_water())->topology.residues.number[0], core::NO_SEQUENCE_NUMBER);

    schema::File ids = one_water();
    // Zero is refused even though its neighbours are valid; a file may leave the whole list out,
    // as one_water() does.
    ids.atom_id_list = ok(codec::encode_i32(std::vector<std::int32_t>{1, 0, 3}));
    EXPECT_EQ(failure(ids), "E1401 present MMTF atom identifier cannot be represented as zero");

    schema::File charged = one_water();
    // One above the largest 8-bit value, 127; the -128 below is the smallest that still fits.
    charged.group_list[0].formal_charges = {128, 0, 0};
    EXPECT_EQ(failure(charged), "E1401 formal charge is outside i8");
    charged.group_list[0].formal_charges = {-128, 0, 0};
    EXPECT_EQ(failure(charged), "read succeeded");

    schema::File odd = one_water();
    odd.group_list[0].bond_atoms = {0, 1, 1};
    EXPECT_EQ(failure(odd), "E1401 group bond endpoint list has odd length");
}

TEST(MmtfModelData, BlankAndZeroAltLocsAreNone) {
    schema::File f = one_water();
    // One byte per atom. NUL and space both mean that the atom has no alternate location, so only
    // the third atom carries a label.
    f.alt_loc_list = ok(codec::encode_bytes(std::vector<std::uint8_t>{0, ' ', 'A'}));
    const core::Structure s = read_ok(f);
    const auto& chunk = s->chunks[0];
    EXPECT_FALSE(chunk.alt_id(0)->has_label());
    EXPECT_FALSE(chunk.alt_id(1)->has_label());
    ASSERT_TRUE(chunk.alt_id(2)->has_label());
    EXPECT_EQ(s.resolve(*chunk.alt_id(2)->label()), "A");
}

// Two models with the same chain and residue; atoms 0 to 2 belong to the first and 3 to 5 to the
// second. Only the coordinates differ.
schema::File two_waters() { return make_file({water()}, {{{"A", {0}}}, {{"A", {0}}}}); }

TEST(MmtfEnsembles, DenseWhenOnlyCoordinatesDiffer) {
    const core::Structure s = read_ok(two_waters());
    EXPECT_TRUE(s->coordinates.is_per_model());
    EXPECT_EQ(s->coordinates.model_count(), 2u);
    const auto& numbers = s->topology.models.number;
    EXPECT_EQ(std::vector<std::int32_t>(numbers.begin(), numbers.end()), (std::vector<std::int32_t>{1, 2}));
    // The first atom of the second model is atom 3 of the file, and make_file puts its x at 3.
    EXPECT_EQ((*s.model_positions(1))[0][0], 3.0f);
    EXPECT_TRUE(finding_summaries(two_waters()).empty());

    schema::File serials = two_waters();
    // Atom identifiers run on through the models, so they differ at equal places. That alone
    // neither separates the models nor causes a finding; the identifiers of the first model are
    // kept.
    serials.atom_id_list = ok(codec::encode_i32(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(finding_summaries(serials).empty());
    EXPECT_EQ(read_ok(serials)->chunks[0].atom_site_id(2), 3u);
}

TEST(MmtfEnsembles, DifferingValuesAreKeptPerModel) {
    schema::File b = make_file({water()}, {{{"A", {0}}}, {{"A", {0}}}, {{"A", {0}}}});
    // Three values per model; only the last one of the second model differs, 4 instead of 3.
    b.b_factor_list = ok(codec::encode_f32(std::vector<float>{1, 2, 3, 1, 2, 4, 1, 2, 3}));
    EXPECT_TRUE(finding_summaries(b).empty());
    const core::Structure s = read_ok(b);
    EXPECT_TRUE(s->coordinates.is_per_model());
    // The shared chunk holds the values of the first model.
    EXPECT_EQ(s->chunks[0].b_factor(2)->first, 3.0f);
    // A model with a differing value gets its own column, indexed by atom within the model. Its
    // occupancy stays empty, as nothing differs there, and the third model equals the first and
    // has no entry at all.
    ASSERT_NE(s->coordinates.model_values(1), nullptr);
    EXPECT_EQ(s->coordinates.model_values(1)->b_factor.span()[2], 4.0f);
    EXPECT_TRUE(s->coordinates.model_values(1)->occupancy.empty());
    EXPECT_EQ(s->coordinates.model_values(2), nullptr);

    schema::File occupancy = two_waters();
    occupancy.occupancy_list = ok(codec::encode_f32(std::vector<float>{1, 1, 1, 1, 1, 0.5f}));
    const core::Structure o = read_ok(occupancy);
    ASSERT_NE(o->coordinates.model_values(1), nullptr);
    EXPECT_EQ(o->coordinates.model_values(1)->occupancy.span()[2], 0.5f);
}

TEST(MmtfEnsembles, NonFiniteCoordinatesAreAbsentPositions) {
    schema::File f = two_waters();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN is at atom 4 of the file, which is atom 1 of the second model.
    f.x_coord_list = ok(codec::encode_f32(std::vector<float>{0, 1, 2, 3, nan, 5}));
    const core::Structure s = read_ok(f);
    // Model 2 lacks a position model 1 has: it is a structure of its own.
    ASSERT_TRUE(s->coordinates.is_ragged());
    const auto models = s->coordinates.ragged_models();
    EXPECT_NE(models[1]->chunks[0].position_presence(1), core::Presence::Present);
    EXPECT_EQ(models[0]->chunks[0].position_presence(1), core::Presence::Present);
}

TEST(MmtfEnsembles, RaggedWhenAModelLacksAnAtom) {
    // Two group types share the name HOH but have three and two atoms. The first model uses type 0
    // and the second type 1, so no common atom list fits both.
    schema::File f = make_file({water(), group("HOH", {"O", "H1"}, {"O", "H"}, {0, 1})}, {{{"A", {0}}}, {{"A", {1}}}});
    const core::Structure s = read_ok(f);
    ASSERT_TRUE(s->coordinates.is_ragged());
    // The outer structure holds no atoms, and its model rows count no chains; the contents are in
    // the structures of ragged_models().
    EXPECT_EQ(s->atom_count(), 0u);
    ASSERT_EQ(s->topology.models.size(), 2u);
    EXPECT_EQ(s->topology.models.chain_count[0], 0u);
    EXPECT_EQ(s->topology.models.chain_count[1], 0u);
    const auto models = s->coordinates.ragged_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]->atom_count(), 3u);
    EXPECT_EQ(models[1]->atom_count(), 2u);
    // The second structure keeps its model number from the file and does not start again at 1.
    EXPECT_EQ(models[1]->topology.models.number[0], 2);
}

}  // namespace
}  // namespace korvalin::pdb::mmtf
