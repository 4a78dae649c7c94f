/*
 * Checks canonical_projection by itself, without writing text: which structures it accepts, which
 * error it gives for the others, and whether the result reports a formal charge. Structures come
 * from StructureMaker, and some are then changed through their StructureData to reach states the
 * builder does not produce. named() supplies a block id, so that a missing one cannot hide the
 * error under test, and failure() expects a refusal and hands back its error.
 */
#include <gtest/gtest.h>

#include "cif/write/projection.hpp"
#include "writer_fixtures.hpp"

namespace korvalin::cif::write {
namespace {

using Kind = CifWriteError::Kind;
using testing::StructureMaker;

CifWriteOptions named(bool generated = false) {
    CifWriteOptions o;
    o.block_id = "x";
    o.generated_connections = generated;
    return o;
}

CifWriteError failure(const core::Structure& s, const CifWriteOptions& o) {
    auto r = canonical_projection(s, o);
    EXPECT_FALSE(r.has_value());
    // error() may not be read from a result that holds a value, so an unexpected success gives a
    // default error and the test goes on to its comparisons.
    return r ? CifWriteError{} : r.error();
}

core::Structure two_glycines() {
    StructureMaker m;
    m.chain("A").residue("GLY", 1, 1).atom({.name = "CA", .element = "C"});
    m.residue("GLY", 2, 2).atom({.name = "CA", .element = "C"});
    return m.finish();
}

TEST(WriterProjection, BlockName) {
    // A default structure also lacks a model number, as the next test shows, so the block id is
    // checked first.
    EXPECT_EQ(failure(core::Structure(), {}).kind, Kind::MissingBlockId);
    core::StructureData d = StructureMaker().finish_data();
    d.metadata.id = "1abc";
    const core::Structure s(d);
    const CifWriteOptions o;
    auto p = canonical_projection(s, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->block_id, "1abc");
    EXPECT_EQ(failure(s, CifWriteOptions{}.with_block_id("a]")).message(), "`a]` is not a valid CIF block id");
}

TEST(WriterProjection, Models) {
    core::StructureData per_model;
    // A store without models has nothing to number and passes. The default structure below counts
    // as one model, at position 0, for which no number is recorded.
    per_model.coordinates = core::CoordinateStore::per_model({});
    EXPECT_TRUE(canonical_projection(core::Structure(per_model), named()));

    const CifWriteError missing = failure(core::Structure(), named());
    EXPECT_EQ(missing.kind, Kind::MissingModelNumber);
    EXPECT_EQ(missing.message(), "model at position 0 has no deposited number");
}

TEST(WriterProjection, EmptyChainLabelIsReportedForItsFirstAtom) {
    StructureMaker m;
    m.chain("A").residue("GLY", 1, 1).atom({.name = "CA", .element = "C"});
    m.chain("").residue("GLY", 1, 1).atom({.name = "CA", .element = "C"}).atom({.name = "C", .element = "C"});
    // Atoms are counted from 0 over the whole structure: chain A holds atom 0, so the first atom
    // of the second chain is 1.
    EXPECT_EQ(failure(m.finish(), named()).message(), "atom 1 has no required `label_asym_id`");
}

TEST(WriterProjection, AtomItems) {
    // A blank residue name is a name (written as ''); an absent one is refused.
    StructureMaker m;
    m.chain("A").residue("", 1, 1).atom({.name = "CA", .element = "C"});
    core::StructureData d = m.finish_data();
    const CifWriteOptions o = named();
    const core::Structure blank(d);
    EXPECT_TRUE(canonical_projection(blank, o));
    // Set directly, because residue() interns whatever name it is given and so never leaves it
    // absent.
    d.topology.residues.name.mut()[0] = core::NO_SYMBOL;
    EXPECT_EQ(failure(core::Structure(std::move(d)), o).message(), "atom 0 has no required `label_comp_id`");
}

TEST(WriterProjection, Connections) {
    StructureMaker inferred;
    inferred.chain("A").residue("GLY", 1, 1).atom({.name = "N", .element = "N"}).atom({.name = "CA", .element = "C"});
    inferred.bond(0, 1, "", core::BondOrder::Single, core::BondProvenance::InferredDistance);
    // Passes with generated ids off, because an inferred bond needs no connection id.
    EXPECT_TRUE(canonical_projection(inferred.finish(), named(false)));

    core::StructureData d = two_glycines().data();
    core::BondTableBuilder bonds;
    bonds.push({core::AtomIndex(0), core::AtomIndex(1), {}, core::BondOrder::Single, core::BondProvenance::Ccd});
    // Only atoms 0 and 1 exist. With generated ids off the missing ids are reported, and the
    // absent atom only once they are on. The message says bond 1 because it counts rows of the
    // table, including the Ccd bond before it.
    bonds.push({core::AtomIndex(1), core::AtomIndex(9), {}, core::BondOrder::Single, core::BondProvenance::File});
    d.bonds = std::move(bonds).finish_with_availability(true);
    const core::Structure s(d);
    EXPECT_EQ(failure(s, named(false)).kind, Kind::ConnectionIdsNotGenerated);
    EXPECT_EQ(failure(s, named(true)).message(), "bond 1 refers to absent atom 9");

    // A partner whose residue lies in no chain.
    d.bonds = core::BondTable();
    core::BondTableBuilder one;
    one.push({core::AtomIndex(0), core::AtomIndex(1), {}, core::BondOrder::Single, core::BondProvenance::File});
    d.bonds = std::move(one).finish_with_availability(true);
    // The chain now covers only the first residue, which leaves atom 1 outside. Bonds are counted
    // from 0 but endpoints from 1, so the message names bond 0 and endpoint 2.
    d.topology.chains.residue_count.mut()[0] = 1;
    const core::Structure broken(d);
    auto r = canonical_projection(broken, named(true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bond 0 endpoint 2 has no required `label_asym_id`");
}

TEST(WriterProjection, CarriesFormalCharge) {
    StructureMaker m;
    m.chain("A").residue("GLY", 1, 1).atom({.name = "N", .element = "N"});
    // The charge is on the second atom, so looking at the first alone would not find it.
    m.residue("LYS", 2, 2).atom({.name = "NZ", .element = "N", .charge = 1});
    const core::Structure s = m.finish();
    const auto o = named();
    EXPECT_TRUE(canonical_projection(s, o)->carries_formal_charge());
    const core::Structure plain = two_glycines();
    EXPECT_FALSE(canonical_projection(plain, o)->carries_formal_charge());

    core::StructureData ragged;
    (void)ragged.topology.models.push(1, 0, 0);
    (void)ragged.topology.models.push(2, 0, 0);
    // The member without charges comes first, so the answer must take in the later models too.
    ragged.coordinates = core::CoordinateStore::ragged({plain, s});
    const core::Structure ensemble(ragged);
    EXPECT_TRUE(canonical_projection(ensemble, o)->carries_formal_charge());
}

}  // namespace
}  // namespace korvalin::cif::write
