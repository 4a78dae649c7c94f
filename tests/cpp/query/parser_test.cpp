/*
 * Checks the query language from characters to tree: the lexer, the strict number readers and the
 * parser built on them. Most cases are rows of a table, run through one of two parameterised
 * fixtures: accepted texts are compared by the canonical text of their tree, rejected ones by the
 * code, message, context and source position of the diagnostic. Separate tests look at node fields
 * that canonical text does not show clearly, such as the width a number was read at, and at
 * warnings, which leave the query usable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/diagnostic/render.hpp"
#include "query/language/lexer.hpp"
#include "query/language/number.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::canonical;
using testing::codes;
using testing::compiled;
using testing::failure;

struct Shape {
    std::string text;
    std::string tree;  // canonical text of the parsed tree

    // GoogleTest finds this by argument-dependent lookup and names a failing case by its query
    // text.
    friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.text; }
};

class ParserShape : public ::testing::TestWithParam<Shape> {};

TEST_P(ParserShape, BuildsTheTree) { EXPECT_EQ(canonical(GetParam().text), GetParam().tree); }

// `not` binds tighter than `and`, and `and` tighter than `or`; equal operators group to the left.
// A modifier such as `byres` or `within` takes just the next primary or modifier, so `within 5 of
// protein and water` ends its operand before `and`. Quoting does not turn an operator into a plain
// word: `water "and" protein` still parses as a conjunction.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ParserShape,
    ::testing::Values(Shape{"water or protein and ligand", "(water) or ((protein) and (ligand))"},
                      Shape{"water or ion or lipid", "((water) or (ion)) or (lipid)"},
                      Shape{"water and ion and lipid", "((water) and (ion)) and (lipid)"},
                      Shape{"NOT Water AND protein", "(not (water)) and (protein)"},
                      Shape{"water \"and\" protein", "(water) and (protein)"},
                      Shape{"not not water", "not (not (water))"}, Shape{"global not water", "global (not (water))"},
                      Shape{"byres (not water)", "byres (not (water))"},
                      Shape{"not byres water", "not (byres (water))"},
                      Shape{"within 5 of protein and water", "(within 5 of (protein)) and (water)"},
                      Shape{"byres within 5 of ligand", "byres (within 5 of (ligand))"},
                      Shape{"within 5 of (not water)", "within 5 of (not (water))"}, Shape{"((water))", "water"},
                      Shape{"(water or ion) and lipid", "((water) or (ion)) and (lipid)"},
                      Shape{"point 1 2 3 4 and water", "(point 1 2 3 4) and (water)"},
                      Shape{"byres point 1 2 3 4", "byres (point 1 2 3 4)"}));

// Canonical text spells out what the input may omit: `bonded water` becomes `bonded 1 (water)`,
// and `tempfactor` becomes `bfactor`. A count may carry a plus sign and reaches 4294967295, the
// top of 32 bits. Layer bounds keep their typed order, so `isolayer 4 2` is not swapped.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, ParserShape,
    ::testing::Values(Shape{"around 5 protein", "around 5 (protein)"},
                      Shape{"Beyond 2.5 OF water", "beyond 2.5 of (water)"}, Shape{"sphzone 3 ion", "sphzone 3 (ion)"},
                      Shape{"sphlayer 2 4 ion", "sphlayer 2 4 (ion)"}, Shape{"isolayer 4 2 ion", "isolayer 4 2 (ion)"},
                      Shape{"cyzone 5 -1 1 ion", "cyzone 5 -1 1 (ion)"},
                      Shape{"cylayer 1 5 -1 1 ion", "cylayer 1 5 -1 1 (ion)"},
                      Shape{"bonded water", "bonded 1 (water)"}, Shape{"bonded 2 water", "bonded 2 (water)"},
                      Shape{"bonded +2 water", "bonded 2 (water)"}, Shape{"bonded 0 water", "bonded 0 (water)"},
                      Shape{"bonded 4294967295 water", "bonded 4294967295 (water)"},
                      Shape{"same residue as name CA", "same residue as (name CA)"},
                      Shape{"same resname as water", "same resname as (water)"},
                      Shape{"same CHAIN as ligand", "same chain as (ligand)"},
                      Shape{"same tempfactor as ligand", "same bfactor as (ligand)"}));

// A `label:` or `auth:` prefix splits a value list into one node per column, joined by `or` in the
// order plain, label, auth whatever order was typed. The prefix is case-sensitive, is recognised
// after unescaping, and stays part of the value when the column is already a `label_` one. A value
// list also swallows words like `not` and `within`, so `name CA within 5 of x` is five values.
// Comparisons are stored column first: `10 >= x` becomes `x <= 10`.
INSTANTIATE_TEST_SUITE_P(
    Primaries, ParserShape,
    ::testing::Values(Shape{"all", "all"}, Shape{"NONE", "none"},
                      Shape{"chain A label:B auth:C", "((chain A) or (label_chain B)) or (auth_chain C)"},
                      Shape{"chain label:B", "label_chain B"}, Shape{"chain LABEL:B", "chain LABEL:B"},
                      Shape{"chain \\label:B", "label_chain B"},
                      Shape{"resname auth:HOH label:WAT", "(label_resname WAT) or (auth_resname HOH)"},
                      Shape{"label_chain label:B", "label_chain label:B"}, Shape{"name CA not HB", "name CA not HB"},
                      Shape{"name CA within 5 of x", "name CA within 5 of x"}, Shape{"name \\and", "name \\and"},
                      Shape{"name \\\\x", "name \"\\\\\\\\x\""}, Shape{"Name 'C A' \"N'\"", "name \"C A\" \"N'\""},
                      Shape{"resid 10", "resid 10"}, Shape{"x > 10", "x > 10"}, Shape{"10 < x", "x > 10"},
                      Shape{"10 >= x", "x <= 10"}, Shape{"x != 1 or 2 == y", "(x != 1) or (y == 2)"},
                      Shape{"tempfactor<=30", "bfactor <= 30"}, Shape{"prop abs charge > 1", "prop abs charge > 1"},
                      Shape{"prop abs 1 < charge", "prop abs charge > 1"}, Shape{"prop charge < 1", "charge < 1"},
                      Shape{"prop 1 < charge", "charge > 1"}, Shape{"$site1", "$site1"}, Shape{"group site1", "$site1"},
                      Shape{"group 'my site'", "group \"my site\""}, Shape{"atom A 10 CA", "atom \"A\" 10 \"CA\""},
                      Shape{"atom A -5 CA", "atom \"A\" -5 \"CA\""}, Shape{"chirality R", "chirality \"R\""},
                      Shape{"polar_hydrogen or PLDDT_LOW", "(polar_hydrogen) or (plddt_low)"}));

TEST(Parser, ValueListIsOneNodeWithEveryValue) {
    // The node pointer is used across several statements, so the Query lives in a local; a
    // temporary would end with the first one.
    const Query query = compiled("name CA not HB");
    const auto* values = query.tree().get_if<node::Values>();
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->column, Column::AtomName);
    EXPECT_EQ(values->values, (std::vector<std::string>{"CA", "not", "HB"}));

    // The query text is `name \and \\x \`. An escaped `and` is a value rather than an operator,
    // and a lone trailing backslash yields an empty value.
    const Query escaped_query = compiled("name \\and \\\\x \\");
    const auto* escaped = escaped_query.tree().get_if<node::Values>();
    ASSERT_NE(escaped, nullptr);
    EXPECT_EQ(escaped->values, (std::vector<std::string>{"and", "\\x", ""}));
}

// A number after the column is read as float and then widened, so 0.1 becomes 0.10000000149011612;
// a number before the column stays a double, 0.1. The two queries therefore compare against
// different limits although they look equivalent.
TEST(Parser, ComparisonNodesKeepTheWidthTheNumberWasReadAt) {
    const Query column_first = compiled("x > 0.1");
    const auto& a = column_first.tree().as<node::Compare>();
    EXPECT_EQ(a.column, Column::X);
    EXPECT_EQ(a.op, CompareOp::Gt);
    EXPECT_EQ(a.value, 0.10000000149011612);
    EXPECT_FALSE(a.abs);

    const Query number_first = compiled("0.1 < x");
    const auto& b = number_first.tree().as<node::Compare>();
    EXPECT_EQ(b.op, CompareOp::Gt);
    EXPECT_EQ(b.value, 0.1);

    const Query prop = compiled("prop abs 1 < charge");
    const auto& c = prop.tree().as<node::Compare>();
    EXPECT_EQ(c.column, Column::Charge);
    EXPECT_TRUE(c.abs);
}

TEST(Parser, SameKeysAndBondedCounts) {
    EXPECT_EQ(compiled("same chain as ligand").tree().as<node::Same>().key.value(), 39);
    EXPECT_EQ(compiled("same model as ligand").tree().as<node::Same>().key.value(), 40);
    // `chain` and `label_chain` have different keys, so the two relations must not be merged as
    // aliases.
    EXPECT_EQ(compiled("same label_chain as ligand").tree().as<node::Same>().key.value(), 7);
    EXPECT_EQ(compiled("same residue as ligand").tree().as<node::Same>().key.relation(), SameRelation::Residue);
    EXPECT_EQ(compiled("bonded water").tree().as<node::Bonded>().count, 1u);
    const Query atom_query = compiled("atom A 12 CA");
    const auto& atom = atom_query.tree().as<node::Atom>();
    EXPECT_EQ(atom.segment, "A");
    EXPECT_EQ(atom.residue, 12);
    EXPECT_EQ(atom.name, "CA");
    EXPECT_EQ(compiled("group 'a b'").tree().as<node::Reference>().name, "a b");
}

// Offsets count bytes from 0 and `end` is exclusive, while line and column count from 1: in `water
// protein` the stray word is bytes 6 to 13 at column 7.
struct Failure {
    std::string text;
    char kind;  // 'E' or 'W'
    std::uint16_t code;
    std::string message;  // the explicit message, or empty
    std::string label;    // the one context item, or empty
    std::string value;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t line;
    std::uint64_t column;

    friend void PrintTo(const Failure& f, std::ostream* os) { *os << f.text; }
};

class ParserFailure : public ::testing::TestWithParam<Failure> {};

// A comparison on a column of names, and a word where a number belongs, say
// what the query got wrong in words.
std::string not_numeric(const char* keyword) {
    // The wording is compared in full, so a change to the parser's list of comparable columns must
    // be repeated here.
    return std::string(keyword) +
           " is not a numeric column, so it takes values rather than a comparison; x, y, z, bfactor, occupancy, "
           "mass, charge, radius and the index columns compare";
}

std::string residue_number(const char* word) {
    return "the atom selector's residue number must be a 32-bit whole number, not \"" + std::string(word) + "\"";
}

TEST_P(ParserFailure, ReportsTheFirstErrorWhereItIs) {
    const Failure& f = GetParam();
    const core::Diagnostic d = failure(f.text);
    EXPECT_EQ(d.code, f.kind == 'E' ? core::Code::error(f.code) : core::Code::warning(f.code));
    // An empty expected message means the diagnostic must rely on its code alone. The dereference
    // in the failure text is evaluated only when the optional is set, because GoogleTest builds
    // that text only on failure.
    if (f.message.empty()) {
        EXPECT_FALSE(d.explicit_message.has_value()) << *d.explicit_message;
    } else {
        EXPECT_EQ(d.message(), f.message);
    }
    // A remedy of the failure's own may follow the one locating item.
    core::ContextItems located;
    for (const core::ContextItem& item : d.context) {
        if (item.label != core::kRemedyLabel) located.push_back(item);
    }
    if (f.label.empty()) {
        EXPECT_TRUE(located.empty());
    } else {
        // A fatal check, since the next lines index the first item.
        ASSERT_EQ(located.size(), 1u);
        EXPECT_EQ(located[0].label, f.label);
        EXPECT_EQ(located[0].value, f.value);
    }
    ASSERT_TRUE(d.span.has_value());
    EXPECT_EQ(d.span->start.byte_offset, f.start);
    EXPECT_EQ(d.span->end, f.end);
    EXPECT_EQ(d.span->start.line, f.line);
    EXPECT_EQ(d.span->start.column, f.column);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ParserFailure,
    ::testing::Values(Failure{"", 'E', 4001, "selection is empty", "", "", 0, 0, 1, 1},
                      Failure{"   ", 'E', 4001, "selection is empty", "", "", 3, 3, 1, 4},
                      Failure{" \n\r\n ", 'E', 4001, "selection is empty", "", "", 5, 5, 3, 2},
                      Failure{"(water\n", 'E', 4001, "selection is missing a closing parenthesis", "", "", 7, 7, 2, 1},
                      Failure{"(water ion", 'E', 4001, "selection is missing a closing parenthesis", "", "", 7, 10, 1,
                              8},
                      Failure{"all )", 'E', 4001, "unexpected token after selection", "", "", 4, 5, 1, 5},
                      Failure{"water protein", 'E', 4001, "unexpected token after selection", "", "", 6, 13, 1, 7},
                      Failure{"name \"CA", 'E', 4001, "quoted selection value is not closed", "", "", 5, 8, 1, 6},
                      Failure{"name 'a\\'", 'E', 4001, "quoted selection value is not closed", "", "", 5, 9, 1, 6},
                      Failure{"name \"X\nY\"\nand (", 'E', 4001, "selection expression expected", "", "", 16, 16, 3, 6},
                      Failure{"()", 'E', 4001, "selection expression expected", "", "", 1, 2, 1, 2},
                      Failure{"water and", 'E', 4001, "selection expression expected", "", "", 9, 9, 1, 10},
                      Failure{"< 5", 'E', 4001, "selection expression expected", "", "", 0, 1, 1, 1}));

// In `bonded -2 water` the -2 is no valid count, so it starts a number-first comparison, and the
// error falls on `water`, where an operator should be. `atom A ten` reports the bad residue before
// the missing name. `1_000` is an unknown keyword at the start of an expression but a bad number
// after an operator. For SMARTS, byte 6 counts from 0 inside the pattern (the second `=`), while
// the span 7 to 19 covers the whole quoted word in the query.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParserFailure,
    ::testing::Values(
        Failure{"byres not water", 'E', 4004, "", "keyword", "not", 6, 9, 1, 7},
        Failure{"within 5 of not water", 'E', 4004, "", "keyword", "not", 12, 15, 1, 13},
        Failure{"within 5 protein", 'E', 4001, "required selection keyword is missing", "", "", 9, 16, 1, 10},
        Failure{"same chain ligand", 'E', 4001, "required selection keyword is missing", "", "", 11, 17, 1, 12},
        Failure{"same", 'E', 4001, "same relation expected", "", "", 4, 4, 1, 5},
        Failure{"same colour as ligand", 'E', 4004, "", "same key", "colour", 5, 11, 1, 6},
        Failure{"name and", 'E', 4001, "selection column requires at least one value", "", "", 5, 8, 1, 6},
        Failure{"name (CA)", 'E', 4001, "selection column requires at least one value", "", "", 5, 6, 1, 6},
        Failure{"x = 5", 'E', 4001, "", "operator", "=", 2, 3, 1, 3},
        Failure{"x ! 5", 'E', 4001, "", "operator", "!", 2, 3, 1, 3},
        Failure{"name < 5", 'E', 4002, not_numeric("name"), "column", "name", 0, 4, 1, 1},
        Failure{"resid > 10", 'E', 4002, not_numeric("resid"), "column", "resid", 0, 5, 1, 1},
        Failure{"10 < foo", 'E', 4004, "", "property", "foo", 5, 8, 1, 6},
        Failure{"10 < name", 'E', 4002, not_numeric("name"), "column", "name", 5, 9, 1, 6},
        Failure{"5 <", 'E', 4001, "numeric property expected", "", "", 3, 3, 1, 4},
        Failure{"x > ten", 'E', 4002, "a number is expected, not \"ten\"", "value", "ten", 4, 7, 1, 5},
        Failure{"x > 1_000", 'E', 4002, "a number is expected, not \"1_000\"", "value", "1_000", 4, 9, 1, 5},
        Failure{"x >", 'E', 4001, "number expected", "", "", 3, 3, 1, 4},
        Failure{"bonded -2 water", 'E', 4001, "comparison operator expected", "", "", 10, 15, 1, 11},
        Failure{"prop 1", 'E', 4001, "comparison operator expected", "", "", 6, 6, 1, 7},
        Failure{"prop", 'E', 4001, "numeric property expected", "", "", 4, 4, 1, 5},
        Failure{"prop abs", 'E', 4001, "numeric property expected", "", "", 8, 8, 1, 9},
        Failure{"prop foo > 1", 'E', 4004, "", "property", "foo", 5, 8, 1, 6},
        Failure{"prop name > 1", 'E', 4002, not_numeric("name"), "column", "name", 5, 9, 1, 6},
        Failure{"atom A ten CA", 'E', 4002, residue_number("ten"), "value", "ten", 7, 10, 1, 8},
        Failure{"atom A ten", 'E', 4002, residue_number("ten"), "value", "ten", 7, 10, 1, 8},
        Failure{"atom A 2147483648 CA", 'E', 4002, residue_number("2147483648"), "value", "2147483648", 7, 17, 1, 8},
        Failure{"atom", 'E', 4001, "atom selector segment expected", "", "", 4, 4, 1, 5},
        Failure{"atom A", 'E', 4001, "atom selector residue expected", "", "", 6, 6, 1, 7},
        Failure{"atom A 10", 'E', 4001, "atom selector name expected", "", "", 9, 9, 1, 10},
        Failure{"$1site", 'E', 4001, "a named query reference is `$` followed by a name", "", "", 0, 6, 1, 1},
        Failure{"water or $", 'E', 4001, "a named query reference is `$` followed by a name", "", "", 9, 10, 1, 10},
        Failure{"$a-b", 'E', 4001, "a named query reference is `$` followed by a name", "", "", 0, 4, 1, 1},
        Failure{"group (", 'E', 4001, "group name expected", "", "", 6, 7, 1, 7},
        Failure{"chirality", 'E', 4001, "chirality expected", "", "", 9, 9, 1, 10},
        Failure{"smarts", 'E', 4001, "SMARTS pattern expected", "", "", 6, 6, 1, 7},
        Failure{"smarts 'C[$(C==C)]'", 'E', 4004,
                "the SMARTS pattern does not parse: misplaced or repeated bond expression at byte 6 of the pattern",
                "smarts", "SMARTS error at byte 6: misplaced or repeated bond expression", 7, 19, 1, 8},
        Failure{"point 1 2 3", 'E', 4001, "number expected", "", "", 11, 11, 1, 12},
        Failure{"within x of water", 'E', 4002, "a number is expected, not \"x\"", "value", "x", 7, 8, 1, 8},
        Failure{"\"\"", 'E', 4004, "", "keyword", "", 0, 2, 1, 1},
        Failure{"water and or", 'E', 4004, "", "keyword", "or", 10, 12, 1, 11},
        Failure{"1_000 < x", 'E', 4004, "", "keyword", "1_000", 0, 5, 1, 1},
        Failure{"connected water", 'E', 4004, "", "keyword", "connected", 0, 9, 1, 1}));

TEST(Parser, WarningsCarryNoMessageContextOrSpan) {
    struct Case {
        std::string text;
        std::vector<std::string> warnings;
    };
    // W4001 needs `and` and `or` mixed without parentheses; grouping either side silences it, and
    // an escaped `and` is a value, so it does not count. W4002 appears once per `==` or `!=`, also
    // with the number first. Equality warnings come before the mixing warning in the list, and the
    // comparison below is order-sensitive.
    const std::vector<Case> cases = {
        {"resid 10 or chain A and name CA", {"W4001"}},
        {"(resid 10 or chain A) and name CA", {}},
        {"resid 10 or (chain A and name CA)", {}},
        {"NAME CA OR chain A AND x > 1", {"W4001"}},
        {"x == 1 and y == 2 or z > 0", {"W4002", "W4002", "W4001"}},
        {"x == 5 or y != 2", {"W4002", "W4002"}},
        {"5 == x", {"W4002"}},
        {"water 'or' protein and ion", {"W4001"}},
        {"name \\and or name CA", {}},
        {"water and (ion or lipid)", {}},
        {"(water and ion) or lipid", {}},
    };
    for (const Case& c : cases) {
        const Query query = compiled(c.text);
        EXPECT_EQ(codes(query.warnings()), c.warnings) << c.text;
        for (const core::Diagnostic& w : query.warnings()) {
            EXPECT_FALSE(w.explicit_message.has_value());
            EXPECT_TRUE(w.context.empty());
            EXPECT_FALSE(w.span.has_value());
        }
    }
    // With no explicit message set, message() supplies the text that belongs to the code.
    EXPECT_EQ(compiled("resid 10 or chain A and name CA").warnings()[0].message(), "unparenthesised mix of and and or");
    EXPECT_EQ(compiled("x == 1").warnings()[0].message(), "float equality comparison");
}

// The fingerprint ignores case and spacing, but text() must not be normalised.
TEST(Parser, SourceTextIsKeptAsTyped) { EXPECT_EQ(compiled("  NAME  CA ").text(), "  NAME  CA "); }

TEST(Lexer, QuotedValuesAndOperators) {
    // Operators match greedily from the left: `!==` gives `!=` and `=`, while `=<` gives `=` and
    // `<` because it is no operator itself. Parentheses carry empty text, so only the kind tells
    // them from an empty quoted word. The final vertical tab is a word, not white space.
    auto tokens = lex("a<=b (\"x y\\\"z\" 'q\"r') !== =< \v");
    ASSERT_TRUE(tokens.has_value());
    std::vector<std::string> texts;
    std::vector<TokenKind> kinds;
    for (const Token& t : *tokens) {
        texts.push_back(t.text);
        kinds.push_back(t.kind);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "<=", "b", "", "x y\"z", "q\"r", "", "!=", "=", "=", "<", "\v"}));
    EXPECT_EQ(kinds[3], TokenKind::Open);
    EXPECT_EQ(kinds[6], TokenKind::Close);
    EXPECT_EQ(kinds[4], TokenKind::Word);
    // The quoted value spans its quotes; the next token starts right after.
    EXPECT_EQ((*tokens)[4].span.start.byte_offset, 6u);
    // The span is 8 bytes, 6 to 14, though the text has 5 characters: both quotes and the
    // backslash are counted.
    EXPECT_EQ((*tokens)[4].span.end, 14u);

    // A closing quote ends its token even without a space after it.
    auto glued = lex("\"a\"b c'd'");
    ASSERT_TRUE(glued.has_value());
    ASSERT_EQ(glued->size(), 3u);
    EXPECT_EQ((*glued)[1].text, "b");
    EXPECT_EQ((*glued)[2].text, "c'd'");  // quotes inside a bare word are ordinary
}

TEST(Lexer, EscapeTakesAWholeCharacter) {
    // The escaped é takes two bytes in UTF-8 and both must be consumed together. The query has a
    // backslash and the letter n, which gives a plain n, not a newline.
    auto tokens = lex("'\\é\\n'");
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ((*tokens)[0].text, "én");
}

TEST(Numbers, StrictDecimalSyntax) {
    struct Case {
        std::string word;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The whole word has to match, so trailing letters, leading spaces, hex and digit separators
    // are refused. Overflow gives a signed infinity and underflow gives zero; neither counts as a
    // syntax error.
    const std::vector<Case> cases = {
        {"5", 5.0},   {"5.", 5.0},         {".5", 0.5},    {"+5", 5.0},      {"-2.5e1", -25.0}, {"1E-2", 0.01},
        {"inf", inf}, {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0},   {"1_000", {}},
        {"0x10", {}}, {"5A", {}},          {"", {}},       {".", {}},        {"e5", {}},        {"1e", {}},
        {"1e+", {}},  {"nan(1)", {}},      {" 5", {}},     {"++5", {}},      {"-", {}},         {"infin", {}},
    };
    for (const Case& c : cases) {
        const auto value = read_f64(c.word);
        // Fatal, so the values below are dereferenced only when both sides hold one.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.word;
        if (value) {
            EXPECT_EQ(*value, *c.value) << c.word;
        }
    }
    // NaN compares unequal to itself, so it cannot sit in the table above.
    EXPECT_TRUE(std::isnan(*read_f64("NaN")));
    EXPECT_TRUE(std::signbit(*read_f64("-nan")));
    // 1e39 exceeds the largest float, about 3.4e38, and 1e-50 lies below the smallest subnormal,
    // though a double holds both.
    EXPECT_EQ(*read_f32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*read_f32("1e-50"), 0.0f);
    EXPECT_EQ(*read_f32("0.1"), 0.1f);

    EXPECT_EQ(read_u32("+2"), 2u);
    EXPECT_EQ(read_u32("4294967295"), 4294967295u);
    // One past the maximum is refused rather than wrapped to 0.
    EXPECT_FALSE(read_u32("4294967296"));
    EXPECT_FALSE(read_u32("-2"));
    EXPECT_FALSE(read_u32("+"));
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int before the minus is
    // applied.
    EXPECT_EQ(read_i32("-2147483648"), -2147483647 - 1);
    EXPECT_FALSE(read_i32("2147483648"));
    EXPECT_FALSE(read_i32("1.0"));
}

}  // namespace
}  // namespace korvalin::query
