/*
 * Checks the CIF text written for symmetry, assemblies and non-crystallographic symmetry, and that
 * the text can be read again. Each writer returns either text or the name of the category or item
 * it could not write, and an empty set gives empty text rather than an error. Several tests put a
 * data block header before the text, parse it and lower it, then compare the result with the
 * starting values. The remaining tests cover single residues and the keys under which the three
 * sets are kept in an extension store.
 */
#include "xtal/cif_text/cif_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/structure/extensions.hpp"
#include "xtal/lower/symmetry.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::parse_cif;

// The result is dereferenced without a check, so callers must pass an expression that parses and
// stays within the instance limit.
OperExpression expression(std::string_view text) {
    return *OperExpression::parse_with_limit(text, DEFAULT_INSTANCE_LIMIT);
}

AffineTransform identity(std::array<double, 3> vector = {0, 0, 0}) {
    return AffineTransform{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, vector};
}

TEST(SymmetryCif, WritesNamesAndNumber) {
    SymmetrySet set;
    set.hermann_mauguin = "P 1 21 1";
    set.international_number = 4;
    set.hall_symbol = "P 2yb";
    // The choice, the Hall number and the crystal system have no line in the expected text; only
    // the two names and the international number are written.
    set.choice = "b";
    set.hall_number = 6;
    set.crystal_system = "monoclinic";
    EXPECT_EQ(symmetry_cif(set),
              "_symmetry.space_group_name_H-M   'P 1 21 1'\n"
              "_symmetry.Int_Tables_number   4\n"
              "#\n"
              "_space_group.name_Hall   'P 2yb'\n"
              "#\n");
    // Each category is written only if it has a value, so the Hall name stands alone with a single
    // closing "#".
    SymmetrySet hall_only;
    hall_only.hall_symbol = "-P 1";
    EXPECT_EQ(symmetry_cif(hall_only), "_space_group.name_Hall   '-P 1'\n#\n");
    SymmetrySet empty_symbol;
    // An empty name differs from an absent one: it is written as '' while an absent name leaves
    // out the whole line.
    empty_symbol.hermann_mauguin = "";
    EXPECT_EQ(symmetry_cif(empty_symbol), "_symmetry.space_group_name_H-M   ''\n#\n");
    EXPECT_EQ(symmetry_cif(SymmetrySet{}), "");
}

TEST(SymmetryCif, ReadsBackThroughTheLowering) {
    SymmetrySet set;
    set.hermann_mauguin = "P 1 21 1";
    set.international_number = 4;
    set.hall_symbol = "P 2yb";
    auto read = lower_symmetry(parse_cif("data_x\n" + *symmetry_cif(set)));
    ASSERT_TRUE(read);
    // The set never had a Hall number and the text does not carry one, so the lowering has to work
    // it out from the symbols it reads.
    EXPECT_EQ(read->hall_number, 6);
    EXPECT_EQ(read->hermann_mauguin, "P 1 21 1");
}

TEST(AssembliesCif, LoopsInKeyOrder) {
    AssemblySet set;
    // Negative zero keeps its sign and is written as -0, while 12.25 takes just the digits it
    // needs.
    set.operators["1"] = Operator{"1", identity({0.5, -0.0, 12.25})};
    // Small numbers are written out in full, so 1e-7 becomes 0.0000001 with no exponent.
    set.operators["2"] = Operator{"2", AffineTransform{{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {1e-7, 0, 100}}};
    AssemblyDef dimer{"1", "author_defined_assembly", std::nullopt, 2, {}};
    // Ranges are written expanded: 1-3 becomes (1,2,3), and (1-2)(3) becomes (1,2)(3), which keeps
    // the two factors of the product apart. Operator 3 is not in the set, yet the expression is
    // still written.
    dimer.generators.push_back(Generator{expression("1-3"), {"A", "B"}});
    dimer.generators.push_back(Generator{expression("(1-2)(3)"), {"C"}});
    dimer.generators.push_back(Generator{expression("1"), {"D"}});
    set.assemblies["1"] = dimer;
    // Empty details become ?, unlike the empty space group name, which is written as ''. A count
    // of 13 has no word, so only the number appears.
    set.assemblies["2"] = AssemblyDef{"2", "", "PISA", 13, {}};
    set.assemblies["3"] = AssemblyDef{"3", std::nullopt, std::nullopt, std::nullopt, {}};
    // A count of 0 is a known value and is written as 0, whereas the absent count of assembly 3
    // becomes ?. Neither has a word.
    set.assemblies["4"] = AssemblyDef{"4", std::nullopt, std::nullopt, 0, {}};
    EXPECT_EQ(assemblies_cif(set),
              "loop_\n"
              "_pdbx_struct_assembly.id\n"
              "_pdbx_struct_assembly.details\n"
              "_pdbx_struct_assembly.method_details\n"
              "_pdbx_struct_assembly.oligomeric_details\n"
              "_pdbx_struct_assembly.oligomeric_count\n"
              "1 author_defined_assembly ? dimeric 2\n"
              "2 ? PISA ? 13\n"
              "3 ? ? ? ?\n"
              "4 ? ? ? 0\n"
              "#\n"
              "loop_\n"
              "_pdbx_struct_assembly_gen.assembly_id\n"
              "_pdbx_struct_assembly_gen.oper_expression\n"
              "_pdbx_struct_assembly_gen.asym_id_list\n"
              "1 (1,2,3) A,B\n"
              "1 (1,2)(3) C\n"
              "1 1 D\n"
              "#\n"
              "loop_\n"
              "_pdbx_struct_oper_list.id\n"
              "_pdbx_struct_oper_list.type\n"
              "_pdbx_struct_oper_list.matrix[1][1]\n"
              "_pdbx_struct_oper_list.matrix[1][2]\n"
              "_pdbx_struct_oper_list.matrix[1][3]\n"
              "_pdbx_struct_oper_list.matrix[2][1]\n"
              "_pdbx_struct_oper_list.matrix[2][2]\n"
              "_pdbx_struct_oper_list.matrix[2][3]\n"
              "_pdbx_struct_oper_list.matrix[3][1]\n"
              "_pdbx_struct_oper_list.matrix[3][2]\n"
              "_pdbx_struct_oper_list.matrix[3][3]\n"
              "_pdbx_struct_oper_list.vector[1]\n"
              "_pdbx_struct_oper_list.vector[2]\n"
              "_pdbx_struct_oper_list.vector[3]\n"
              "1 ? 1 0 0 0 1 0 0 0 1 0.5 -0 12.25\n"
              "2 ? -1 0 0 0 -1 0 0 0 1 0.0000001 0 100\n"
              "#\n");

    // Operators alone produce no text; without an assembly even the operator loop is left out.
    AssemblySet operators_only;
    operators_only.operators["1"] = Operator{"1", identity()};
    EXPECT_EQ(assemblies_cif(operators_only), "");
}

TEST(AssembliesCif, OligomericWords) {
    const char* words[] = {"monomeric",  "dimeric",   "trimeric",  "tetrameric", "pentameric",  "hexameric",
                           "heptameric", "octameric", "nonameric", "decameric",  "undecameric", "dodecameric"};
    for (std::uint32_t n = 1; n <= 12; ++n) {
        AssemblySet set;
        set.assemblies["1"] = AssemblyDef{"1", std::nullopt, std::nullopt, n, {}};
        std::string text = *assemblies_cif(set);
        // Words start at a count of 1, hence the index n - 1. Matching the row through its line
        // break also ties the word to its number, as in "dimeric 2".
        EXPECT_NE(text.find(std::string("1 ? ? ") + words[n - 1] + " " + std::to_string(n) + "\n"), std::string::npos)
            << n;
    }
}

TEST(AssembliesCif, QuotesValues) {
    AssemblySet set;
    set.operators["a b"] = Operator{"a b", identity()};
    // The apostrophe and the space rule out a bare value, so double quotes are chosen.
    set.assemblies["x"] = AssemblyDef{"x", "it's here", std::nullopt, std::nullopt, {}};
    // The chain names are joined with a comma first and the whole list is then quoted as one
    // value, giving 'A,B B' rather than quotes around the second name.
    set.assemblies["x"].generators.push_back(Generator{expression("a_b"), {"A", "B B"}});
    std::string text = *assemblies_cif(set);
    EXPECT_NE(text.find("x \"it's here\" ? ? ?\n"), std::string::npos);
    EXPECT_NE(text.find("x a_b 'A,B B'\n"), std::string::npos);
    EXPECT_NE(text.find("'a b' ? 1 0 0"), std::string::npos);
}

TEST(NcsCif, SectionsAndRoundTrip) {
    NcsSet set;
    // The last field selects the code in the row: false is written as given, true as generate.
    set.operators["1"] = NcsOperator{"1", std::nullopt, identity(), false};
    set.operators["2"] =
        NcsOperator{"2", "rotated", AffineTransform{{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {1.5, 0, 0}}, true};
    set.domains.ensembles.push_back(NcsEnsemble{"1", std::nullopt, "C2"});
    NcsDomain a{"1", "1", std::nullopt, {}};
    // The end residue has just two of its five values. The others are written as ?, so each value
    // stays in its own column.
    a.limits.push_back(NcsDomainLimit{NcsResidue{"A", "MET", 1, "A", 1},
                                      NcsResidue{"A", std::nullopt, -5, std::nullopt, std::nullopt}, "1"});
    set.domains.domains.push_back(a);
    // The empty second field is written as ?, and the comparison after reading requires it to come
    // back as an empty string. The pairing with an empty first field follows the same rule.
    set.domains.domains.push_back(NcsDomain{"2", "", "chain B", {}});
    set.domains.pairings.push_back(NcsPairing{"1", "1", "2", "2"});
    set.domains.pairings.push_back(NcsPairing{"", "1", "2", "1"});
    std::string text = *ncs_cif(set);
    EXPECT_NE(text.find("1 given ? 1 0 0 0 1 0 0 0 1 0 0 0\n2 generate rotated 0 -1 0 1 0 0 0 0 1 1.5 0 0\n#\n"),
              std::string::npos);
    EXPECT_NE(text.find("_struct_ncs_ens.point_group\n1 ? C2\n#\n"), std::string::npos);
    EXPECT_NE(text.find("_struct_ncs_dom.details\n1 1 ?\n2 ? 'chain B'\n#\n"), std::string::npos);
    // The row comes straight after the last column name and is followed by the closing "#", so the
    // second domain, which has no limits, adds no row.
    EXPECT_NE(text.find("_struct_ncs_dom_lim.end_auth_seq_id\n1 1 1 A MET 1 A 1 A ? -5 ? ?\n#\n"), std::string::npos);
    EXPECT_NE(text.find("_struct_ncs_ens_gen.oper_id\n1 1 2 2\n? 1 2 1\n#\n"), std::string::npos);

    auto read = lower_ncs(parse_cif("data_x\n" + text));
    ASSERT_TRUE(read) << read.error().primary().to_string();
    // Comparing whole values catches a swapped column or a lost ? that the searches above might
    // miss.
    EXPECT_EQ(read->operators, set.operators);
    EXPECT_EQ(read->domains, set.domains);

    NcsSet no_limits = set;
    // With the last limit gone, the category disappears entirely instead of leaving a loop with
    // column names and no rows.
    no_limits.domains.domains[0].limits.clear();
    EXPECT_EQ(ncs_cif(no_limits)->find("struct_ncs_dom_lim"), std::string::npos);
    EXPECT_EQ(ncs_cif(NcsSet{}), "");
}

TEST(NcsCif, Residue) {
    std::string text;
    // The writer fills a string owned by the caller, which is cleared before each further residue.
    residue_cif(text, NcsResidue{"A", std::nullopt, -5, std::nullopt, std::nullopt});
    EXPECT_EQ(text, "A ? -5 ? ?");
    text.clear();
    residue_cif(text, NcsResidue{"A A", "HOH", std::nullopt, "b", 7});
    EXPECT_EQ(text, "'A A' HOH ? b 7");
    text.clear();
    // Leading absent values still take their places, so a residue fills five columns whatever it
    // knows.
    residue_cif(text, NcsResidue{std::nullopt, std::nullopt, std::nullopt, "b", 7});
    EXPECT_EQ(text, "? ? ? b 7");
}

// The three values travel as structure extensions under their own keys.
TEST(Extensions, KeysAndTypes) {
    core::ExtensionStore store;
    auto symmetry = std::make_shared<SymmetrySet>();
    symmetry->hall_symbol = "P 1";
    // Values are stored under the key of their type, and the typed get below needs no key from the
    // caller.
    store.insert(std::string(SymmetrySet::kExtensionKey), symmetry);
    store.insert(std::string(AssemblySet::kExtensionKey), std::make_shared<AssemblySet>());
    store.insert(std::string(NcsSet::kExtensionKey), std::make_shared<NcsSet>());
    // The keys are spelled out here rather than taken from the constants, so a changed constant
    // fails the test.
    EXPECT_TRUE(store.contains("korvalin.xtal.symmetry.v1"));
    EXPECT_TRUE(store.contains("korvalin.xtal.assemblies.v1"));
    EXPECT_TRUE(store.contains("korvalin.xtal.ncs.v1"));
    EXPECT_EQ(store.get<SymmetrySet>()->hall_symbol, "P 1");
    EXPECT_TRUE(store.get<AssemblySet>());
    EXPECT_TRUE(store.get<NcsSet>());
    // A value of another type under a key is not taken for the expected one.
    store.insert(std::string(NcsSet::kExtensionKey), std::make_shared<AssemblySet>());
    EXPECT_FALSE(store.get<NcsSet>());
}

// A value that no CIF form reads back (a line starting with ";" ends a text
// field early) is not written: the piece names where it is.
TEST(CifText, ValuesThatCannotBeWrittenBack) {
    // The line breaks rule out bare and quoted values, which must fit on one line, and the ";" at
    // the start of a line rules out the text field.
    const std::string unfaithful = "P 1\n;stray\n";
    SymmetrySet named;
    named.hermann_mauguin = unfaithful;
    SymmetrySet hall;
    // The first name is valid here, so the error has to point at the second category and not just
    // at the start of the text.
    hall.hermann_mauguin = "P 1";
    hall.hall_symbol = unfaithful;
    AssemblySet assembly;
    assembly.assemblies["1"] = AssemblyDef{"1", unfaithful, std::nullopt, std::nullopt, {}};
    AssemblySet generator;
    generator.assemblies["1"] = AssemblyDef{"1", std::nullopt, std::nullopt, std::nullopt, {}};
    // A generator kept as written text can hold a string that is no valid expression, which is how
    // the bad value reaches the generator loop.
    generator.assemblies["1"].unparsed.push_back(WrittenGenerator{unfaithful, {"A"}});
    NcsSet ncs;
    ncs.domains.domains.push_back(NcsDomain{"1", "1", std::nullopt, {}});
    ncs.domains.domains[0].limits.push_back(
        NcsDomainLimit{NcsResidue{"A", unfaithful, 1, "A", 1}, NcsResidue{"A", "ALA", 5, "A", 5}, std::nullopt});
    // Symmetry errors name the exact item, while values in a loop are reported by category alone.
    const std::pair<CifText, std::string> cases[] = {
        {symmetry_cif(named), "_symmetry.space_group_name_H-M"},
        {symmetry_cif(hall), "_space_group.name_Hall"},
        {assemblies_cif(assembly), "_pdbx_struct_assembly"},
        {assemblies_cif(generator), "_pdbx_struct_assembly_gen"},
        {ncs_cif(ncs), "_struct_ncs_dom_lim"},
    };
    for (const auto& [text, where] : cases) {
        // The text is dereferenced only when the assertion fails, which is when it holds a value.
        ASSERT_FALSE(text) << where << ": " << *text;
        EXPECT_EQ(text.error(), where);
    }
    // Quotes of both kinds and line breaks without a ";" after them are written.
    AssemblySet awkward;
    // Both kinds of quote and a line break leave only the text field. It works because a space
    // comes before the ";" on the second line, so the field does not end there.
    awkward.assemblies["1"] = AssemblyDef{"1", "it's \"here\"\n and ;here", std::nullopt, std::nullopt, {}};
    auto written = assemblies_cif(awkward);
    ASSERT_TRUE(written);
    auto read = lower_assemblies(parse_cif("data_x\n" + *written));
    ASSERT_TRUE(read);
    // Equality covers the line break and the leading space as well, so the text field must neither
    // trim nor add anything.
    EXPECT_EQ(read->assemblies.at("1").details, awkward.assemblies["1"].details);
}

}  // namespace
}  // namespace korvalin::xtal
