// Nucleic-acid torsions by polymer role: a real RNA dinucleotide against a
// NumPy oracle, the bond-table link rule, absent torsions, ambiguous and
// missing role annotations.
#include "analysis/nucleotide/nucleic_torsions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/interaction_fixture.hpp"
#include "chem/roles/polymer_atom_role.hpp"

namespace korvalin::analysis::nucleotide {
namespace {

// One row of the kRna table, so the type has to stand above the include. Rows of one residue must
// follow each other, because rna() opens a new residue whenever the number changes.
struct OracleAtom {
    int residue;
    const char* name;
    const char* atom;
    const char* element;
    float x, y, z;
    std::int64_t role;
};
#include "analysis/nucleic_oracle.inc"

using testing::AtomPairs;
using testing::Molecule;

// The message expected in RoleAnnotationErrors spells this value out as 1024, so the two have to
// change together.
constexpr std::uint32_t kO3 = 1024;
constexpr std::uint32_t kP = 32;

// The dinucleotide as one chain (optionally each residue its own chain, or
// only the first residue), with its role column; the O3'-P link bonded when
// asked.
struct Rna {
    core::StructureData data;
    std::uint32_t o3 = 0;  // O3' of the first residue
    // Keeps 0 when rna() stops after the first residue, so it names a link atom just for the full
    // dinucleotide.
    std::uint32_t p = 0;   // P of the second
};

// Copies kRna atom by atom and collects the roles in a parallel list that becomes the role column.
// It adds no bond: a test that wants the link passes o3 and p to set_bonds.
Rna rna(bool first_only = false) {
    Molecule m;
    m.chain();
    std::vector<std::optional<std::int64_t>> roles;
    Rna out;
    // The first row opens a residue because its number differs from 0, so the table must not
    // number its first residue 0.
    int open = 0;
    for (const OracleAtom& a : kRna) {
        if (first_only && a.residue != kRna[0].residue) break;
        if (a.residue != open) {
            m.residue(a.name);
            open = a.residue;
        }
        // The size before this atom's role is appended is the atom's own row: 0 for the first
        // atom, 1 for the next.
        const auto row = static_cast<std::uint32_t>(roles.size());
        // The residue tests matter because the same role can occur in both nucleotides, while the
        // link runs from O3' of the first to P of the second.
        if (a.role == kO3 && a.residue == kRna[0].residue) out.o3 = row;
        if (a.role == kP && a.residue != kRna[0].residue) out.p = row;
        m.atom(a.atom, a.element, core::Vec3f{a.x, a.y, a.z});
        roles.emplace_back(a.role);
    }
    out.data = m.finish_data();
    testing::set_integers(out.data, chem::kPolymerAtomRoleColumn, roles);
    return out;
}

// A failed call is recorded as a test failure and yields an empty list, so the size assertions in
// the callers then stop the test before they index into it.
std::vector<NucleicTorsions> torsions(core::StructureData data) {
    auto result = nucleic_torsions_with_policy(core::Structure(std::move(data)), core::AnalysisPolicy{});
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : std::vector<NucleicTorsions>{};
}

// The assertion protects the dereference and leaves just this helper, so the calling test goes on
// to its next angle. The comparison is on plain numbers: the same angle written a full turn away
// would fail.
void expect_angle(const std::optional<double>& value, double expected, const char* what) {
    ASSERT_TRUE(value.has_value()) << what;
    EXPECT_NEAR(*value, expected, 1e-3) << what;
}

TEST(NucleicTorsions, BondedDinucleotideMatchesTheOracle) {
    Rna r = rna();
    testing::set_bonds(r.data, {{r.o3, r.p}});
    const auto rows = torsions(std::move(r.data));
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        // The record holds the residue's index in the structure, 0 or 1, not the number from the
        // table.
        EXPECT_EQ(rows[k].residue.value(), k);
        expect_angle(rows[k].beta, k_beta[k], "beta");
        expect_angle(rows[k].gamma, k_gamma[k], "gamma");
        expect_angle(rows[k].delta, k_delta[k], "delta");
        expect_angle(rows[k].chi, k_chi[k], "chi");
    }
    // Alpha starts at O3' of the previous nucleotide, while epsilon and zeta reach P of the next
    // one. The first residue therefore has no alpha and the second no epsilon or zeta, and element
    // 0 of k_alpha belongs to residue 1.
    EXPECT_FALSE(rows[0].alpha);
    expect_angle(rows[0].epsilon, k_epsilon[0], "epsilon");
    expect_angle(rows[0].zeta, k_zeta[0], "zeta");
    expect_angle(rows[1].alpha, k_alpha[0], "alpha");
    EXPECT_FALSE(rows[1].epsilon);
    EXPECT_FALSE(rows[1].zeta);
}

TEST(NucleicTorsions, NeighboursJoinOnlyThroughAnAvailableBondTable) {
    struct Case {
        const char* name;
        bool bonded;
        bool available;
    };
    // The first case lists the link but marks the table unavailable; the second has a usable table
    // with no entries. The coordinates are the same in both, so closeness alone must not join the
    // residues.
    for (const Case c : {Case{"no bond table, covalent distance", true, false},
                         Case{"available table without the link", false, true}}) {
        Rna r = rna();
        testing::set_bonds(r.data, c.bonded ? AtomPairs{{r.o3, r.p}} : AtomPairs{}, c.available);
        const auto rows = torsions(std::move(r.data));
        ASSERT_EQ(rows.size(), 2u) << c.name;
        for (const NucleicTorsions& t : rows) {
            // These conditions test presence, not value, so a torsion of exactly 0 would still
            // count as present.
            EXPECT_FALSE(t.alpha || t.epsilon || t.zeta) << c.name;
            EXPECT_TRUE(t.beta && t.gamma && t.delta && t.chi) << c.name;
        }
    }
    // A lone nucleotide lacks alpha, epsilon and zeta.
    const auto lone = torsions(rna(true).data);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_FALSE(lone[0].alpha || lone[0].epsilon || lone[0].zeta);
    // Beta and chi use atoms of one nucleotide and need no neighbour.
    EXPECT_TRUE(lone[0].beta && lone[0].chi);
}

TEST(NucleicTorsions, CollinearAtomsGiveAnAbsentTorsionNotNaN) {
    Rna r = rna(true);
    // Put O4' on the line through C1' and the glycosidic atom: chi is undefined.
    std::optional<core::Vec3f> c1, glycosidic;
    // A first pass finds the two fixed atoms, since O4' may come before them in the table and its
    // new place depends on both.
    for (std::size_t k = 0; k < std::size(kRna) && kRna[k].residue == kRna[0].residue; ++k) {
        if (kRna[k].role == 4096) c1 = core::Vec3f{kRna[k].x, kRna[k].y, kRna[k].z};
        if (kRna[k].role == 16384) glycosidic = core::Vec3f{kRna[k].x, kRna[k].y, kRna[k].z};
    }
    Molecule m;
    m.chain().residue("GUA");
    std::vector<std::optional<std::int64_t>> roles;
    for (std::size_t k = 0; k < std::size(kRna) && kRna[k].residue == kRna[0].residue; ++k) {
        core::Vec3f at{kRna[k].x, kRna[k].y, kRna[k].z};
        if (kRna[k].role == 2048) {
            // Reflects the glycosidic atom through C1'. With C1' at 1.0 and the other atom at 2.5
            // on some axis, O4' lands at -0.5, which makes C1' the midpoint of the three.
            for (int d = 0; d < 3; ++d) at[d] = 2 * (*c1)[d] - (*glycosidic)[d];
        }
        m.atom(kRna[k].atom, kRna[k].element, at);
        roles.emplace_back(kRna[k].role);
    }
    core::StructureData data = m.finish_data();
    testing::set_integers(data, chem::kPolymerAtomRoleColumn, roles);
    const auto rows = torsions(std::move(data));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].chi.has_value());
    // Beta does not involve O4', so one undefined torsion must not remove the rest of the record.
    EXPECT_TRUE(rows[0].beta.has_value());
}

TEST(NucleicTorsions, RoleAnnotationErrors) {
    // Two atoms carrying the O3' role in the second residue.
    Rna doubled = rna();
    std::vector<std::optional<std::int64_t>> roles;
    for (const OracleAtom& a : kRna) roles.emplace_back(a.role);
    // Rows of the role list match atom rows, so p + 1 is the atom right after P. The residue
    // already has its own O3', which makes this the second one.
    roles[doubled.p + 1] = kO3;  // O1P of the second residue
    testing::set_integers(doubled.data, chem::kPolymerAtomRoleColumn, roles);
    // Called directly because torsions() would report the expected error as a failure.
    auto ambiguous = nucleic_torsions_with_policy(core::Structure(std::move(doubled.data)), core::AnalysisPolicy{});
    ASSERT_FALSE(ambiguous.has_value());
    EXPECT_EQ(ambiguous.error().message(), "residue 1 has multiple atoms for polymer role 1024");
    EXPECT_EQ(ambiguous.error().to_diagnostic().code, core::Code::error(5105));

    // A float role column counts as none.
    Rna floats = rna();
    std::vector<std::pair<double, core::Presence>> entries;
    // The numbers equal the integer roles, so the column's type is the sole reason for the error
    // below.
    for (const OracleAtom& a : kRna) entries.emplace_back(static_cast<double>(a.role), core::Presence::Present);
    floats.data.annotations.insert(chem::kPolymerAtomRoleColumn, *core::RealColumn::from_entries(std::move(entries)));
    auto missing = nucleic_torsions_with_policy(core::Structure(std::move(floats.data)), core::AnalysisPolicy{});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "nucleic torsions require explicit CCD polymer atom-role annotations");
    EXPECT_EQ(missing.error().to_diagnostic().code, core::Code::error(6103));

    // A protein-only role column gives no record and no error.
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{1.46f, 0, 0});
    core::StructureData protein = m.finish_data();
    // Here the integer column exists, which sets this apart from the missing-annotation case. The
    // helper also checks that the call succeeded, so an error cannot pass for an empty result.
    testing::set_integers(protein, chem::kPolymerAtomRoleColumn, {1, 2});
    EXPECT_TRUE(torsions(std::move(protein)).empty());
}

}  // namespace
}  // namespace korvalin::analysis::nucleotide
