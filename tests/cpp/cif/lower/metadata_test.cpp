/*
 * Checks how refresh updates a structure whose chains were built before the entity table could be
 * read. A helper lowers four atoms through AtomBuilder into a small StructureData, and each test
 * then runs refresh on that data with a later block, kBlock. One test follows the relinking of
 * chains to entities, the other the flag that guards the entry's own metadata.
 */
#include "cif/lower/metadata.hpp"

#include <gtest/gtest.h>

#include "cif/lower/atom_builder.hpp"
#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

using testing::atom_site;

// Chains built before the entity categories were known: A from entity "2",
// B from entity "9", C and D without an entity identifier.
core::StructureData early_payload() {
    Document doc = testing::parse_text(
        "data_early\n_entry.id OLD\n" +
        atom_site({"ATOM 1 C CA . GLY A 2 1 1 0 0 0 1 10 ? 1", "ATOM 2 C CA . GLY B 9 1 1 0 0 0 1 10 ? 1",
                   "ATOM 3 C CA . GLY C . 1 1 0 0 0 1 10 ? 1", "ATOM 4 C CA . GLY D . 1 1 0 0 0 1 10 ? 1"}));
    core::StructureData data = core::StructureData::empty();
    data.metadata.id = "OLD";
    AtomBuilder builder(std::move(data), core::Diagnostics::with_capacity(0), {}, {});
    return std::move(builder).read(*doc.blocks[0].find("atom_site")).data;
}

// Entity "9" is absent from this table and struct_asym names only chain C, so the four chains take
// four routes: A matches a listed entity, B names an unlisted one, C is linked by its label, and D
// has nothing to go by.
const char* kBlock =
    "data_late\n_entry.id NEW\n_cell.length_a 5\n_cell.length_b 5\n_cell.length_c 5\n_cell.angle_alpha 90\n"
    "_cell.angle_beta 90\n_cell.angle_gamma 90\n"
    "loop_\n_entity.id\n_entity.type\n1 polymer\n2 polymer\n3 water\n"
    "loop_\n_struct_asym.id\n_struct_asym.entity_id\nC 3\n";

TEST(Refresh, ChainsAreTiedToTheCompleteEntityTable) {
    core::StructureData data = early_payload();
    // A copy, because refresh changes data in place and the untouched columns are compared with it
    // below.
    const auto before = data.topology.chains;
    core::Diagnostics findings = core::Diagnostics::with_capacity(0);
    Document doc = testing::parse_text(kBlock);
    refresh(doc.blocks[0], false, data, findings);
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(data.metadata.id, "NEW");
    EXPECT_TRUE(data.cell.has_value());

    const auto& chains = data.topology.chains;
    const auto& entities = data.topology.entities;
    ASSERT_EQ(chains.size(), 4u);
    auto entity_text = [&](std::size_t c) {
        return std::string(data.symbols.resolve(entities.id[chains.entity[c]]).value_or("<none>"));
    };
    EXPECT_EQ(entity_text(0), "2");
    // Entity "2" is listed as a polymer but the block gives no polymer type, hence Other rather
    // than None.
    EXPECT_EQ(chains.polymer_kind[0], core::PolymerKind::Other);
    EXPECT_EQ(entity_text(1), "9");  // added, kind unknown
    EXPECT_EQ(entities.kind[chains.entity[1]], core::EntityKind::Unknown);
    EXPECT_EQ(chains.polymer_kind[1], core::PolymerKind::None);
    EXPECT_EQ(entity_text(2), "3");       // through struct_asym
    EXPECT_EQ(entity_text(3), "<none>");  // a new entity without identifier
    EXPECT_EQ(chains.label, before.label);
    EXPECT_EQ(chains.auth_label, before.auth_label);
    EXPECT_EQ(chains.first_residue, before.first_residue);
    EXPECT_EQ(chains.residue_count, before.residue_count);
}

TEST(Refresh, TheKeepFlagKeepsEntryMetadata) {
    core::StructureData data = early_payload();
    core::Diagnostics findings = core::Diagnostics::with_capacity(0);
    Document doc = testing::parse_text(kBlock);
    refresh(doc.blocks[0], true, data, findings);
    EXPECT_EQ(data.metadata.id, "OLD");
    // The flag covers the cell too: the block has a full cell, yet none is taken over.
    EXPECT_FALSE(data.cell.has_value());
}

}  // namespace
}  // namespace korvalin::cif::lower
