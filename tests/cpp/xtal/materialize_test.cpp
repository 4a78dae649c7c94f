/*
 * Checks how placements of source chains become a built structure, in one piece through
 * materialize() or item by item through chunks(). A test assembles a small source with the Chains
 * fixture, wraps placements in a view and reads the result back through chain_labels, serials,
 * bond_pairs or digest. The expectations lean on order: copies follow the placement list, so atom
 * indices, serials, label suffixes and instance ids can be worked out by hand. The streaming tests
 * carry that numbering from item to item and check that a failure ends the stream. LabelLedger,
 * which hands out the suffixed labels, is tested first on its own.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/anisotropy/anisotropy_table.hpp"
#include "core/structure/handles.hpp"
#include "xtal/assembly/labels.hpp"
#include "xtal/assembly/materialize.hpp"
#include "xtal/assembly/stream.hpp"
#include "assembly_fixture.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::Chains;
using testing::expect_finding;

// The interner and the ledger live for one call, so separate lists cannot affect each other's
// suffixes. A label is interned, assigned, and the returned symbol resolved to text again; a "?"
// in the result would mean a symbol without text.
std::vector<std::string> issue(std::vector<std::string> labels) {
    core::Interner symbols;
    LabelLedger ledger;
    std::vector<std::string> out;
    for (const std::string& label : labels) {
        const core::SymbolId id = *symbols.intern(label);
        auto assigned = ledger.assign(symbols, id, label);
        EXPECT_TRUE(assigned);
        out.emplace_back(symbols.resolve(*assigned).value_or("?"));
    }
    return out;
}

// In these lists a repeated label takes the lowest suffix from 2 up whose text is still unused. In
// the second list the second A takes A-2, so the source's own A-2 is already a duplicate and
// becomes A-2-2. In the third list A-2 is issued first, so the second A moves on to A-3. The empty
// label follows the same rule.
TEST(LabelLedger, SuffixesSkipIssuedIdentifiers) {
    EXPECT_EQ(issue({"A", "A", "A"}), (std::vector<std::string>{"A", "A-2", "A-3"}));
    EXPECT_EQ(issue({"A", "A", "A-2", "A-2"}), (std::vector<std::string>{"A", "A-2", "A-2-2", "A-2-3"}));
    EXPECT_EQ(issue({"A-2", "A", "A", "A-2"}), (std::vector<std::string>{"A-2", "A", "A-3", "A-2-2"}));
    EXPECT_EQ(issue({"", "", ""}), (std::vector<std::string>{"", "-2", "-3"}));
}

TEST(LabelLedger, FirstCopyKeepsTheSourceSymbol) {
    core::Interner symbols;
    const core::SymbolId a = *symbols.intern("Q");
    // Read after Q is interned, so that later growth of the count comes from the ledger alone.
    const std::uint32_t before = symbols.local_count();
    LabelLedger ledger;
    EXPECT_EQ(ledger.assign(symbols, a, "Q"), a);
    EXPECT_EQ(symbols.local_count(), before);
    (void)ledger.assign(symbols, a, "Q");
    (void)ledger.assign(symbols, a, "Q");
    // The second and third copies need texts the interner has not seen, Q-2 and Q-3, hence exactly
    // two new symbols.
    EXPECT_EQ(symbols.local_count(), before + 2);
}

// An absent label becomes "?", so a lost label shows up as a mismatch instead of shortening the
// list.
std::vector<std::string> chain_labels(const core::Structure& s, bool author = false) {
    std::vector<std::string> out;
    for (const core::ChainRef chain : core::chain_refs(s.data())) {
        out.emplace_back((author ? chain.auth_label() : chain.label()).value_or("?"));
    }
    return out;
}

// The expected serials in these tests start at 1, so the 0 used for an absent serial cannot pass
// for a real one.
std::vector<std::uint32_t> serials(const core::Structure& s) {
    std::vector<std::uint32_t> out;
    for (const core::AtomRef atom : core::atom_refs(s.data())) out.push_back(atom.atom_site_id().value_or(0));
    return out;
}

// Pairs keep the row order of the bond table and the endpoint order within a row, so comparing
// them also pins down how the bonds are sorted.
std::vector<std::pair<std::uint32_t, std::uint32_t>> bond_pairs(const core::Structure& s) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const core::BondRecord& b : s->bonds.rows()) out.emplace_back(b.atom_a.value(), b.atom_b.value());
    return out;
}

// A quarter turn about z swaps x and y and flips one sign, so a skipped or transposed rotation
// changes the result. The 0.1 has no exact binary form, which makes the sums sensitive to the
// precision they are computed in.
geom::Rigid turn_and_shift() {
    geom::Rigid t;
    t.rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    t.translation = {0.1, 2.0, -3.0};
    return t;
}

// Uses EXPECT because a fatal gtest assertion cannot appear in a function that returns a value.
AssemblyView placed(const core::Structure& s, std::vector<ChainPlacement> placements) {
    auto view = AssemblyView::from_placements(s, "v", placements);
    EXPECT_TRUE(view);
    return *view;
}

TEST(Materialize, CopiesTakeLedgerLabelsSerialsAndTransformedPositions) {
    Chains s;
    s.chain("C", "A").residue("ALA", 7).atom("N", "N", {{1.1f, 2.2f, 3.3f}}, 55).atom("CA", "C", std::nullopt, 9);
    const core::Structure source = s.finish();
    const geom::Rigid t = turn_and_shift();
    auto built = placed(source, {{core::ChainIndex(0), {}}, {core::ChainIndex(0), t}}).materialize();
    ASSERT_TRUE(built) << built.error().front().to_string();
    EXPECT_EQ(chain_labels(*built), (std::vector<std::string>{"C", "C-2"}));
    // The copies stay in the source's author chain; a later copy's author
    // chain takes the suffix its label took.
    EXPECT_EQ(chain_labels(*built, true), (std::vector<std::string>{"A", "A-2"}));
    // The source atoms were given 55 and 9; the built structure is renumbered from 1 across both
    // copies.
    EXPECT_EQ(serials(*built), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // Each copy holds two atoms, so index 2 is the N of the second copy, the one placed with t.
    const core::AtomRef copied((*built).data(), core::AtomIndex(2));
    // The expected position is summed in 64 bits and narrowed to float at the very end. The
    // comparison is exact, so summing in floats could miss it in the last bit.
    const geom::Vec3 expected = t.apply(geom::widen(core::Vec3f{1.1f, 2.2f, 3.3f}));
    ASSERT_TRUE(copied.position());
    EXPECT_EQ(*copied.position(), (core::Vec3f{static_cast<float>(expected[0]), static_cast<float>(expected[1]),
                                               static_cast<float>(expected[2])}));
    // The CA of the second copy: an atom without a position stays without one, even when its copy
    // has a transform.
    EXPECT_FALSE(core::AtomRef((*built).data(), core::AtomIndex(3)).position());
    EXPECT_EQ(copied.name(), "N");
    EXPECT_EQ(copied.b_factor(), 10.0f);
    // The instance id annotation has one value per atom, the zero-based number of the placement
    // the atom came from.
    const auto* ids = (*built)->annotations.get(kInstanceIdAnnotation);
    ASSERT_NE(ids, nullptr);
    const auto* column = ids->get_if<core::IntegerColumn>();
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(std::vector<std::int64_t>(column->values.begin(), column->values.end()),
              (std::vector<std::int64_t>{0, 0, 1, 1}));
    EXPECT_EQ((*built)->topology.models.size(), 1u);
    // Each copy has a single residue, so row 1 is the second copy's; it keeps the source number 7
    // although the atom serials were renumbered.
    EXPECT_EQ((*built)->topology.residues.number[1], 7);
}

// A copy's positions are R x + t summed in 64 bits, whatever the transform:
// under the identity a -0 becomes +0, under a translation of -0 it stays.
TEST(Materialize, CopiedPositionsAreTheTransformsSums) {
    Chains s;
    s.chain("A").residue("ALA", 1).atom("N", "N", {{-0.0f, 2.5f, -0.0f}}).atom("CA", "C", {{0.0f, -1.25f, 7.0f}});
    // Chain B is left unplaced, so the copy covers part of the source. Chain A comes first in it,
    // which is why atoms 0 and 1 have the same index in the source and in the copy.
    s.chain("B").residue("SER", 1).atom("OG", "O", {{1, 1, 1}});
    const core::Structure source = s.finish();
    geom::Rigid negative_zero;
    negative_zero.translation = {-0.0, -0.0, -0.0};
    geom::Rigid shift;
    shift.translation = {0, 1, 0};
    for (const geom::Rigid& t : {geom::Rigid{}, negative_zero, shift, turn_and_shift()}) {
        auto built = placed(source, {{core::ChainIndex(0), t}}).materialize();
        ASSERT_TRUE(built);
        for (std::uint32_t atom = 0; atom < 2; ++atom) {
            const auto at = core::AtomRef((*built).data(), core::AtomIndex(atom)).position();
            const auto from = core::AtomRef(source.data(), core::AtomIndex(atom)).position();
            ASSERT_TRUE(at && from);
            const geom::Vec3 sum = t.apply(geom::widen(*from));
            using Bits = std::array<std::uint32_t, 3>;
            // Compared as bit patterns, because == on floats takes -0 and +0 as equal and would
            // hide the sign this test is about.
            EXPECT_EQ(std::bit_cast<Bits>(*at), (Bits{std::bit_cast<std::uint32_t>(static_cast<float>(sum[0])),
                                                      std::bit_cast<std::uint32_t>(static_cast<float>(sum[1])),
                                                      std::bit_cast<std::uint32_t>(static_cast<float>(sum[2]))}));
        }
    }
}

TEST(Materialize, RecordOffItsChainFailsWithoutStructure) {
    Chains s;
    s.chain("A").residue("GLY").atom("N", "N", {{0, 0, 0}}).atom("CA", "C", {{1, 0, 0}});
    const core::Structure source = s.finish();
    const AssemblyView view = placed(source, {{core::ChainIndex(0), {}}});
    InstanceRecord late = view.instances()[0];
    // Moves the start of the atom range by one and leaves the rest of the record as it was, so the
    // range no longer agrees with the chain it names. The build must report this as a single
    // finding and return no structure.
    late.atom_start += 1;
    auto built = view.with_records({late}).materialize();
    ASSERT_FALSE(built);
    ASSERT_EQ(built.error().size(), 1u);
    expect_finding(built.error()[0], 9001, {});
}

TEST(Materialize, FurtherModelsAnnotationsAndDroppedParts) {
    Chains s;
    s.chain("A").residue("GLY").atom("N", "N", {{0, 0, 0}}).atom("CA", "C", std::nullopt);
    // Two further coordinate sets for the same two atoms. CA has no position in the first model
    // but has one in these, so presence has to be handled per model.
    s.extra_model({{1, 0, 0}, {2, 0, 0}}).extra_model({{3, 0, 0}, {4, 0, 0}}).model_numbers({1, 2, 3});
    core::StructureData data = s.finish_data();
    // The source already carries an instance id column. Its 42 and 43 must be replaced by fresh
    // ids, while the ordinary "charge" column below is repeated for each copy.
    core::IntegerColumn old_ids;
    old_ids.values = core::SharedVec<std::int64_t>({42, 43});
    old_ids.validity = core::ValidityMask::all_present(2);
    data.annotations.insert(kInstanceIdAnnotation, old_ids);
    core::RealColumn charges;
    charges.values = core::SharedVec<double>({0.5, -0.5});
    charges.validity = core::ValidityMask::all_present(2);
    data.annotations.insert("charge", charges);
    // The anisotropy row and the symmetry extension are set so that the last two checks mean
    // something: neither is carried into the built structure.
    core::AnisotropyTableBuilder aniso;
    aniso.push(core::AnisotropicDisplacement{{}, core::AtomIndex(0)});
    data.anisotropy = std::move(aniso).finish_with_availability(true);
    const core::Structure source = core::Structure(std::move(data)).with_extension(testing::symmetry_of({"x,y,z"}));
    geom::Rigid t;
    t.translation = {0, 10, 0};
    auto built = placed(source, {{core::ChainIndex(0), {}}, {core::ChainIndex(0), t}}).materialize();
    ASSERT_TRUE(built) << built.error().front().to_string();
    const core::CoordinateStore& coords = (*built)->coordinates;
    ASSERT_TRUE(coords.is_per_model());
    ASSERT_EQ(coords.model_count(), 3u);
    const auto third = coords.model_block(2)->positions();
    ASSERT_EQ(third.size(), 4u);
    // Rows 2 and 3 belong to the second copy. The third model's (3, 0, 0) and (4, 0, 0) shifted by
    // 10 along y give these values, so the transform reaches the later models too.
    EXPECT_EQ(third[2], (core::Vec3f{3, 10, 0}));
    EXPECT_EQ(third[3], (core::Vec3f{4, 10, 0}));
    EXPECT_EQ((*built)->topology.models.size(), 3u);
    EXPECT_EQ((*built)->topology.models.number[2], 3);
    const auto* ids = (*built)->annotations.get(kInstanceIdAnnotation)->get_if<core::IntegerColumn>();
    EXPECT_EQ(std::vector<std::int64_t>(ids->values.begin(), ids->values.end()),
              (std::vector<std::int64_t>{0, 0, 1, 1}));
    const auto* copied = (*built)->annotations.get("charge")->get_if<core::RealColumn>();
    EXPECT_EQ(std::vector<double>(copied->values.begin(), copied->values.end()),
              (std::vector<double>{0.5, -0.5, 0.5, -0.5}));
    EXPECT_TRUE((*built)->anisotropy.empty());
    EXPECT_TRUE((*built)->extensions.empty());
}

TEST(Materialize, ModelWithoutNumberIsRefused) {
    Chains s;
    s.chain("A").residue("GLY").atom("CA", "C", {{0, 0, 0}});
    // With no model numbers the view can still be made; the refusal comes from materialize(). The
    // finding names the model by its zero-based index.
    s.model_numbers({});
    auto built = placed(s.finish(), {{core::ChainIndex(0), {}}}).materialize();
    ASSERT_FALSE(built);
    expect_finding(built.error()[0], 4105, {{"model", "0"}, {"required", "explicit source model number"}});
}

TEST(Materialize, EmptyViewKeepsCellAndModels) {
    Chains s;
    s.chain("A").residue("GLY").atom("CA", "C", {{0, 0, 0}});
    s.cell(10, 20, 30);
    // No placements is a valid request: the result has no atoms or chains, yet it is a structure
    // and keeps the model row and the cell.
    auto built = placed(s.finish(), {}).materialize();
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->atom_count(), 0u);
    EXPECT_EQ((*built)->topology.chains.size(), 0u);
    EXPECT_EQ((*built)->topology.models.size(), 1u);
    EXPECT_EQ((*built)->cell, (core::UnitCell{10, 20, 30, 90, 90, 90}));
}

// Chain A (atoms 0, 1, bonded) and chain B (atom 2), with an A-B bond 1-2.
core::Structure bonded_pair() {
    Chains s;
    s.chain("A").residue("GLY").atom("N", "N", {{0, 0, 0}}).atom("C", "C", {{1, 0, 0}});
    s.chain("B").residue("GLY").atom("N", "N", {{2, 0, 0}});
    s.bond(0, 1).bond(1, 2);
    return s.finish();
}

// A bond between two chains is copied between those copies whose transforms are equal, while a
// bond inside a chain is repeated in each copy.
TEST(Materialize, BondsFollowIdenticalTransforms) {
    const core::Structure source = bonded_pair();
    geom::Rigid other;
    other.translation = {0, 5, 0};
    // Two operators over A and B: atoms A 0-1, B 2, A 3-4, B 5.
    auto two = placed(source, {{core::ChainIndex(0), {}},
                               {core::ChainIndex(1), {}},
                               {core::ChainIndex(0), other},
                               {core::ChainIndex(1), other}})
                   .materialize();
    ASSERT_TRUE(two);
    // The A-B bond joins atoms 1 and 2 under the first operator and 4 and 5 under the second. A
    // pair such as 1-5 would link copies with different transforms and is absent.
    EXPECT_EQ(bond_pairs(*two), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {3, 4}, {4, 5}}));
    // The same matrix listed twice: A 0-1, B 2, A 3-4, B 5 all under one transform.
    auto twice = placed(source, {{core::ChainIndex(0), other},
                                 {core::ChainIndex(1), other},
                                 {core::ChainIndex(0), other},
                                 {core::ChainIndex(1), other}})
                     .materialize();
    ASSERT_TRUE(twice);
    // With one transform throughout, both C atoms (1 and 4) bond to both N atoms (2 and 5), giving
    // 1-2, 1-5, 2-4 and 4-5. The bond inside A still appears once per copy, as 0-1 and 3-4. Rows
    // are sorted with the smaller index first.
    EXPECT_EQ(bond_pairs(*twice),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 2}, {1, 5}, {2, 4}, {3, 4}, {4, 5}}));
    EXPECT_TRUE((*twice)->bonds.available());
}

// What a caller reads of a materialised structure, as text: chains, atoms
// (serial, residue, position, values), residues, bonds and annotations.
std::string digest(const core::Structure& s) {
    std::ostringstream out;
    for (const core::ChainRef chain : core::chain_refs(s.data())) {
        out << chain.label().value_or("?") << '/' << chain.auth_label().value_or("?") << ' ';
    }
    out << '\n';
    for (const core::AtomRef atom : core::atom_refs(s.data())) {
        out << atom.name().value_or("?") << ' ' << atom.atom_site_id().value_or(0) << ' '
            << (atom.residue() ? atom.residue()->index().value() : 99) << ' ' << atom.b_factor().value_or(-1) << ' ';
        if (const auto p = atom.position()) {
            // Coordinates print as bit patterns, which keeps -0 apart from +0 and avoids rounding
            // in the text.
            out << std::bit_cast<std::uint32_t>((*p)[0]) << ',' << std::bit_cast<std::uint32_t>((*p)[1]) << ','
                << std::bit_cast<std::uint32_t>((*p)[2]);
        } else {
            out << '-';
        }
        out << '\n';
    }
    const core::ResidueTable& residues = s->topology.residues;
    for (std::size_t r = 0; r < residues.size(); ++r) {
        out << residues.name[r] << ':' << residues.number[r] << ':' << residues.first_atom[r] << '+'
            << residues.atom_count[r] << ' ';
    }
    out << '\n';
    for (const auto& [a, b] : bond_pairs(s)) out << a << '-' << b << ' ';
    out << '\n';
    for (const auto& [name, annotation] : s->annotations) {
        out << name << ':';
        // Integer columns print their rows; an annotation of another type contributes just its
        // name.
        if (const auto* column = annotation.get_if<core::IntegerColumn>()) {
            for (std::uint32_t row = 0; row < column->row_count(); ++row) {
                // Presence is printed beside the value, so an absent row differs from a present
                // -1.
                out << ' ' << column->value(row).value_or(-1) << '/' << static_cast<int>(column->presence(row));
            }
        }
        out << '\n';
    }
    return out.str();
}

TEST(Materialize, CopyingEveryChainInOrderMatchesCopyingChainByChain) {
    // Chains A and B with a bond inside A, one across, an atom without a
    // position and an annotation with absent rows; `tail` adds a chain Z,
    // bonded to A, that the placements leave out, so that its copy goes
    // chain by chain.
    const auto source = [](bool tail) {
        Chains s;
        s.chain("A", "X").residue("ALA", 3).atom("N", "N", {{1, 2, 3}}, 55).atom("CA", "C", std::nullopt, 9);
        s.residue("GLY", 4).atom("N", "N", {{2, 2, 3}}, 7);
        s.chain("B").residue("SER", 1).atom("OG", "O", {{0.5f, 1, -1}});
        if (tail) s.chain("Z").residue("HOH", 1).atom("O", "O", {{9, 9, 9}});
        s.bond(0, 1).bond(2, 3);
        if (tail) s.bond(1, 4);
        core::StructureData data = s.finish_data();
        // One entry per atom: three in A, one in B, one in Z. Row 1 is absent, and the last entry
        // is dropped when there is no chain Z, so that the column length matches the atom count.
        std::vector<std::pair<std::int64_t, core::Presence>> kinds{{1, core::Presence::Present},
                                                                   {0, core::Presence::Absent},
                                                                   {1, core::Presence::Present},
                                                                   {6, core::Presence::Present},
                                                                   {6, core::Presence::Present}};
        if (!tail) kinds.pop_back();
        data.annotations.insert("kind", *core::IntegerColumn::from_entries(std::move(kinds)));
        return core::Structure(std::move(data));
    };
    const geom::Rigid t = turn_and_shift();
    geom::Rigid other;
    other.translation = {0, 5, 0};
    // The first pair gives both chains one transform, the second gives them different ones, so the
    // comparison runs with the cross-chain bond kept and with it dropped.
    for (const auto& [first, second] : {std::pair(t, t), std::pair(t, other)}) {
        const std::vector<ChainPlacement> placements{{core::ChainIndex(0), first}, {core::ChainIndex(1), second}};
        auto whole = placed(source(false), placements).materialize();
        auto by_chain = placed(source(true), placements).materialize();
        ASSERT_TRUE(whole && by_chain);
        EXPECT_EQ(digest(*whole), digest(*by_chain));
    }
    // Under one transform the bond across the chains stays; under two it goes.
    auto one = placed(source(false), {{core::ChainIndex(0), t}, {core::ChainIndex(1), t}}).materialize();
    EXPECT_EQ(bond_pairs(*one), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {2, 3}}));
    EXPECT_EQ(serials(*one), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(chain_labels(*one, true), (std::vector<std::string>{"X", "B"}));
    // Chains that follow one another under one transform make one chunk.
    auto run = placed(source(true), {{core::ChainIndex(0), t}, {core::ChainIndex(1), t}}).materialize();
    ASSERT_TRUE(run);
    EXPECT_EQ((*run)->chunks.size(), 1u);
    // B before A, Z left out: the bonds follow their atoms, the one to Z goes.
    auto swapped = placed(source(true), {{core::ChainIndex(1), t}, {core::ChainIndex(0), t}}).materialize();
    ASSERT_TRUE(swapped);
    // B's single atom becomes 0 and A's atoms become 1 to 3. Source bond 2-3 turns into 0-3 and
    // 0-1 into 1-2, while 1-4 loses its Z end.
    EXPECT_EQ(bond_pairs(*swapped), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 3}, {1, 2}}));
}

// A chain range copied once is built as its copy directly; copied twice it
// goes through a template. Its first copy must come out the same either way:
// atoms, serials, residues, positions (bits) and chunk summaries.
TEST(Materialize, ACopyBuiltDirectlyMatchesTheFirstCopyOfATemplate) {
    Chains s;
    s.chain("A").residue("ALA", 3).atom("N", "N", {{-0.0f, 2, 3}}, 55).atom("CA", "C", std::nullopt, 9);
    s.residue("GLY", 4).atom("N", "N", {{2, -2.5f, 3}}, 7);
    s.chain("B").residue("SER", 1).atom("OG", "O", {{0.5f, 1, -1}});
    s.bond(0, 1).bond(0, 2);
    const core::Structure source = s.finish();
    const auto lines = [](const core::Structure& built, std::size_t count) {
        std::istringstream in(digest(built));
        std::vector<std::string> out;
        std::string line;
        std::getline(in, line);  // the chain labels differ
        for (std::size_t k = 0; k < count && std::getline(in, line); ++k) out.push_back(line);
        return out;
    };
    const auto chunks = [](const core::Structure& built, std::uint32_t end) {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, core::ChunkSummary>> out;
        for (const core::AtomChunk& c : built->chunks.span()) {
            // Leaves out chunks that end past the atoms under comparison, such as those of the
            // extra third placement.
            if (c.end_atom() <= end) out.emplace_back(c.first_atom(), c.end_atom(), c.summary());
        }
        return out;
    };
    geom::Rigid shift;
    shift.translation = {0, 5, 0};
    const core::ChainIndex a(0), b(1);
    for (const geom::Rigid& t : {geom::Rigid{}, turn_and_shift()}) {
        auto once = placed(source, {{b, t}, {a, t}}).materialize();
        // The third placement makes A occur twice. Being last, it leaves the first four atoms, B's
        // one and A's three, at the same indices as in `once`.
        auto twice = placed(source, {{b, t}, {a, t}, {a, shift}}).materialize();
        ASSERT_TRUE(once && twice);
        EXPECT_EQ(lines(*once, 4), lines(*twice, 4));
        EXPECT_EQ(chunks(*once, 4), chunks(*twice, 4));
        // The count guards the comparison above, since two empty lists would also be equal. B
        // before A is not the source order, so unlike chains placed in order they do not share one
        // chunk.
        ASSERT_EQ(chunks(*once, 4).size(), 2u);
        EXPECT_EQ(bond_pairs(*once), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {1, 3}}));
    }
}

// Chain A of 500 atoms in 100 residues, placed by `copies` operators.
AssemblyView five_hundred(int copies) {
    Chains s;
    s.chain("A");
    for (int r = 0; r < 100; ++r) {
        s.residue("ALA", r + 1);
        for (int a = 0; a < 5; ++a) s.atom(std::string(1, static_cast<char>('P' + a)), "C", {{float(r), float(a), 0}});
    }
    s.bond(0, 1);
    const core::Structure source = s.finish();
    std::vector<ChainPlacement> placements;
    for (int k = 0; k < copies; ++k) {
        geom::Rigid t;
        // Each copy gets its own shift along z, so no two transforms are equal; copy 0 stays in
        // place.
        t.translation = {0, 0, 10.0 * k};
        placements.push_back({core::ChainIndex(0), t});
    }
    return placed(source, placements);
}

TEST(AssemblyChunks, WholeOperatorInstancesUnderTheBudget) {
    const AssemblyView view = five_hundred(7);
    AssemblyChunks chunks = view.chunks(1200);
    std::vector<std::uint32_t> sizes;
    std::vector<core::Structure> parts;
    // next() answers on two levels: an empty optional means the stream is over, and an item in it
    // holds either a structure or the findings of a failure.
    while (auto item = chunks.next()) {
        ASSERT_TRUE(*item);
        sizes.push_back((**item)->atom_count());
        parts.push_back(**item);
    }
    // An instance is not split. With 500 atoms a copy and a budget of 1200, two copies (1000) fall
    // short and the third brings the item to 1500, so seven copies come out as 3, 3 and 1.
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{1500, 1500, 500}));
    // Numbering runs on across items: the second one starts after 1500 atoms and three copies,
    // hence serial 1501, label A-4 and instance id 3.
    EXPECT_EQ(serials(parts[1]).front(), 1501u);
    EXPECT_EQ(chain_labels(parts[1]), (std::vector<std::string>{"A-4", "A-5", "A-6"}));
    const auto* ids = parts[1]->annotations.get(kInstanceIdAnnotation)->get_if<core::IntegerColumn>();
    EXPECT_EQ(ids->values[0], 3);

    // A budget of zero still makes progress, with one instance per item.
    AssemblyChunks single = five_hundred(2).chunks(0);
    std::vector<std::string> labels;
    while (auto item = single.next()) {
        ASSERT_TRUE(*item);
        EXPECT_EQ((**item)->atom_count(), 500u);
        for (const std::string& l : chain_labels(**item)) labels.push_back(l);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "A-2"}));
}

TEST(AssemblyChunks, LargeBudgetEqualsOneShot) {
    const AssemblyView view = five_hundred(3);
    auto whole = view.materialize();
    ASSERT_TRUE(whole);
    // Far above the 1500 atoms of the view, so everything arrives in one item that must agree with
    // materialize().
    AssemblyChunks chunks = view.chunks(1u << 30);
    auto first = chunks.next();
    ASSERT_TRUE(first && *first);
    EXPECT_FALSE(chunks.next());
    EXPECT_EQ(serials(**first), serials(*whole));
    EXPECT_EQ(chain_labels(**first), chain_labels(*whole));
    EXPECT_EQ(bond_pairs(**first), bond_pairs(*whole));
    EXPECT_EQ((**first)->coordinates.current_block()->positions().back(),
              (*whole)->coordinates.current_block()->positions().back());
}

TEST(AssemblyChunks, FailuresEndTheStream) {
    const AssemblyView view = five_hundred(3);
    InstanceRecord bad = view.instances()[1];
    bad.atom_start += 1;
    std::vector<InstanceRecord> records(view.instances().begin(), view.instances().end());
    records[1] = bad;
    // A budget of 1 puts each instance in its own item: the first is delivered, the second carries
    // the broken record. The third record is sound, but it is not reached, because a failure ends
    // the stream.
    AssemblyChunks chunks = view.with_records(records).chunks(1);
    auto first = chunks.next();
    ASSERT_TRUE(first && *first);
    auto failed = chunks.next();
    ASSERT_TRUE(failed && !*failed);
    expect_finding(failed->error()[0], 9001, {});
    EXPECT_FALSE(chunks.next());

    core::StructureData ragged = core::StructureData::empty();
    ragged.topology = view.structure()->topology;
    ragged.chunks = view.structure()->chunks;
    // Ragged coordinates take whole structures as models. The view over them can be made, and the
    // refusal appears when building, both from materialize() and as the first item of the stream.
    ragged.coordinates = core::CoordinateStore::ragged({view.structure(), view.structure()});
    auto ragged_view =
        AssemblyView::from_placements(core::Structure(std::move(ragged)), "r", std::vector<ChainPlacement>{{}});
    ASSERT_TRUE(ragged_view);
    auto once = ragged_view->materialize();
    ASSERT_FALSE(once);
    expect_finding(once.error()[0], 6003, {});
    AssemblyChunks stream = ragged_view->chunks(10);
    auto item = stream.next();
    ASSERT_TRUE(item && !*item);
    expect_finding(item->error()[0], 6003, {});
    EXPECT_FALSE(stream.next());
}

}  // namespace
}  // namespace korvalin::xtal
