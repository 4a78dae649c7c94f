// Reading motif documents from TOML and JSON text and loading them from files.

#include <filesystem>
#include <fstream>

#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"
#include "test_paths.hpp"

namespace korvalin::fx {
namespace {

// The text ends inside a [[profile.rules]] table, so anything appended to it has to open a new
// table first, as DocumentKeys does with [extra].
constexpr std::string_view kToml = R"(
[components.his]
role = "residue"
component_ids = ["HIS"]

[[constraints]]
name = "d1"
first = "his.ND1"
second = "his.NE2"
target = 2
tolerance = 0.5
kind = "distance"

[profile]
id = "p"
missing = "fail"
[[profile.rules]]
metric = "d1"
comparison = "at-most"
values = [3]
)";

// A complete JSON value with nothing after it, so LoadFailures can append a second object to get
// trailing content.
constexpr std::string_view kJson = R"({
  "components": {"his": {"role": "residue", "component_ids": ["HIS"]}},
  "constraints": [{"kind": "distance", "name": "d1", "first": "his.ND1", "second": "his.NE2",
                   "target": 2, "tolerance": 0.5}],
  "profile": {"id": "p", "missing": "fail", "rules": [{"metric": "d1", "comparison": "at-most", "values": [3]}]}
})";

// Binary mode writes the bytes as given, which the invalid UTF-8 case and the column checks need.
// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is returned. An existing file of that name is overwritten, so each test should use its own
// names.
std::filesystem::path write_file(std::string_view name, std::string_view text) {
    const std::filesystem::path dir = std::filesystem::path(KORVALIN_TEST_OUTPUT_ROOT) / "fx";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Returns a fixed word on success, so a file that loads against expectation shows up as a plain
// text mismatch and error() is never called on a good result.
std::string load_message(const std::filesystem::path& path) {
    auto loaded = load_motif_file(path);
    return loaded ? std::string("loaded") : loaded.error().message();
}

TEST(MotifDocument, LoadsByCaseInsensitiveSuffix) {
    // The upper-case suffix must select TOML. In motif.tar.json below, only the part after the
    // last dot counts.
    auto toml = load_motif_file(write_file("motif.TOML", kToml));
    ASSERT_TRUE(toml) << toml.error().message();
    auto json = load_motif_file(write_file("motif.tar.json", kJson));
    ASSERT_TRUE(json) << json.error().message();
    // Both forms read the same record; `kind` last in TOML, first in JSON; an
    // integer target reads as the equal float.
    for (const Document* d : {&*toml, &*json}) {
        // Guards the access to element 0; std::get on the next line throws if the constraint was
        // read as another kind.
        ASSERT_EQ(d->constraints.size(), 1u);
        const auto& distance = std::get<ConstraintDocument::Distance>(d->constraints[0].value);
        EXPECT_EQ(distance.target, 2.0);
        EXPECT_EQ(distance.second, "his.NE2");
        EXPECT_EQ(d->components.at("his").component_ids, std::vector<std::string>{"HIS"});
        // Neither text gives required_atoms, so both readers must fill in an empty list instead of
        // reporting a missing field.
        EXPECT_TRUE(d->components.at("his").required_atoms.empty());
        EXPECT_EQ(d->profile.rules[0].values, std::vector<double>{3.0});
    }
}

TEST(MotifDocument, LoadFailures) {
    const std::string suffix = "functional specifications must use a .toml or .json suffix";
    // The content is valid TOML, so the refusal shows that the name alone picks the format and the
    // content is not tried.
    EXPECT_EQ(load_message(write_file("motif.yaml", kToml)), suffix);
    // A name that is only a dot and letters has no suffix for std::filesystem: the whole of it is
    // the stem.
    EXPECT_EQ(load_message(write_file(".toml", kToml)), suffix);
    // The suffix must match in full; one that merely begins with json is refused.
    EXPECT_EQ(load_message(write_file("motif.jsonc", kJson)), suffix);
    // The file is read before its name is looked at.
    const std::string missing = load_message(std::filesystem::path(KORVALIN_TEST_OUTPUT_ROOT) / "fx" / "absent.yaml");
    // This name has a wrong suffix as well as no file behind it, so the I/O message proves the
    // order. No test may write a file called absent.yaml, or the suffix message would come
    // instead.
    EXPECT_EQ(missing, "functional specification I/O failed: No such file or directory (os error 2)");
    // The byte 0xFF cannot occur in UTF-8. The check belongs to reading the file, so the message
    // has the I/O prefix and not the TOML one.
    EXPECT_EQ(load_message(write_file("bad.toml", "\xff = 1")),
              "functional specification I/O failed: stream did not contain valid UTF-8");
    // The first object is a good document, and only the second one after it makes the file fail.
    // Just the prefix is compared, which leaves the parser's own wording free.
    EXPECT_TRUE(load_message(write_file("two.json", std::string(kJson) + " {}"))
                    .starts_with("invalid JSON functional specification: "));
    EXPECT_TRUE(load_message(write_file("broken.toml", "components = "))
                    .starts_with("invalid TOML functional specification: "));
}

// Documents that differ from kToml in one constraint table.
std::string with_constraint(std::string_view table) {
    return "[components.his]\nrole = \"residue\"\n[[constraints]]\n" + std::string(table) +
           "\n[profile]\nid = \"p\"\nmissing = \"fail\"\nrules = []\n";
}

struct ReaderCase {
    const char* label;
    std::string constraint;
    std::string expected;  // a part of the description; empty when the text reads
};

class MotifReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(MotifReader, DescribesTheFault) {
    const ReaderCase& c = GetParam();
    auto document = read_toml_document(with_constraint(c.constraint));
    // An empty search text would be found in any message, so the cases that must read need a
    // branch of their own.
    if (c.expected.empty()) {
        EXPECT_TRUE(document) << document.error();
    } else {
        ASSERT_FALSE(document);
        EXPECT_NE(document.error().find(c.expected), std::string::npos) << document.error();
    }
}

// The order of the names is part of the message, and two cases below end with the whole list.
const std::string kKinds =
    "expected one of `distance`, `angle`, `dihedral`, `chirality`, `planarity`, `coordination`, `steric-exclusion`";

// Kinds match by exact spelling and case. An integer may stand for a float, as in target = 1, but
// not the reverse: count = 2.0 is refused. An angle takes exactly three atoms, so two and four
// both fail, while planarity reads with two and even with none. The reader looks at form only:
// atom names may refer to a component a that the document never declares. The expected text for
// count_float stops after the 2, so the way the number is printed past that digit stays open.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotifReader,
    ::testing::Values(
        ReaderCase{"underscore", "kind = \"steric_exclusion\"\nname = \"s\"",
                   "unknown variant `steric_exclusion`, " + kKinds},
        ReaderCase{"capital", "kind = \"Distance\"", "unknown variant `Distance`, " + kKinds},
        ReaderCase{"no_kind", "name = \"d\"", "missing field `kind`"},
        ReaderCase{"kind_type", "kind = 3", "invalid type: integer `3`, expected variant identifier"},
        ReaderCase{"extra_key",
                   "kind = \"distance\"\nname = \"d\"\nfirst = \"his.A\"\nsecond = \"his.B\"\ntarget = 1\n"
                   "tolerance = 1\natoms = []",
                   "unknown field `atoms`, expected one of `name`, `first`, `second`, `target`, `tolerance`"},
        ReaderCase{"missing_key",
                   "kind = \"distance\"\nname = \"d\"\nfirst = \"his.A\"\nsecond = \"his.B\"\ntarget = 1",
                   "missing field `tolerance`"},
        ReaderCase{"count_float",
                   "kind = \"coordination\"\nname = \"c\"\ncentre = \"his.A\"\npartners = []\ncount = 2.0\n"
                   "max_distance = 1",
                   "invalid type: floating point `2"},
        ReaderCase{"count_negative",
                   "kind = \"coordination\"\nname = \"c\"\ncentre = \"his.A\"\npartners = []\ncount = -1\n"
                   "max_distance = 1",
                   "invalid value: integer `-1`, expected u64"},
        ReaderCase{"angle_two",
                   "kind = \"angle\"\nname = \"a\"\natoms = [\"his.A\", \"his.B\"]\ntarget = 1\ntolerance = 1",
                   "invalid length 2, expected an array of length 3"},
        ReaderCase{"angle_four",
                   "kind = \"angle\"\nname = \"a\"\natoms = [\"his.A\", \"his.B\", \"his.C\", \"his.D\"]\ntarget = 1\n"
                   "tolerance = 1",
                   "invalid length 4, expected an array of length 3"},
        ReaderCase{"planarity_two", "kind = \"planarity\"\nname = \"p\"\natoms = [\"his.A\", \"his.B\"]\ntolerance = 1",
                   ""},
        ReaderCase{
            "positive_text",
            "kind = \"chirality\"\nname = \"c\"\natoms = [\"a.A\", \"a.B\", \"a.C\", \"a.D\"]\npositive = \"yes\"",
            "invalid type: string \"yes\", expected a boolean"},
        ReaderCase{"name_number",
                   "kind = \"steric-exclusion\"\nname = 5\nfirst = \"a.A\"\nsecond = \"a.B\"\nmin_distance = 1",
                   "invalid type: integer `5`, expected a string"},
        // The TOML 1.1 escape \e reads.
        ReaderCase{"toml_1_1", "kind = \"planarity\"\nname = \"p\\e\"\natoms = []\ntolerance = 1", ""}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.label); });

TEST(MotifReader, DocumentKeys) {
    // The new header closes the rules table, so extra becomes a fourth key at the top level.
    auto extra = read_toml_document(std::string(kToml) + "\n[extra]\n");
    ASSERT_FALSE(extra);
    EXPECT_NE(extra.error().find("unknown field `extra`, expected one of `components`, `constraints`, `profile`"),
              std::string::npos);
    // The profile has no rules key at all. That is an error, whereas with_constraint's explicit
    // empty list reads.
    auto no_rules =
        read_toml_document("components = {}\nconstraints = []\n[profile]\nid = \"p\"\nmissing = \"fail\"\n");
    ASSERT_FALSE(no_rules);
    EXPECT_NE(no_rules.error().find("missing field `rules`"), std::string::npos);
    // Here the component gives ids and no role. An omitted role is accepted by the reader, unlike
    // an omitted rules list.
    auto only_ids = read_toml_document(
        "constraints = []\n[components.x]\ncomponent_ids = [\"ZN\"]\n[profile]\nid = \"p\"\nmissing = \"fail\"\n"
        "rules = []\n");
    ASSERT_TRUE(only_ids) << only_ids.error();
    EXPECT_EQ(only_ids->components.at("x").role, "");
}

// A letter beyond ASCII (U+01CE) after a value: the input, found by fuzzing,
// on which the parser's white-space test reached undefined behaviour.
constexpr std::string_view kLetterAfterValue =
    "[components.ser]\nrole = \"residue\"\ncomponent_ids = [\"SER\"]\n\n"
    "[components.his]\nrole = \"residue\"\ncomponent_ids = [\"HIS\"]\n\n"
    "[[constraints]]\nkind = \"distance\"\nname = \"hbond\"\nfirst = \"ser.OG\"\nsecond = \"his.NE2\"\n"
    "target = 2.9 \xC7\x8E\n\n"
    "[profile]\nid = \"triad-1\"\nmissing = \"fail\"\n[[profile.rules]]\nmetric = \"hbond\"\n"
    "comparison = \"at-most\"\nvalues = [3.3]\n";

TEST(MotifReader, CharactersBeyondAsciiOnlyInStrings) {
    // Counts bytes, the letter taking two of them. It catches an accidental edit of the text,
    // which could move the letter away from the position checked below.
    ASSERT_EQ(kLetterAfterValue.size(), 335u);
    auto refused = read_toml_document(kLetterAfterValue);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"
              " at line 14 column 14");
    // Loading from a file only adds a prefix, so both ways in report the same position.
    EXPECT_EQ(load_message(write_file("letter.toml", kLetterAfterValue)),
              "invalid TOML functional specification: " + refused.error());
    // In a multi-line string the same letter may start a line continued by a
    // backslash; a fault later on that line keeps the file's column.
    auto continued = read_toml_document(
        with_constraint("kind = \"planarity\"\nname = \"\"\"p\\\n  \xC7\x8E\"\"\"\natoms = []\ntolerance = 1"));
    ASSERT_TRUE(continued) << continued.error();
    // The backslash at the end of a line swallows the line break and the two leading spaces, so
    // the letter follows p directly.
    EXPECT_EQ(std::get<ConstraintDocument::Planarity>(continued->constraints[0].value).name, "p\xC7\x8E");
    auto after = read_toml_document(
        with_constraint("kind = \"planarity\"\nname = \"p\"\natoms = [\"\"\"\\\n\xC7\x8E\"\"\", 5]\ntolerance = 1"));
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().ends_with("expected a string at line 7 column 7")) << after.error();
}

TEST(MotifReader, JsonRepeatedKeys) {
    // The keys of a constraint are fixed fields, so a second target is refused even though each
    // value alone would read.
    const std::string twice_in_constraint =
        R"({"components": {}, "profile": {"id": "p", "missing": "fail", "rules": []},
    "constraints": [{"kind": "distance", "name": "d", "first": "a.A", "second": "a.B", "target": 1, "target": 2,
                     "tolerance": 1}]})";
    auto failed = read_json_document(twice_in_constraint);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("duplicate field `target`"), std::string::npos) << failed.error();

    // Component names are keys of a map, not fixed fields, so a repeated name is no error and the
    // later entry replaces the earlier one.
    const std::string twice_component = R"({"components": {"a": {"role": "ligand"}, "a": {"role": "metal"}},
    "constraints": [], "profile": {"id": "p", "missing": "fail", "rules": []}})";
    auto kept = read_json_document(twice_component);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->components.at("a").role, "metal");
}

TEST(MotifReader, JsonPositionalForms) {
    // Arrays stand for records, with values in field order: components, constraints, profile at
    // the top; role then ids in a component; the kind first in a constraint; metric, comparison,
    // values in a rule.
    const std::string full = R"([{"a": ["ligand", ["HEM"]]},
    [["distance", "d", "a.FE", "a.NA", 2.0, 0.1], ["planarity", "p", ["a.A", "a.B"], 0.2]],
    ["p", "fail", [["d", "at-most", [3]]]]])";
    auto document = read_json_document(full);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->components.at("a").component_ids, std::vector<std::string>{"HEM"});
    // The component array stops after the ids, so the optional last field falls back to an empty
    // list.
    EXPECT_TRUE(document->components.at("a").required_atoms.empty());
    EXPECT_EQ(std::get<ConstraintDocument::Distance>(document->constraints[0].value).tolerance, 0.1);
    EXPECT_EQ(document->profile.rules[0].comparison, "at-most");

    // Named and positional forms may be mixed, as the outer object and the profile array show.
    // After the kind come only four values where a distance needs five, so the missing tolerance
    // is an error and gets no default.
    auto short_distance = read_json_document(R"({"components": {}, "profile": ["p", "fail", []],
    "constraints": [["distance", "d", "a.FE", "a.NA", 2.0]]})");
    ASSERT_FALSE(short_distance);
    EXPECT_NE(short_distance.error().find("struct variant ConstraintDocument::Distance with 5 elements"),
              std::string::npos)
        << short_distance.error();
    auto empty_constraint =
        read_json_document(R"({"components": {}, "profile": ["p", "fail", []], "constraints": [[]]})");
    ASSERT_FALSE(empty_constraint);
    // The kind is the first element, so an empty array is reported as a missing kind and not as a
    // wrong length.
    EXPECT_NE(empty_constraint.error().find("missing field `kind`"), std::string::npos);
}

TEST(MotifReader, JsonNestingIsBounded) {
    // 256 levels read (and fail as a document), 257 do not.
    auto fits = read_json_document(std::string(256, '[') + std::string(256, ']'));
    // The brackets themselves are accepted at this depth. The failure must come from the content,
    // which is why the message may not mention nesting.
    ASSERT_FALSE(fits);
    EXPECT_EQ(fits.error().find("nesting"), std::string::npos) << fits.error();
    // Deep enough that a parser recursing without a limit could run out of stack, so the test
    // needs the limit to stop the reading early.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto document = read_json_document(deep);
    ASSERT_FALSE(document);
    EXPECT_NE(document.error().find("nesting is deeper than 256 levels at line 1"), std::string::npos);
}

}  // namespace
}  // namespace korvalin::fx
