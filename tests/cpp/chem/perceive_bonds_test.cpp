#include "chem/bonds/bond_perception.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chem/bonds/bond_search.hpp"
#include "chem/standard/standard_bonds.hpp"
#include "chem/tables/table_memory.hpp"
#include "core/structure/handles.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::BondOrder;
using core::BondProvenance;
using core::BondRecord;
using testing::Molecule;

const BondReach& builtin_reach() {
    static const SharedTable<BondReach> table = [] {
        auto selected = from_memory<BondReach>(*builtin_tables()->entry("macromolecular-reach", "reach"));
        return selected->table;
    }();
    return table->table;
}

core::ExecutionContext with_workers(std::size_t workers) {
    return core::ExecutionContext::builder().workers(workers).finish();
}

std::vector<BondRecord> perceived(const core::Structure& s, const BondReach& reach = builtin_reach(),
                                  std::size_t workers = 1) {
    const auto result = perceive_bonds_in(s, reach, with_workers(workers));
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
    if (!result) return {};
    EXPECT_TRUE((*result)->bonds.available());
    return (*result)->bonds.rows();
}

BondRecord inferred(std::uint32_t a, std::uint32_t b, BondOrder order) {
    return BondRecord{core::AtomIndex(a), core::AtomIndex(b), core::OptionalSymbol::none(), order,
                      BondProvenance::InferredDistance};
}

// Two atoms of one residue `d` Å apart along x.
core::Structure pair(std::string_view e1, std::string_view e2, float d, std::string_view alt1 = {},
                     std::string_view alt2 = {}, std::string_view residue = "LIG") {
    Molecule m;
    m.chain().residue(residue).atom("X1", e1, core::Vec3f{0, 0, 0}, alt1).atom("X2", e2, core::Vec3f{d, 0, 0}, alt2);
    return m.finish();
}

struct DistanceCase {
    std::string_view e1, e2;
    float d;
    bool bonded;
    std::string_view alt1 = {}, alt2 = {};
};

TEST(PerceiveBonds, BondsPairsWithinReachOfTheBuiltInTable) {
    for (const DistanceCase& c : {
             DistanceCase{"H", "H", 0.74f, false},
             DistanceCase{"H", "C", 1.09f, true},
             DistanceCase{"C", "C", 0.35f, false},
             DistanceCase{"C", "C", 1.54f, true},
             DistanceCase{"C", "C", 1.80f, false},
             DistanceCase{"C", "N", 1.71f, true},
             DistanceCase{"S", "S", 2.04f, false},
             DistanceCase{"S", "S", 1.94f, true},
             DistanceCase{"Fe", "N", 2.1f, true},
             DistanceCase{"K", "O", 2.7f, true},
             DistanceCase{"Si", "O", 1.6f, false},
             DistanceCase{"C", "", 1.5f, false},
             DistanceCase{"C", "C", 1.54f, false, "A", "B"},
             DistanceCase{"C", "C", 1.54f, true, "A", ""},
             DistanceCase{"C", "C", 1.54f, true, "A", "A"},
         }) {
        const std::vector<BondRecord> bonds = perceived(pair(c.e1, c.e2, c.d, c.alt1, c.alt2));
        const std::string label = std::string(c.e1) + "-" + std::string(c.e2) + " " + std::to_string(c.d) + " " +
                                  std::string(c.alt1) + "/" + std::string(c.alt2);
        if (c.bonded) {
            EXPECT_EQ(bonds, std::vector<BondRecord>{inferred(0, 1, BondOrder::Single)}) << label;
        } else {
            EXPECT_TRUE(bonds.empty()) << label;
        }
    }
}

TEST(PerceiveBonds, StandardResiduesGiveTheirBondOrders) {
    Molecule m;
    m.chain().residue("PHE").atom("CG", "C", core::Vec3f{0, 0, 0}).atom("CD1", "C", core::Vec3f{1.39f, 0, 0});
    m.residue("GLY").atom("C", "C", core::Vec3f{10, 0, 0}).atom("O", "O", core::Vec3f{10, 1.23f, 0});
    m.residue("LIG").atom("C", "C", core::Vec3f{20, 0, 0}).atom("O", "O", core::Vec3f{20, 1.23f, 0});
    m.residue("HEM").atom("FE", "Fe", core::Vec3f{30, 0, 0}).atom("NA", "N", core::Vec3f{32.1f, 0, 0});
    EXPECT_EQ(perceived(m.finish()),
              (std::vector<BondRecord>{inferred(0, 1, BondOrder::Aromatic), inferred(2, 3, BondOrder::Double),
                                       inferred(4, 5, BondOrder::Single), inferred(6, 7, BondOrder::Single)}));
}

TEST(PerceiveBonds, FactRolesAreThoseOfTheResidueAndName) {
    // Names with and without a canonical symbol, in residues met in one order
    // and then in the other by a second structure: each atom's role is that of
    // its own residue and name, whatever was gathered before. The names without
    // one recur over residues of several kinds, and some of them twice in one.
    const std::vector<std::string_view> residues = {"PHE", "TYR", "HIS", "TRP", "ARG", "ASN",
                                                    "A",   "DC",  "G",   "U",   "LIG"};
    const std::vector<std::string_view> names = {"C",   "O",   "CG",   "CD1",  "CD2", "CE1", "CZ",  "OH",
                                                 "ND1", "NE2", "NH1",  "OD1",  "OP1", "P",   "N7",  "C8",
                                                 "O6",  "XQ9", "HD21", "HH11", "O3*", "XQ9", "C1*", "HD21"};
    for (const bool reversed : {false, true}) {
        Molecule m;
        m.chain();
        for (std::size_t r = 0; r < residues.size(); ++r) {
            m.residue(residues[reversed ? residues.size() - 1 - r : r]);
            for (std::size_t k = 0; k < names.size(); ++k) {
                m.atom(names[k], "C", core::Vec3f{20.0f * static_cast<float>(r), 3.0f * static_cast<float>(k), 0.0f});
            }
        }
        const core::Structure s = m.finish();
        std::vector<bonds::AtomFacts> facts(s.data().atom_count());
        bonds::prepare_atoms(s.data(), &builtin_reach(), 0, facts);
        std::size_t with_role = 0;
        for (std::uint32_t i = 0; i < facts.size(); ++i) {
            const core::AtomRef atom(s.data(), core::AtomIndex(i));
            const std::uint8_t expected =
                multiple_bond_role(find_standard_residue(*atom.component_name()), *atom.name());
            EXPECT_EQ(facts[i].standard_role, expected) << *atom.component_name() << " " << *atom.name();
            with_role += expected != 0 ? 1 : 0;
        }
        EXPECT_GT(with_role, 20u);
    }
}

TEST(PerceiveBonds, LinksConsecutiveResiduesOfAChain) {
    struct Case {
        std::string_view name;
        float peptide, phosphodiester;
        std::string_view o3 = "O3'";
        std::vector<BondRecord> expected;
    };
    const auto link = [](std::uint32_t a, std::uint32_t b) { return inferred(a, b, BondOrder::PolymerLink); };
    for (const Case& c : {
             Case{"C-N at 1.75 Å is linked", 1.75f, 9.0f, "O3'", {link(0, 3)}},
             Case{"C-N at 1.76 Å is not", 1.76f, 9.0f, "O3'", {}},
             Case{"C-N at 1.33 Å once, as a link", 1.33f, 9.0f, "O3'", {link(0, 3)}},
             Case{"O3' to P at 1.6 Å", 9.0f, 1.6f, "O3'", {link(1, 4)}},
             Case{"O3* to P", 9.0f, 1.6f, "O3*", {link(1, 4)}},
             Case{"O3 to P", 9.0f, 1.6f, "O3", {link(1, 4)}},
             Case{"O3'-P at 1.91 Å", 9.0f, 1.91f, "O3'", {}},
         }) {
        // Residue k: C at the origin, the O3 atom 20 Å away; residue k+1: N and
        // P placed at the case's distances. No atom has an element, so only
        // links can form.
        Molecule m;
        m.chain().residue("R1").atom("C", "", core::Vec3f{0, 0, 0}).atom(c.o3, "", core::Vec3f{20, 0, 0});
        m.atom("CB", "", core::Vec3f{40, 0, 0});
        m.residue("R2").atom("N", "", core::Vec3f{c.peptide, 0, 0}).atom("P", "", core::Vec3f{20, c.phosphodiester, 0});
        EXPECT_EQ(perceived(m.finish()), c.expected) << c.name;
    }

    // Distance bonds and links together: the C-N pair found by both is
    // recorded once, as a link; chains are not linked to each other.
    Molecule m;
    m.chain().residue("GLY").atom("CA", "C", core::Vec3f{-1.52f, 0, 0}).atom("C", "C", core::Vec3f{0, 0, 0});
    m.residue("GLY").atom("N", "N", core::Vec3f{1.33f, 0, 0});
    m.chain().residue("GLY").atom("N", "N", core::Vec3f{0, 1.4f, 0});
    const std::vector<BondRecord> bonds = perceived(m.finish());
    EXPECT_EQ(bonds, (std::vector<BondRecord>{inferred(0, 1, BondOrder::Single), inferred(1, 2, BondOrder::PolymerLink),
                                              inferred(1, 3, BondOrder::Single)}));
}

TEST(PerceiveBonds, AtomsWithoutAFinitePositionGainNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::optional<core::Vec3f>& bad :
         {std::optional<core::Vec3f>{core::Vec3f{nan, 0, 0}}, std::optional<core::Vec3f>{core::Vec3f{inf, 0, 0}},
          std::optional<core::Vec3f>{core::Vec3f{1.0f, -inf, 0}}, std::optional<core::Vec3f>{}}) {
        Molecule m;
        m.chain().residue("GLY").atom("CA", "C", core::Vec3f{0, 0, 0}).atom("C", "C", bad);
        m.residue("GLY").atom("N", "N", core::Vec3f{1.0f, 0, 0}).atom("CA", "C", core::Vec3f{2.4f, 0, 0});
        EXPECT_EQ(perceived(m.finish()),
                  (std::vector<BondRecord>{inferred(0, 2, BondOrder::Single), inferred(2, 3, BondOrder::Single)}));
    }
}

TEST(PerceiveBonds, ATableWithoutElementsAddsOnlyLinksAndTemplateBonds) {
    for (const std::string_view name : {"LIG", "GLY"}) {
        Molecule m;
        m.chain().residue(name).atom("CA", "C", core::Vec3f{0, 0, 0}).atom("C", "C", core::Vec3f{1.5f, 0, 0});
        m.residue(name).atom("N", "N", core::Vec3f{2.83f, 0, 0});
        std::vector<BondRecord> expected = {inferred(1, 2, BondOrder::PolymerLink)};
        if (name == "GLY") expected.insert(expected.begin(), inferred(0, 1, BondOrder::Single));
        EXPECT_EQ(perceived(m.finish(), BondReach{}), expected) << name;
    }
}

TEST(PerceiveBonds, TemplateBondsOfStandardResiduesHoldAtAnyLength) {
    // A lysine whose CE-NZ is stretched to 2.68 A and whose NZ is far from
    // CD: the template bond stays and nothing else joins NZ. Old names count
    // (O5* and O1P of a nucleotide), an atom whose element is not the one its
    // name gives does not, nor two atoms of different alternate locations or
    // of different components.
    Molecule m;
    m.chain().residue("LYS");
    m.atom("CD", "C", core::Vec3f{0, 0, 0}).atom("CE", "C", core::Vec3f{1.52f, 0, 0});
    m.atom("NZ", "N", core::Vec3f{4.2f, 0, 0});
    m.residue("DA").atom("P", "P", core::Vec3f{20, 0, 0}).atom("O1P", "O", core::Vec3f{22.5f, 0, 0});
    m.atom("O5*", "O", core::Vec3f{20, 2.5f, 0}).atom("C5'", "Fe", core::Vec3f{20, 5, 0});
    m.residue("LYS").atom("CE", "C", core::Vec3f{40, 0, 0}, "A").atom("NZ", "N", core::Vec3f{42.5f, 0, 0}, "B");
    m.own_component("LIG").atom("CD", "C", core::Vec3f{37.5f, 0, 0});
    const std::vector<BondRecord> bonds = perceived(m.finish());
    EXPECT_EQ(bonds, (std::vector<BondRecord>{inferred(0, 1, BondOrder::Single), inferred(1, 2, BondOrder::Single),
                                              inferred(3, 4, BondOrder::Double), inferred(3, 5, BondOrder::Single)}));
}

TEST(PerceiveBonds, TemplateBondsJoinEveryAlternateOfANameInPairOrder) {
    // A serine listed backwards with two alternates of CB and OG, every atom
    // out of reach of the others: each template bond joins every pair of
    // atoms bearing its names but two of different alternates, and the
    // records come sorted by pair.
    Molecule m;
    m.chain().residue("SER");
    m.atom("OG", "O", core::Vec3f{0, 0, 0}, "A").atom("OG", "O", core::Vec3f{10, 0, 0}, "B");
    m.atom("CB", "C", core::Vec3f{20, 0, 0}, "A").atom("CB", "C", core::Vec3f{30, 0, 0}, "B");
    m.atom("CA", "C", core::Vec3f{40, 0, 0});
    EXPECT_EQ(perceived(m.finish()),
              (std::vector<BondRecord>{inferred(0, 2, BondOrder::Single), inferred(1, 3, BondOrder::Single),
                                       inferred(2, 4, BondOrder::Single), inferred(3, 4, BondOrder::Single)}));
}

TEST(PerceiveBonds, ExistingBondsKeepTheirRecords) {
    Molecule m;
    m.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.3f, 0, 0});
    m.atom("C3", "C", core::Vec3f{2.6f, 0, 0}).atom("C4", "C", core::Vec3f{9, 0, 0});
    core::StructureData data = m.finish_data();
    const core::SymbolId covale = *data.symbols.intern("covale");
    core::BondTableBuilder builder;
    builder.push({core::AtomIndex(1), core::AtomIndex(0), core::OptionalSymbol::none(), BondOrder::Double,
                  BondProvenance::File});
    builder.push({core::AtomIndex(3), core::AtomIndex(0), core::OptionalSymbol(covale), BondOrder::Unknown,
                  BondProvenance::User});
    data.bonds = std::move(builder).finish_with_availability(true);
    const core::Structure input(std::move(data));
    const std::vector<BondRecord> before = input->bonds.rows();

    EXPECT_EQ(perceived(input),
              (std::vector<BondRecord>{{core::AtomIndex(0), core::AtomIndex(1), core::OptionalSymbol::none(),
                                        BondOrder::Double, BondProvenance::File},
                                       {core::AtomIndex(0), core::AtomIndex(3), core::OptionalSymbol(covale),
                                        BondOrder::Unknown, BondProvenance::User},
                                       inferred(1, 2, BondOrder::Single)}));
    EXPECT_EQ(input->bonds.rows(), before);  // the input is left as it was
}

TEST(PerceiveBonds, CoordinatesMustBeOneDenseColumn) {
    const auto fails_with_6008 = [](const core::Structure& s) {
        const auto result = perceive_bonds_in(s, builtin_reach(), with_workers(1));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, core::Code::error(6008));
        EXPECT_EQ(result.error().message(), "default bond perception requires one dense coordinate column");
    };
    core::StructureData shorter = pair("C", "C", 1.5f).data();
    auto block = core::CoordinateBlock::with_capacity(1);
    block.push({0, 0, 0});
    shorter.coordinates = core::CoordinateStore::shared(block);
    fails_with_6008(core::Structure(shorter));

    core::StructureData ragged = pair("C", "C", 1.5f).data();
    ragged.coordinates = core::CoordinateStore::ragged({pair("C", "C", 1.5f), pair("C", "C", 1.5f)});
    fails_with_6008(core::Structure(ragged));

    // Per-model blocks: the first model's positions are used.
    core::StructureData models = pair("C", "C", 1.5f).data();
    auto far = core::CoordinateBlock::with_capacity(2);
    far.push({0, 0, 0});
    far.push({5, 0, 0});
    models.coordinates = core::CoordinateStore::per_model({models.coordinates.blocks()[0], far});
    EXPECT_EQ(perceived(core::Structure(models)), std::vector<BondRecord>{inferred(0, 1, BondOrder::Single)});
    models.coordinates = core::CoordinateStore::per_model({far, models.coordinates.blocks()[0]});
    EXPECT_TRUE(perceived(core::Structure(models)).empty());

    const auto empty = perceive_bonds_in(core::Structure(), builtin_reach(), with_workers(1));
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->bonds.empty());
    EXPECT_TRUE((*empty)->bonds.available());
}

TEST(PerceiveBonds, CancellingGivesE1904) {
    core::CancellationToken token;
    token.cancel();
    const core::ExecutionContext context = core::ExecutionContext::builder().cancellation(token).finish();
    const auto result = perceive_bonds_in(pair("C", "C", 1.5f), builtin_reach(), context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, core::Code::error(1904));
    EXPECT_EQ(result.error().message(), "bond perception was cancelled");
}

TEST(PerceiveBonds, FewerThanTwoSearchedAtomsGiveOnlyLinksAndStillHonourCancelling) {
    // At most one atom enters the search (the others lack a reach in the table
    // or a finite position): no distance bond, the chain links still made,
    // and a cancelled context refused as for any structure.
    BondReach carbon_only;
    carbon_only.set(core::Element(6), BondReach::Entry{1.75f, false});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        core::Structure structure;
        const BondReach* reach;
        std::vector<BondRecord> expected;
    };
    std::vector<Case> cases;
    {
        Molecule m;
        m.chain().residue("GLY").atom("CA", "C", core::Vec3f{0, 0, 0});
        cases.push_back({"one atom", m.finish(), &builtin_reach(), {}});
    }
    {
        Molecule m;
        m.chain().residue("ZN").atom("ZN", "Zn", core::Vec3f{0, 0, 0});
        cases.push_back({"one metal", m.finish(), &builtin_reach(), {}});
    }
    {
        Molecule m;
        m.chain().residue("GLY").atom("CA", "C", core::Vec3f{0, 0, 0}).atom("C", "C", core::Vec3f{nan, 0, 0});
        cases.push_back({"one placed of two", m.finish(), &builtin_reach(), {}});
    }
    {
        Molecule m;
        m.chain().residue("GLY").atom("C", "C", core::Vec3f{0, 0, 0});
        m.residue("GLY").atom("N", "N", core::Vec3f{1.3f, 0, 0});
        cases.push_back({"one with a reach", m.finish(), &carbon_only, {inferred(0, 1, BondOrder::PolymerLink)}});
    }
    core::CancellationToken token;
    token.cancel();
    const core::ExecutionContext cancelled = core::ExecutionContext::builder().cancellation(token).finish();
    for (const Case& c : cases) {
        EXPECT_EQ(perceived(c.structure, *c.reach), c.expected) << c.what;
        const auto refused = perceive_bonds_in(c.structure, *c.reach, cancelled);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().code, core::Code::error(1904)) << c.what;
    }
}

// A random cloud of residues: elements, names, alternate locations and
// residue names chosen so that every rule of the search is exercised. Every
// other residue is moved `far_offset` along x; residue r is moved r * `ramp`
// along x and z; every atom is moved `lift` along z.
core::Structure cloud(std::uint32_t residues, float box, float far_offset, std::uint32_t seed, float ramp = 0.0f,
                      float lift = 0.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(0.0f, box);
    const std::string_view elements[] = {"C", "C", "C", "N", "O", "S", "H", "H", "Fe", "Se"};
    const std::string_view names[] = {"CG", "CD1", "CD2", "CE1", "CE2", "CZ", "OH", "CB", "C", "O"};
    const std::string_view residue_names[] = {"PHE", "TYR", "LIG", "GLY"};
    const std::string_view alts[] = {"", "", "", "A", "B"};
    Molecule m;
    m.chain();
    for (std::uint32_t r = 0; r < residues; ++r) {
        m.residue(residue_names[random() % 4]);
        const float shift = (r % 2 == 1 ? far_offset : 0.0f) + static_cast<float>(r) * ramp;
        const float rise = static_cast<float>(r) * ramp + lift;
        for (int k = 0; k < 10; ++k) {
            m.atom(names[random() % 10], elements[random() % 10],
                   core::Vec3f{coordinate(random) + shift, coordinate(random), coordinate(random) + rise},
                   alts[random() % 5]);
        }
    }
    return m.finish();
}

// Whether two heavy atoms of one component with the elements their names
// give are joined by the component's template.
bool templated_pair(const core::AtomRef& a, const core::AtomRef& b) {
    if (a.component_name() != b.component_name() || !a.component_name()) return false;
    const StandardResidue* residue = find_standard_residue(*a.component_name());
    const std::string_view x = *a.name(), y = *b.name();
    if (a.element()->atomic_number() != template_atomic_number(x) ||
        b.element()->atomic_number() != template_atomic_number(y)) {
        return false;
    }
    return std::ranges::any_of(template_bonds(residue), [&](const TemplateBond& bond) {
        return (bond.first == x && bond.second == y) || (bond.first == y && bond.second == x);
    });
}

// The rule applied to every pair directly: within bonding reach, or joined
// by a standard residue's template at any distance.
std::vector<BondRecord> all_pairs(const core::Structure& s) {
    const core::StructureData& data = s.data();
    const std::span<const core::Vec3f> p = s.positions();
    const std::uint32_t n = data.atom_count();
    std::vector<std::optional<float>> reach(n);
    std::vector<std::uint32_t> residue(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const core::AtomRef atom(data, core::AtomIndex(i));
        reach[i] = builtin_reach().reach(atom.element()->atomic_number());
        residue[i] = atom.residue()->index().value();
    }
    std::vector<BondRecord> out;
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i + 1; j < n; ++j) {
            const core::AtomRef a(data, core::AtomIndex(i)), b(data, core::AtomIndex(j));
            const bool templated = residue[i] == residue[j] && templated_pair(a, b);
            if (!templated && (!reach[i] || !reach[j])) continue;
            const float dx = p[i][0] - p[j][0], dy = p[i][1] - p[j][1], dz = p[i][2] - p[j][2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            const float limit = templated ? 0.0f : (*reach[i] + *reach[j]) / 1.95f;
            if (!templated && (d2 < 0.16f || d2 > limit * limit)) continue;
            if (!pair_compatible(data, i, data, j)) continue;
            const auto order = residue[i] == residue[j] ? standard_bond_order(*a.component_name(), *a.name(), *b.name())
                                                        : kSingleOrder;
            out.push_back(inferred(i, j, static_cast<BondOrder>(order)));
        }
    }
    return out;
}

TEST(PerceiveBonds, FactComponentsAreTheAtomsOwnElseTheirResidues) {
    // Atoms carrying a component of their own, a standard one in a residue of
    // another name and the other way round, between atoms that take their
    // residue's: each atom's component, role and bonds are those of its own
    // component, else its residue's.
    Molecule m;
    m.chain().residue("LIG").own_component("PHE");
    m.atom("CG", "C", core::Vec3f{0, 0, 0}).atom("CD1", "C", core::Vec3f{1.39f, 0, 0});
    m.own_component("").atom("CG", "C", core::Vec3f{5, 0, 0}).atom("CD1", "C", core::Vec3f{6.39f, 0, 0});
    m.residue("PHE").own_component("LIG");
    m.atom("CG", "C", core::Vec3f{10, 0, 0}).atom("CD1", "C", core::Vec3f{11.39f, 0, 0});
    m.own_component("").atom("CD2", "C", core::Vec3f{10.7f, 1.2f, 0}).atom("CE2", "C", core::Vec3f{10.7f, 2.59f, 0});
    m.residue("TYR").atom("CG", "C", core::Vec3f{20, 0, 0}).atom("CD1", "C", core::Vec3f{21.39f, 0, 0});
    const core::Structure s = m.finish();
    std::vector<bonds::AtomFacts> facts(s.data().atom_count());
    bonds::prepare_atoms(s.data(), &builtin_reach(), 0, facts);
    const std::vector<std::string_view> components = {"PHE", "PHE", "LIG", "LIG", "LIG",
                                                      "LIG", "PHE", "PHE", "TYR", "TYR"};
    ASSERT_EQ(facts.size(), components.size());
    for (std::uint32_t i = 0; i < facts.size(); ++i) {
        const core::AtomRef atom(s.data(), core::AtomIndex(i));
        EXPECT_EQ(s.data().symbols.resolve(facts[i].component), std::optional(components[i])) << i;
        EXPECT_EQ(facts[i].standard_role, multiple_bond_role(find_standard_residue(components[i]), *atom.name())) << i;
    }
    const std::vector<BondRecord> expected = all_pairs(s);
    EXPECT_EQ(perceived(s), expected);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const BondRecord& b) { return b.order == BondOrder::Aromatic; }),
              3);
}

TEST(PerceiveBonds, DenseAndSparseGridsFollowTheAllPairsRule) {
    // Packed into one box (dense grid), then every other residue moved 1200 Å
    // away (a box of some 20 cells per atom, mostly empty), 10^5 Å away (sparse
    // grid), then 3 * 10^9 Å away (more than 2^30 cells, so that the keys are
    // renumbered), then 6 * 10^9 Å away (beyond 2^30 cells of the widest pair's
    // edge, each such atom's key tried on its own); names avoid the link atoms'
    // partners ("N", "P").
    for (const float far : {0.0f, 1200.0f, 1e5f, 3e9f, 6e9f}) {
        const core::Structure s = cloud(300, 14.0f, far, 7);
        const std::vector<BondRecord> expected = all_pairs(s);
        EXPECT_GT(expected.size(), 300u);
        EXPECT_EQ(perceived(s), expected) << "offset " << far;
    }
    // A rod along the diagonal of x and z in two halves 600 Å apart, its
    // columns each holding a short run of z that differs from those beside it:
    // a box of cells over the whole extent would hold some 50 cells per atom,
    // the cells of the columns' own z ranges a few.
    const core::Structure rod = cloud(300, 4.0f, 600.0f, 5, 0.5f);
    const std::vector<BondRecord> expected = all_pairs(rod);
    EXPECT_GT(expected.size(), 300u);
    EXPECT_EQ(perceived(rod), expected);
    EXPECT_EQ(perceived(rod, builtin_reach(), 8), expected);
    // Lifted 5 * 10^9 Å along z (flattened to a few planes by the rounding):
    // x and y keys within 32 bits, z keys only once shifted to start at 0.
    const core::Structure lifted = cloud(100, 14.0f, 0.0f, 9, 0.0f, 5e9f);
    const std::vector<BondRecord> flat = all_pairs(lifted);
    EXPECT_GT(flat.size(), 100u);
    EXPECT_EQ(perceived(lifted), flat);
}

TEST(PerceiveBonds, CellsOfAColumnSpanOnlyTheZNearItsEntries) {
    // Entries along the diagonal of x and z: a box over the whole extent would
    // hold 3000 cells per entry, the columns' cells hold some 15, and the
    // cells z - 1 to z + 1 of the columns beside an entry's own lie within
    // them.
    std::vector<bonds::BoxKey> keys;
    std::vector<bonds::GridAtom> atoms;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        keys.push_back({i, 0, i});
        atoms.push_back({i, static_cast<float>(i), 0.0f, static_cast<float>(i), 0.7f});
    }
    const std::optional<bonds::DenseBox> box = bonds::DenseBox::build(keys, atoms);
    ASSERT_TRUE(box.has_value());
    ASSERT_EQ(box->occupied().size(), 1000u);
    const auto held = [](bonds::ColumnRange run) { return run.end - run.begin; };
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const bonds::DenseBox::Occupied& cell = box->occupied()[i];
        EXPECT_EQ(cell.column, box->column(i, 0));
        EXPECT_EQ(cell.z, static_cast<std::int32_t>(i));
        EXPECT_EQ(box->entry(box->offsets()[cell.cell]).index, i);
        const std::int64_t x = i, z = i;
        EXPECT_EQ(held(box->run(box->column(x, 0), z, z)), 1u);
        EXPECT_EQ(held(box->run(box->column(x, 0), z + 1, z + 5)), 0u);
        EXPECT_EQ(held(box->run(box->column(x + 1, 0), z - 1, z + 1)), i + 1 < 1000 ? 1u : 0u);
        EXPECT_EQ(held(box->run(box->column(x - 1, 0), z - 1, z + 1)), i > 0 ? 1u : 0u);
        EXPECT_EQ(held(box->run(box->column(x, 1), z - 1, z + 1)), 0u);
        // Far from the column, clipped to its cells.
        EXPECT_EQ(held(box->run(box->column(x, 0), z - 100, z + 100)), 1u);
        // The search reads the cells z - 1 to z + 1 of the columns beside its
        // own without clipping: they lie within each column's cells.
        for (const std::int64_t dx : {-1, 0, 1}) {
            for (const std::int64_t dy : {-1, 0, 1}) {
                const bonds::DenseBox::Column& beside = box->columns()[box->column(x + dx, dy)];
                EXPECT_LE(beside.low, z - 1) << i << " " << dx << " " << dy;
                EXPECT_GE(std::int64_t{beside.low} + beside.cells, z + 2) << i << " " << dx << " " << dy;
            }
        }
    }
    std::uint32_t largest = 0;
    for (const auto& occupied : box->occupied()) largest = std::max<std::uint32_t>(largest, occupied.cell);
    EXPECT_LT(largest, 16000u);
}

TEST(PerceiveBonds, BoxCellsHoldingSeveralEntriesAreListedOnceByTheirFirstEntries) {
    // Entries of three cells given interleaved: each occupied cell once, in
    // the order of its first entry, with its column and z; its entries in the
    // given order; the largest cell the one of three. A fourth cell of one
    // entry after them, and its column's neighbour cells empty.
    const std::vector<bonds::BoxKey> keys = {{1, 0, 2}, {0, 0, 0}, {1, 0, 2}, {0, 0, 1},
                                             {0, 0, 0}, {1, 0, 2}, {2, 1, 0}};
    std::vector<bonds::GridAtom> atoms;
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        atoms.push_back(
            {i, static_cast<float>(keys[i].x), static_cast<float>(keys[i].y), static_cast<float>(keys[i].z), 0.7f});
    }
    const std::optional<bonds::DenseBox> box = bonds::DenseBox::build(keys, atoms);
    ASSERT_TRUE(box.has_value());
    struct Expected {
        std::uint32_t x, y, z;
        std::vector<std::uint32_t> entries;
    };
    const std::vector<Expected> expected = {{1, 0, 2, {0, 2, 5}}, {0, 0, 0, {1, 4}}, {0, 0, 1, {3}}, {2, 1, 0, {6}}};
    ASSERT_EQ(box->occupied().size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const bonds::DenseBox::Occupied& cell = box->occupied()[k];
        EXPECT_EQ(cell.column, box->column(expected[k].x, expected[k].y)) << k;
        EXPECT_EQ(cell.z, static_cast<std::int32_t>(expected[k].z)) << k;
        std::vector<std::uint32_t> held;
        for (std::uint32_t e = box->offsets()[cell.cell]; e < box->offsets()[cell.cell + 1]; ++e) {
            held.push_back(box->entry(e).index);
        }
        EXPECT_EQ(held, expected[k].entries) << k;
        const bonds::ColumnRange own = box->run(cell.column, cell.z, cell.z);
        EXPECT_EQ(own.begin, box->offsets()[cell.cell]) << k;
        EXPECT_EQ(own.end - own.begin, expected[k].entries.size()) << k;
    }
    EXPECT_EQ(box->run(box->column(2, 1), 1, 2).end - box->run(box->column(2, 1), 1, 2).begin, 0u);
    EXPECT_EQ(box->largest_cell(), 3u);
    EXPECT_EQ(box->index_bound(), 7u);
    // One entry: a cell of one; none: no cells.
    const std::vector<bonds::BoxKey> one_key = {{0, 0, 0}};
    const std::optional<bonds::DenseBox> one = bonds::DenseBox::build(one_key, std::span(atoms).first(1));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->occupied().size(), 1u);
    EXPECT_EQ(one->largest_cell(), 1u);
    EXPECT_EQ(one->index_bound(), 1u);
    const std::optional<bonds::DenseBox> none = bonds::DenseBox::build({}, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->occupied().size(), 0u);
    EXPECT_EQ(none->largest_cell(), 0u);
    EXPECT_EQ(none->index_bound(), 0u);
}

TEST(PerceiveBonds, BoxColumnsSpanTheZOfTheirNineColumnsAndOneCellMore) {
    // Scattered keys over boxes of a few shapes (the thinnest of three by three
    // columns included): every column, the border ones too, holds cells from
    // one below the lowest z of the entries in it and the eight columns beside
    // it to one above the highest, and none when those columns hold no entry.
    struct Shape {
        std::uint32_t span_x, span_y, span_z, entries;
    };
    const std::vector<Shape> shapes = {{1, 1, 1, 1}, {1, 5, 9, 7}, {6, 1, 4, 9}, {9, 7, 30, 60}, {23, 17, 12, 40}};
    std::mt19937 random(17);
    for (const Shape& shape : shapes) {
        std::vector<bonds::BoxKey> keys;
        std::vector<bonds::GridAtom> atoms;
        for (std::uint32_t i = 0; i < shape.entries; ++i) {
            bonds::BoxKey key{static_cast<std::uint32_t>(random() % shape.span_x),
                              static_cast<std::uint32_t>(random() % shape.span_y),
                              static_cast<std::uint32_t>(random() % shape.span_z)};
            if (i == 0) key = {shape.span_x - 1, shape.span_y - 1, 0};  // the extent is the shape's
            keys.push_back(key);
            atoms.push_back({i, static_cast<float>(key.x), static_cast<float>(key.y), static_cast<float>(key.z), 0.7f});
        }
        const std::optional<bonds::DenseBox> box = bonds::DenseBox::build(keys, atoms);
        ASSERT_TRUE(box.has_value());
        ASSERT_EQ(box->span_x(), shape.span_x);
        ASSERT_EQ(box->span_y(), shape.span_y);
        for (std::int64_t x = -1; x <= std::int64_t{shape.span_x}; ++x) {
            for (std::int64_t y = -1; y <= std::int64_t{shape.span_y}; ++y) {
                std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = -1;
                for (const bonds::BoxKey& key : keys) {
                    if (std::abs(std::int64_t{key.x} - x) <= 1 && std::abs(std::int64_t{key.y} - y) <= 1) {
                        low = std::min<std::int64_t>(low, key.z);
                        high = std::max<std::int64_t>(high, key.z);
                    }
                }
                const bonds::DenseBox::Column& column = box->columns()[box->column(x, y)];
                if (high < 0) {
                    EXPECT_EQ(column.cells, 0) << shape.span_x << " " << x << " " << y;
                } else {
                    EXPECT_EQ(column.low, low - 1) << shape.span_x << " " << x << " " << y;
                    EXPECT_EQ(column.cells, high - low + 3) << shape.span_x << " " << x << " " << y;
                }
            }
        }
    }
}

TEST(PerceiveBonds, InclusiveSumsMatchARunningTotalAtEveryLength) {
    // Lengths around the steps of four and eight values the sums take at a
    // time, and totals past 2^32, which wrap as unsigned sums do.
    std::mt19937 random(5);
    for (const std::size_t length : {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 100, 1001}) {
        std::vector<std::uint32_t> values(length);
        for (std::uint32_t& v : values) v = random() % 3 == 0 ? 0xF000'0000u + random() % 16 : random() % 5;
        std::vector<std::uint32_t> expected(length);
        std::uint32_t total = 0;
        for (std::size_t k = 0; k < length; ++k) expected[k] = total += values[k];
        bonds::inclusive_sums(values.data(), values.size());
        EXPECT_EQ(values, expected) << length;
    }
}

TEST(PerceiveBonds, CoincidingAtomsFollowTheAllPairsRule) {
    // Three points, 1.5 Å and 1.0 Å apart, each holding 40 atoms of mixed
    // elements and alternate locations over a few residues: cells that crowded
    // are searched by groups of coinciding atoms. With two more atoms 10^5 Å
    // away the entries no longer fit one box of cells and are searched by
    // columns instead.
    for (const bool far : {false, true}) {
        Molecule m;
        m.chain();
        const core::Vec3f points[] = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 1.0f, 0}};
        const std::string_view elements[] = {"C", "C", "H", "O", "N"};
        const std::string_view names[] = {"CG", "CD1", "C", "O", "CB"};
        const std::string_view alts[] = {"", "A", "B"};
        for (int k = 0; k < 120; ++k) {
            if (k % 10 == 0) m.residue(k % 20 == 0 ? "PHE" : "LIG");
            m.atom(names[k % 5], elements[(k / 3) % 5], points[k % 3], alts[(k / 7) % 3]);
        }
        if (far) m.residue("LIG").atom("C1", "C", core::Vec3f{1e5f, 0, 0}).atom("C2", "C", core::Vec3f{1e5f, 1.5f, 0});
        const core::Structure s = m.finish();
        const std::vector<BondRecord> expected = all_pairs(s);
        EXPECT_GT(expected.size(), 1000u);
        EXPECT_EQ(perceived(s), expected) << "far " << far;
        EXPECT_EQ(perceived(s, builtin_reach(), 8), expected) << "far " << far;
    }
}

TEST(PerceiveBonds, SameTableForEveryWorkerCountAndBudget) {
    // Over 32768 atoms, so that the search runs in several blocks of cells.
    const core::Structure s = cloud(4000, 70.0f, 0.0f, 11);
    const std::vector<BondRecord> one = perceived(s, builtin_reach(), 1);
    EXPECT_GT(one.size(), 20000u);
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end(), [](const BondRecord& x, const BondRecord& y) {
        return std::pair(x.atom_a, x.atom_b) < std::pair(y.atom_a, y.atom_b);
    }));
    EXPECT_EQ(std::adjacent_find(one.begin(), one.end(),
                                 [](const BondRecord& x, const BondRecord& y) {
                                     return x.atom_a == y.atom_a && x.atom_b == y.atom_b;
                                 }),
              one.end());
    EXPECT_EQ(perceived(s, builtin_reach(), 8), one);

    // A budget too small for one window: the search runs on the calling thread.
    const core::ExecutionContext tight =
        core::ExecutionContext::builder().workers(8).memory_budget(*core::MemoryBudget::create(1)).finish();
    const auto serial = perceive_bonds_in(s, builtin_reach(), tight);
    ASSERT_TRUE(serial) << serial.error().to_string();
    EXPECT_EQ((*serial)->bonds.rows(), one);
}

TEST(PerceiveBonds, GridExtentSpansEveryPreparationBlock) {
    // 10^4 pairs of carbons 1.5 Å apart on lattices 6 Å wide: the first 16384
    // atoms (one preparation block) in the middle, the rest on both sides
    // beyond them, so that the grid's extent comes from the second block alone.
    Molecule m;
    m.chain();
    std::vector<BondRecord> expected;
    constexpr std::uint32_t kPairs = 10000, kInner = 8192;
    for (std::uint32_t k = 0; k < kPairs; ++k) {
        float x, y, z;
        if (k < kInner) {
            x = 6.0f * static_cast<float>(k / 441), y = 6.0f * static_cast<float>(k / 21 % 21),
            z = 6.0f * static_cast<float>(k % 21);
        } else {
            const std::uint32_t i = (k - kInner) / 2;
            const float base = (k % 2 == 0) ? -87.0f : 129.0f;
            x = base + 6.0f * static_cast<float>(i / 100), y = base + 6.0f * static_cast<float>(i / 10 % 10),
            z = base + 6.0f * static_cast<float>(i % 10);
        }
        m.residue("LIG").atom("X1", "C", core::Vec3f{x, y, z}).atom("X2", "C", core::Vec3f{x + 1.5f, y, z});
        expected.push_back(inferred(2 * k, 2 * k + 1, static_cast<BondOrder>(kSingleOrder)));
    }
    const core::Structure s = m.finish();
    EXPECT_EQ(perceived(s), expected);
    EXPECT_EQ(perceived(s, builtin_reach(), 8), expected);
}

TEST(PerceiveBonds, FactSheetReachesAreThoseOfTheElementsPresent) {
    // The largest reach over the atoms that have one, and the largest up to the
    // narrow limit; elements without a reach (Se) count for neither.
    struct Case {
        std::vector<std::string_view> elements;
        float largest, narrow;
    };
    const std::vector<Case> cases = {
        {{"C", "H", "C"}, 1.75f, 1.75f},
        {{"Se", "N", "Se"}, 1.60f, 1.60f},
        {{"C", "FE", "S", "H"}, 2.90f, 1.90f},
        {{"K", "NA"}, 3.90f, 0.0f},
        {{"SE"}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Molecule m;
        m.chain().residue("LIG");
        float x = 0.0f;
        for (const std::string_view element : c.elements) m.atom("X", element, core::Vec3f{x += 3.0f, 0, 0});
        const core::Structure s = m.finish();
        const auto sheet = bonds::gather_atom_facts(s.data(), &builtin_reach(), with_workers(1));
        ASSERT_TRUE(sheet.has_value());
        EXPECT_EQ(sheet->largest_reach, c.largest) << c.elements.front();
        EXPECT_EQ(sheet->narrow_reach, c.narrow) << c.elements.front();
    }
}

TEST(CovalentPair, RefusesMetalsHydrogenPairsAndDifferentAlternates) {
    struct Case {
        core::Structure s;
        float d2;
        bool covalent;
    };
    int row = 0;
    for (const Case& c : {
             Case{pair("C", "C", 1.54f), 1.54f * 1.54f, true},
             Case{pair("C", "C", 1.54f), 1.80f * 1.80f, false},
             Case{pair("C", "C", 1.54f), 0.15f, false},
             Case{pair("Fe", "N", 2.1f), 2.1f * 2.1f, false},
             Case{pair("H", "H", 0.74f), 0.74f * 0.74f, false},
             Case{pair("H", "C", 1.09f), 1.09f * 1.09f, true},
             Case{pair("C", "C", 1.5f, "A", "B"), 2.25f, false},
             Case{pair("C", "C", 1.5f, "A", ""), 2.25f, true},
             Case{pair("C", "Se", 1.9f), 3.61f, false},
             Case{pair("C", "", 1.5f), 2.25f, false},
         }) {
        EXPECT_EQ(covalent_pair(c.s.data(), 0, c.s.data(), 1, builtin_reach(), c.d2), c.covalent) << "case " << row;
        ++row;
    }
    // Atoms of two structures.
    const core::Structure a = pair("C", "H", 1.0f, "A", "A"), b = pair("H", "C", 1.0f, "B", "");
    EXPECT_FALSE(pair_compatible(a.data(), 1, b.data(), 0));  // two hydrogens
    EXPECT_TRUE(pair_compatible(a.data(), 0, b.data(), 1));   // A and none
}

}  // namespace
}  // namespace korvalin::chem
