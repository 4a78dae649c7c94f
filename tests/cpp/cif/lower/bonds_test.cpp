/*
 * Checks how struct_conn rows become bonds or findings. Most tests append a connection table to an
 * atom table, lower the text and inspect the bond table and the collected findings; the rest call
 * the symmetry, order and provenance helpers directly on single values. A row yields a bond when
 * its type is accepted, its symmetry code means the identity and both partners name one atom each.
 * Rows dropped for symmetry give warning 3013 and those dropped for a partner give 3016, while an
 * unaccepted type is silent. Atom indexes and finding rows count from zero, so atom serial 1 is
 * AtomIndex(0).
 */
#include "cif/lower/bonds.hpp"

#include <gtest/gtest.h>

#include "cif/lower/entry.hpp"
#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using testing::atom_site;
using testing::with_code;

// Two cysteines of chain A (label 1 and 2, author 11 and 12) and two glycines
// that repeat label 3 and the atom name CA (split by the duplicate-atom rule).
const std::string kAtoms = atom_site({
    "ATOM 1 S SG . CYS A 1 1 11 0 0 0 1 10 ? 1",
    "ATOM 2 S SG . CYS A 1 2 12 2 0 0 1 10 ? 1",
    "ATOM 3 C CA . GLY A 1 3 13 4 0 0 1 10 ? 1",
    "ATOM 4 C CA . GLY A 1 3 13 5 0 0 1 10 ? 1",
});

struct ConnResult {
    core::BondTable bonds;
    std::vector<core::Diagnostic> findings;
    const core::StructureData* data = nullptr;
    // A bond stores its kind as a symbol id, which only the symbols of its own structure can turn
    // back into text, so the structure travels with the copied bonds.
    core::Structure structure;
};

// Lowers the shared atoms plus the given text as one block. The text follows atom_site, so it must
// hold whole items or loops and no data_ header of its own.
ConnResult lower_conn(const std::string& extra) {
    auto out = lower(testing::parse_text("data_x\n" + kAtoms + extra), {});
    EXPECT_TRUE(out.has_value());
    ConnResult r;
    r.structure = out->structure;
    r.bonds = out->structure->bonds;
    // finish() is called on an rvalue, so the collector is given up here; the structure is a
    // separate member and has already been copied out.
    r.findings = std::move(out->findings).finish();
    return r;
}

// Builds a loop of twelve columns. Loop values are assigned by position, so each row must supply
// twelve, with "?" for an unknown one and quotes around a value with blanks; a short row would
// shift all that follow.
std::string conn_loop(const std::vector<std::string>& rows) {
    std::string out =
        "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
        "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
        "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_seq_id\n"
        "_struct_conn.ptnr2_label_atom_id\n_struct_conn.ptnr2_symmetry\n_struct_conn.pdbx_value_order\n";
    for (const auto& r : rows) out += r + "\n";
    return out;
}

TEST(StructConn, TypesDecideWhichRowsAreLowered) {
    ConnResult hydrog = lower_conn(conn_loop({"c1 hydrog A CYS 1 SG A CYS 2 SG 1_555 ?"}));
    EXPECT_TRUE(hydrog.bonds.empty());
    // The table counts as available even when its only row was skipped, so "no bonds" stays
    // distinct from "no bond table".
    EXPECT_TRUE(hydrog.bonds.available());
    for (const auto& d : hydrog.findings) EXPECT_NE(d.category, "struct_conn");

    // c1 passes although its type is capitalised. "disul" in c2 is no accepted type, and the row
    // is dropped before its partners are looked up: its ambiguous GLY 3 CA gives no finding. c3
    // has no type, which is allowed, and fails only on its partner.
    ConnResult typed =
        lower_conn(conn_loop({"c1 Disulf A CYS 1 SG A CYS 2 SG 1_555 doub", "c2 disul A CYS 1 SG A GLY 3 CA 1_555 ?",
                              "c3 ? A CYS 2 SG A GLY 3 CA 1_555 'DOUBLE BOND'"}));
    ASSERT_EQ(typed.bonds.size(), 1u);  // c3 is ambiguous on both sides
    const core::BondRecord b = typed.bonds.row(0);
    EXPECT_EQ(b.atom_a, core::AtomIndex(0));
    EXPECT_EQ(b.atom_b, core::AtomIndex(1));
    // The type is matched without regard to case, but the file's spelling is what gets stored.
    EXPECT_EQ(typed.structure.resolve(b.kind.raw()), "Disulf");
    EXPECT_EQ(b.order, core::BondOrder::Double);
    // A partner that names no single atom costs the row its bond, nothing more.
    auto w = with_code(typed.findings, Code::warning(3016));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]->row, 2u);
    EXPECT_EQ(w[0]->category, "struct_conn");
    EXPECT_EQ(w[0]->severity, core::Severity::Loose);
    EXPECT_EQ(w[0]->context_value("ptnr2 label"), "chain A, residue GLY 3, atom CA");
    // Only the partner that failed is described, and only by the kind of key the row holds: the
    // loop has no author columns, hence no "ptnr2 author".
    EXPECT_FALSE(w[0]->context_value("ptnr1 label"));
    EXPECT_FALSE(w[0]->context_value("ptnr2 author"));
}

TEST(StructConn, UntypedRowsAndOrdersAreLowered) {
    // Three unknowns that do not cost the row its bond: no type leaves the kind unset, a "?"
    // symmetry counts as the identity, and an unrecognised order becomes Unknown.
    ConnResult r = lower_conn(conn_loop({"c1 ? A CYS 1 SG A CYS 2 SG ? 'DOUBLE BOND'"}));
    ASSERT_EQ(r.bonds.size(), 1u);
    EXPECT_FALSE(r.bonds.row(0).kind.has_value());
    EXPECT_EQ(r.bonds.row(0).order, core::BondOrder::Unknown);
}

TEST(StructConn, SymmetryImagesAreReportedNotLowered) {
    const std::string ops7 =
        "loop_\n_space_group_symop.id\n_space_group_symop.operation_xyz\n1 x,y,z\n2 ?\n3 a\n"
        "4 b\n5 c\n6 d\n7 e\n8 ' X , Y , Z '\n";
    // The code's number counts usable operators by position, not by id: id 7 is "e", while the
    // seventh text has id 8. Case and blanks in the operator do not matter, nor does the table
    // standing after struct_conn.
    ConnResult identity = lower_conn(conn_loop({"c1 covale A CYS 1 SG A CYS 2 SG 7_555 ?"}) + ops7);
    EXPECT_EQ(identity.bonds.size(), 1u);  // "?" is not text: the seventh text is " X , Y , Z "

    // Rows 2 to 6 only fill positions, so that 7 selects an operator that moves the atom.
    const std::string ops_mirror =
        "loop_\n_space_group_symop.id\n_space_group_symop.operation_xyz\n1 x,y,z\n2 2\n3 3\n4 4\n5 5\n6 6\n"
        "7 -x,y,-z\n";
    ConnResult image = lower_conn(conn_loop({"c1 covale A CYS 1 SG A CYS 2 SG 7_555 ?"}) + ops_mirror);
    EXPECT_TRUE(image.bonds.empty());
    auto w = with_code(image.findings, Code::warning(3013));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0]->category, "struct_conn");
    EXPECT_EQ(w[0]->row, 0u);
    EXPECT_EQ(w[0]->context_value("partner"), "ptnr2_symmetry");
    EXPECT_EQ(w[0]->context_value("symmetry"), "7_555");
}

struct SymmetryCase {
    const char* code;
    bool identity;
};

class SymmetryCode : public ::testing::TestWithParam<SymmetryCase> {};

// The operator list is empty here, so number 1 alone can stand for the identity.
TEST_P(SymmetryCode, IdentityWithoutOperators) {
    const CifValue v = CifValue::text_value(GetParam().code);
    EXPECT_EQ(is_identity_symmetry(&v, {}), GetParam().identity) << GetParam().code;
}

// After the underscore come three digits, one per cell axis, with 5 for no shift: 1_556 is one
// cell along c, 1_455 one cell back along a, and a fourth digit is rejected. A bare "1" means no
// shift. 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits and pass as the identity.
INSTANTIATE_TEST_SUITE_P(Codes, SymmetryCode,
                         ::testing::Values(SymmetryCase{"1_555", true}, SymmetryCase{"1", true},
                                           SymmetryCase{"+1_555", true}, SymmetryCase{" ? ", true},
                                           SymmetryCase{"", true}, SymmetryCase{"2_555", false},
                                           SymmetryCase{"1_556", false}, SymmetryCase{"1_455", false},
                                           SymmetryCase{"A_555", false}, SymmetryCase{"1_5555", false},
                                           SymmetryCase{"-1", false}, SymmetryCase{"4294967297", false}));

TEST(StructConn, OperatorsComeFromSymopElseSymmetryEquiv) {
    const CifValue two = CifValue::text_value("2_555");
    EXPECT_TRUE(is_identity_symmetry(&two, {"x,y,z", "+X,Y,Z,1.0"}));
    EXPECT_FALSE(is_identity_symmetry(&two, {"x,y,z", "-x,y,z"}));
    // With a list given, a number beyond its end is not the identity.
    EXPECT_FALSE(is_identity_symmetry(&two, {"x,y,z"}));
    // A numeric value is never looked up in the list: operator 1 moves the atom here, yet the
    // answer is true.
    const CifValue number = CifValue::integer_value(1);
    EXPECT_TRUE(is_identity_symmetry(&number, {"-x,y,z"}));  // not text

    Document doc =
        testing::parse_text("data_x\nloop_\n_symmetry_equiv.id\n_symmetry_equiv.pos_as_xyz\n1 x,y,z\n2 -x,-y,z\n");
    EXPECT_EQ(symmetry_operators(doc.blocks[0]), (std::vector<std::string>{"x,y,z", "-x,-y,z"}));
    // The presence of space_group_symop decides, not whether it holds operators: with only an id
    // in it, symmetry_equiv is still not consulted and the list is empty.
    Document both = testing::parse_text(
        "data_x\n_space_group_symop.id 1\nloop_\n_symmetry_equiv.id\n_symmetry_equiv.pos_as_xyz\n1 x,y,z\n");
    EXPECT_TRUE(symmetry_operators(both.blocks[0]).empty());
}

TEST(StructConn, OrdersAndProvenances) {
    auto order = [](std::string_view text) {
        const CifValue v = CifValue::text_value(text);
        return bond_order_of(&v);
    };
    // Orders match in any case, as the short code or the full word. A null pointer is valid input
    // and gives Unknown.
    EXPECT_EQ(order("doub"), core::BondOrder::Double);
    EXPECT_EQ(order("SINGLE"), core::BondOrder::Single);
    EXPECT_EQ(order("arom"), core::BondOrder::Aromatic);
    EXPECT_EQ(order("quadruple"), core::BondOrder::Quadruple);
    EXPECT_EQ(order("DOUBLE BOND"), core::BondOrder::Unknown);
    EXPECT_EQ(bond_order_of(nullptr), core::BondOrder::Unknown);
    const CifValue ccd = CifValue::text_value("korvalin:ccd");
    const CifValue upper = CifValue::text_value("KORVALIN:CCD");
    EXPECT_EQ(bond_provenance_of(&ccd), core::BondProvenance::Ccd);
    // Unlike orders, the provenance text is case-sensitive, and another spelling falls back to
    // File.
    EXPECT_EQ(bond_provenance_of(&upper), core::BondProvenance::File);
}

TEST(StructConn, LabelKeysFallBackToAuthorKeysAndSequenceNumbers) {
    // Residue 3 of chain A holds two CA atoms: its label key is ambiguous; the
    // author side names them by author atom name, which is absent here, so it
    // stays ambiguous too. Partner 1 has label_seq "." and resolves through
    // its auth_seq_id 1 on the label side.
    const std::string conn =
        "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
        "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_auth_seq_id\n"
        "_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
        "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n_struct_conn.ptnr2_auth_asym_id\n"
        "_struct_conn.ptnr2_auth_comp_id\n_struct_conn.ptnr2_auth_seq_id\n_struct_conn.ptnr2_auth_atom_id\n"
        "c1 covale A CYS . 1 SG A CYS 2 SGX A CYS 12 SG\n";
    // No atom carries author identifiers here (no auth_asym_id column), so a
    // misspelt label atom cannot be rescued.
    ConnResult r = lower_conn(conn);
    EXPECT_TRUE(r.bonds.empty());
    EXPECT_EQ(with_code(r.findings, Code::warning(3016)).size(), 1u);

    // The same connection over atoms that have auth_asym_id. Label atom SGX still matches nothing,
    // but the author key A, CYS, 12, SG finds the second atom. The table has no auth_comp_id or
    // auth_atom_id, so the label names serve for those parts.
    auto out = lower(
        testing::parse_text("data_x\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
                            "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
                            "_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
                            "_atom_site.Cartn_z\n1 S SG CYS A 1 A 11 0 0 0\n2 S SG CYS A 2 A 12 2 0 0\n" +
                            conn),
        {});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->structure->bonds.size(), 1u);  // partner 2 through its author key
    EXPECT_EQ(out->structure->bonds.row(0).atom_b, core::AtomIndex(1));
}

TEST(StructConn, AnAmbiguousLabelKeyFallsBackToTheAuthorKey) {
    // Two residues repeat label 3 and the atom name CA; their author numbers differ.
    const std::string text =
        "data_x\nloop_\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
        "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.auth_asym_id\n"
        "_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "1 S SG CYS A 1 A 11 0 0 0\n2 C CA GLY A 3 A 13 2 0 0\n3 C CA GLY A 3 A 14 4 0 0\n"
        "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
        "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
        "_struct_conn.ptnr1_auth_asym_id\n_struct_conn.ptnr1_auth_comp_id\n_struct_conn.ptnr1_auth_seq_id\n"
        "_struct_conn.ptnr1_auth_atom_id\n_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
        "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n"
        "c1 covale A GLY 3 CA A GLY 14 CA A CYS 1 SG\n";
    auto out = lower(testing::parse_text(text), {});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->structure->bonds.size(), 1u);
    // Partner 1 matches indexes 1 and 2 by label, and author number 14 picks 2; partner 2 is index
    // 0. The bond holds the lower index first, not the partners in file order.
    EXPECT_EQ(out->structure->bonds.row(0).atom_a, core::AtomIndex(0));
    EXPECT_EQ(out->structure->bonds.row(0).atom_b, core::AtomIndex(2));
}

TEST(StructConn, AnAlternateLocationNamesAKeyOnlyOnceItsTextIsASymbol) {
    // "covale_x" becomes a symbol at c2, whose type it is: c1 names it before
    // that and so names no alternate location (the sulphur resolves), c2 after
    // it (no atom has that location). "A" is a symbol from the start (a chain).
    const std::string conn =
        "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n_struct_conn.ptnr1_label_asym_id\n"
        "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
        "_struct_conn.pdbx_ptnr1_label_alt_id\n_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
        "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n"
        "c1 disulf A CYS 1 SG covale_x A CYS 2 SG\n"
        "c2 covale_x A CYS 1 SG covale_x A CYS 2 SG\n"
        "c3 disulf A CYS 1 SG A A CYS 2 SG\n";
    // Row order matters in this text: moving c2 ahead of c1 would make "covale_x" a symbol before
    // c1 is read.
    ConnResult r = lower_conn(conn);
    ASSERT_EQ(r.bonds.size(), 1u);
    EXPECT_EQ(r.bonds.row(0).atom_a, core::AtomIndex(0));
    EXPECT_EQ(r.bonds.row(0).atom_b, core::AtomIndex(1));
    EXPECT_EQ(r.structure.resolve(r.bonds.row(0).kind.raw()), "disulf");
    auto unresolved = with_code(r.findings, Code::warning(3016));
    // c2 is reported for a partner, so "covale_x" did pass the type check. Since c2 and c3 both
    // fail, the one bond must come from c1, although c3 has the same type and atoms.
    ASSERT_EQ(unresolved.size(), 2u);
    EXPECT_EQ(unresolved[0]->row, 1u);
    EXPECT_EQ(unresolved[1]->row, 2u);
}

}  // namespace
}  // namespace korvalin::cif::lower
