/*
 * Checks the text forms of policy values in both directions: words parsed into values or errors,
 * values written back as words, number payloads, and a parse error turned into a diagnostic. One
 * table drives most of the parsing checks. Each row carries a pointer to a parsed<T> instance,
 * which flattens the outcome to a single string, so rows for unrelated policy types fit the same
 * table. The plain tests after it look at payload bytes, round trips and float limits more
 * closely.
 */
#include "core/contract/vocabulary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvalin::core::contract {
namespace {

// "ok <debug text>" or "err <field> | <value> | <expected>".
template <typename T>
std::string parsed(std::string_view word) {
    // The result holds either a value or an error, so error() is read only once the success branch
    // has returned.
    auto result = parse_word<T>(word);
    if (result) return "ok " + std::string(debug_string(*result));
    const PolicyParseError& e = result.error();
    // The value is shown as it was typed. An empty input therefore leaves two spaces between the
    // bars, and the leading space of " bondi" stays visible.
    return "err " + std::string(e.field) + " | " + e.value + " | " + e.expected;
}

using Parser = std::string (*)(std::string_view);

// The views point at string literals, which live for the whole run. That matters because the test
// framework stores the rows and uses them long after the table expression has ended.
struct WordCase {
    Parser parse;
    std::string_view input;
    std::string_view expected;

    // The test framework finds this by argument-dependent lookup and prints the input in its
    // output instead of the raw bytes of the struct.
    friend void PrintTo(const WordCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class PolicyWords : public ::testing::TestWithParam<WordCase> {};

// Underscores in a word count as hyphens but case and spaces count as typed, so "amber_united" is
// accepted while "Bondi" and " bondi" are not. A known prefix with nothing after the colon gets
// its own message, "a value after 'biological:'", whereas "biological_:1" matches no prefix and
// gets the full list of forms.
TEST_P(PolicyWords, ParseToValueOrError) {
    const WordCase& c = GetParam();
    EXPECT_EQ(c.parse(c.input), c.expected) << "input: " << c.input;
}

// Number payloads are range-checked after rounding to 32 bits. 1e39 becomes infinity and 1e-50
// becomes zero, so neither is a valid crystal radius, but 1e-45 rounds to the smallest positive
// float and passes. A distance tolerance may be zero, so there 1e-50 is accepted as 0.0, and so is
// -0, which is not less than zero. A model index must fit in 32 unsigned bits: 4294967295 is the
// last one accepted.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, PolicyWords,
    ::testing::Values(
        // Simple decisions: underscore rule, exact case, every word.
        WordCase{parsed<SymmetryPolicy>, "biological_assembly", "ok BiologicalAssembly"},
        WordCase{parsed<RadiiSet>, "amber_united", "ok AmberUnited"},
        WordCase{parsed<RadiiSet>, "Bondi", "err vdw_radii | Bondi | bondi, amber-united, charmm, alvarez"},
        WordCase{parsed<RadiiSet>, " bondi", "err vdw_radii |  bondi | bondi, amber-united, charmm, alvarez"},
        WordCase{parsed<HydrogenPolicy>, "explicit_only", "ok ExplicitOnly"},
        WordCase{parsed<PeriodicPolicy>, "minimum_image", "ok MinimumImage"},
        WordCase{parsed<PeriodicPolicy>, "sideways", "err periodic | sideways | none, pbc, minimum-image"},
        WordCase{parsed<PeriodicPolicy>, "NONE", "err periodic | NONE | none, pbc, minimum-image"},
        WordCase{parsed<Namespace>, "explicit", "ok Explicit"},
        WordCase{parsed<Namespace>, "", "err identifiers |  | label, auth, explicit"},
        WordCase{parsed<MissingPolicy>, "indeterminate", "ok Indeterminate"},
        WordCase{parsed<MissingPolicy>, "", "err missing_atoms |  | ignore, report, indeterminate, fail"},
        WordCase{parsed<Precision>, "f32", "ok F32"},
        WordCase{parsed<Precision>, "f16", "err precision | f16 | f32, f64"},
        WordCase{parsed<EquivalencePolicy>, "explicit", "ok Explicit"},
        WordCase{parsed<EquivalencePolicy>, "", "err atom_equivalence |  | none, ccd, explicit"},
        WordCase{parsed<HydrogenPolicy>, "", "err hydrogens |  | explicit-only, include-inferred, exclude"},
        WordCase{parsed<SymmetryPolicy>, "", "err symmetry |  | none, crystallographic, biological-assembly"},
        // Assembly.
        WordCase{parsed<AssemblyChoice>, "asymmetric_unit", "ok AsymmetricUnit"},
        WordCase{parsed<AssemblyChoice>, "biological:1:2", "ok Biological(\"1:2\")"},
        WordCase{parsed<AssemblyChoice>, "biological:",
                 "err assembly | biological: | "
                 "a value after 'biological:'"},
        WordCase{parsed<AssemblyChoice>, "biological_:1",
                 "err assembly | biological_:1 | asymmetric-unit, biological:<id> or "
                 "crystal:<radius>"},
        WordCase{parsed<AssemblyChoice>, ":1",
                 "err assembly | :1 | asymmetric-unit, biological:<id> or crystal:<radius>"},
        WordCase{parsed<AssemblyChoice>, "",
                 "err assembly |  | asymmetric-unit, "
                 "biological:<id> or crystal:<radius>"},
        WordCase{parsed<AssemblyChoice>, "crystal:5", "ok Crystal { radius: 5.0 }"},
        WordCase{parsed<AssemblyChoice>, "crystal:0", "err assembly | crystal:0 | a finite positive number"},
        WordCase{parsed<AssemblyChoice>, "crystal:-1", "err assembly | crystal:-1 | a finite positive number"},
        WordCase{parsed<AssemblyChoice>, "crystal:nan", "err assembly | crystal:nan | a finite positive number"},
        WordCase{parsed<AssemblyChoice>, "crystal:1e39", "err assembly | crystal:1e39 | a finite positive number"},
        WordCase{parsed<AssemblyChoice>, "crystal:abc", "err assembly | crystal:abc | a finite positive number"},
        WordCase{parsed<AssemblyChoice>, "crystal:1e-50", "err assembly | crystal:1e-50 | a finite positive number"},
        WordCase{parsed<AssemblyChoice>, "crystal:1e-45", "ok Crystal { radius: 1e-45 }"},
        // Model.
        WordCase{parsed<ModelChoice>, "index:+7", "ok Index(7)"},
        WordCase{parsed<ModelChoice>, "index:4294967295", "ok Index(4294967295)"},
        WordCase{parsed<ModelChoice>, "index:4294967296",
                 "err model | index:4294967296 | index:<non-negative integer>"},
        WordCase{parsed<ModelChoice>, "index:-1", "err model | index:-1 | index:<non-negative integer>"},
        WordCase{parsed<ModelChoice>, "index:+", "err model | index:+ | index:<non-negative integer>"},
        WordCase{parsed<ModelChoice>, "index:7a", "err model | index:7a | index:<non-negative integer>"},
        WordCase{parsed<ModelChoice>, "index:", "err model | index: | a value after 'index:'"},
        WordCase{parsed<ModelChoice>, "ensemble", "ok Ensemble"},
        WordCase{parsed<ModelChoice>, "First", "err model | First | first, all, ensemble or index:<n>"},
        // Alignment.
        WordCase{parsed<AlignmentPolicy>, "explicit:chain_A", "ok Explicit(\"chain_A\")"},
        WordCase{parsed<AlignmentPolicy>, "explicit",
                 "err alignment | explicit | none, global, local or explicit:<selection>"},
        WordCase{parsed<AlignmentPolicy>, "global", "ok Global"},
        // Altloc.
        WordCase{parsed<AltlocPolicy>, "label:A", "ok Label(\"A\")"},
        WordCase{parsed<AltlocPolicy>, "highest_occupancy_per_atom", "ok HighestOccupancyPerAtom"},
        WordCase{parsed<AltlocPolicy>, "label",
                 "err altloc | label | keep-all, conformer-consistent, first, "
                 "highest-occupancy-per-residue, highest-occupancy-per-atom or label:<id>"},
        // Contact definition.
        WordCase{parsed<ContactDefinition>, "distance:0", "ok DistanceCutoff { tolerance: 0.0 }"},
        WordCase{parsed<ContactDefinition>, "distance:-0", "ok DistanceCutoff { tolerance: -0.0 }"},
        WordCase{parsed<ContactDefinition>, "distance:.5", "ok DistanceCutoff { tolerance: 0.5 }"},
        WordCase{parsed<ContactDefinition>, "distance:1e-50", "ok DistanceCutoff { tolerance: 0.0 }"},
        WordCase{parsed<ContactDefinition>, "distance:-0.1",
                 "err contact_def | distance:-0.1 | a finite non-negative number"},
        WordCase{parsed<ContactDefinition>, "distance:1e",
                 "err contact_def | distance:1e | a finite non-negative number"},
        WordCase{parsed<ContactDefinition>, "surface:1.4", "ok SurfaceBased { probe: 1.4 }"},
        WordCase{parsed<ContactDefinition>, "surface:0", "err contact_def | surface:0 | a finite positive number"},
        WordCase{parsed<ContactDefinition>, "distance",
                 "err contact_def | distance | distance:<tolerance> or surface:<probe>"},
        WordCase{parsed<ContactDefinition>, "surface",
                 "err contact_def | surface | distance:<tolerance> or surface:<probe>"}));

TEST(PolicyWords, PayloadTextIsKeptByteForByte) {
    // The exchange of underscores for hyphens stops at the colon, so an identifier containing an
    // underscore survives.
    auto label = parse_word<AltlocPolicy>("label:b_c");
    // Ends the test on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(label);
    EXPECT_EQ(label->label, "b_c");
    auto selection = parse_word<AlignmentPolicy>("explicit:chain A");
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->selection, "chain A");
    // Applied to a whole text, canonical changes each underscore and leaves case and the trailing
    // space alone. Run over a payload it would turn "b_c" into "b-c", so it must see only the word
    // in front.
    EXPECT_EQ(canonical("a_b_C "), "a-b-C ");
}

// policy_word has to write a form that parse_word accepts and maps to the same value. The cases
// mix plain words with words that carry a label, an identifier or a number.
TEST(PolicyWords, EveryWordParsesBackToItsValue) {
    for (auto v : {AltlocPolicy::of(AltlocPolicy::Kind::KeepAll), AltlocPolicy::with_label("B"),
                   AltlocPolicy::of(AltlocPolicy::Kind::HighestOccupancyPerResidue)}) {
        EXPECT_EQ(*parse_word<AltlocPolicy>(policy_word(v)), v);
    }
    // One value of each assembly form: two with a payload, one without.
    for (auto v : {AssemblyChoice::crystal(2.5F), AssemblyChoice::biological("2"), AssemblyChoice::asymmetric_unit()}) {
        EXPECT_EQ(*parse_word<AssemblyChoice>(policy_word(v)), v);
    }
    // 0.1F has no exact binary form, so the word needs enough digits to round back to the same
    // float.
    EXPECT_EQ(*parse_word<ContactDefinition>(policy_word(ContactDefinition::surface_based(0.1F))),
              ContactDefinition::surface_based(0.1F));
    EXPECT_EQ(*parse_word<ModelChoice>(policy_word(ModelChoice::at(12))), ModelChoice::at(12));
    EXPECT_EQ(*parse_word<RadiiSet>(policy_word(RadiiSet::Alvarez)), RadiiSet::Alvarez);
}

TEST(PolicyWords, FloatPayloadGrammar) {
    // A leading plus and a capital E are allowed: 2.5 times 10 is 25.
    EXPECT_EQ(read_float_payload("+2.5E1"), 25.0F);
    // Digits may be missing on one side of the point but not on both; a lone "." is among the
    // rejected texts below.
    EXPECT_EQ(read_float_payload("5."), 5.0F);
    // Infinity and NaN are readable numbers at this level. It is the policy words that refuse
    // them, as "crystal:nan" in the table shows.
    EXPECT_TRUE(std::isinf(*read_float_payload("-Infinity")));
    EXPECT_TRUE(std::isnan(*read_float_payload("NaN")));
    // The largest float is about 3.4028235e38, and this text lies just over halfway to the next
    // step, so it rounds up to infinity.
    EXPECT_EQ(read_float_payload("3.4028236e38"), std::numeric_limits<float>::infinity());
    // The value underflows to zero but keeps its sign. signbit is needed because -0.0 compares
    // equal to 0.0.
    EXPECT_TRUE(std::signbit(*read_float_payload("-1e-99")));
    // The grammar is narrower than that of the C library's strtof, which would take " 1", "0x10"
    // and "nan(1)". Both readers must refuse the same texts.
    for (std::string_view bad : {"", ".", "+", "1e+", " 1", "1 ", "0x10", "1,5", "nan(1)", "--1"}) {
        EXPECT_FALSE(read_float_payload(bad)) << bad;
        EXPECT_FALSE(read_double_payload(bad)) << bad;
    }
    // The 64-bit reading keeps digits a 32-bit one rounds away.
    EXPECT_EQ(read_double_payload("0.1"), 0.1);
    // Infinite as a float, an ordinary value as a double.
    EXPECT_EQ(read_double_payload("3.4028236e38"), 3.4028236e38);
    // The largest double is about 1.8e308, so this overflows. The next text lies below the
    // smallest positive double, about 4.9e-324, and becomes zero.
    EXPECT_EQ(read_double_payload("1e309"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(read_double_payload("1e-400"), 0.0);
}

TEST(PolicyWords, ErrorBecomesE6104) {
    auto error = parse_word<PeriodicPolicy>("sideways").error();
    Diagnostic d = error.to_diagnostic();
    EXPECT_EQ(d.code, Code::error(6104));
    EXPECT_EQ(d.severity, Severity::Invalidating);
    // The message is put together from the three parts of the error: field, value and expected
    // words.
    EXPECT_EQ(d.message(), "invalid policy value for periodic: sideways (expected none, pbc, minimum-image)");
    EXPECT_EQ(d.field, "periodic");
    ASSERT_EQ(d.context.size(), 2u);
    // The value and the expected words are also kept as separate context items, in this order, so
    // they can be read without taking the message apart.
    EXPECT_EQ(d.context[0], (ContextItem{"value", "sideways"}));
    EXPECT_EQ(d.context[1], (ContextItem{"expected", "none, pbc, minimum-image"}));
    // The parse error knows a field and a word but no place in an input, so the diagnostic has no
    // span, category or row.
    EXPECT_FALSE(d.span || d.category || d.row_present);
}

}  // namespace
}  // namespace korvalin::core::contract
