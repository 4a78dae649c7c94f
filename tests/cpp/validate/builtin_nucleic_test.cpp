/*
 * Tests how nucleotides are scored for sugar pucker, backbone torsions and suite findings. Recipes
 * state the wanted angles and link lengths, a builder turns them into Cartesian atoms, and the
 * scorer must measure the same angles back and classify them against the windows of a small policy
 * text. That policy sits in a temporary table store, which has to hold it before a score by name
 * can succeed. Undefined results show up as NaN in the angle arrays and 255 in the class and flag
 * arrays, so many checks look for these rather than for an error.
 */
#include "validate/builtin/nucleic_scoring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "validate_fixture.hpp"

namespace korvalin::validate::builtin {
namespace {

using validate::testing::context_with;
using validate::testing::Molecule;
using V = std::array<double, 3>;

V sub(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V add(V a, V b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V scale(V a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
V cross(V a, V b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// A zero vector gives NaN here (infinity times 0), so callers must pass a vector with length.
V unit(V a) { return scale(a, 1.0 / std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2])); }

// The atom d bonded to c, `bond` from it, with angle b-c-d and dihedral
// a-b-c-d in degrees.
V place(V a, V b, V c, double bond, double angle, double dihedral) {
    // The atoms a, b and c must not lie on one line: their cross product would be zero and every
    // coordinate of the result NaN.
    const double t = angle * M_PI / 180.0;
    const double p = dihedral * M_PI / 180.0;
    const V bc = unit(sub(c, b));
    // n is the normal of the plane a-b-c, and m lies in that plane, at right angles to b-c and on
    // the side of a. Dihedral 0 therefore puts d on the same side as a, and 90 puts it along n.
    const V n = unit(cross(sub(b, a), bc));
    const V m = cross(n, bc);
    // The minus sign turns the inner angle b-c-d into an advance along b-c. With bond 1.43 and
    // angle 110 the cosine is -0.342, so d lies 0.489 beyond c.
    return add(c, add(scale(bc, -bond * std::cos(t)),
                      add(scale(m, bond * std::sin(t) * std::cos(p)), scale(n, bond * std::sin(t) * std::sin(p)))));
}

// The sugar pucker of a built nucleotide: an envelope of a regular
// pentagon with one flap atom lifted out of its plane.
enum class Sugar { C3Endo, C2Endo, C2Exo };

// The defaults suit the default policy text: gamma 60 and delta 80 fall in its windows, and the
// C3Endo envelope has phase 18. A default nucleotide linked to another one thus gets flags 0, and
// a test changes just the field whose effect it wants to see.
struct Nucleotide {
    Sugar sugar = Sugar::C3Endo;
    double gamma = 60;
    double delta = 80;
    // Ignored for the first residue and after an ALA, where there is no O3' to measure from.
    double link = 1.6;     // O3' of the residue before to P
    double chi = -150;     // through N9, C4 when the residue has N9
    double base_chi = 60;  // through N1, C2
    bool purine = true;    // has N9 and C4
    std::string name = "A";
    // Atoms left out altogether, unlike the unplaced ones, which are in the structure but have no
    // coordinates. The other atoms are still built from the full geometry, so omitting one moves
    // none of them.
    std::set<std::string> omit = {};
    std::set<std::string> unplaced = {};                // atoms without a position
    // Coordinates are used as given, without the shift applied to the built atoms. Being last in
    // the residue, an extra atom with a name already used is the second of that name.
    std::vector<std::pair<std::string, V>> extra = {};  // more atoms at the residue's end
};

// A chain of residues: nucleotides built from their recipes, and ALA where a
// recipe is absent.
core::Structure chain_of(const std::vector<std::optional<Nucleotide>>& residues) {
    Molecule m;
    m.chain();
    V previous_o3{};
    bool linkable = false;  // the residue before has an O3'
    double offset = 0;
    for (const auto& recipe : residues) {
        offset += 30;
        if (!recipe) {
            m.residue("ALA");
            for (const char* name : {"N", "CA", "C", "O"})
                m.atom(name, std::string_view(name, 1), core::Vec3f{0, 0, 0});
            // The next nucleotide starts afresh at its own offset, with no link back.
            linkable = false;
            continue;
        }
        std::map<std::string, V> at;
        const char* ring[] = {"C4'", "O4'", "C1'", "C2'", "C3'"};
        // Circumradius of a regular pentagon with side 1.5, about 1.276.
        const double radius = 1.5 / (2 * std::sin(M_PI / 5));
        for (int k = 0; k < 5; ++k)
            at[ring[k]] = {radius * std::cos(2 * M_PI * k / 5), radius * std::sin(2 * M_PI * k / 5), 0};
        // Moving one atom out of the plane sets the phase: 18 for C3Endo, 162 for C2Endo. C2Exo
        // moves the same atom the other way, which adds 180 and gives 342.
        switch (recipe->sugar) {
            case Sugar::C3Endo: at["C3'"][2] = -0.5; break;
            case Sugar::C2Endo: at["C2'"][2] = -0.5; break;
            case Sugar::C2Exo: at["C2'"][2] = 0.5; break;
        }
        // The order matters, as each atom is placed from earlier ones. Reading a name not yet in
        // the map would silently insert it at the origin and bend the geometry.
        at["C5'"] = place(at["C2'"], at["C3'"], at["C4'"], 1.5, 115, -120);
        at["O3'"] = place(at["C5'"], at["C4'"], at["C3'"], 1.43, 110, recipe->delta);
        // Built from the C3' end, while gamma is read from O5'. A dihedral is the same in both
        // directions, so the recipe's value comes back unchanged.
        at["O5'"] = place(at["C3'"], at["C4'"], at["C5'"], 1.44, 110, recipe->gamma);
        at["P"] = place(at["C4'"], at["C5'"], at["O5'"], 1.6, 120, 180);
        at["N9"] = place(at["C3'"], at["C2'"], at["C1'"], 1.47, 110, 120);
        at["C4"] = place(at["O4'"], at["C1'"], at["N9"], 1.37, 125, recipe->chi);
        // N1 shares the place of N9, so the two ways to measure chi differ only in their last
        // atom, C4 or C2. The separate angles -150 and 60 then tell which way was taken.
        at["N1"] = at["N9"];
        at["C2"] = place(at["O4'"], at["C1'"], at["N1"], 1.38, 120, recipe->base_chi);
        // Shift the residue so that its P lies `link` from the O3' before it.
        const V shift = linkable ? sub(add(previous_o3, {recipe->link, 0, 0}), at["P"]) : V{offset, 0, 0};
        m.residue(recipe->name);
        for (const char* name : {"P", "O5'", "C5'", "C4'", "O4'", "C3'", "O3'", "C2'", "C1'", "N9", "C4", "N1", "C2"}) {
            const std::string n = name;
            if (recipe->omit.contains(n) || (!recipe->purine && (n == "N9" || n == "C4"))) continue;
            const V p = add(at[n], shift);
            // Narrowing to float costs precision, which is why the tests compare angles with a
            // tolerance of 1e-3.
            std::optional<core::Vec3f> xyz =
                core::Vec3f{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
            if (recipe->unplaced.contains(n)) xyz.reset();
            m.atom(n, n.substr(0, 1), xyz);
        }
        for (const auto& [n, p] : recipe->extra) {
            m.atom(n, n.substr(0, 1),
                   core::Vec3f{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
        }
        // Kept in shifted coordinates, since the next residue is positioned against it.
        previous_o3 = add(at["O3'"], shift);
        linkable = true;
    }
    return analysis::testing::finish(m);
}

// The two bare lines at the end are the gamma windows: 60 and 180 pass, 300 is in neither. The
// phase windows are parameters so that a test can make them overlap or miss a given phase.
std::string policy_text(std::string_view c3_phase = "0 36", std::string_view c2_phase = "144 180") {
    return "name: policy\nversion: 3\nsource: test\nlicence: MIT\nc3_endo_phase: " + std::string(c3_phase) +
           "\nc2_endo_phase: " + std::string(c2_phase) +
           "\nc3_endo_delta: 55 110\nc2_endo_delta: 120 175\n20 100\n160 200\n";
}

// The directory is declared before the store because the store's initializer reads its path.
// Members are destroyed in reverse, so this handle to the store goes before the directory does.
struct PolicyStore {
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());

    PolicyStore() { store->insert_table<NucleicPolicy>("policy", policy_text()); }

    ReferenceSet references(std::string name = "policy") const {
        ReferenceSet set = ReferenceSet::over(store);
        set.nucleic = ReferenceRequest::text(std::move(name));
        return set;
    }

    // On failure the test is marked failed and an empty table returned, so a caller should check
    // the size before it indexes. The error is read only when the expectation fails, as gtest
    // evaluates the message just then.
    NucleicTable score(const core::Structure& s, std::size_t workers = 1) const {
        auto table = nucleic_table(Layout(s), references(), context_with(workers));
        EXPECT_TRUE(table) << table.error().message();
        return table ? std::move(*table) : NucleicTable{};
    }

    // Reuses the name "other" on each call, so callers with different windows rely on the latest
    // insertion being the one selected. The policy is returned by value.
    NucleicPolicy policy(std::string_view c3_phase, std::string_view c2_phase) const {
        store->insert_table<NucleicPolicy>("other", policy_text(c3_phase, c2_phase));
        return store->select<NucleicPolicy>(std::string_view("other"), "--nucleic-table")->table->table;
    }
};

// The order is the column order of the torsion array, which holds seven values per residue;
// reordering these names would make the tests read other angles.
enum Torsion { Alpha, Beta, Gamma, Delta, Epsilon, Zeta, Chi };

// Gamma of residue 2, for example, is element 2 * 7 + 2 = 16.
float torsion_at(const NucleicTable& t, std::size_t residue, Torsion k) { return t.torsions[residue * 7 + k]; }

TEST(NucleicTable, PuckerAndBackboneFindingsPerResidue) {
    const Nucleotide c3;
    Nucleotide c2 = c3;
    c2.sugar = Sugar::C2Endo;
    Nucleotide other = c3;
    other.sugar = Sugar::C2Exo;
    // Takes the recipe by value, so the shared base recipes stay as they are.
    const auto with = [](Nucleotide n, auto change) {
        change(n);
        return std::optional<Nucleotide>(n);
    };
    const core::Structure s = chain_of({
        std::nullopt,                                       // 0 ALA
        c3,                                                 // 1 first nucleotide
        with(c3, [](Nucleotide& n) { n.gamma = 300; }),     // 2 gamma in no window
        with(c2, [](Nucleotide& n) { n.delta = 80; }),      // 3 delta off C2'-endo
        c3,                                                 // 4 predecessor's delta off
        with(other, [](Nucleotide& n) { n.delta = 150; }),  // 5 other, delta in C2'-endo window
        with(other,
             [](Nucleotide& n) {
                 n.delta = 30;
                 n.gamma = 180;
             }),                                            // 6 other, delta in neither
        with(c3, [](Nucleotide& n) { n.link = 2.3; }),      // 7 not linked
        with(c3, [](Nucleotide& n) { n.omit = {"C2'"}; }),  // 8 no ring
        c3,                                                 // 9 predecessor without pucker
        c3,                                                 // 10 last
    });
    const PolicyStore store;
    const NucleicTable t = store.score(s);
    ASSERT_EQ(t.size(), 11u);
    // Flag 1 marks a delta that does not fit the pucker, 2 a gamma outside the windows, 4 a misfit
    // delta in the residue before. 255 means not assessed: residues 0, 1, 7, 8 and 9 lack a pucker
    // of their own, a linked predecessor, or a predecessor with a pucker.
    EXPECT_EQ(t.suite_flags, (std::vector<std::uint8_t>{255, 255, 2, 1, 4, 0, 1, 255, 255, 255, 0}));
    EXPECT_EQ(t.suite_class, (std::vector<std::uint8_t>{255, 255, 1, 1, 1, 0, 1, 255, 255, 255, 0}));
    // 0 is C3'-endo, 1 C2'-endo, 2 other and 255 no pucker. Residue 7 still has a class, as the
    // broken link affects the suite but not the ring.
    EXPECT_EQ(t.pucker_class, (std::vector<std::uint8_t>{255, 0, 0, 1, 0, 2, 2, 0, 255, 0, 0}));
    ASSERT_EQ(t.tables.size(), 1u);
    EXPECT_EQ(t.tables[0], chem::TableIdentity::supplied("policy", "3", "test", "MIT"));

    EXPECT_NEAR(t.pucker_phase[1], 18, 1e-3);
    EXPECT_NEAR(t.pucker_phase[3], 162, 1e-3);
    EXPECT_NEAR(t.pucker_phase[5], 342, 1e-3) << "an atan2 of -18 degrees";
    EXPECT_GT(t.pucker_amplitude[1], 0);
    // Torsions are reported with a sign, so 300 comes back as -60, whereas the phase above runs
    // from 0 up to 360.
    EXPECT_NEAR(torsion_at(t, 2, Gamma), 300 - 360, 1e-3);
    EXPECT_NEAR(torsion_at(t, 6, Delta), 30, 1e-3);

    for (const std::size_t r : {0u, 8u})
        EXPECT_TRUE(std::isnan(t.pucker_phase[r]) && std::isnan(t.pucker_amplitude[r]));
    // One counter covers both rows of residue 0: the five ring torsions first, then the seven
    // backbone and chi torsions from k = 5 on.
    for (std::size_t k = 0; k < 12; ++k) EXPECT_TRUE(std::isnan(k < 5 ? t.nu[k] : t.torsions[k - 5])) << "ALA " << k;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(t.nu[8 * 5 + k])) << "nu" << k << " needs C2'";
    // nu4 runs C3'-C4'-O4'-C1', the one ring torsion without C2'.
    EXPECT_FALSE(std::isnan(t.nu[8 * 5 + 4]));
    for (const Torsion k : {Beta, Gamma, Delta, Chi}) EXPECT_FALSE(std::isnan(torsion_at(t, 8, k))) << k;

    // Links: alpha needs the one before, epsilon and zeta the one after.
    EXPECT_TRUE(std::isnan(torsion_at(t, 1, Alpha)));
    EXPECT_FALSE(std::isnan(torsion_at(t, 2, Alpha)));
    EXPECT_FALSE(std::isnan(torsion_at(t, 5, Epsilon)) || std::isnan(torsion_at(t, 5, Zeta)));
    // The link of residue 7 is the distance back to residue 6, so its 2.3 also takes epsilon and
    // zeta from residue 6.
    EXPECT_TRUE(std::isnan(torsion_at(t, 6, Epsilon)) && std::isnan(torsion_at(t, 6, Zeta))) << "O3'-P 2.3";
    EXPECT_TRUE(std::isnan(torsion_at(t, 7, Alpha)));
    EXPECT_TRUE(std::isnan(torsion_at(t, 10, Epsilon)) && std::isnan(torsion_at(t, 10, Zeta)));
}

TEST(NucleicTable, AnAtomWithoutPositionLeavesItsAnglesUndefined) {
    // A NaN coordinate measures as NaN: such a ring has no pucker (not the
    // class "other"), and such a gamma leaves the backbone unassessed rather
    // than outside every gamma window.
    Nucleotide no_ring;
    no_ring.unplaced = {"C2'"};
    Nucleotide no_gamma;
    no_gamma.unplaced = {"O5'"};
    const PolicyStore store;
    const NucleicTable t = store.score(chain_of({Nucleotide{}, no_ring, Nucleotide{}, no_gamma}));
    EXPECT_EQ(t.pucker_class, (std::vector<std::uint8_t>{0, 255, 0, 0}));
    EXPECT_TRUE(std::isnan(t.pucker_phase[1]));
    EXPECT_TRUE(std::isnan(torsion_at(t, 3, Gamma)));
    // Each 255 has its own cause: no predecessor, no ring of its own, a predecessor without
    // pucker, and no gamma.
    EXPECT_EQ(t.suite_flags, (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST(NucleicTable, ChiThroughN9WhenThereIsOne) {
    Nucleotide purine;
    Nucleotide pyrimidine;
    pyrimidine.purine = false;
    pyrimidine.name = "C";
    Nucleotide named_purine = pyrimidine;
    named_purine.name = "G";
    const PolicyStore store;
    const NucleicTable t = store.score(chain_of({purine, pyrimidine, named_purine}));
    // This residue carries N1 and C2 as well, so N9 has to win over them.
    EXPECT_NEAR(torsion_at(t, 0, Chi), -150, 1e-3);
    EXPECT_NEAR(torsion_at(t, 1, Chi), 60, 1e-3);
    EXPECT_NEAR(torsion_at(t, 2, Chi), 60, 1e-3) << "no N9 atom: N1 and C2 whatever the name";
}

TEST(NucleicTable, RingAtomsAreTheFirstOfTheirName) {
    // A second C2' far off changes nothing: the ring torsions are those of
    // the named-atom torsion, which takes the first atom of a name.
    Nucleotide repeated;
    repeated.extra = {{"C2'", V{5, 5, 5}}, {"C4", V{-5, 0, 0}}};
    const core::Structure s = chain_of({repeated});
    const Layout layout(s);
    const PolicyStore store;
    const Pucker p = pucker_of(store.policy("0 36", "144 180"), layout, 0);
    const std::array<std::array<std::string_view, 4>, 5> ring{{{"C4'", "O4'", "C1'", "C2'"},
                                                               {"O4'", "C1'", "C2'", "C3'"},
                                                               {"C1'", "C2'", "C3'", "C4'"},
                                                               {"C2'", "C3'", "C4'", "O4'"},
                                                               {"C3'", "C4'", "O4'", "C1'"}}};
    for (std::size_t k = 0; k < 5; ++k) {
        const auto expected = torsion(layout, {{{0, ring[k][0]}, {0, ring[k][1]}, {0, ring[k][2]}, {0, ring[k][3]}}});
        ASSERT_TRUE(expected && p.nu_defined[k]);
        // Exact equality is intended: both routes must pick the same atoms and compute the same
        // value, not merely a close one.
        EXPECT_EQ(p.nu[k], *expected) << "nu" << k;
    }
    EXPECT_EQ(p.pucker_class, 0);
    EXPECT_NEAR(store.score(s).torsions[Chi], -150, 1e-3);
}

TEST(NucleicTable, PhaseInBothWindowsIsC3Endo) {
    const PolicyStore store;
    const core::Structure s = chain_of({Nucleotide{}});
    const Layout layout(s);
    struct Case {
        std::string_view c3;
        std::string_view c2;
        std::uint8_t expected;
    };
    // The residue has phase 18. It lies in the first window alone, then in both, then only in the
    // second since 20 36 starts above it. The window 300 10 passes through 0 and excludes 18; read
    // as 10 to 300 it would include it and give 0.
    for (const Case c : {Case{"0 36", "144 180", 0}, Case{"0 36", "10 30", 0}, Case{"20 36", "10 30", 1},
                         Case{"300 10", "30 40", 2}}) {
        const Pucker p = pucker_of(store.policy(c.c3, c.c2), layout, 0);
        ASSERT_TRUE(p.defined);
        EXPECT_EQ(p.pucker_class, c.expected) << c.c3 << " / " << c.c2;
    }
}

// Compares bytes because undefined angles are NaN, which is unequal to itself under ==. The size
// test comes first so that memcmp stays within both arrays.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(NucleicTable, WindowsGiveTheSequentialResult) {
    // 700 residues, so three windows; conformations and links vary so that
    // the windows' first residues depend on the residue before them.
    std::vector<std::optional<Nucleotide>> residues;
    for (int k = 0; k < 700; ++k) {
        // Puts ALA at 0, 97, 194 and so on, which breaks the chain away from the window starts 256
        // and 512.
        if (k % 97 == 0) {
            residues.emplace_back();
            continue;
        }
        Nucleotide n;
        n.sugar = k % 3 == 0 ? Sugar::C2Endo : (k % 5 == 0 ? Sugar::C2Exo : Sugar::C3Endo);
        // Delta runs from 40 to 179, so it falls both inside and outside the windows: k = 3 gives
        // 151, which fits its C2Endo sugar, while k = 4 gives 48, below 55.
        n.delta = 40 + (k * 37) % 140;
        n.gamma = (k * 53) % 360;
        n.link = k % 41 == 0 ? 2.3 : 1.6;
        residues.push_back(n);
    }
    const core::Structure s = chain_of(residues);
    const PolicyStore store;
    const NucleicTable one = store.score(s, 1);
    ASSERT_EQ(one.size(), 700u);
    // The first residues of the second and third windows are assessed
    // against residues of the window before.
    EXPECT_NE(one.suite_class[256], 255);
    EXPECT_NE(one.suite_class[512], 255);
    for (const std::size_t workers : {2u, 4u}) {
        const NucleicTable many = store.score(s, workers);
        EXPECT_TRUE(same_bits(one.nu, many.nu) && same_bits(one.torsions, many.torsions) &&
                    same_bits(one.pucker_phase, many.pucker_phase) &&
                    same_bits(one.pucker_amplitude, many.pucker_amplitude));
        EXPECT_EQ(one.pucker_class, many.pucker_class);
        EXPECT_EQ(one.suite_flags, many.suite_flags);
        EXPECT_EQ(one.suite_class, many.suite_class);
    }
}

TEST(NucleicTable, EmptyLayoutAndMissingPolicy) {
    const PolicyStore store;
    const NucleicTable empty = store.score(core::Structure());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.nu.empty() && empty.torsions.empty() && empty.suite_flags.empty());
    // The policy is resolved and recorded even when there are no residues to score.
    ASSERT_EQ(empty.tables.size(), 1u);
    EXPECT_EQ(empty.tables[0].name, "policy");

    const core::Structure s = chain_of({Nucleotide{}});
    // The second set names no nucleic table at all. Having "policy" in the store is not enough;
    // the request must ask for it, and both cases end in the same kind of error.
    for (const ReferenceSet& references : {store.references("nowhere"), ReferenceSet::over(store.store)}) {
        const auto failed = nucleic_table(Layout(s), references, context_with(1));
        ASSERT_FALSE(failed);
        const chem::TableError* error = failed.error().as<chem::TableError>();
        ASSERT_NE(error, nullptr);
        EXPECT_NE(error->as<chem::TableError::NoTable>(), nullptr) << error->message();
    }
}

}  // namespace
}  // namespace korvalin::validate::builtin
