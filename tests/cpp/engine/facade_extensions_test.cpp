// Extensions attached after reading: the categories kept for them, embedded
// components, assemblies, NCS and symmetry of mmCIF, and the lowering of the
// crystallographic records of PDB.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "chem/provider/embedded.hpp"
#include "cif/document/document_sink.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/dispatch.hpp"
#include "engine/facade/extensions.hpp"
#include "engine/facade/pdb_symmetry.hpp"
#include "facade_fixture.hpp"
#include "xtal/lower/assemblies.hpp"
#include "xtal/lower/ncs.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::engine::facade {
namespace {

using testing::buffer;
using testing::summaries;

// Follows optional file content from raw records to the typed extensions of a structure. For
// mmCIF, a name test picks the categories to keep, and attach_non_model turns them into
// components, assemblies, NCS operators and symmetry; for PDB, the CRYST1, REMARK 350 and MTRIX
// records are lowered to the same extension types. The stages stand apart: a bad one leaves a
// finding and no extension, while the atoms and the other extensions remain, unless the read is
// strict. Most tests build header text, put it with two glycines and go through dispatch_read,
// then look at both the extensions and the findings.
TEST(Attach, KeepPredicateIsExactAndCaseSensitive) {
    for (std::string_view name :
         {"chem_comp", "chem_comp_atom", "chem_comp_bond", "pdbx_struct_assembly", "pdbx_struct_assembly_gen",
          "pdbx_struct_oper_list", "struct_ncs_oper", "struct_ncs_ens", "struct_ncs_dom", "struct_ncs_dom_lim",
          "struct_ncs_ens_gen", "symmetry", "symmetry_equiv", "space_group", "space_group_symop"}) {
        EXPECT_TRUE(keep_non_model_extension_category(name)) << name;
    }
    // The refused names are near misses: wrong case, a leading underscore, a model category, and
    // chem_comp_atoms, which a prefix test would let through.
    for (std::string_view name : {"SYMMETRY_EQUIV", "_symmetry_equiv", "cell", "chem_comp_atoms", ""}) {
        EXPECT_FALSE(keep_non_model_extension_category(name)) << name;
    }
}

// One identity operator with a zero vector is the least that forms a valid NCS set.
const std::string kNcs =
    "loop_\n_struct_ncs_oper.id\n_struct_ncs_oper.code\n"
    "_struct_ncs_oper.matrix[1][1]\n_struct_ncs_oper.matrix[1][2]\n_struct_ncs_oper.matrix[1][3]\n"
    "_struct_ncs_oper.matrix[2][1]\n_struct_ncs_oper.matrix[2][2]\n_struct_ncs_oper.matrix[2][3]\n"
    "_struct_ncs_oper.matrix[3][1]\n_struct_ncs_oper.matrix[3][2]\n_struct_ncs_oper.matrix[3][3]\n"
    "_struct_ncs_oper.vector[1]\n_struct_ncs_oper.vector[2]\n_struct_ncs_oper.vector[3]\n"
    "1 given 1 0 0 0 1 0 0 0 1 0 0 0\n";
const std::string kSymmetry = "_symmetry.space_group_name_H-M 'P 21 21 21'\n";

TEST(Attach, MalformedComponentsGiveOneWarningAndTheReadSucceeds) {
    // Both atom rows lack an atom_id, one with the unknown mark ? and the other with the
    // inapplicable mark . in its place.
    const std::string components =
        "loop_\n_chem_comp.id\n_chem_comp.name\n_chem_comp.type\nLIG ligand NON-POLYMER\n"
        "loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n_chem_comp_atom.type_symbol\n"
        "_chem_comp_atom.pdbx_aromatic_flag\nLIG ? C N\nLIG . O N\n";
    const auto read = dispatch_read(buffer(testing::cif_file(testing::two_residues(), components)), std::nullopt, {});
    ASSERT_TRUE(read) << read.error().primary().to_string();
    std::vector<core::Diagnostic> warnings;
    for (const auto& d : read->findings) {
        // Only the component warning is picked out, so other findings of the read do not disturb
        // the count.
        if (d.code == core::Code::warning(3206)) warnings.push_back(d);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message(), "the component definitions embedded in the file are malformed and were ignored");
    EXPECT_EQ(warnings[0].category, "chem_comp_atom");
    ASSERT_EQ(warnings[0].context.size(), 2u);
    EXPECT_EQ(warnings[0].context[0].label, "problems");
    // Two bad rows make one warning: the count goes under problems, and only the first problem is
    // quoted.
    EXPECT_EQ(warnings[0].context[0].value, "2");
    EXPECT_EQ(warnings[0].context[1].label, "first");
    EXPECT_EQ(warnings[0].context[1].value, "error[KORVALIN-E2002]: required item absent");
    // The whole provider is withheld when component rows are bad; no partly filled one is
    // attached.
    EXPECT_FALSE(read->structure.extension<chem::EmbeddedProvider>());
}

TEST(Attach, WellFormedCategoriesBecomeExtensionsThatOneFailureDoesNotStop) {
    const std::string components =
        "loop_\n_chem_comp.id\n_chem_comp.name\n_chem_comp.type\nLIG ligand NON-POLYMER\n"
        "loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n_chem_comp_atom.type_symbol\n"
        "_chem_comp_atom.pdbx_aromatic_flag\nLIG C1 C N\n";
    // The operator expression opens a parenthesis and never closes it, so the assembly can't be
    // lowered.
    const std::string bad_assembly =
        "loop_\n_pdbx_struct_assembly_gen.assembly_id\n_pdbx_struct_assembly_gen.oper_expression\n"
        "_pdbx_struct_assembly_gen.asym_id_list\n1 '(1' A\n";
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    // Good components, NCS and symmetry stand in one file with the bad assembly, so the test can
    // tell a lost stage from a lost read.
    const auto read =
        dispatch_read(buffer(testing::cif_file(testing::two_residues(), components + kNcs + kSymmetry + bad_assembly)),
                      std::nullopt, recover);
    ASSERT_TRUE(read) << read.error().primary().to_string();
    EXPECT_TRUE(read->structure.extension<chem::EmbeddedProvider>());
    EXPECT_TRUE(read->structure.extension<xtal::NcsSet>());
    const auto symmetry = read->structure.extension<xtal::SymmetrySet>();
    ASSERT_TRUE(symmetry);
    EXPECT_EQ(symmetry->hermann_mauguin, "P 21 21 21");
    EXPECT_FALSE(read->structure.extension<xtal::AssemblySet>());
    bool lowerer = false;
    // The finding keeps its error code 6010 even though the read succeeded.
    for (const auto& d : read->findings) lowerer = lowerer || d.code == core::Code::error(6010);
    EXPECT_TRUE(lowerer);

    // The same assembly costs no atoms in the default mode either: its
    // finding weighs as a warning, and only a strict read fails on it.
    const std::string bad = testing::cif_file(testing::two_residues(), bad_assembly);
    const auto permissive = dispatch_read(buffer(bad), std::nullopt, {});
    ASSERT_TRUE(permissive) << permissive.error().primary().to_string();
    // The atom count must match that of the recovering read, so the bad assembly costs no atoms in
    // either mode.
    EXPECT_EQ(permissive->structure->atom_count(), read->structure->atom_count());
    EXPECT_FALSE(permissive->structure.extension<xtal::AssemblySet>());
    ASSERT_FALSE(permissive->findings.empty());
    EXPECT_EQ(permissive->findings.front().code, core::Code::error(6010));
    // Severity and code are separate: the code is an error code, but severity Strict makes the
    // finding fatal only in strict mode.
    EXPECT_EQ(permissive->findings.front().severity, core::Severity::Strict);
    core::ReadOptions strict_options;
    strict_options.mode = core::ParseMode::Strict;
    const auto strict = dispatch_read(buffer(bad), std::nullopt, strict_options);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().primary().code, core::Code::error(6010));

    // Without any of the categories nothing is attached and no finding added.
    const auto plain = dispatch_read(buffer(testing::cif_file(testing::two_residues())), std::nullopt, {});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->findings.empty());
    // The count of zero covers every extension type, so even an empty set attached by mistake
    // would show.
    EXPECT_EQ(plain->structure->extensions.size(), 0u);
}

TEST(Attach, ASharedStructureIsLeftAsItWas) {
    const std::string components =
        "loop_\n_chem_comp.id\n_chem_comp.name\n_chem_comp.type\nLIG ligand NON-POLYMER\n"
        "loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n_chem_comp_atom.type_symbol\n"
        "_chem_comp_atom.pdbx_aromatic_flag\nLIG C1 C N\n";
    const auto plain = dispatch_read(buffer(testing::cif_file(testing::two_residues())), std::nullopt, {});
    ASSERT_TRUE(plain);
    // The document is parsed apart from the structure, but both describe the same two residues, so
    // the extensions suit the atoms they are attached to.
    auto parsed = cif::parse(testing::cif_file(testing::two_residues(), components + kNcs + kSymmetry));
    ASSERT_TRUE(parsed);
    // The read's handle still holds the payload, so it must be copied, not taken.
    const core::Structure held = plain->structure;
    // The call returns a new handle and leaves its argument alone, so the result has to be taken
    // from attached.
    Attached attached = attach_non_model(parsed->value, held, {});
    EXPECT_TRUE(attached.findings.empty());
    EXPECT_TRUE(attached.structure.extension<chem::EmbeddedProvider>());
    EXPECT_TRUE(attached.structure.extension<xtal::NcsSet>());
    EXPECT_TRUE(attached.structure.extension<xtal::SymmetrySet>());
    EXPECT_EQ(attached.structure->atom_count(), held->atom_count());
    // Both old handles must still see one payload without extensions. Writing into the shared
    // payload would make the new ones appear here as well.
    EXPECT_EQ(held->extensions.size(), 0u);
    EXPECT_TRUE(held.shares_payload_with(plain->structure));
}

// The categories are the ones that give two extensions in a full read, so their absence comes from
// the option and not from the input.
TEST(Attach, CoordinatesOnlyTakesThePlainReader) {
    core::ReadOptions options;
    options.coordinates_only = true;
    const auto read =
        dispatch_read(buffer(testing::cif_file(testing::two_residues(), kNcs + kSymmetry)), std::nullopt, options);
    ASSERT_TRUE(read) << read.error().primary().to_string();
    EXPECT_FALSE(read->structure.extension<xtal::NcsSet>());
    EXPECT_FALSE(read->structure.extension<xtal::SymmetrySet>());
}

// PDB text of the two glycines after the given header lines.
std::string pdb_with(const std::vector<std::string>& header, core::Format dialect) {
    std::string text;
    // Header lines are passed without a newline and come before the atoms, in the order given.
    for (const auto& line : header) text += line + "\n";
    return text + testing::pdb_atoms(testing::two_residues(), dialect);
}

// Builds the three rows of one operator with a zero shift and the scale on the diagonal. The
// mirror factor touches the first row only: scale 1 and mirror -1 give the diagonal -1, 1, 1, with
// determinant -1. Scale 2 gives 2, 2, 2, which is no longer a rigid motion. The field widths
// matter, since PDB records are laid out by column.
std::vector<std::string> biomt(int serial, double scale = 1.0, double mirror = 1.0) {
    char rows[3][96];
    std::snprintf(rows[0], sizeof rows[0], "REMARK 350   BIOMT1 %3d %9.6f  0.000000  0.000000        0.00000", serial,
                  scale * mirror);
    std::snprintf(rows[1], sizeof rows[1], "REMARK 350   BIOMT2 %3d  0.000000 %9.6f  0.000000        0.00000", serial,
                  scale);
    std::snprintf(rows[2], sizeof rows[2], "REMARK 350   BIOMT3 %3d  0.000000  0.000000 %9.6f        0.00000", serial,
                  scale);
    return {rows[0], rows[1], rows[2]};
}

// Flattens groups of lines in order; REMARK 350 rows belong to the chain line above them, so the
// order carries meaning.
std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const std::string kCryst1Line = "CRYST1   52.000   58.600   63.500  90.00  90.00  90.00 P 21 21 21    8";

// Builds an identity rotation whose shift equals the serial along all three axes, so operator 3
// moves by 3, 3, 3 and can be told from the others. The last column holds 1 for a given operator
// and a blank otherwise.
std::vector<std::string> mtrix(int serial, bool given) {
    std::vector<std::string> rows;
    for (int row = 1; row <= 3; ++row) {
        char line[96];
        std::snprintf(line, sizeof line, "MTRIX%d %3d%10.6f%10.6f%10.6f     %10.5f    %s", row, serial,
                      row == 1 ? 1.0 : 0.0, row == 2 ? 1.0 : 0.0, row == 3 ? 1.0 : 0.0, 1.0 * serial,
                      given ? "1" : " ");
        rows.push_back(line);
    }
    return rows;
}

Attached lowered(const std::vector<std::string>& header, core::Format format = core::Format::Pdb) {
    auto read = dispatch_read(buffer(pdb_with(header, format)), std::nullopt, testing::with_format(format));
    // A failed read throws, because ASSERT macros can't be used in a function that returns a
    // value. GoogleTest reports the exception as a failure of the calling test.
    if (!read) throw std::runtime_error(read.error().primary().to_string());
    return Attached{std::move(read->structure), std::move(read->findings)};
}

std::vector<std::string> new_findings(const Attached& a) {
    std::vector<std::string> out;
    for (const auto& d : a.findings) {
        // The range 6010 to 6014 leaves out the reader's other findings and also 6018, the note on
        // an unknown space group.
        if (d.code.number >= 6010 && d.code.number <= 6014) out.push_back(testing::summary(d));
    }
    return out;
}

TEST(PdbSymmetry, SpaceGroupKeepsTheFileSpellingAndUnknownSymbolsAreNoted) {
    const Attached known = lowered({kCryst1Line});
    const auto symmetry = known.structure.extension<xtal::SymmetrySet>();
    ASSERT_TRUE(symmetry);
    EXPECT_EQ(symmetry->hermann_mauguin, "P 21 21 21");
    EXPECT_EQ(symmetry->international_number, 19);
    EXPECT_TRUE(known.findings.empty());

    // Short monoclinic symbols as files write them.
    for (const auto& [group, hall] : {std::pair{"P 21/n", 82}, std::pair{"I 2   ", 11}}) {
        const Attached read =
            lowered({std::string("CRYST1   52.000   58.600   63.500  90.00 103.00  90.00 ") + group + "     4"});
        const auto set = read.structure.extension<xtal::SymmetrySet>();
        ASSERT_TRUE(set) << group;
        EXPECT_EQ(set->hall_number, hall) << group;
        EXPECT_TRUE(read.findings.empty()) << group;
    }

    // An unknown symbol gives no symmetry but does not fail the read. The finding quotes the
    // symbol, so a user can see what was not understood.
    const Attached unknown = lowered({"CRYST1   52.000   58.600   63.500  90.00  90.00  90.00 Q 99"});
    EXPECT_FALSE(unknown.structure.extension<xtal::SymmetrySet>());
    ASSERT_EQ(unknown.findings.size(), 1u);
    const core::Diagnostic& noted = unknown.findings[0];
    EXPECT_EQ(noted.code, core::Code::error(6018));
    EXPECT_EQ(noted.severity, core::Severity::Strict);
    EXPECT_EQ(noted.context_value("record"), "CRYST1");
    EXPECT_EQ(noted.context_value("value"), "Q 99");

    // Without header lines there must be neither an extension nor a note about missing symmetry.
    const Attached bare = lowered({});
    EXPECT_EQ(bare.structure->extensions.size(), 0u);
    EXPECT_TRUE(bare.findings.empty());
}

TEST(PdbSymmetry, Remark350BecomesAssemblies) {
    const Attached one = lowered(
        join({{"REMARK 350 BIOMOLECULE: 1", "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A, B"}, biomt(1), biomt(2)}));
    const auto set = one.structure.extension<xtal::AssemblySet>();
    ASSERT_TRUE(set);
    ASSERT_EQ(set->assemblies.size(), 1u);
    const xtal::AssemblyDef& def = set->assemblies.at("1");
    EXPECT_EQ(def.method_details, "REMARK 350");
    EXPECT_FALSE(def.details);
    EXPECT_FALSE(def.oligomeric_count);
    ASSERT_EQ(def.generators.size(), 1u);
    EXPECT_EQ(def.generators[0].chains, (std::vector<std::string>{"A", "B"}));
    // Both operators go into a single factor, as alternatives applied one at a time and not
    // multiplied. Their names join biomolecule, chain group and BIOMT serial, so 1.1.2 is serial 2
    // in the first group of biomolecule 1.
    EXPECT_EQ(def.generators[0].expression.factors(), (std::vector<xtal::ExpressionFactor>{{"1.1.1", "1.1.2"}}));
    ASSERT_EQ(set->operators.size(), 2u);
    EXPECT_TRUE(set->operators.contains("1.1.2"));

    // The first chain line has no operators after it. It still takes group number 1, so the
    // operator under B is named 1.2.1, but it yields no generator, which leaves one.
    const Attached second_group =
        lowered(join({{"REMARK 350 BIOMOLECULE: 1", "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A",
                       "REMARK 350 APPLY THE FOLLOWING TO CHAINS: B"},
                      biomt(1)}));
    const auto later = second_group.structure.extension<xtal::AssemblySet>();
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->operators.contains("1.2.1"));
    EXPECT_EQ(later->assemblies.at("1").generators.size(), 1u);

    // A mirror has determinant -1 but keeps lengths, and it is accepted, unlike the scaled matrix
    // tested further below.
    const Attached mirror = lowered(
        join({{"REMARK 350 BIOMOLECULE: 1", "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A"}, biomt(1, 1.0, -1.0)}));
    EXPECT_TRUE(mirror.structure.extension<xtal::AssemblySet>());
}

TEST(PdbSymmetry, Remark350ChainsAreAuthorChainsAndTakeTheirLigandsAndWaters) {
    // Author chain A holds two glycines, a zinc and a water; chain B a glycine.
    std::vector<testing::Site> sites = testing::two_residues();
    sites.push_back({"ZN", "ZN", "ZN", "A", 101, 9.0, 0.0, 0.0});
    sites.push_back({"O", "O", "HOH", "A", 201, 12.0, 0.0, 0.0});
    // Author chain B must stay out of the result, which is why the expected labels go from A
    // straight to C.
    sites.push_back({"N", "N", "GLY", "B", 1, 0.0, 9.0, 0.0});
    sites.push_back({"CA", "C", "GLY", "B", 1, 1.458, 9.0, 0.0});
    // The record asks for chain X as well, which has no atoms in this file.
    std::string text = "REMARK 350 BIOMOLECULE: 1\nREMARK 350 APPLY THE FOLLOWING TO CHAINS: A, X\n";
    for (const std::string& row : biomt(1)) text += row + "\n";
    // The text is built here because the shared helper always writes the two glycines alone.
    const auto read =
        dispatch_read(buffer(text + testing::pdb_atoms(sites)), std::nullopt, testing::with_format(core::Format::Pdb));
    ASSERT_TRUE(read) << read.error().primary().to_string();
    const auto set = read->structure.extension<xtal::AssemblySet>();
    ASSERT_TRUE(set);
    // The polymer of A (label A), its zinc (C) and its water (D), in chain
    // order; X, which no chain carries, as written.
    EXPECT_EQ(set->assemblies.at("1").generators[0].chains, (std::vector<std::string>{"A", "C", "D", "X"}));
}

TEST(PdbSymmetry, EachStageFailsAloneWithItsFirstProblem) {
    const std::vector<std::string> group = {"REMARK 350 BIOMOLECULE: 1", "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A"};
    struct Case {
        std::vector<std::string> header;
        std::vector<std::string> expected;
    };
    // In the first case biomolecule 1 appears twice, but its second operator is named 1.2.1, so
    // the clash is in the assembly id. In the second the repeated group makes 1.1.1 again, and
    // that operator clash is reported instead. The third has a scaled matrix, and the fourth
    // repeats serial 1 within one group.
    const std::vector<Case> cases = {
        {join({group,
               biomt(1),
               {"REMARK 350 BIOMOLECULE: 1", "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A",
                "REMARK 350 APPLY THE FOLLOWING TO CHAINS: B"},
               biomt(1)}),
         {"E6012 assembly=1"}},
        {join({group, biomt(1), group, biomt(1)}), {"E6012 operator=1.1.1"}},
        {join({group, biomt(1, 2.0)}), {"E6012 operator=1.1.1"}},
        {join({group, biomt(1), biomt(2), biomt(1)}), {"E6012 operator=1.1.1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> header = c.header;
        // Good CRYST1 and MTRIX records surround the bad remark, so the symmetry and NCS stages
        // have something to deliver.
        header.insert(header.begin(), kCryst1Line);
        const auto ncs = mtrix(1, true);
        header.insert(header.end(), ncs.begin(), ncs.end());
        const Attached a = lowered(header);
        // The comparison is with the full list, so a second finding for the same remark, or one
        // from another stage, would fail the case.
        EXPECT_EQ(new_findings(a), c.expected);
        EXPECT_FALSE(a.structure.extension<xtal::AssemblySet>());
        EXPECT_TRUE(a.structure.extension<xtal::NcsSet>());
        EXPECT_TRUE(a.structure.extension<xtal::SymmetrySet>());
    }
}

TEST(PdbSymmetry, MtrixBecomesNcsOperators) {
    const Attached a = lowered(join({mtrix(1, true), mtrix(2, false), mtrix(3, false)}));
    const auto ncs = a.structure.extension<xtal::NcsSet>();
    ASSERT_TRUE(ncs);
    ASSERT_EQ(ncs->operators.size(), 3u);
    // The given mark means that the file already holds the copy made by this operator, so generate
    // is its opposite.
    EXPECT_FALSE(ncs->operators.at("1").generate);
    EXPECT_TRUE(ncs->operators.at("2").generate);
    EXPECT_TRUE(ncs->operators.at("3").generate);
    // The shift equals the serial, which shows that operator 3 kept its own rows.
    EXPECT_EQ(ncs->operators.at("3").transform.vector[0], 3.0);
    EXPECT_TRUE(ncs->domains.empty());

    for (core::Format dialect : {core::Format::Pqr, core::Format::Pdbqt}) {
        const Attached other = lowered(join({{kCryst1Line}, mtrix(1, true)}), dialect);
        EXPECT_EQ(other.structure->extensions.size(), 1u);  // the header records alone
    }

    // The reader merges the rows of a repeated serial; a list that repeats one
    // is refused whole.
    pdb::header::MtrixOperator op;
    op.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    op.serial = 2;
    // A repeated serial can't be produced from text, so the list is built by hand and passed
    // straight to pdb_ncs.
    const std::vector<pdb::header::MtrixOperator> repeated = {op, op};
    const auto refused = pdb_ncs(repeated);
    ASSERT_FALSE(refused);
    // The value in the finding is the serial of the operator, not its position in the list.
    EXPECT_EQ(testing::summary(refused.error()), "E6014 value=2");
    // The earlier list holds copies, so this change affects only the new one. That list has a
    // single operator, so the refusal can come only from the shift that is not a number.
    op.translation[1] = std::nan("");
    const auto not_finite = pdb_ncs(std::vector<pdb::header::MtrixOperator>{op});
    ASSERT_FALSE(not_finite);
    EXPECT_EQ(testing::summary(not_finite.error()), "E6014 value=2");
}

}  // namespace
}  // namespace korvalin::engine::facade
