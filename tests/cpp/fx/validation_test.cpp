// Validation of read documents into the motif model.

#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"

namespace korvalin::fx {
namespace {

// A site splits at its first dot, so "A.B.C" gives component "A" and atom "B.C". Both parts have
// to be non-empty: ".FE" lacks the component, "HEM." lacks the atom, and "FE" and "" have no dot
// at all.
TEST(MotifValidation, SiteTexts) {
    const auto heme = site("HEM.FE");
    ASSERT_TRUE(heme);
    EXPECT_EQ(*heme, (AtomSite{"HEM", "FE"}));
    const auto dotted = site("A.B.C");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(*dotted, (AtomSite{"A", "B.C"}));
    EXPECT_EQ(site(" a.X")->component, " a");  // nothing is trimmed
    for (const char* text : {"FE", ".FE", "HEM.", ""}) {
        const auto failed = site(text);
        ASSERT_FALSE(failed) << text;
        // The message repeats the whole rejected text, so the empty string leaves just the prefix
        // with its trailing space.
        EXPECT_EQ(failed.error().message(), std::string("invalid atom site: ") + text);
    }
}

// A document of two components (a, b) with the given constraint tables and
// profile (which defaults to one valid rule).
std::string document(std::string_view constraints, std::string_view profile = R"(
[profile]
id = "p"
missing = "indeterminate"
[[profile.rules]]
metric = "d1"
comparison = "at-most"
values = [3]
)") {
    // The three parts are joined with no separator. The constraints therefore have to end with a
    // newline, or the profile's first line would run into them. Components a and b are declared
    // here, so constraint texts can use sites such as "a.X" without declaring anything.
    return std::string(R"(
[components.a]
role = "residue"
[components.b]
role = "metal"
)") + std::string(constraints) +
           std::string(profile);
}

// Reduces a whole run to one string that a case can compare. A document that fails to read gets
// the prefix "read: ", which keeps a typo in a case's TOML from passing as a validation error. The
// document is moved into validate, so `read` must not be used after that call.
std::string outcome(const std::string& toml) {
    auto read = read_toml_document(toml);
    if (!read) return "read: " + read.error();
    auto valid = validate(std::move(*read));
    return valid ? std::string("valid") : valid.error().message();
}

// Fits document(): its sites lie in components a and b, and its name d1 is the metric of the
// default profile's rule. The two together make a valid motif, which lets a case add a single
// fault to it.
constexpr std::string_view kD1 = R"(
[[constraints]]
kind = "distance"
name = "d1"
first = "a.X"
second = "b.Y"
target = 3
tolerance = 0.5
)";

// Gives the rule as an inline array of metric, comparison and values instead of a
// [[profile.rules]] table. The cases that use it expect a role error with no "read: " prefix, so
// the reader has to accept this form as well.
const std::string kValidProfile = "[profile]\nid = \"p\"\nmissing = \"fail\"\nrules = [[\"d1\", \"at-most\", [3]]]\n";

// Builds a profile with one rule. `values` is pasted in as raw TOML, brackets included, which is
// how "[nan]" and "[2, 1]" reach the validator. The leading newline lets the text follow
// constraints of any kind.
std::string validation_rule(std::string_view comparison, std::string_view values, std::string_view metric = "d1") {
    return std::string("\n[profile]\nid = \"p\"\nmissing = \"fail\"\n[[profile.rules]]\nmetric = \"") +
           std::string(metric) + "\"\ncomparison = \"" + std::string(comparison) +
           "\"\nvalues = " + std::string(values) + "\n";
}

// The label becomes part of the test's name, so it has to be unique and use just letters, digits
// and underscores. `expected` is the exact string from outcome(): "valid" or the full message.
struct ValidationCase {
    const char* label;
    std::string toml;
    std::string expected;
};

class MotifValidationCases : public ::testing::TestWithParam<ValidationCase> {};

// Compares the whole message. As a document yields one error at most, a case with several faults
// also fixes the order in which the checks run.
TEST_P(MotifValidationCases, FirstError) { EXPECT_EQ(outcome(GetParam().toml), GetParam().expected); }

// Several cases pin the order of checks. Roles are checked by component name, so C is reported
// before Z although z is written first, and before the lookup of a and b, which those documents
// never declare. An unknown component is reported before the repeated d1 that follows it. The
// nan_target case has no d1 for its default rule, yet the motif's error comes first. Limits are
// inclusive: tolerance 0, count 0 and equal `between` values all pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotifValidationCases,
    ::testing::Values(
        ValidationCase{"valid", document(kD1), "valid"},
        ValidationCase{"role_capital", "[components.m]\nrole = \"Metal\"\n" + std::string(kD1) + kValidProfile,
                       "invalid component role: Metal"},
        ValidationCase{"role_absent", "[components.m]\ncomponent_ids = [\"ZN\"]\n" + std::string(kD1) + kValidProfile,
                       "invalid component role: "},
        ValidationCase{
            "roles_first_by_name",
            "[components.z]\nrole = \"Z\"\n[components.c]\nrole = \"C\"\n" + std::string(kD1) + kValidProfile,
            "invalid component role: C"},
        ValidationCase{"site_fault",
                       document("[[constraints]]\nkind = \"angle\"\nname = \"g\"\n"
                                "atoms = [\"a.X\", \"FE\", \".FE\"]\ntarget = 1\ntolerance = 1\n"),
                       "invalid atom site: FE"},
        ValidationCase{"unknown_component",
                       document("[[constraints]]\nkind = \"steric-exclusion\"\nname = \"s\"\nfirst = \"X.A\"\n"
                                "second = \"a.B\"\nmin_distance = 1\n" +
                                std::string(kD1) + std::string(kD1)),
                       "invalid motif: unknown component X"},
        ValidationCase{
            "nan_target",
            document("[[constraints]]\nkind = \"distance\"\nname = \"n\"\nfirst = \"a.X\"\nsecond = \"b.Y\"\n"
                     "target = nan\ntolerance = 0.5\n"),
            "invalid motif: invalid constraint n: target NaN is not finite"},
        ValidationCase{"negative_tolerance",
                       document("[[constraints]]\nkind = \"dihedral\"\nname = \"t\"\n"
                                "atoms = [\"a.A\", \"a.B\", \"a.C\", \"a.D\"]\ntarget = 200\ntolerance = -0.5\n"),
                       "invalid motif: invalid constraint t: tolerance -0.5 is negative"},
        ValidationCase{
            "zero_tolerance",
            document(std::string(kD1) + "[[constraints]]\nkind = \"angle\"\nname = \"t\"\n"
                                        "atoms = [\"a.A\", \"a.B\", \"a.C\"]\ntarget = 200\ntolerance = 0\n"),
            "valid"},
        ValidationCase{"planarity_two",
                       document("[[constraints]]\nkind = \"planarity\"\nname = \"p2\"\natoms = [\"a.A\", \"a.B\"]\n"
                                "tolerance = 0.1\n"),
                       "invalid motif: invalid constraint p2: a plane needs at least 3 atoms, the constraint names 2"},
        ValidationCase{"planarity_three",
                       document(std::string(kD1) + "[[constraints]]\nkind = \"planarity\"\nname = \"p3\"\n"
                                                   "atoms = [\"a.A\", \"a.B\", \"a.C\"]\ntolerance = 0.1\n"),
                       "valid"},
        ValidationCase{"coordination_too_many",
                       document("[[constraints]]\nkind = \"coordination\"\nname = \"c\"\ncentre = \"b.ZN\"\n"
                                "partners = [\"a.A\", \"a.B\"]\ncount = 3\nmax_distance = 2.5\n"),
                       "invalid motif: invalid constraint c: count 3 is more than its 2 partners"},
        ValidationCase{
            "coordination_zero",
            document(std::string(kD1) + "[[constraints]]\nkind = \"coordination\"\nname = \"c\"\ncentre = \"b.ZN\"\n"
                                        "partners = [\"a.A\", \"a.B\"]\ncount = 0\nmax_distance = 2.5\n"),
            "valid"},
        ValidationCase{"empty_id", document(kD1, "[profile]\nid = \"\"\nmissing = \"fail\"\nrules = []\n"),
                       "invalid comparison for metric "},
        ValidationCase{"no_rules", document(kD1, "[profile]\nid = \"site\"\nmissing = \"fail\"\nrules = []\n"),
                       "invalid comparison for metric site"},
        ValidationCase{"missing_word",
                       document(kD1,
                                "[profile]\nid = \"p\"\nmissing = \"FAIL\"\n[[profile.rules]]\nmetric = \"d1\"\n"
                                "comparison = \"at-most\"\nvalues = [3]\n"),
                       "invalid comparison for metric missing: the profile's `missing` is `FAIL`, not fail or "
                       "indeterminate"},
        ValidationCase{"between_reversed", document(kD1, validation_rule("between", "[2, 1]")),
                       "invalid comparison for metric d1: the upper value 1 is below the lower value 2"},
        ValidationCase{"between_equal", document(kD1, validation_rule("between", "[1, 1]")), "valid"},
        ValidationCase{"at_most_two", document(kD1, validation_rule("at-most", "[1, 2]")),
                       "invalid comparison for metric d1: `at-most` takes one value, the rule gives 2"},
        ValidationCase{"nan_value", document(kD1, validation_rule("at-least", "[nan]")),
                       "invalid comparison for metric d1: the value NaN is not finite"},
        ValidationCase{"inf_value", document(kD1, validation_rule("less-than", "[inf]")),
                       "invalid comparison for metric d1: the value inf is not finite"},
        ValidationCase{"word_case", document(kD1, validation_rule("At-most", "[1]")),
                       "invalid comparison for metric d1: the comparison `At-most` is none of less-than, at-most, "
                       "greater-than, at-least, between"},
        // A rule tests a constraint's observed value: a metric naming none is a typo.
        ValidationCase{"unnamed_metric", document(kD1, validation_rule("at-most", "[1]", "nothing")),
                       "invalid comparison for metric nothing: rule 1 names `nothing`, which no constraint of the "
                       "motif is called (constraints: d1)"}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.label); });

// The second d1 has two faults, a name already taken and a negative tolerance. The name has to be
// reported, so the duplicate check must run before the checks on that constraint's numbers.
TEST(MotifValidation, DuplicateConstraintWinsOverItsOwnNumbers) {
    std::string second_negative(kD1);
    // 15 is the length of "tolerance = 0.5". If kD1 no longer held that exact text, find would
    // return npos and replace would throw std::out_of_range.
    second_negative.replace(second_negative.find("tolerance = 0.5"), 15, "tolerance = -0.5");
    EXPECT_EQ(outcome(document(std::string(kD1) + second_negative)), "invalid motif: duplicate constraint d1");
}

// Follows one valid document into the model to see which parts keep the written order, which are
// sorted and which drop repeats.
TEST(MotifValidation, ModelKeepsOrdersAndSets) {
    auto read = read_toml_document(R"(
[components.zn]
role = "metal"
component_ids = ["ZN", "ZN"]
[components.asp]
role = "residue"
equivalent_atoms = [["OD2", "OD1"], []]
[[constraints]]
kind = "coordination"
name = "shell"
centre = "zn.ZN"
partners = ["asp.OD1", "asp.OD2"]
count = 2
max_distance = 2.6
[[constraints]]
kind = "chirality"
name = "c"
atoms = ["asp.A", "asp.B", "asp.C", "asp.D"]
positive = true
[profile]
id = "z"
missing = "fail"
[[profile.rules]]
metric = "shell"
comparison = "between"
values = [1, 2]
)");
    ASSERT_TRUE(read) << read.error();
    auto definition = validate(std::move(*read));
    ASSERT_TRUE(definition) << definition.error().message();
    const Motif& motif = definition->motif;
    // zn is written first, but components are ordered by name, so asp comes first.
    EXPECT_EQ(motif.components.begin()->first, "asp");
    // The repeated "ZN" collapses because the ids are held in a set.
    EXPECT_EQ(motif.components.at("zn").component_ids, (std::set<std::string>{"ZN"}));
    ASSERT_EQ(motif.components.at("asp").equivalent_atoms.size(), 2u);
    // An empty group of equivalent atoms is kept in its place, not rejected or dropped.
    EXPECT_TRUE(motif.components.at("asp").equivalent_atoms[1].empty());
    // Constraints keep their written order, so index 0 is the coordination "shell". Its sites are
    // the centre followed by the partners as listed, 1 + 2 = 3 in all; code that reads them by
    // position depends on this.
    const std::vector<const AtomSite*> sites = motif.constraints[0].constraint.sites();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(*sites[0], (AtomSite{"zn", "ZN"}));
    EXPECT_EQ(*sites[2], (AtomSite{"asp", "OD2"}));
    EXPECT_EQ(definition->profile.missing, MissingMetric::Fail);
    EXPECT_EQ(definition->profile.rules[0].comparison.kind, ComparisonKind::Between);
    // For `between` the second value is the upper limit, and the TOML integer 2 arrives as the
    // double 2.0.
    EXPECT_EQ(definition->profile.rules[0].comparison.upper, 2.0);
}

}  // namespace
}  // namespace korvalin::fx
