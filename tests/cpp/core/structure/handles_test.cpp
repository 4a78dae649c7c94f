/*
 * Checks the light read handles for atoms, residues, chains and models, each a pair of payload and
 * index. They answer with an empty optional or an empty range for a missing value or an index past
 * the table, so callers need no bounds check first. rich_payload() gives each special atom a
 * different mix of present, absent and unknown columns. numbered_chain() builds a chain without
 * atoms for the functions that compare the observed residues with the entity's sequence.
 */
#include "core/structure/handles.hpp"

#include <gtest/gtest.h>

#include "core/structure/structure.hpp"
#include "fixture.hpp"

namespace korvalin::core {
namespace {

using testing::carbon;
using testing::small_payload;

// Chain of three residues (2 atoms each); atom 1 has its own component and an
// author name, atom 2 an alternate location "H" and no position, atom 3 a
// charge, an unknown occupancy and a B-factor.
StructureData rich_payload() {
    // The hierarchy of this payload is kept and only its atoms are replaced below. The new atoms
    // must therefore keep the same layout: six of them, two per residue.
    StructureData data = small_payload(3, 2);
    // Local symbols are numbered in the order they are interned, so swapping these two lines would
    // swap their ids.
    const SymbolId ca_local = *data.symbols.intern("Ca");  // local, 255
    const SymbolId ligand = *data.symbols.intern("LIG");   // local, 256
    ChunkBuilder builder;
    for (std::uint32_t a = 0; a < 6; ++a) {
        const float f = static_cast<float>(a);
        // Integer division assigns atoms 0 and 1 to residue 0, 2 and 3 to residue 1, 4 and 5 to
        // residue 2. Site ids start at 100 to stay distinct from the atom indexes.
        AtomRecord r = carbon(a / 2, 100 + a, Vec3f{f, 2 * f, 3 * f});
        if (a == 1) {
            r.component_id = ligand;
            r.auth_name = ca_local;
            r.name = 19;  // "CA"
        }
        if (a == 2) {
            // Label symbol 0 is a real label, not a missing one: it reads back as "H" and is
            // stored as AltId(1).
            r.alt_id = AltId::from_label(0);
            r.position = std::nullopt;
        }
        if (a == 3) {
            r.formal_charge = -1;
            r.formal_charge_presence = Presence::Present;
            // carbon() has already stored an occupancy of 1.0. Only the presence changes, so
            // reading none later shows that presence decides and not the stored number.
            r.occupancy_presence = Presence::Unknown;
            r.b_factor = 33.5f;
        }
        builder.push(r);
    }
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return data;
}

TEST(AtomRef, ReadsEveryColumn) {
    const Structure structure(rich_payload());
    const StructureData& data = structure.data();

    const AtomRef plain(data, AtomIndex(0));
    EXPECT_EQ(plain.name(), "C");
    EXPECT_EQ(plain.auth_name(), std::nullopt);  // no author-name fallback to the name
    EXPECT_EQ(plain.component_id(), 118u);       // the residue's name
    EXPECT_EQ(plain.component_name(), "ALA");
    EXPECT_EQ(plain.atom_site_id(), 100u);
    EXPECT_EQ(plain.element(), Element(6));
    EXPECT_EQ(plain.position(), (Vec3f{0, 0, 0}));
    EXPECT_EQ(plain.occupancy(), 1.0f);
    EXPECT_EQ(plain.b_factor(), 10.0f);
    EXPECT_EQ(plain.formal_charge(), std::nullopt);  // absent
    // The result is a nested optional. An empty outer level means that the atom does not exist; an
    // empty inner level means that it exists without an alternate location.
    ASSERT_TRUE(plain.alt_id().has_value());
    EXPECT_EQ(*plain.alt_id(), std::nullopt);
    EXPECT_EQ(plain.alt_label(), std::nullopt);

    const AtomRef own(data, AtomIndex(1));
    EXPECT_EQ(own.name(), "CA");
    EXPECT_EQ(own.auth_name(), "Ca");
    // This atom's own component takes precedence, although its residue is still residue 0, named
    // "ALA".
    EXPECT_EQ(own.component_name(), "LIG");
    EXPECT_EQ(own.residue()->index(), ResidueIndex(0));

    const AtomRef alternate(data, AtomIndex(2));
    EXPECT_EQ(**alternate.alt_id(), AltId(1));
    EXPECT_EQ(alternate.alt_label(), "H");
    EXPECT_EQ(alternate.position(), std::nullopt);  // marked Unknown, though the block holds NaN
    EXPECT_EQ(alternate.residue()->index(), ResidueIndex(1));

    const AtomRef charged(data, AtomIndex(3));
    EXPECT_EQ(charged.formal_charge(), -1);
    EXPECT_EQ(charged.occupancy(), std::nullopt);
    EXPECT_EQ(charged.b_factor(), 33.5f);
    EXPECT_EQ(charged.position(), (Vec3f{3, 6, 9}));

    // Valid indexes are 0 to 5. Building a handle past the end is allowed; each read on it then
    // gives nothing.
    const AtomRef beyond(data, AtomIndex(6));
    EXPECT_EQ(beyond.name(), std::nullopt);
    EXPECT_EQ(beyond.alt_id(), std::nullopt);
    EXPECT_EQ(beyond.position(), std::nullopt);
    EXPECT_EQ(beyond.residue(), std::nullopt);
}

TEST(AtomRef, PositionNeedsAnUnmaskedReadableBlock) {
    StructureData data = rich_payload();
    // A position marked present but not in the block reads as none.
    data.coordinates = CoordinateStore::shared(testing::block_of(3));
    // The block covers rows 0 to 2. Atom 1 reads (1, 0, 0) and not its built position (1, 2, 3),
    // so the value comes from the store. Atom 4 has no row there.
    EXPECT_EQ(AtomRef(data, AtomIndex(1)).position(), (Vec3f{1, 0, 0}));
    EXPECT_EQ(AtomRef(data, AtomIndex(4)).position(), std::nullopt);
    // A ragged store gives no position to the atoms of its own payload.
    data.coordinates = CoordinateStore::ragged({Structure(small_payload(1, 1))});
    EXPECT_EQ(AtomRef(data, AtomIndex(0)).position(), std::nullopt);
}

TEST(ResidueRef, FindsAtomsByName) {
    const StructureData data = rich_payload();
    const ResidueRef first(data, ResidueIndex(0));
    EXPECT_EQ(first.name(), "ALA");
    EXPECT_EQ(first.auth_name(), std::nullopt);
    EXPECT_EQ(first.ins_code(), std::nullopt);
    EXPECT_EQ(first.atom("CA")->index(), AtomIndex(1));
    EXPECT_EQ(first.atom("C")->index(), AtomIndex(0));
    EXPECT_EQ(first.atom("N"), std::nullopt);           // canonical but not in the residue
    EXPECT_EQ(first.atom("never-seen"), std::nullopt);  // not interned: no scan
    // Residue 2 owns atoms 4 and 5, both named "C", so the lookup returns the first match.
    EXPECT_EQ(ResidueRef(data, ResidueIndex(2)).atom("C")->index(), AtomIndex(4));
    EXPECT_EQ(ResidueRef(data, ResidueIndex(3)).atom("C"), std::nullopt);
    EXPECT_EQ(ResidueRef(data, ResidueIndex(3)).name(), std::nullopt);

    std::vector<std::uint32_t> atoms;
    // The ResidueRef is a temporary that, before C++23, ends before the loop body runs. The range
    // from atoms() must therefore refer to the payload and not to the handle.
    for (const AtomRef& atom : ResidueRef(data, ResidueIndex(1)).atoms()) atoms.push_back(atom.index().value());
    EXPECT_EQ(atoms, (std::vector<std::uint32_t>{2, 3}));
}

TEST(ChainRef, WalksTheHierarchy) {
    const StructureData data = rich_payload();
    std::vector<std::uint32_t> chains;
    for (const ChainRef& chain : ModelRef(data, ModelIndex(0)).chains()) {
        chains.push_back(chain.index().value());
        EXPECT_EQ(chain.label(), "Z");
        // The author label was not set, and the handle does not fall back to the label "Z".
        EXPECT_EQ(chain.auth_label(), std::nullopt);
        std::size_t residues = 0;
        for (const ResidueRef& residue : chain.residues()) {
            EXPECT_EQ(residue.name(), "ALA");
            ++residues;
        }
        EXPECT_EQ(residues, 3u);
    }
    EXPECT_EQ(chains, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(std::ranges::distance(chain_refs(data)), 1);
    EXPECT_EQ(std::ranges::distance(residue_refs(data)), 3);
    EXPECT_EQ(std::ranges::distance(atom_refs(data)), 6);
    // The payload has one chain and one model, so both indexes lie past their tables and yield an
    // empty value and an empty range.
    EXPECT_EQ(ChainRef(data, ChainIndex(1)).label(), std::nullopt);
    EXPECT_TRUE(ModelRef(data, ModelIndex(4)).chain_range().empty());
}

// A chain of residues numbered as given over an entity of `length` monomers
// (monomer k is symbol 118 + k).
StructureData numbered_chain(const std::vector<std::int32_t>& numbers, std::uint32_t length) {
    StructureData data;
    std::vector<SymbolId> sequence;
    for (std::uint32_t k = 0; k < length; ++k) sequence.push_back(118 + k);
    (void)data.topology.entities.push_with_optional_id(NO_SYMBOL, EntityKind::Polymer, NO_SYMBOL, sequence);
    for (std::size_t r = 0; r < numbers.size(); ++r) {
        ResidueRecord record;
        // Names follow the row, not the residue number: with numbers 2, 3, 5 the third residue is
        // named 120, whereas the monomer at position 5 is 122.
        record.name = 118 + static_cast<SymbolId>(r);
        record.number = numbers[r];
        (void)data.topology.residues.push(record, 0, 0);
    }
    ChainRecord chain;
    (void)data.topology.chains.push(chain, 0, static_cast<std::uint32_t>(numbers.size()));
    return data;
}

TEST(ChainSequence, ObservedAndMissingResidues) {
    const StructureData data = numbered_chain({2, 3, 5}, 6);
    const ChainRef chain(data, ChainIndex(0));
    // Observed residues are read by name in row order; their numbers play no part.
    EXPECT_EQ(observed_sequence(chain), (std::vector<SymbolId>{118, 119, 120}));
    using Missing = std::vector<std::pair<std::int32_t, SymbolId>>;
    // Positions 1 to 6 stand for symbols 118 to 123. Numbers 2, 3 and 5 are taken, which leaves 1,
    // 4 and 6, and position 4 is symbol 118 + 3 = 121.
    EXPECT_EQ(missing_residues(chain), (Missing{{1, 118}, {4, 121}, {6, 123}}));

    // Residues without a number cover no position, so all three monomers count as missing although
    // the chain has two residues.
    const StructureData unnumbered = numbered_chain({NO_SEQUENCE_NUMBER, NO_SEQUENCE_NUMBER}, 3);
    EXPECT_EQ(missing_residues(ChainRef(unnumbered, ChainIndex(0))), (Missing{{1, 118}, {2, 119}, {3, 120}}));
    // Numbers outside 1..length are ignored; a chain beyond the table has nothing.
    const StructureData outside = numbered_chain({0, 7, 1}, 2);
    // Of 0, 7 and 1 only 1 lies within a length of 2, so position 2, symbol 119, is the one left.
    EXPECT_EQ(missing_residues(ChainRef(outside, ChainIndex(0))), (Missing{{2, 119}}));
    EXPECT_TRUE(missing_residues(ChainRef(outside, ChainIndex(3))).empty());
    EXPECT_TRUE(observed_sequence(ChainRef(outside, ChainIndex(3))).empty());
}

}  // namespace
}  // namespace korvalin::core
