/*
 * Checks how a table failure is worded, coded and turned into a diagnostic, and which failure or
 * identity comes back when a table is decoded from bytes or from a file. The first test builds its
 * `TableError` values by hand; the others provoke theirs through `decode_bytes` and `decode_file`.
 * `VdwRadii` stands for kinds that read their identity from the text, the fixture's `Opaque` for
 * kinds that keep the fallback they are handed. Messages are compared whole, so rewording one
 * means editing it here too.
 */
#include "chem/tables/table_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_kind.hpp"
#include "core/diagnostic/registry.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::headers;
using testing::Opaque;
using testing::TempDir;

// Checked at compile time, so a kind that stops meeting the requirements fails on this line and
// not deep inside a decoding template.
static_assert(TableKind<VdwRadii> && TableKind<CovalentRadii> && TableKind<Opaque>);

TEST(TableError, DisplaysAndConvertsEveryVariant) {
    struct Case {
        TableError error;
        std::string text;
        std::uint16_t code;
    };
    const Case cases[] = {
        {{TableError::MissingFile{"/d/x.radii", "vdw-radii"}}, "no vdw-radii table at /d/x.radii", 7102},
        {{TableError::NoTable{"the cache holds no entry at /d/x.radii", "vdw-radii", "radii"}},
         "no vdw-radii table: the cache holds no entry at /d/x.radii; pass a table file or a cache entry name as "
         "radii=..., name a cache entry on a `vdw-radii:` line of the profile, or store one in the data directory with "
         "korvalin.data.fetch(manifest, name, limits)",
         7102},
        {{TableError::CannotRead{"/d/p.txt", "Is a directory (os error 21)"}},
         "cannot read /d/p.txt: Is a directory (os error 21)",
         7101},
        {{TableError::PolicyConflict{"bondi", "alvarez", "vdw-radii"}},
         "the vdw-radii table `bondi` was asked for, but the policy names `alvarez`; drop the argument to use the "
         "policy's table, or set the policy to `bondi`",
         7103},
        {{TableError::Malformed{"/data/t.radii", {"`Q` is not an element symbol", "van der Waals radius table", 12}}},
         "/data/t.radii: van der Waals radius table, line 12: `Q` is not an element symbol",
         2201},
        {{TableError::Malformed{"embedded:bondi.radii", {"missing `licence` header", "van der Waals radius table", 0}}},
         "embedded:bondi.radii: van der Waals radius table: missing `licence` header",
         2201},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        const core::Diagnostic d = c.error.to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(c.code));
        EXPECT_EQ(d.message(), c.text);
        EXPECT_EQ(core::severity_label(d.severity), "error");
        // A file that could not be read is named for the caller's exception.
        if (std::holds_alternative<TableError::CannotRead>(c.error.detail)) {
            // The path must equal the one in the `CannotRead` row above; a second row of that
            // variant would need its own expected path.
            ASSERT_EQ(d.context.size(), 1u);
            EXPECT_EQ(d.context[0].label, "path");
            EXPECT_EQ(d.context[0].value, "/d/p.txt");
        } else {
            EXPECT_TRUE(d.context.empty());
        }
        // Even `Malformed`, which knows a line number, gives no span: the line is found in the
        // message text only.
        EXPECT_FALSE(d.span.has_value());
        ASSERT_NE(c.code, 0);
        // Ties each code to the registry, so a code that a variant uses but nobody registered
        // fails here.
        EXPECT_NE(core::find_code_entry(d.code), nullptr);
    }
}

TEST(TableDecode, MalformedBytesNameTheirOrigin) {
    const std::string text = headers("t") +
                             "C 1.7\n"
                             "\n\n\n\n\n\n"
                             "Q 1.0\n";
    const auto decoded = decode_bytes<VdwRadii>(text, "/data/t.radii", TableOrigin::User);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(),
              "/data/t.radii: van der Waals radius table, line 12: `Q` is not an element symbol");
    EXPECT_EQ(decoded.error().code(), core::Code::error(2201));
}

TEST(TableDecode, FallbackIdentityNamesTheSourceWordAndProfileKey) {
    // The fallback name is the origin's word, a hyphen and the kind's profile key: `Memory` with
    // "opaque-table" gives "memory-opaque-table".
    for (const auto& [source, name] :
         {std::pair{TableOrigin::Memory, "memory-opaque-table"}, std::pair{TableOrigin::Cache, "cache-opaque-table"},
          std::pair{TableOrigin::User, "user-opaque-table"}}) {
        const auto decoded = decode_bytes<Opaque>("abc", "memory:x.opaque", source);
        ASSERT_TRUE(decoded);
        EXPECT_EQ((*decoded)->identity, TableIdentity::supplied(name, "supplied", "memory:x.opaque", "unspecified"));
        EXPECT_EQ((*decoded)->table.length, 3u);
    }
    // A kind whose headers are required keeps the identity its text gives.
    const auto radii = decode_bytes<VdwRadii>(headers("given") + "C 1\n", "memory:given.radii", TableOrigin::Memory);
    ASSERT_TRUE(radii);
    EXPECT_EQ((*radii)->identity.name, "given");
}

TEST(TableDecode, FileFailuresDependOnWhoNamedTheFile) {
    TempDir dir;
    const std::string missing = dir.path("none.radii");
    // The same absent path is tried twice. As a cache entry with `true` it is a `MissingFile` with
    // code 7102; as a user's file with `false` it is a `CannotRead` with code 7101 and the
    // system's own message.
    EXPECT_EQ(decode_file<VdwRadii>(missing, TableOrigin::Cache, true),
              std::unexpected(TableError{TableError::MissingFile{missing, "vdw-radii"}}));
    const auto entry = decode_file<VdwRadii>(missing, TableOrigin::Cache, true);
    EXPECT_EQ(entry.error().message(), "no vdw-radii table at " + missing);
    EXPECT_EQ(entry.error().code(), core::Code::error(7102));
    const auto named = decode_file<VdwRadii>(missing, TableOrigin::User, false);
    EXPECT_EQ(named,
              std::unexpected(TableError{TableError::CannotRead{missing, "No such file or directory (os error 2)"}}));
    EXPECT_EQ(named.error().code(), core::Code::error(7101));

    // Uses the same arguments as the cache case above, yet gives `CannotRead`: only an absent file
    // counts as missing, not one that exists and cannot be read.
    const auto directory = decode_file<VdwRadii>(dir.str(), TableOrigin::Cache, true);
    EXPECT_EQ(directory,
              std::unexpected(TableError{TableError::CannotRead{dir.str(), "Is a directory (os error 21)"}}));

    const std::string good = dir.write("good.radii", headers("good") + "C 1.7\n");
    const auto decoded = decode_file<VdwRadii>(good, TableOrigin::User, false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)->identity.name, "good");
}

}  // namespace
}  // namespace korvalin::chem
