#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chem/roles/polymer_atom_role.hpp"
#include "chem/standard/standard_components.hpp"
#include "chem/standard/standard_roles.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::Presence;
using testing::Molecule;
using Value = std::pair<std::int64_t, Presence>;

constexpr Value kNotApplicable{0, Presence::Unknown};
constexpr Value kNoRole{0, Presence::Absent};

// One atom per residue name, in one chain, and a last residue in no chain.
core::Structure one_atom_residues(const std::vector<std::string_view>& names, std::string_view orphan) {
  Molecule m;
  m.chain();
  for (std::string_view name : names) m.residue(name).atom("X", "C", core::Vec3f{0, 0, 0});
  m.end_chain().residue(orphan).atom("X", "C", core::Vec3f{0, 0, 0});
  return m.finish();
}

std::vector<Value> column(const core::Structure& s, std::string_view name) {
  const core::AtomAnnotation* annotation = s->annotations.get(name);
  EXPECT_NE(annotation, nullptr) << name;
  if (annotation == nullptr) return {};
  const core::IntegerColumn* ints = annotation->get_if<core::IntegerColumn>();
  EXPECT_NE(ints, nullptr) << name;
  if (ints == nullptr) return {};
  std::vector<Value> out;
  for (std::uint32_t row = 0; row < ints->row_count(); ++row) out.emplace_back(ints->values[row], ints->presence(row));
  return out;
}

core::Structure with_column(const core::Structure& s, std::string_view name, core::AtomAnnotation column) {
  core::StructureData data = s.data();
  data.annotations.insert(name, std::move(column));
  return core::Structure(std::move(data));
}

core::IntegerColumn integers(std::vector<Value> entries) { return *core::IntegerColumn::from_entries(std::move(entries)); }

TEST(StandardComponents, MarksAminoAcidsNucleotidesAndSaccharides) {
  const core::Structure input =
      one_atom_residues({"ALA", "MSE", "UNK", "DT", "U", "NAG", "GCS", "HOH", "ala", "T", "ALA "}, "ALA");
  const auto annotated = annotate_standard_components(input);
  ASSERT_TRUE(annotated) << annotated.error().to_string();
  const Value peptide{1, Presence::Present}, nucleotide{2, Presence::Present}, saccharide{3, Presence::Present};
  EXPECT_EQ(column(*annotated, "component_kind"),
            (std::vector<Value>{peptide, peptide, peptide, nucleotide, nucleotide, saccharide, saccharide,
                                kNotApplicable, kNotApplicable, kNotApplicable, kNotApplicable, kNotApplicable}));
  EXPECT_FALSE(input->annotations.contains("component_kind"));

  // Every atom of a residue takes its residue's code.
  Molecule m;
  m.chain().residue("DA").atom("P", "P", core::Vec3f{0, 0, 0}).atom("OP1", "O", core::Vec3f{1, 0, 0});
  EXPECT_EQ(column(*annotate_standard_components(m.finish()), "component_kind"),
            (std::vector<Value>{nucleotide, nucleotide}));
}

TEST(StandardAnnotation, AnExistingColumnOfAnyTypeReturnsTheSameStructure) {
  const core::Structure base = one_atom_residues({"ALA"}, "GLY");
  const std::vector<core::AtomAnnotation> columns = {
      integers({{5, Presence::Present}, {5, Presence::Present}}),
      *core::RealColumn::from_entries({{1.0, Presence::Present}, {2.0, Presence::Present}}),
      *core::BooleanColumn::from_entries({{true, Presence::Present}, {false, Presence::Present}}),
      *core::SymbolColumn::from_entries({{0, Presence::Present}, {1, Presence::Present}}),
  };
  for (const core::AtomAnnotation& existing : columns) {
    const core::Structure kinds = with_column(base, "component_kind", existing);
    const auto same_kinds = annotate_standard_components(kinds);
    ASSERT_TRUE(same_kinds);
    EXPECT_TRUE(same_kinds->shares_payload_with(kinds)) << existing.kind_word();

    const core::Structure roles = with_column(base, "polymer_atom_role", existing);
    const auto same_roles = annotate_standard_protein_roles(roles);
    ASSERT_TRUE(same_roles);
    EXPECT_TRUE(same_roles->shares_payload_with(roles)) << existing.kind_word();
  }
}

TEST(StandardAnnotation, NoAtomsGiveAnEmptyColumnOnANewStructure) {
  const core::Structure empty;
  for (const auto& annotate : {annotate_standard_components, annotate_standard_protein_roles}) {
    const auto annotated = annotate(empty);
    ASSERT_TRUE(annotated);
    EXPECT_FALSE(annotated->shares_payload_with(empty));
    EXPECT_EQ(annotated->data().annotations.size(), 1u);
    for (const auto& [name, annotation] : annotated->data().annotations) EXPECT_EQ(annotation.row_count(), 0u) << name;
  }
}

// GLY N CA C O OXT H, water O H1, ALA N CA CB, and an ALA in no chain.
core::Structure protein_and_water() {
  Molecule m;
  m.chain().residue("GLY");
  for (std::string_view name : {"N", "CA", "C", "O", "OXT", "H"}) m.atom(name, "C", core::Vec3f{0, 0, 0});
  m.residue("HOH").atom("O", "O", core::Vec3f{0, 0, 0}).atom("H1", "H", core::Vec3f{0, 0, 0});
  m.residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{0, 0, 0});
  m.atom("CB", "C", core::Vec3f{0, 0, 0}).atom("", "C", core::Vec3f{0, 0, 0});
  m.end_chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0});
  return m.finish();
}

TEST(StandardRoles, BackboneAtomsOfProteinResiduesGetTheirRole) {
  const auto annotated = annotate_standard_protein_roles(protein_and_water());
  ASSERT_TRUE(annotated) << annotated.error().to_string();
  const auto role = [](std::uint32_t bits) { return Value{bits, Presence::Present}; };
  EXPECT_EQ(column(*annotated, "polymer_atom_role"),
            (std::vector<Value>{role(1), role(2), role(4), role(8), kNoRole, kNoRole,  // GLY
                                kNotApplicable, kNotApplicable,                        // water
                                role(1), role(2), role(131072), kNoRole,               // ALA
                                kNotApplicable}));                                     // no chain
}

TEST(StandardRoles, AnIntegerComponentKindDecidesBeforeTheName) {
  // ALA (N CA CB) then NAG (N CA C O CB); the value at each residue's first
  // atom decides.
  Molecule m;
  m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{0, 0, 0});
  m.atom("CB", "C", core::Vec3f{0, 0, 0});
  m.residue("NAG");
  for (std::string_view name : {"N", "CA", "C", "O", "CB"}) m.atom(name, "C", core::Vec3f{0, 0, 0});
  const core::Structure base = m.finish();
  const auto roles_with = [&](std::int64_t ala, std::int64_t nag) {
    std::vector<Value> kinds(8, {0, Presence::Present});
    kinds[0] = {ala, Presence::Present};
    kinds[3] = {nag, Presence::Present};
    return column(*annotate_standard_protein_roles(with_column(base, "component_kind", integers(kinds))),
                  "polymer_atom_role");
  };
  const std::vector<Value> ala_roles{{1, Presence::Present}, {2, Presence::Present}, {131072, Presence::Present}};
  const std::vector<Value> nag_roles{{1, Presence::Present}, {2, Presence::Present}, {4, Presence::Present},
                                     {8, Presence::Present}, {131072, Presence::Present}};
  const std::vector<Value> no_ala(3, kNotApplicable), no_nag(5, kNotApplicable);
  const auto joined = [](std::vector<Value> a, const std::vector<Value>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(roles_with(2, 9), joined(no_ala, no_nag));        // 2 on ALA: not a protein residue
  EXPECT_EQ(roles_with(0, 1), joined(no_ala, nag_roles));     // 1 on NAG: a protein residue
  EXPECT_EQ(roles_with(9, -1), joined(ala_roles, no_nag));    // outside 0 to 7: the name decides
  EXPECT_EQ(roles_with(7, 6), joined(no_ala, no_nag));

  // An absent value at the first atom, or a column of another type: the name.
  std::vector<Value> absent(8, {1, Presence::Present});
  absent[0] = {2, Presence::Absent};
  absent[3] = {1, Presence::Unknown};
  EXPECT_EQ(column(*annotate_standard_protein_roles(with_column(base, "component_kind", integers(absent))),
                   "polymer_atom_role"),
            joined(ala_roles, no_nag));
  const core::RealColumn reals = *core::RealColumn::from_entries(std::vector<std::pair<double, Presence>>(
      8, {2.0, Presence::Present}));
  EXPECT_EQ(column(*annotate_standard_protein_roles(with_column(base, "component_kind", reals)), "polymer_atom_role"),
            joined(ala_roles, no_nag));
}

TEST(PolymerAtomRoles, NamesAndComposites) {
  EXPECT_EQ(polymer_atom_role_names().size(), 23u);
  EXPECT_EQ(polymer_atom_role_bits("protein_beta_carbon"), 131072u);
  EXPECT_EQ(polymer_atom_role_bits("nucleic_backbone"), 2016u);
  EXPECT_EQ(polymer_atom_role_bits("nucleic_base_group"), 114688u);
  EXPECT_EQ(polymer_atom_role_bits("unknown"), 0u);
  EXPECT_EQ(polymer_atom_role_bits("Protein_Nitrogen"), std::nullopt);
  std::uint32_t singles = 0;
  for (const PolymerAtomRoleName& entry : polymer_atom_role_names()) {
    if (std::has_single_bit(entry.bits)) singles |= entry.bits;
  }
  EXPECT_EQ(singles, role::kAllRoles);
}

}  // namespace
}  // namespace korvalin::chem
