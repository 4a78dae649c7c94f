// The over-valent atom, aromatic planarity, cis-peptide and chain
// completeness checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/structure/handles.hpp"
#include "validate/geometry/aromatic_planarity.hpp"
#include "validate/geometry/coordination_valence.hpp"
#include "validate/polymer/chain_integrity.hpp"
#include "validate/polymer/peptide_geometry.hpp"
#include "validate_fixture.hpp"

namespace korvalin::validate {
namespace {

using testing::Molecule;
// Fed with both signs to the limit checks of the planarity and cis-peptide tests. Positive
// infinity and NaN both slip past a plain `< 0` comparison, so they show that finiteness is
// checked as well as the sign.
constexpr double kChecksInf = std::numeric_limits<double>::infinity();

// ---- valence ---------------------------------------------------------------------

struct Centre {
    std::string_view element;
    std::uint32_t bonds;
};

// Each centre bonded to `bonds` element-less leaves; bonds pushed last-first.
core::Structure centres(const std::vector<Centre>& list, bool available = true) {
    // Every atom sits at the origin, so the counts can come from the bond table alone and not from
    // distances. All centres share one residue.
    Molecule m;
    m.chain().residue("LIG");
    analysis::testing::AtomPairs bonds;
    std::uint32_t atom = 0;
    for (const Centre& c : list) {
        // `atom` mirrors the index the builder gives to each added atom, so it must advance once
        // per `m.atom` call. A centre takes the next index and its leaves follow it directly:
        // {"C", 5} fills atoms 0 to 5, and the next centre is atom 6.
        const std::uint32_t centre = atom++;
        m.atom("X", c.element, core::Vec3f{0, 0, 0});
        for (std::uint32_t k = 0; k < c.bonds; ++k) {
            m.atom("L", "", core::Vec3f{0, 0, 0});
            // Each pair goes in at the front with the higher index first, so the bond list runs
            // opposite to atom order. The check then has to bring its results into atom order
            // itself.
            bonds.emplace(bonds.begin(), atom++, centre);
        }
    }
    core::StructureData data = analysis::testing::finish_data(m);
    testing::set_bonds(data, bonds, available);
    return core::Structure(std::move(data));
}

TEST(Valence, ElementMaximaAndOnlySixElements) {
    // Most elements come in pairs around their maximum: C and N at 4 and 5, S at 6 and 7, P at 5
    // and 6. Cl, Se and Zn carry eight bonds each and still must not be reported, because they
    // have no maximum here.
    const std::vector<Centre> list = {{"C", 5}, {"C", 4}, {"N", 4}, {"N", 5},  {"O", 3},  {"H", 2}, {"S", 6},
                                      {"S", 7}, {"P", 5}, {"P", 6}, {"Cl", 8}, {"Se", 8}, {"Zn", 8}};
    std::vector<std::uint32_t> first_atom;
    std::uint32_t atom = 0;
    for (const Centre& c : list) {
        first_atom.push_back(atom);
        // A centre and its leaves take 1 + bonds indices, the same layout as in `centres`. The
        // centres therefore start at 0, 6, 11, 16, 22, 26, 29, 36, 44 and 50 for the first ten
        // entries.
        atom += 1 + c.bonds;
    }
    // Each row holds the atom, its bond count and the allowed maximum. The second nitrogen gives
    // {16, 5, 4}: atom 16 has five bonds where four are allowed. Rows are in ascending atom order,
    // and a count equal to the maximum gives no row.
    const std::vector<ValenceError> expected = {{first_atom[0], 5, 4}, {first_atom[3], 5, 4}, {first_atom[4], 3, 2},
                                                {first_atom[5], 2, 1}, {first_atom[7], 7, 6}, {first_atom[9], 6, 5}};
    EXPECT_EQ(overvalent_atoms(centres(list)), expected);
    // The same over-valent atoms with the bond table marked unavailable give an empty result and
    // not an error.
    EXPECT_TRUE(overvalent_atoms(centres(list, false)).empty()) << "bond table unavailable";
}

// ---- aromatic planarity ----------------------------------------------------------

// One residue per ring before it (`residue` residues of one atom first),
// then a hexagon of radius 1.39 whose atoms alternate `pucker` above and
// below the plane, bonded around and annotated aromatic.
core::Structure hexagons(const std::vector<std::pair<std::uint32_t, float>>& rings, bool available = true,
                         std::optional<std::uint32_t> unplaced = std::nullopt) {
    Molecule m;
    m.chain();
    analysis::testing::AtomPairs bonds;
    std::vector<std::uint32_t> aromatic;
    std::uint32_t atom = 0;
    std::uint32_t residue = 0;
    for (const auto& [target, pucker] : rings) {
        // Waters fill the residue indices up to the target, one atom each, so residue and atom
        // indices drift apart. Targets must ascend. For targets 3, 7 and 9 the rings take atoms
        // 3-8, 12-17 and 19-24, which catches a check that mixes up the two kinds of index.
        for (; residue < target; ++residue, ++atom) m.residue("HOH").atom("O", "O", core::Vec3f{0, 0, 50});
        m.residue("PHE");
        ++residue;
        // The offset grows with the atom index, so rings built one after another lie at least 60
        // apart and cannot touch.
        const float x0 = static_cast<float>(atom) * 10.0f;
        for (std::uint32_t k = 0; k < 6; ++k) {
            const double angle = std::numbers::pi / 3.0 * k;
            // Odd and even corners lie at opposite heights, so by symmetry the best plane stays at
            // z = 0 and each atom is exactly `pucker` away from it.
            std::optional<core::Vec3f> at =
                core::Vec3f{x0 + static_cast<float>(1.39 * std::cos(angle)), static_cast<float>(1.39 * std::sin(angle)),
                            k % 2 == 0 ? pucker : -pucker};
            // An empty `unplaced` compares unequal to every index, so by default all ring atoms
            // get their position.
            if (unplaced == atom + k) at = std::nullopt;
            m.atom(testing::numbered('C', k), "C", at);
            aromatic.push_back(atom + k);
            // The modulo closes the ring: for k = 5 the partner is atom + 0, the first corner.
            bonds.emplace_back(atom + k, atom + (k + 1) % 6);
        }
        // Advanced after the loop, because the loop body addresses the corners as atom + k.
        atom += 6;
    }
    core::StructureData data = analysis::testing::finish_data(m);
    testing::set_bonds(data, bonds, available);
    // The annotation is a column with one value per atom of the structure, so it is sized by the
    // final atom count and the waters keep 0.
    std::vector<int> flags(atom, 0);
    for (const std::uint32_t a : aromatic) flags[a] = 1;
    testing::set_flags(data, "aromatic", flags);
    return core::Structure(std::move(data));
}

std::vector<std::uint32_t> flagged_residues(const core::Structure& s, double limit) {
    auto flags = nonplanar_aromatic_rings(s, PlanarityOptions{limit});
    // The streamed message is evaluated only when the expectation fails, so `error()` is not read
    // on a successful result. An EXPECT does not leave the function, hence the second test of
    // `flags` before it is dereferenced.
    EXPECT_TRUE(flags) << flags.error().message();
    std::vector<std::uint32_t> out;
    if (flags) {
        for (const PlanarityFlag& f : *flags) out.push_back(f.residue);
    }
    return out;
}

TEST(Planarity, PuckeredHexagonAgainstTheLimit) {
    const core::Structure s = hexagons({{0, 0.1f}});
    const auto flags = nonplanar_aromatic_rings(s, PlanarityOptions{0.05});
    // ASSERT stops the test here, since the lines below index the first flag and would read past
    // the end of an empty list.
    ASSERT_TRUE(flags && flags->size() == 1);
    // The heights are floats, and 0.1f widened to double is not exactly 0.1, so the comparison
    // needs a small tolerance.
    EXPECT_NEAR((*flags)[0].deviation, 0.1, 1e-7);
    EXPECT_EQ((*flags)[0].first_atom, 0u);
    EXPECT_TRUE(flagged_residues(s, 0.15).empty());
    // The limit is the measured deviation itself and not the literal 0.1, so both sides of the
    // comparison are the same double and the case of exact equality is really reached.
    EXPECT_TRUE(flagged_residues(s, (*flags)[0].deviation).empty()) << "equal to the limit is not flagged";
    // With all heights zero the deviation must not exceed 0, so rounding in the plane fit may not
    // lift a flat ring above the strictest limit.
    EXPECT_TRUE(flagged_residues(hexagons({{0, 0.0f}}), 0.0).empty()) << "a flat ring at limit 0";
}

TEST(Planarity, OrderSkipsAndMissingData) {
    // The three rings sit in residues 3, 7 and 9. The last is flat and drops out at a limit of
    // 0.05, while the other two must come back in residue order.
    const core::Structure s = hexagons({{3, 0.1f}, {7, 0.2f}, {9, 0.0f}});
    EXPECT_EQ(flagged_residues(s, 0.05), (std::vector<std::uint32_t>{3, 7}));
    // Even a pucker of 0.3 goes unreported without bonds: the aromatic annotation alone does not
    // make a ring, and the outcome is an empty list and not an error.
    EXPECT_TRUE(flagged_residues(hexagons({{0, 0.3f}}, false), 0.05).empty()) << "bonds unavailable";
}

TEST(Planarity, RingAtomWithoutPositionIsRefused) {
    // Atoms 0-2 and 9-11 are waters; the rings are atoms 3-8 and 12-17.
    for (const std::uint32_t atom : {3u, 13u}) {
        // Atom 3 is the first corner of the first ring and atom 13 the second corner of the
        // second. For 13 the first ring could be measured and flagged, yet the whole call fails
        // and returns no partial list.
        const core::Structure s = hexagons({{3, 0.1f}, {7, 0.2f}}, true, atom);
        const auto refused = nonplanar_aromatic_rings(s, PlanarityOptions{0.05});
        ASSERT_FALSE(refused) << atom;
        EXPECT_EQ(refused.error().kind(), PlanarityError::Kind::Position);
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
        EXPECT_EQ(refused.error().message(), "atom " + std::to_string(atom) + " has a non-finite coordinate");
        // Refused before any plane fit, after the limit is checked.
        EXPECT_EQ(nonplanar_aromatic_rings(s, PlanarityOptions{0.05, 1.0, 24}).error().kind(),
                  PlanarityError::Kind::Position);
        // Here both faults are present, a negative limit and an atom without position. The limit
        // is reported, which fixes the order of the two checks.
        EXPECT_EQ(nonplanar_aromatic_rings(s, PlanarityOptions{-1.0}).error().kind(),
                  PlanarityError::Kind::InvalidTolerance);
    }
    EXPECT_TRUE(nonplanar_aromatic_rings(hexagons({{3, 0.1f}}, true, 1), PlanarityOptions{0.05}))
        << "a water without position is no ring atom";
}

TEST(Planarity, InvalidSettings) {
    const core::Structure s = hexagons({{0, 0.1f}});
    for (const double bad : {std::nan(""), kChecksInf, -kChecksInf, -0.5}) {
        const auto failed = nonplanar_aromatic_rings(s, PlanarityOptions{bad});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(5101));
        EXPECT_EQ(failed.error().message(), "planarity tolerance must be finite and non-negative");
    }
    // Negative zero compares equal to zero and is accepted. A check on the sign bit would wrongly
    // turn it away.
    EXPECT_TRUE(nonplanar_aromatic_rings(s, PlanarityOptions{-0.0}));
    // The limit is valid here, but the two further settings make the plane fitter refuse. Its
    // failure is passed on under the same code 5101 as a bad limit, so the message is what tells
    // the two apart.
    const auto fit = nonplanar_aromatic_rings(s, PlanarityOptions{0.05, 1.0, 24});
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().to_diagnostic().code, core::Code::error(5101));
    EXPECT_EQ(fit.error().message(), "aromatic ring plane fitting failed: InvalidOptions");
    // The very settings that failed above pass when there is no ring, because the fitter is what
    // judges them and it is not called.
    EXPECT_TRUE(nonplanar_aromatic_rings(hexagons({}), PlanarityOptions{0.05, 1.0, 24})) << "no ring, no fit";
}

// ---- cis peptides ----------------------------------------------------------------

struct Peptide {
    double omega = 180.0;         // degrees, the torsion CA-C-N-CA built
    float link = 1.33f;           // C-N distance
    std::string_view c_alt = {};  // alternate locations of C and N
    std::string_view n_alt = {};
    // The default -1 matches none of the atom indices 0 to 5, so every atom is placed.
    int unplaced = -1;  // the atom built without a position
};

// Two residues (N, CA, C each, roles 1, 2, 4) in one chain, or one residue
// per chain when `split`.
core::StructureData dipeptide(const Peptide& p, bool split = false, bool roles = true) {
    // C lies at the origin and N on the x axis, so the C-N bond is the axis of the torsion. The
    // first CA points to +y and the second is turned from +y by w: 0 puts both on one side (cis),
    // 180 on opposite sides (trans). Changing `link` only slides the second residue along x and
    // leaves omega as it is.
    const double w = p.omega * std::numbers::pi / 180.0;
    // Yields no position for the chosen atom index. The indices passed below must follow the order
    // in which the atoms are added: N, CA, C are 0 to 2 in the first residue and 3 to 5 in the
    // second.
    const auto at = [&](int atom, core::Vec3f position) {
        return atom == p.unplaced ? std::nullopt : std::optional<core::Vec3f>(position);
    };
    Molecule m;
    m.chain().residue("ALA");
    m.atom("N", "N", at(0, {-1.0f, -1.4f, 0})).atom("CA", "C", at(1, {-0.5f, 1.4f, 0}));
    m.atom("C", "C", at(2, {0, 0, 0}), p.c_alt);
    // Opening a chain here moves only the second residue into it; coordinates and atom indices
    // stay the same, so the chain border is the sole difference.
    if (split) m.chain();
    m.residue("ALA").atom("N", "N", at(3, {p.link, 0, 0}), p.n_alt);
    m.atom("CA", "C",
           at(4, {p.link + 0.5f, static_cast<float>(1.4 * std::cos(w)), static_cast<float>(1.4 * std::sin(w))}));
    m.atom("C", "C", at(5, {p.link + 1.5f, 0, 0}));
    core::StructureData data = analysis::testing::finish_data(m);
    if (roles) testing::set_integers(data, "polymer_atom_role", {1, 2, 4, 1, 2, 4});
    return data;
}

std::vector<CisPeptide> cis(const core::StructureData& data, double threshold = 30.0) {
    // Works on a copy, so a caller can run the check, add bonds to the same data and run it again,
    // as the link test does.
    auto found = cis_peptides(core::Structure(core::StructureData(data)), threshold);
    EXPECT_TRUE(found) << found.error().to_string();
    // After a failure the test goes on with an empty list, so a caller that expects an empty
    // result relies on the expectation above to expose an error.
    return found ? *found : std::vector<CisPeptide>{};
}

TEST(CisPeptides, SignedOmegaOfTheSecondResidue) {
    // Both signs must be found under the threshold of 30, so the magnitude is what is compared,
    // while the reported omega keeps its sign. The bond is reported under its second residue,
    // index 1.
    for (const double omega : {5.0, -5.0}) {
        const auto found = cis(dipeptide(Peptide{omega}));
        ASSERT_EQ(found.size(), 1u) << omega;
        EXPECT_EQ(found[0].residue, 1u);
        EXPECT_NEAR(found[0].omega, omega, 1e-4);
    }
    EXPECT_TRUE(cis(dipeptide(Peptide{170.0})).empty());
    // The same torsion of 170 degrees that is skipped at the default of 30 is reported at 180.
    EXPECT_EQ(cis(dipeptide(Peptide{170.0}), 180.0).size(), 1u);
    // The threshold is inclusive: an omega of 0 is kept at a threshold of 0. The planarity check
    // differs, as it does not flag a value equal to its limit.
    EXPECT_EQ(cis(dipeptide(Peptide{0.0}), 0.0).size(), 1u) << "a zero threshold keeps a flat cis bond";
}

TEST(CisPeptides, LinkByDistanceBondOrLocation) {
    EXPECT_EQ(cis(dipeptide(Peptide{5.0, 1.33f})).size(), 1u);
    // One distance too long and one too short for an unbonded C-N link, so the accepted range is
    // bounded on both sides.
    for (const float apart : {1.6f, 1.19f}) {
        core::StructureData data = dipeptide(Peptide{5.0, apart});
        EXPECT_TRUE(cis(data).empty()) << apart;
        // Atoms 2 and 3 are the C of the first residue and the N of the second. An explicit bond
        // between them makes the link whatever their distance.
        testing::set_bonds(data, {{2, 3}});
        EXPECT_EQ(cis(data).size(), 1u) << "bonded at " << apart;
    }
    // At 1.33 the distance alone would link them, but C in location A and N in location B exclude
    // each other. A blank location goes with any other, so the next case is linked.
    EXPECT_TRUE(cis(dipeptide(Peptide{5.0, 1.33f, "A", "B"})).empty());
    EXPECT_EQ(cis(dipeptide(Peptide{5.0, 1.33f, "A", ""})).size(), 1u);
    EXPECT_TRUE(cis(dipeptide(Peptide{5.0}, true)).empty()) << "chains are never bridged";
}

TEST(CisPeptides, Failures) {
    const core::Structure s(dipeptide(Peptide{5.0}));
    for (const double bad : {std::nan(""), kChecksInf, -kChecksInf, -0.5}) {
        const auto failed = cis_peptides(s, bad);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, core::Code::error(5101));
        // The first context entry names the offending parameter and the second, read further down,
        // holds its value as text.
        EXPECT_EQ(failed.error().context.at(0).label, "parameter");
        EXPECT_EQ(failed.error().context.at(0).value, "threshold_degrees");
    }
    EXPECT_EQ(cis_peptides(s, -0.5).error().context.at(1).value, "-0.5");
    EXPECT_TRUE(cis_peptides(s, 0.0));
    EXPECT_TRUE(cis_peptides(s, -0.0));

    // The atoms still bear the names N, CA and C, yet without the role column the check fails with
    // 4003 and does not fall back on the names.
    const auto bare = cis_peptides(core::Structure(dipeptide(Peptide{5.0}, false, false)), 30.0);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().code, core::Code::error(4003));
    EXPECT_EQ(bare.error().context.at(0).value, "explicit CCD polymer atom-role annotations");

    core::StructureData doubled = dipeptide(Peptide{5.0});
    // The last value changes from 4 to 2, so atoms 4 and 5 of the second residue both claim role
    // 2. The check refuses and does not pick one of them.
    testing::set_integers(doubled, "polymer_atom_role", {1, 2, 4, 1, 2, 2});
    const auto ambiguous = cis_peptides(core::Structure(std::move(doubled)), 30.0);
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().code, core::Code::error(4002));
    EXPECT_EQ(ambiguous.error().context.at(0).value, "1");
    EXPECT_EQ(ambiguous.error().context.at(1).value, "unique polymer role 2");
}

TEST(CisPeptides, MeasuredAtomWithoutPositionIsRefused) {
    // N, CA, C of each residue: CA(0) C(0) N(1) CA(1) are measured; with a
    // bond C(0)-N(1) or without one (the link then measured by distance).
    for (const bool bond : {false, true}) {
        // These four atoms define omega, and losing any one of them makes the call fail instead of
        // silently skipping the peptide.
        for (const int atom : {1, 2, 3, 4}) {
            core::StructureData data = dipeptide(Peptide{.omega = 5.0, .unplaced = atom});
            if (bond) testing::set_bonds(data, {{2, 3}});
            const auto refused = cis_peptides(core::Structure(std::move(data)), 30.0);
            ASSERT_FALSE(refused) << atom;
            EXPECT_EQ(refused.error().code, core::Code::error(5101));
            EXPECT_EQ(refused.error().message(), "atom " + std::to_string(atom) + " has a non-finite coordinate");
        }
    }
    // The N of the first residue and the C of the second play no part in the torsion, so the
    // peptide is still found without them.
    for (const int atom : {0, 5}) {
        EXPECT_EQ(cis(dipeptide(Peptide{.omega = 5.0, .unplaced = atom})).size(), 1u) << atom << " is not measured";
    }
    // Atom 3 has no position here, but the location test rejects the pair before its coordinates
    // are read, so there is neither an error nor a result.
    EXPECT_TRUE(cis(dipeptide(Peptide{.omega = 5.0, .c_alt = "A", .n_alt = "B", .unplaced = 3})).empty())
        << "a pair of other conformers is never measured";
    // Combines a doubled role in the second residue with an unplaced CA in the first. The role
    // error must win, so roles are resolved before any position is looked at.
    core::StructureData doubled = dipeptide(Peptide{.omega = 5.0, .unplaced = 1});
    testing::set_integers(doubled, "polymer_atom_role", {1, 2, 4, 1, 2, 2});
    EXPECT_EQ(cis_peptides(core::Structure(std::move(doubled)), 30.0).error().code, core::Code::error(4002))
        << "an ambiguous role comes first";
}

// ---- chain completeness ----------------------------------------------------------

// Entity 0: 15 residues "R1".."R15"; entity 1: a ligand without sequence.
// Chain "A" (auth "P") of entity 0 holds residues numbered `numbers`; chain
// "L" of entity 1 one residue.
core::Structure chains(const std::vector<std::int32_t>& numbers, bool ligand_only = false) {
    core::StructureData data = core::StructureData::empty();
    auto sym = [&](std::string_view t) { return *data.symbols.intern(t); };
    std::vector<core::SymbolId> sequence;
    constexpr std::string_view kNames[] = {"R1", "R2",  "R3",  "R4",  "R5",  "R6",  "R7", "R8",
                                           "R9", "R10", "R11", "R12", "R13", "R14", "R15"};
    for (const std::string_view name : kNames) sequence.push_back(sym(name));
    (void)data.topology.entities.push_with_optional_id(sym("1"), core::EntityKind::Polymer, core::NO_SYMBOL, sequence);
    (void)data.topology.entities.push_with_optional_id(sym("2"), core::EntityKind::NonPolymer, core::NO_SYMBOL, {});
    std::uint32_t residues = 0;
    // With `ligand_only` the polymer entity is still declared but no chain uses it, and `numbers`
    // is ignored.
    if (!ligand_only) {
        for (const std::int32_t n : numbers) {
            core::ResidueRecord r;
            r.name = sym("ALA");
            r.number = n;
            (void)data.topology.residues.push(r, 0, 0);
        }
        // The entity index is left at its default, which the tests rely on being entity 0, the
        // polymer.
        core::ChainRecord a;
        a.label = sym("A");
        a.auth_label = sym("P");
        (void)data.topology.chains.push(a, 0, static_cast<std::uint32_t>(numbers.size()));
        // The ligand residue comes right after the polymer residues. Ten numbers put it at index
        // 10, and chain "L" then covers the half-open range 10 to 11.
        residues = static_cast<std::uint32_t>(numbers.size());
    }
    core::ResidueRecord hem;
    hem.name = sym("HEM");
    (void)data.topology.residues.push(hem, 0, 0);
    core::ChainRecord l;
    l.label = sym("L");
    l.entity = 1;
    (void)data.topology.chains.push(l, residues, residues + 1);
    return core::Structure(std::move(data));
}

TEST(Completeness, ObservedCanonicalAndMissingPositions) {
    std::vector<std::int32_t> numbers;
    // Ten of the fifteen positions are filled, which leaves a gap at either end: 1-2 and 13-15.
    for (int k = 3; k <= 12; ++k) numbers.push_back(k);
    const core::Structure s = chains(numbers);
    const auto found = completeness(s, core::contract::Namespace::Label);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u) << "the ligand chain is absent";
    const ChainCompleteness& a = (*found)[0];
    EXPECT_EQ(a.chain, "A");
    EXPECT_EQ(a.observed, 10u);
    EXPECT_EQ(a.canonical, 15u);
    std::vector<std::pair<std::uint32_t, std::string_view>> missing;
    // A missing entry holds a one-based sequence position and a symbol id, which has to be
    // resolved through the structure's own symbol table.
    for (const auto& [position, id] : a.missing) missing.emplace_back(position, *s.data().symbols.resolve(id));
    // The names come from the entity sequence. The residues present are all called "ALA" and match
    // none of those names, so a position counts as filled by its number alone.
    EXPECT_EQ(missing, (std::vector<std::pair<std::uint32_t, std::string_view>>{
                           {1, "R1"}, {2, "R2"}, {13, "R13"}, {14, "R14"}, {15, "R15"}}));
    // The same chain goes by its author label "P" here and by "A" under the label namespace.
    EXPECT_EQ(completeness(s, core::contract::Namespace::Auth)->at(0).chain, "P");

    const auto unnumbered =
        completeness(chains({core::NO_SEQUENCE_NUMBER, core::NO_SEQUENCE_NUMBER}), core::contract::Namespace::Auth);
    ASSERT_TRUE(unnumbered);
    // Residues without a sequence number count as observed but fill no position, so all 15 stay
    // missing. Observed and missing therefore need not add up to the canonical length.
    EXPECT_EQ(unnumbered->at(0).observed, 2u);
    EXPECT_EQ(unnumbered->at(0).missing.size(), 15u);
}

TEST(Completeness, ExplicitNamespaceOnlyFailsWithAPolymer) {
    // The explicit namespace offers no chain name for the report, so one polymer chain is enough
    // to make the call fail.
    const auto failed = completeness(chains({1, 2}), core::contract::Namespace::Explicit);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_diagnostic().code, core::Code::error(6103));
    EXPECT_EQ(failed.error().message(), "chain completeness requires label or auth identifier namespace");
    // With only a ligand chain nothing has to be named, and the same namespace gives an empty
    // success.
    const auto ligands = completeness(chains({}, true), core::contract::Namespace::Explicit);
    ASSERT_TRUE(ligands);
    EXPECT_TRUE(ligands->empty());
}

// A chain of entity `entity` holding two residues of `name`, each one atom
// (the atom columns themselves are not needed by the check).
void add_chain(core::StructureData& data, std::string_view label, std::uint32_t entity, std::string_view name,
               bool with_auth = true) {
    auto sym = [&](std::string_view t) { return *data.symbols.intern(t); };
    // Taken before the pushes, so each call continues where the previous one ended. With one atom
    // per residue, atom and residue indices coincide.
    const auto first = static_cast<std::uint32_t>(data.topology.residues.size());
    for (std::int32_t n = 1; n <= 2; ++n) {
        core::ResidueRecord r;
        r.name = sym(name);
        r.number = n;
        (void)data.topology.residues.push(r, first + n - 1, first + n);
    }
    core::ChainRecord c;
    c.label = sym(label);
    if (with_auth) c.auth_label = sym(label);
    c.entity = entity;
    (void)data.topology.chains.push(c, first, first + 2);
}

TEST(Completeness, OnlyASequenceTheFileGivesIsKnown) {
    core::StructureData data = core::StructureData::empty();
    auto sym = [&](std::string_view t) { return *data.symbols.intern(t); };
    // Shared by the first two entities, which differ in the source given for the sequence and not
    // in the sequence itself.
    const std::vector<core::SymbolId> two{sym("ALA"), sym("ALA")};
    auto& entities = data.topology.entities;
    (void)entities.push_with_optional_id(sym("1"), core::EntityKind::Polymer, core::NO_SYMBOL, two);
    (void)entities.push_with_optional_id(sym("2"), core::EntityKind::Polymer, core::NO_SYMBOL, two,
                                         core::SequenceSource::Model);
    (void)entities.push_with_optional_id(sym("3"), core::EntityKind::Polymer, core::NO_SYMBOL, {});
    (void)entities.push_with_optional_id(sym("4"), core::EntityKind::Unknown, core::NO_SYMBOL, {});
    (void)entities.push_with_optional_id(sym("5"), core::EntityKind::NonPolymer, core::NO_SYMBOL, {});
    add_chain(data, "A", 0, "ALA");         // given: known
    add_chain(data, "B", 1, "ALA");         // built from the model
    add_chain(data, "C", 2, "ALA");         // a polymer without sequence
    add_chain(data, "D", 3, "GLY");         // kind unknown, standard residues
    add_chain(data, "E", 3, "HEM");         // kind unknown, no standard residue
    add_chain(data, "F", 4, "ALA");         // the file says non-polymer
    add_chain(data, "G", 1, "ALA", false);  // no author identifier
    const core::Structure s(std::move(data));

    const auto found = completeness(s, core::contract::Namespace::Auth);
    ASSERT_TRUE(found);
    std::vector<std::pair<std::string, bool>> listed;
    for (const ChainCompleteness& c : *found) listed.emplace_back(c.chain, c.known());
    // E and F are left out: E has an unknown kind and no standard residue, and F is declared
    // non-polymer, which outweighs its standard residues. G has no author label and is listed
    // under its plain label.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                          {"A", true}, {"B", false}, {"C", false}, {"D", false}, {"G", false}}));
    EXPECT_EQ(found->at(0).canonical, 2u);
    // An unknown length is an empty optional and not 0, so it cannot be mistaken for an empty
    // sequence.
    EXPECT_EQ(found->at(1).canonical, std::nullopt);
    EXPECT_TRUE(found->at(1).missing.empty()) << "no position is claimed missing";
    // The atom count is filled in even when completeness is unknown: two residues with one atom
    // each.
    EXPECT_EQ(found->at(1).atoms, 2u);

    const auto finding = unknown_completeness_finding(*found);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->code, core::Code::warning(3303));
    // One finding gathers all unknown chains in the order of the list. The known chain A is
    // neither counted nor named.
    EXPECT_EQ(finding->message(),
              "no canonical sequence was read for 4 polymer chains B, C, D, G (the file gives no mmCIF "
              "entity_poly_seq or PDB SEQRES for them; a sequence built from the modelled residues shows none of "
              "the residues the model lacks), so their completeness is unknown");
    // A list that holds just the known chain A yields no finding at all.
    EXPECT_FALSE(unknown_completeness_finding({found->front()}));
}

}  // namespace
}  // namespace korvalin::validate
