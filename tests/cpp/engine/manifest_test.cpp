/*
 * Writes small TOML and JSON manifests into a temporary folder, loads them and compares the
 * entries read, or the failure text, with what is expected. TomlEntry yields an entry that passes
 * the loader's checks, so a test can alter one field and know what caused the failure. The fixture
 * reduces a load to "ok" or its error message and builds the expected message from the same
 * folder, which lets several tests be plain tables of input and result. The tests follow a load
 * from the suffix through syntax and shape to single entries and repeated names.
 */
#include "engine/data/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chem/table_fixture.hpp"

namespace korvalin::engine::data {
namespace {

using chem::testing::TempDir;

// Loading checks only the form of the digest, so 64 equal hexadecimal digits do for entries that
// are never downloaded.
const std::string kSha(64, 'a');

// One TOML entry table; `fields` replaces or adds "key = value" lines.
struct TomlEntry {
    // The members hold raw TOML values, quotes included. A test can thus pass an escape such as
    // `\n` for the TOML parser to decode, or a value of the wrong type.
    std::string name = "\"x\"";
    std::string version = "\"1\"";
    std::string url = "\"https://example.org/x.txt\"";
    std::string licence = "\"CC0-1.0\"";
    std::string sha256 = "\"" + kSha + "\"";
    std::string extension = "\"bonds\"";
    // Goes in verbatim after the last field and must end with its own line break; otherwise the
    // `[[entry]]` of an entry joined on behind it would not start a new line.
    std::string extra;

    std::string text() const {
        return "[[entry]]\nname = " + name + "\nversion = " + version + "\nurl = " + url + "\nlicence = " + licence +
               "\nsha256 = " + sha256 + "\nextension = " + extension + "\n" + extra;
    }
};

class ManifestLoad : public ::testing::Test {
protected:
    // Loads `text` written under `file`; the message of the failure, or "ok".
    std::string outcome(std::string_view file, std::string_view text) {
        // Many tests call this repeatedly with the same file name, so each write has to replace
        // the text of the call before.
        const std::string path = dir.write(file, text);
        auto loaded = Manifest::load(path);
        return loaded ? "ok" : loaded.error().message();
    }
    std::string outcome(const TomlEntry& entry) { return outcome("m.toml", entry.text()); }
    // The message a manifest at `path` fails with.
    std::string failed(std::string_view file, std::string_view message) {
        // The full path is part of each message, so the expected text must be built from the same
        // `dir` that outcome() writes to.
        return "manifest " + dir.path(file) + ": " + std::string(message);
    }

    TempDir dir;
};

TEST_F(ManifestLoad, ReadsEveryFieldAsWritten) {
    TomlEntry first;
    // Outer spaces in the version and the capital digits of the digest must come back unchanged:
    // loading neither trims nor folds case.
    first.version = "\" 2 \"";
    first.sha256 = "\"" + std::string(64, 'F') + "\"";
    first.extra = "source = \"the paper\"\nconverter = \"tsv\"\nappend = [\"local.txt\", \"more/rows.txt\"]\n";
    TomlEntry second;
    second.name = "\"y\"";
    const std::string path = dir.write("m.toml", first.text() + second.text());
    auto manifest = Manifest::load(path);
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->path(), path);
    ASSERT_EQ(manifest->entries().size(), 2u);
    const Entry& x = manifest->entries()[0];
    EXPECT_EQ(x.name, "x");
    EXPECT_EQ(x.version, " 2 ");
    EXPECT_EQ(x.sha256, std::string(64, 'F'));
    EXPECT_EQ(x.source, "the paper");
    EXPECT_EQ(x.converter, "tsv");
    EXPECT_EQ(x.append, (std::vector<std::string>{"local.txt", "more/rows.txt"}));
    // `source`, `converter` and `append` may be left out. The first two then stay unset, which
    // differs from an empty string, and `append` is an empty list.
    const Entry& y = manifest->entries()[1];
    EXPECT_EQ(y.name, "y");
    EXPECT_FALSE(y.source);
    EXPECT_FALSE(y.converter);
    EXPECT_TRUE(y.append.empty());

    auto found = manifest->entry("y");
    ASSERT_TRUE(found);
    // A lookup yields a pointer to the manifest's own entry, not a copy, so it must not be used
    // after the manifest is gone.
    EXPECT_EQ(*found, &y);
    // Names are compared with case: `Y` does not find `y`. A failed lookup has code 7102, while a
    // manifest that cannot be read has 7101.
    auto absent = manifest->entry("Y");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message(), "manifest " + path + " has no entry named `Y`");
    EXPECT_EQ(absent.error().to_diagnostic().code.number, 7102);
}

TEST_F(ManifestLoad, ChoosesTheSyntaxBySuffix) {
    const std::string toml = TomlEntry{}.text();
    // An explicit `null` for `source` loads just as an omitted key does, although `null` for a
    // required string such as `name` is a type error.
    const std::string json = R"({"entry": [{"name": "x", "version": "1", "url": "https://e.org/x", "licence": "MIT",
    "sha256": ")" + kSha + R"(", "extension": "bonds", "source": null, "append": ["a.txt"]}]})";
    // The suffix is matched without regard to case. An empty `entry` list is a valid manifest too;
    // only a missing `entry` key is refused.
    EXPECT_EQ(outcome("m.TOML", toml), "ok");
    EXPECT_EQ(outcome("m.Json", json), "ok");
    EXPECT_EQ(outcome("m.json", "{\"entry\": []}"), "ok");
    EXPECT_EQ(outcome("m.toml", "entry = []"), "ok");
    // The wrong syntax for the suffix is a reader error, not a guess.
    EXPECT_NE(outcome("m.json", toml), "ok");

    const std::string suffix = "files must use a .json or .toml suffix";
    // `.toml` is a bare file name with a leading dot and so has no suffix, and the last part of
    // `m.toml/..` is `..`, which has none either.
    for (std::string_view file : {"m.yaml", "m", ".toml", "m.toml/.."}) {
        // Written or not, the file is never opened: a missing one reports the suffix.
        EXPECT_EQ(Manifest::load(dir.path(file)).error().message(), failed(file, suffix)) << file;
    }
    dir.write("present.yaml", toml);
    // The content here is valid TOML, so the refusal can only come from the suffix.
    EXPECT_EQ(outcome("present.yaml", toml), failed("present.yaml", suffix));

    // With an accepted suffix the load gets as far as opening the file, and the system's own error
    // shows up in the message.
    auto missing = Manifest::load(dir.path("absent.toml"));
    ASSERT_FALSE(missing);
    // A manifest that cannot be read is an I/O failure naming its path.
    EXPECT_EQ(missing.error().message(),
              "cannot read " + dir.path("absent.toml") + ": No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().to_diagnostic().code.number, 7101);
}

TEST_F(ManifestLoad, MapsTheDocumentShape) {
    struct Case {
        std::string file;
        std::string text;
        std::string message;  // a prefix of the reader's message
    };
    const std::string entry = TomlEntry{}.text();
    // A key placed before the first `[[entry]]` belongs to the document, one placed after the
    // entry's lines belongs to that entry. This is why `other` is reported against `entry` alone
    // and `colour` against the list of entry fields. The JSON entry with `colour` also lacks
    // `version`, yet the unknown field is what gets reported.
    const Case cases[] = {
        {"m.toml", "", "missing field `entry`"},
        {"m.json", "{}", "missing field `entry`"},
        {"m.toml", "other = 1\n" + entry, "unknown field `other`, expected `entry`"},
        {"m.json", R"({"entry": [], "other": 1})", "unknown field `other`, expected `entry`"},
        {"m.toml", entry + "colour = \"red\"\n",
         "unknown field `colour`, expected one of `name`, `version`, `url`, `licence`, `sha256`, `extension`, "
         "`source`, `converter`, `append`"},
        {"m.json", R"({"entry": [{"name": "x", "colour": "red"}]})", "unknown field `colour`"},
        {"m.json", R"({"entry": [{"name": "x", "version": "1", "version": "2"}]})", "duplicate field `version`"},
        {"m.json", R"({"entry": [], "entry": []})", "duplicate field `entry`"},
        {"m.toml", "[entry]\nname = \"x\"\n", "invalid type: map, expected a sequence"},
        {"m.json", R"({"entry": [5]})", "invalid type: integer `5`, expected struct Entry"},
        {"m.json", R"([])", "invalid type: sequence, expected struct File"},
        {"m.json", R"({"entry": [{"name": 1.5}]})", "invalid type: floating point `1.5`, expected a string"},
        {"m.json", R"({"entry": [{"name": null}]})", "invalid type: null, expected a string"},
        {"m.json", R"({"entry": [{"append": "a.txt"}]})", "invalid type: string \"a.txt\", expected a sequence"},
        {"m.json", R"({"entry": [{"append": [true]}]})", "invalid type: boolean `true`, expected a string"},
        {"m.toml", "[[entry]]\nversion = 1\n", "invalid type: integer `1`, expected a string"},
        {"m.toml", "[[entry]]\nname = \"x\"\n", "missing field `version`"},
        {"m.json", R"({"entry": [{"name": "x"}]})", "missing field `version`"},
    };
    for (const Case& c : cases) {
        const std::string message = outcome(c.file, c.text);
        EXPECT_TRUE(message.starts_with(failed(c.file, c.message))) << c.text << "\n" << message;
    }
}

TEST_F(ManifestLoad, SyntaxErrorsNameTheirPosition) {
    const std::string json = outcome("m.json", "{\"entry\": [\n  {\"name\" \"x\"}]}");
    EXPECT_TRUE(json.starts_with(failed("m.json", "syntax error"))) << json;
    EXPECT_TRUE(json.ends_with(" at line 2 column 13")) << json;  // the end of the token read
    const std::string toml = outcome("m.toml", "[[entry]]\nname = \"x\"\nname = \"y\"\n");
    EXPECT_TRUE(toml.find(" at line 3 column ") != std::string::npos) << toml;
    // Mapping errors are placed as well.
    const std::string shape = outcome("m.json", "{\"entry\": [\n5]}");
    EXPECT_TRUE(shape.ends_with(" at line 2 column 1")) << shape;
}

TEST_F(ManifestLoad, CharactersBeyondAsciiOnlyInStrings) {
    // U+01CE after a value is refused at its place (the parser's white-space
    // test had undefined behaviour on it); in strings it reads, also first on a
    // line continued by a backslash, where a later fault keeps the file's column.
    TomlEntry outside;
    outside.extra = "source = \"s\" \xC7\x8E\n";
    EXPECT_EQ(outcome(outside),
              failed("m.toml",
                     "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and "
                     "comments at line 8 column 14"));
    TomlEntry inside;
    // In a multi-line TOML string a backslash at the end of a line swallows the line break and the
    // leading spaces of the next line. Only the space before the backslash remains between `Smith`
    // and the character. The comment at the end of the line may hold the character as well.
    inside.extra = "source = \"\"\"Smith \\\n  \xC7\x8E et al.\"\"\" # \xC7\x8E\n";
    auto manifest = Manifest::load(dir.write("m.toml", inside.text()));
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->entries()[0].source, "Smith \xC7\x8E et al.");
    TomlEntry after;
    after.extra = "append = [\"\"\"a\\\n\xC7\x8E\"\"\", 5]\n";
    EXPECT_EQ(outcome(after), failed("m.toml", "invalid type: integer `5`, expected a string at line 9 column 7"));
}

TEST_F(ManifestLoad, ChecksEveryEntry) {
    // Puts the entry's name into the expected text exactly as written, even where that name is
    // itself the fault, as with `a b` or an empty one.
    const auto bad = [&](std::string_view name, std::string_view text) {
        return failed("m.toml", "entry `" + std::string(name) + "`: " + std::string(text));
    };
    const std::string bad_name = "`name` must be letters, digits, `-`, `_` or `.`";
    const std::string bad_version = "`version` must be one non-empty line";
    const std::string bad_url = "`url` must start with https://";
    const std::string bad_sha = "`sha256` must be 64 hexadecimal digits";
    const std::string bad_append = "`append` paths must be relative and stay in the manifest's folder";
    struct Case {
        TomlEntry entry;
        std::string expected;
    };
    // `field` is a pointer to a TomlEntry member, so one helper serves them all. The value must be
    // raw TOML: a quoted string for a field, whole lines for `extra`.
    const auto with = [](auto field, std::string value) {
        TomlEntry entry;
        entry.*field = std::move(value);
        return entry;
    };
    const Case cases[] = {
        {with(&TomlEntry::name, "\"a b\""), bad("a b", bad_name)},
        {with(&TomlEntry::name, "\"a/b\""), bad("a/b", bad_name)},
        {with(&TomlEntry::name, "\"\""), bad("", bad_name)},
        {with(&TomlEntry::name, "\"A-z_0.9\""), "ok"},
        {with(&TomlEntry::extension, "\"../b\""), bad("x", "`extension` must be letters, digits, `-`, `_` or `.`")},
        {with(&TomlEntry::version, "\"  \""), bad("x", bad_version)},
        {with(&TomlEntry::version, "\"1\\n2\""), bad("x", bad_version)},
        {with(&TomlEntry::version, "\" 1 \""), "ok"},
        {with(&TomlEntry::licence, "\"\\r \\r\""), bad("x", "`licence` must be one non-empty line")},
        {with(&TomlEntry::extra, "source = \"\\u2003\"\n"), bad("x", "`source` must be one non-empty line")},
        {with(&TomlEntry::extra, "source = \"a\\rb\"\n"), "ok"},
        {with(&TomlEntry::url, "\"HTTPS://example.org/x\""), bad("x", bad_url)},
        {with(&TomlEntry::url, "\"http://example.org/x\""), bad("x", bad_url)},
        {with(&TomlEntry::url, "\"https:/\""), bad("x", bad_url)},
        {with(&TomlEntry::url, "\"https://\""), "ok"},
        {with(&TomlEntry::sha256, "\"" + std::string(63, 'a') + "\""), bad("x", bad_sha)},
        {with(&TomlEntry::sha256, "\"" + std::string(65, 'a') + "\""), bad("x", bad_sha)},
        {with(&TomlEntry::sha256, "\"" + std::string(63, 'a') + "g\""), bad("x", bad_sha)},
        {with(&TomlEntry::sha256, "\"" + std::string(64, 'A') + "\""), "ok"},
        // Appended files lie in the manifest's folder, like the stored file in the data directory.
        {with(&TomlEntry::extra, "append = [\"rows.txt\", \"sub/more.txt\", \"./x\"]\n"), "ok"},
        {with(&TomlEntry::extra, "append = [\"rows.txt\", \"/etc/hostname\"]\n"), bad("x", bad_append)},
        {with(&TomlEntry::extra, "append = [\"../outside.txt\"]\n"), bad("x", bad_append)},
        {with(&TomlEntry::extra, "append = [\"sub/../../outside.txt\"]\n"), bad("x", bad_append)},
        {with(&TomlEntry::extra, "append = [\"sub/..\"]\n"), bad("x", bad_append)},
        {with(&TomlEntry::extra, "append = [\"\"]\n"), bad("x", bad_append)},
        {with(&TomlEntry::extra, "append = [\"a\\u0000b\"]\n"), bad("x", bad_append)},
        // The first failing check wins: the name before the url.
        {[] {
             // with() changes a single field, so the entry with two faults is built by a lambda
             // that is called on the spot.
             TomlEntry e;
             e.name = "\"a b\"";
             e.url = "\"http://x\"";
             return e;
         }(),
         bad("a b", bad_name)},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.entry), c.expected) << c.entry.text();
}

TEST_F(ManifestLoad, RefusesRepeatedNames) {
    TomlEntry x;
    TomlEntry capital = x;
    capital.name = "\"X\"";
    // This entry still has the name `x`, so placed after `x` it breaks two rules at once and shows
    // which is tested first.
    TomlEntry bad_url = x;
    bad_url.url = "\"http://x\"";
    TomlEntry bad_sha = x;
    bad_sha.name = "\"z\"";
    bad_sha.sha256 = "\"short\"";

    // `X` between the two does not count as a repeat, because names that differ in case are
    // different entries.
    EXPECT_EQ(outcome("m.toml", x.text() + capital.text() + x.text()), failed("m.toml", "entry `x` is declared twice"));
    // An entry's own checks run before its name is recorded.
    EXPECT_EQ(outcome("m.toml", x.text() + bad_url.text()),
              failed("m.toml", "entry `x`: `url` must start with https://"));
    // Only the first bad entry is reported.
    EXPECT_EQ(outcome("m.toml", bad_sha.text() + bad_url.text()),
              failed("m.toml", "entry `z`: `sha256` must be 64 hexadecimal digits"));
}

TEST(ManifestErrors, ReadBackFailuresNameTheLineWhenThereIsOne) {
    // The last member is the line number, counted from 1; 0 stands for a fault of the whole text,
    // and the message then leaves out the line part.
    const chem::TableTextError on_line{"`name` has no value", "stored table", 3};
    const chem::TableTextError whole{"missing `name` header", "stored table", 0};
    EXPECT_EQ(read_back_failure("x", on_line).message(), "entry `x`: stored table, line 3: `name` has no value");
    EXPECT_EQ(read_back_failure("x", whole).message(), "entry `x`: stored table: missing `name` header");
    EXPECT_EQ(read_back_failure("x", whole).to_diagnostic().code.number, 2201);
}

}  // namespace
}  // namespace korvalin::engine::data
