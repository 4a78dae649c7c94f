/*
 * Tests the store that finds a table for a request or, without one, through the profile. A request
 * is either a file path or an entry name, and an entry name is looked up among the registered
 * tables, then in the data directory, then among the built-in ones. Decoded files are kept per
 * path spelling and kind, and are reused while length and modification time stay the same, whereas
 * profile changes are seen at the next lookup. Most tests work in a private temporary directory
 * and tell tables apart by the identity name written in their headers, which need not match the
 * file name. Table handles are compared where the question is whether a table was reused or
 * decoded again.
 */
#include "chem/tables/table_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "chem/radii/bond_reach.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_request.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::headers;
using testing::Opaque;
using testing::Probe;
using testing::set_mtime;
using testing::TempDir;
using testing::WorkingDirectory;

// A small valid `VdwRadii` text. Texts for names of equal length have equal length themselves,
// which the tests of the file stamp rely on.
std::string radii(std::string_view name) { return headers(name) + "C 1.7\n"; }

// Folds a failure into the string, so that a comparison prints the error message and never
// dereferences an empty result.
std::string name_of(const std::expected<SelectedTable<VdwRadii>, TableError>& found) {
    return found ? found->table->identity.name : "error: " + found.error().message();
}

TableError no_table(std::string reason, std::string_view kind, std::string option) {
    return TableError{TableError::NoTable{std::move(reason), kind, std::move(option)}};
}

TableError cannot_read(std::string path, std::string message) {
    return TableError{TableError::CannotRead{std::move(path), std::move(message)}};
}

TEST(TableStoreEnvironment, PlacesTheDataDirectoryAndProfile) {
    struct Case {
        StoreEnvironment environment;
        std::string data_dir;
        std::string profile;
    };
    // The first field that is set decides the directory, and an empty string counts as set: an
    // empty second field gives "korvalin" and does not fall through to "/h". The first field is
    // used as it stands, the second gets "korvalin" appended and the third ".cache/korvalin". The
    // fourth replaces only the profile path, and even when empty it is kept as it is.
    const Case cases[] = {
        {{"/d", "/x", "/h", std::nullopt}, "/d", "/d/profile.txt"},
        {{"", "/x", "/h", std::nullopt}, "", "profile.txt"},
        {{std::nullopt, "/x", "/h", std::nullopt}, "/x/korvalin", "/x/korvalin/profile.txt"},
        {{std::nullopt, "", "/h", std::nullopt}, "korvalin", "korvalin/profile.txt"},
        {{std::nullopt, std::nullopt, "/h/", std::nullopt}, "/h/.cache/korvalin", "/h/.cache/korvalin/profile.txt"},
        {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, ".korvalin", ".korvalin/profile.txt"},
        {{"/d", std::nullopt, std::nullopt, "/p/mine.txt"}, "/d", "/p/mine.txt"},
        {{"/d", std::nullopt, std::nullopt, ""}, "/d", ""},
    };
    for (const Case& c : cases) {
        const auto store = TableStore::from_environment(c.environment);
        EXPECT_EQ(store->data_dir(), c.data_dir);
        EXPECT_EQ(store->profile_path(), c.profile);
    }
    // The global store must be one shared instance, or its registrations and cached tables would
    // differ from caller to caller.
    EXPECT_EQ(TableStore::global(), TableStore::global());
}

TEST(TableStoreEnvironment, EmptyDataDirectoryIsTheWorkingDirectory) {
    TempDir dir;
    dir.write("here.radii", radii("here"));
    dir.write("profile.txt", "vdw-radii: here\n");
    // Declared after the temporary directory and so destroyed before it: the old working directory
    // is restored before the folder is deleted.
    WorkingDirectory inside(dir.str());
    // With an empty data directory both "profile.txt" and "here.radii" are relative paths, so one
    // default lookup has to find two files in the working directory.
    const auto store = TableStore::from_environment({"", std::nullopt, std::nullopt, std::nullopt});
    const auto found = store->select<VdwRadii>(std::nullopt, "--radii");
    EXPECT_EQ(name_of(found), "here");
    EXPECT_EQ(found->origin, TableOrigin::Cache);
}

TEST(TableStoreEnvironment, NothingSetLooksInDotKorvalin) {
    TempDir dir;
    dir.write(".korvalin/mine.radii", radii("mine"));
    WorkingDirectory inside(dir.str());
    // With no field set the data directory is the relative ".korvalin", which is why the test has
    // to enter the temporary directory first.
    const auto store = TableStore::from_environment({});
    EXPECT_EQ(name_of(store->select<VdwRadii>("mine", "--radii")), "mine");
}

TEST(TableStoreProfile, MissingProfileFileLeavesTheBuiltInDefaults) {
    TempDir dir;
    // The profile path is set explicitly but names no file. That is not an error: the store
    // answers as if the profile had no lines.
    const auto store = TableStore::from_environment({dir.str(), std::nullopt, std::nullopt, dir.path("none.txt")});
    const auto vdw = store->select<VdwRadii>(std::nullopt, "--radii");
    EXPECT_EQ(name_of(vdw), "bondi");
    EXPECT_EQ(vdw->origin, TableOrigin::Memory);
    const auto covalent = store->select<CovalentRadii>(std::nullopt, "covalent radii");
    ASSERT_TRUE(covalent);
    EXPECT_EQ(covalent->table->identity.name, "pyykko-covalent");
    // Success with an empty value, not a failure: neither a profile file nor the built-in defaults
    // have a line for this key.
    EXPECT_EQ(store->profile_entry("ionic-radii"), std::nullopt);
}

TEST(TableStoreProfile, ADirectoryAsProfileFailsDefaultLookupsOnly) {
    TempDir dir;
    const std::string table = dir.write("t.radii", radii("t"));
    const auto store = TableStore::from_environment({dir.str(), std::nullopt, std::nullopt, dir.str()});
    // Unlike a missing profile, one that exists and cannot be read is reported, since quietly
    // using the defaults could pick another table than the user chose.
    const TableError unreadable = cannot_read(dir.str(), "Is a directory (os error 21)");
    const auto by_default = store->select<VdwRadii>(std::nullopt, "--radii");
    EXPECT_EQ(by_default, std::unexpected(unreadable));
    EXPECT_EQ(by_default.error().code(), core::Code::error(7101));
    // `Probe` has no built-in default, yet the result is the read failure and not "no table", so
    // the profile is read before its lines are considered.
    EXPECT_EQ(store->select<Probe>(std::nullopt, "--probe"), std::unexpected(unreadable));
    // An entry name, a built-in name and a file path each resolve without the profile, so its
    // failure must not reach them.
    EXPECT_EQ(name_of(store->select<VdwRadii>("t", "--radii")), "t");
    EXPECT_EQ(name_of(store->select<VdwRadii>("bondi", "--radii")), "bondi");
    EXPECT_EQ(name_of(store->select<VdwRadii>(table, "--radii")), "t");
}

TEST(TableStoreProfile, LinesGiveTheFirstNonEmptyValueForTheirKey) {
    // Lines split at the first colon, so "x y: z" stays whole as a value. A line without a colon,
    // with an empty value or starting with `#` is passed over and the search goes on; after that
    // the first match wins.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"vdw-radii:x\n", "x"},
        {"  vdw-radii  :   x  \n", "x"},
        {"\tvdw-radii:\tx\r\nother: y\r\n", "x"},
        {"vdw-radii: x y: z\n", "x y: z"},
        {"vdw-radii: # not a comment\n", "# not a comment"},
        {"# vdw-radii: commented\n", std::nullopt},
        {"Vdw-radii: other case\n", std::nullopt},
        {"vdw-radii:\nvdw-radii: later\n", "later"},
        {"vdw-radii: first\nvdw-radii: second\n", "first"},
        {"vdw-radii x\nvdw-radii: after\n", "after"},
        {"", std::nullopt},
    };
    TempDir dir;
    // One store serves all the rounds, so each expectation also needs the rewritten profile to be
    // read anew.
    const auto store = TableStore::with_data_dir(dir.str());
    for (const auto& [text, value] : cases) {
        dir.write("profile.txt", text);
        const auto entry = store->profile_entry("vdw-radii");
        ASSERT_TRUE(entry) << text;
        // Without a line the built-in default profile answers.
        EXPECT_EQ(*entry, value.value_or("bondi")) << text;
    }
}

TEST(TableStoreProfile, FileLinesOverrideTheBuiltInDefaultUntilRemoved) {
    TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    dir.write("profile.txt", "bond-reach: custom-reach\n");
    EXPECT_EQ(store->profile_entry("bond-reach"), "custom-reach");
    dir.write("profile.txt", "# nothing\n");
    // The profile file still exists here but has no line for the key, and that alone is enough for
    // the built-in default to return.
    EXPECT_EQ(store->profile_entry("bond-reach"), "macromolecular-reach");
}

TEST(TableStoreProfile, EveryRewriteIsSeenAtTheNextLookup) {
    // Unlike a table file, the profile is not trusted to its length and
    // modification time: a rewrite of the same length set back to the old time
    // is seen too, and so is a profile removed or put back.
    TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    const std::string path = dir.write("profile.txt", "bond-reach: aaaa\n");
    set_mtime(path, 1'000'000, 5);
    EXPECT_EQ(store->profile_entry("bond-reach"), "aaaa");
    dir.write("profile.txt", "bond-reach: bbbb\n");
    // Both texts have the same length and the time is set back to the same value, so a store that
    // compared only those two would still answer "aaaa".
    set_mtime(path, 1'000'000, 5);
    EXPECT_EQ(store->profile_entry("bond-reach"), "bbbb");
    EXPECT_EQ(store->profile_text(), "bond-reach: bbbb\n");
    std::filesystem::remove(path);
    EXPECT_EQ(store->profile_entry("bond-reach"), "macromolecular-reach");
    // An absent profile has no text at all, which differs from an empty file.
    EXPECT_EQ(store->profile_text(), std::nullopt);
    dir.write("profile.txt", "bond-reach: cccc\n");
    EXPECT_EQ(store->profile_entry("bond-reach"), "cccc");
}

TEST(TableStoreProfile, DefaultLookupsSeeEveryChangeMadeBetweenThem) {
    // A lookup without a request that ends at a built-in table is remembered;
    // an entry file, a profile or a registration made afterwards is seen by
    // the next lookup all the same, and each kind keeps its own answer.
    TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    // Folds the three outcomes of `profile_table` into one string: a failure, success without a
    // table, and a table with its origin. The suffix matters because a file and a built-in table
    // may answer to the same entry name.
    const auto reach = [&] {
        const auto found = store->profile_table<BondReach>("--bond-reach");
        if (!found) return "error: " + found.error().message();
        if (!*found) return std::string("none");
        return (*found)->table->identity.name + ((*found)->origin == TableOrigin::Cache ? " from file" : " in memory");
    };
    const auto vdw = [&] { return name_of(store->select<VdwRadii>(std::nullopt, "--radii")); };
    const auto reach_table = [](std::string_view name) { return headers(name) + "format: 1\nC 1.75\n"; };
    // The second round repeats every step with lookups already remembered from the first, so an
    // answer that outlived its files would show up there.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        // Asked twice in a row so that the remembered answer, and not only the first search, is in
        // place before the files change.
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        EXPECT_EQ(vdw(), "bondi");
        // The file takes the entry name that the default profile gives for this key, so it must
        // win over the built-in table without any profile file. The radii lookup has to stay as it
        // was.
        dir.write("macromolecular-reach.reach", reach_table("reach-file"));
        EXPECT_EQ(reach(), "reach-file from file");
        EXPECT_EQ(vdw(), "bondi");
        std::filesystem::remove(dir.path("macromolecular-reach.reach"));
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        dir.write("profile.txt", "bond-reach: custom\nvdw-radii: mine\n");
        dir.write("custom.reach", reach_table("custom-file"));
        dir.write("mine.radii", radii("mine-file"));
        EXPECT_EQ(reach(), "custom-file from file");
        EXPECT_EQ(vdw(), "mine-file");
        std::filesystem::remove(dir.path("custom.reach"));
        // The profile still names "custom" after its file is gone. The lookup must fail and name
        // the path; going back to the built-in default would hide a broken profile.
        EXPECT_NE(reach().find("the cache holds no entry at " + dir.path("custom.reach")), std::string::npos)
            << reach();
        // Removing the last two files brings the directory back to its empty state, from which the
        // next round must start.
        std::filesystem::remove(dir.path("profile.txt"));
        std::filesystem::remove(dir.path("mine.radii"));
    }
    EXPECT_EQ(reach(), "macromolecular-reach in memory");
    // No file changes here, so watching the directory alone would not reveal the registration; it
    // has to displace the remembered built-in answer by itself.
    store->insert_table<BondReach>("macromolecular-reach", reach_table("registered"));
    EXPECT_EQ(reach(), "registered in memory");
    EXPECT_EQ(vdw(), "bondi");
}

TEST(TableStoreProfile, ADataDirectoryMadeOrRemovedBetweenLookupsIsSeen) {
    // Default lookups over a data directory that does not exist yet see it
    // once it is made, with a profile or an entry file in it, and see it gone.
    TempDir root;
    // Only the path is formed; the directory does not exist when the store is made.
    const std::string data = root.path("later");
    const auto store = TableStore::with_data_dir(data);
    const auto reach = [&] {
        const auto found = store->profile_table<BondReach>("--bond-reach");
        if (!found) return "error: " + found.error().message();
        if (!*found) return std::string("none");
        return (*found)->table->identity.name + ((*found)->origin == TableOrigin::Cache ? " from file" : " in memory");
    };
    const auto reach_table = [](std::string_view name) { return headers(name) + "format: 1\nC 1.75\n"; };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        std::filesystem::create_directory(data);
        // An empty data directory must change nothing: the answer is still the built-in table.
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        root.write("later/macromolecular-reach.reach", reach_table("reach-file"));
        EXPECT_EQ(reach(), "reach-file from file");
        // Removes the directory together with its entry file, so the store has to notice that the
        // whole folder is gone and not just one file.
        std::filesystem::remove_all(data);
        EXPECT_EQ(reach(), "macromolecular-reach in memory");
        std::filesystem::create_directory(data);
        root.write("later/profile.txt", "bond-reach: custom\n");
        root.write("later/custom.reach", reach_table("custom-file"));
        EXPECT_EQ(reach(), "custom-file from file");
        std::filesystem::remove_all(data);
    }
    EXPECT_EQ(reach(), "macromolecular-reach in memory");
}

TEST(TableStoreProfile, NoRequestAndNoProfileValueIsNoTable) {
    TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    const std::string profile = dir.path("profile.txt");
    // `Probe` has no built-in default line, so the lookup ends without a name to search for. The
    // reason tells an absent profile from one that lacks the key, which the second half checks.
    EXPECT_EQ(store->select<Probe>(std::nullopt, "--probe"),
              std::unexpected(
                  no_table("no request was made and there is no profile at " + profile, "probe-table", "--probe")));
    dir.write("profile.txt", "vdw-radii: bondi\n");
    const auto missing = store->select<Probe>(std::nullopt, "--probe");
    EXPECT_EQ(missing, std::unexpected(no_table("no request was made and " + profile + " has no `probe-table:` line",
                                                "probe-table", "--probe")));
    EXPECT_EQ(missing.error().code(), core::Code::error(7102));
}

TEST(TableStoreProfile, AProfileValueFoundNowhereNamesTheEntryPath) {
    TempDir dir;
    dir.write("profile.txt", "vdw-radii: x\n");
    const auto store = TableStore::with_data_dir(dir.str());
    const auto found = store->select<VdwRadii>(std::nullopt, "radii");
    ASSERT_FALSE(found);
    // The option name given to `select` goes into the advice: "radii" appears as "radii=...". The
    // entry path is the data directory, the profile value and the kind word: "x" gives "x.radii".
    EXPECT_EQ(
        found.error().message(),
        "no vdw-radii table: the cache holds no entry at " + dir.path("x.radii") +
            "; pass a table file or a cache entry name as radii=..., name a cache entry on a `vdw-radii:` line "
            "of the profile, or store one in the data directory with korvalin.data.fetch(manifest, name, limits)");
}

TEST(TableStoreRequest, SeparatorsMakeAPathAndOtherTextsAnEntryName) {
    TempDir dir;
    dir.write("file.radii", radii("file"));
    std::filesystem::create_directory(dir.path("folder"));
    WorkingDirectory inside(dir.str());
    // The folder "data" is never created, so entry names can only fail in this test, and the path
    // in the error shows how each one was read.
    const auto store = TableStore::with_data_dir(dir.path("data"));

    // A slash or a backslash makes a text a path whether or not the file exists. Without a
    // separator it is a path only if it names a regular file in the working directory, so
    // "folder", a directory, and "t.radii", which is absent, are entry names.
    EXPECT_TRUE(is_path("a/b"));
    EXPECT_TRUE(is_path("a\\b"));
    EXPECT_TRUE(is_path("file.radii"));
    EXPECT_FALSE(is_path("folder"));
    EXPECT_FALSE(is_path("t.radii"));

    // A text read as a path never falls back to an entry lookup: the failure is the system's error
    // for the path as written.
    EXPECT_EQ(store->select<VdwRadii>("a/b", "--radii"),
              std::unexpected(cannot_read("a/b", "No such file or directory (os error 2)")));
    EXPECT_EQ(store->select<VdwRadii>("a\\b", "--radii"),
              std::unexpected(cannot_read("a\\b", "No such file or directory (os error 2)")));
    const auto by_path = store->select<VdwRadii>("file.radii", "--radii");
    EXPECT_EQ(name_of(by_path), "file");
    EXPECT_EQ(by_path->origin, TableOrigin::User);
    // An entry name gets the kind word even when it already ends in it.
    EXPECT_EQ(store->select<VdwRadii>("t.radii", "--radii"),
              std::unexpected(
                  no_table("the cache holds no entry at " + dir.path("data/t.radii.radii"), "vdw-radii", "--radii")));
    EXPECT_EQ(store->select<VdwRadii>("folder", "--radii"),
              std::unexpected(
                  no_table("the cache holds no entry at " + dir.path("data/folder.radii"), "vdw-radii", "--radii")));
    // A NUL byte never cuts a name short: "file.radii" is not read in its place.
    const std::string with_nul("file.radii\0x", 12);
    // The length 12 covers the ten characters of "file.radii", the NUL and the final letter;
    // without it the string would end at the NUL and name the real file.
    EXPECT_FALSE(is_path(with_nul));
    EXPECT_EQ(store->select<VdwRadii>(with_nul, "--radii"),
              std::unexpected(
                  cannot_read(dir.path("data/") + with_nul + ".radii", "file name contained an unexpected NUL byte")));
}

// All three places hold a table for "bondi" under a different identity name, so the name found
// shows which place answered. Registrations come first, then files, then the built-in texts.
TEST(TableStoreRequest, RuntimeRegistryThenDataDirectoryThenBuiltIn) {
    TempDir dir;
    dir.write("bondi.radii", radii("bondi-file"));
    const auto registered = TableStore::with_data_dir(dir.str());
    registered->insert_table<VdwRadii>("bondi", radii("bondi-memory"));
    const auto from_memory = registered->select<VdwRadii>("bondi", "--radii");
    EXPECT_EQ(name_of(from_memory), "bondi-memory");
    EXPECT_EQ(from_memory->origin, TableOrigin::Memory);

    // A second store over the same directory knows nothing of the registration, which belongs to
    // the store it was made on, so here the file answers.
    const auto plain = TableStore::with_data_dir(dir.str());
    const auto from_file = plain->select<VdwRadii>("bondi", "--radii");
    EXPECT_EQ(name_of(from_file), "bondi-file");
    EXPECT_EQ(from_file->origin, TableOrigin::Cache);

    // With the file gone the built-in table shows through, although this store has already served
    // the file for the same name.
    std::filesystem::remove(dir.path("bondi.radii"));
    const auto built_in = plain->select<VdwRadii>("bondi", "--radii");
    EXPECT_EQ(name_of(built_in), "bondi");
    // Registered and built-in tables both report `Memory`, so the origin alone cannot tell them
    // apart.
    EXPECT_EQ(built_in->origin, TableOrigin::Memory);
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->table->identity.version, "1964");

    // A registration replaces the earlier text for later lookups; a table
    // registered under another kind word is not seen.
    registered->insert_table("bondi", "radii", radii("bondi-again"));
    registered->insert_table("mine", "covalent", radii("covalent-only"));
    EXPECT_EQ(name_of(registered->select<VdwRadii>("bondi", "--radii")), "bondi-again");
    EXPECT_FALSE(registered->select<VdwRadii>("mine", "--radii"));
}

TEST(TableStoreRequest, AnEntryThatCannotBeExaminedIsNotReplacedByTheBuiltIn) {
    TempDir dir;
    // The link points to itself, so asking for its metadata fails with an error other than "not
    // found".
    std::filesystem::create_symlink("bondi.radii", dir.path("bondi.radii"));  // a loop
    std::filesystem::create_directory(dir.path("folder.radii"));
    const auto store = TableStore::with_data_dir(dir.str());
    const auto looped = store->select<VdwRadii>("bondi", "--radii");
    // Only an absent file lets the search go on to the built-in table. This entry exists but
    // cannot be resolved, so the error is returned even though "bondi" is built in.
    EXPECT_EQ(looped,
              std::unexpected(cannot_read(dir.path("bondi.radii"), "Too many levels of symbolic links (os error 40)")));
    EXPECT_EQ(store->select<VdwRadii>("folder", "--radii"),
              std::unexpected(cannot_read(dir.path("folder.radii"), "Is a directory (os error 21)")));
}

TEST(TableStoreRequest, ASuppliedTableTouchesNothing) {
    TempDir dir;
    // Every lookup of this store would fail: its profile is a directory.
    const auto store = TableStore::from_environment({dir.str(), std::nullopt, std::nullopt, dir.str()});
    // Confirms first that a default lookup really fails on this store; otherwise the success below
    // would prove nothing.
    ASSERT_FALSE(TableRequest<VdwRadii>::profile().resolve(*store, "--radii"));
    const auto table = decode_bytes<VdwRadii>(radii("given"), "given", TableOrigin::User);
    ASSERT_TRUE(table);
    const auto resolved = TableRequest<VdwRadii>::supplied(*table).resolve(*store, "--radii");
    ASSERT_TRUE(resolved);
    // Compares the handles: the supplied table itself comes back, not a decoded copy.
    EXPECT_EQ(*resolved, *table);
    dir.write("t.radii", radii("t"));
    // A text request needs the data directory but not the profile, so it succeeds where the
    // default lookup failed.
    const auto named = TableRequest<VdwRadii>::text("t").resolve(*store, "--radii");
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)->identity.name, "t");
}

TEST(TableStoreCache, AnUnchangedFileIsDecodedOnce) {
    TempDir dir;
    const std::string path = dir.write("p.probe", headers("p"));
    const auto store = TableStore::with_data_dir(dir.str());
    // The counter is shared by all tests of the program, so the test counts from its present
    // value.
    const int before = Probe::decodes;
    const auto first = store->select<Probe>(path, "--probe");
    const auto second = store->select<Probe>(path, "--probe");
    const auto by_name = store->select<Probe>("p", "--probe");
    ASSERT_TRUE(first && second && by_name);
    EXPECT_EQ(first->table, second->table);
    EXPECT_EQ(Probe::decodes - before, 1);
    // The entry path is spelt like the path given above: the cached table is
    // served, with the origin of the later call.
    EXPECT_EQ(by_name->table, first->table);
    EXPECT_EQ(by_name->origin, TableOrigin::Cache);
}

TEST(TableStoreCache, TheStampIsLengthAndModificationTime) {
    TempDir dir;
    const std::string path = dir.write("t.radii", radii("aaaa"));
    // The time is set by hand because the stamp is the length with the modification time; a time
    // taken from the clock could not be repeated below.
    set_mtime(path, 1'000'000, 5);
    const auto store = TableStore::with_data_dir(dir.str());
    const auto original = store->select<VdwRadii>(path, "--radii");
    EXPECT_EQ(name_of(original), "aaaa");

    dir.write("t.radii", radii("bbbb"));
    set_mtime(path, 1'000'000, 5);
    const auto same_stamp = store->select<VdwRadii>(path, "--radii");
    ASSERT_TRUE(same_stamp);
    // The content changed, but the length and the time did not, so the store serves the table it
    // already has. Callers must not count on such a rewrite being seen.
    EXPECT_EQ(same_stamp->table, original->table);

    // One nanosecond is enough to change the stamp, so the time must be compared at full precision
    // and not in whole seconds.
    set_mtime(path, 1'000'000, 6);
    const auto touched = store->select<VdwRadii>(path, "--radii");
    EXPECT_EQ(name_of(touched), "bbbb");
    EXPECT_NE(touched->table, original->table);
    EXPECT_EQ(original->table->identity.name, "aaaa");  // held tables stay as they were
    // The new stamp has replaced the old one, so another lookup reuses the second table.
    EXPECT_EQ(store->select<VdwRadii>(path, "--radii")->table, touched->table);
}

TEST(TableStoreCache, WithoutModificationTimesTheLengthDecides) {
    TempDir dir;
    const std::string path = dir.write("p.probe", headers("p"));
    const auto store = TableStore::with_data_dir(dir.str());
    // `stamped` takes the metadata from its caller, so the length 42 need not be the file's real
    // one and a missing modification time can be tried on a file system that has them.
    const FileMeta meta{42, std::nullopt, true};
    const int before = Probe::decodes;
    const auto first = store->stamped<Probe>(path, meta, TableOrigin::User);
    const auto second = store->stamped<Probe>(path, meta, TableOrigin::Cache);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->table, second->table);
    // The cached table is shared, but the origin is that of the present call and not of the call
    // that decoded it.
    EXPECT_EQ(second->origin, TableOrigin::Cache);
    EXPECT_EQ(Probe::decodes - before, 1);
    // Length 43 in place of 42 forces the second decode, and the same length with a time where
    // there was none forces the third. `first` is still held, so its address cannot be reused by a
    // new table and the inequality is meaningful.
    EXPECT_NE(store->stamped<Probe>(path, FileMeta{43, std::nullopt, true}, TableOrigin::User)->table, first->table);
    EXPECT_NE(store->stamped<Probe>(path, FileMeta{43, FileTime{1, 0}, true}, TableOrigin::User)->table, first->table);
    EXPECT_EQ(Probe::decodes - before, 3);
}

TEST(TableStoreCache, EverySpellingAndKindHasItsOwnEntry) {
    TempDir dir;
    dir.write("t.probe", headers("t"));
    WorkingDirectory inside(dir.str());
    const auto store = TableStore::with_data_dir("data");
    const int probes = Probe::decodes, opaques = Opaque::decodes;
    // The bare name counts as a path because the file lies in the working directory; the dotted
    // one does because of its separator.
    const auto plain = store->select<Probe>("t.probe", "--probe");
    const auto dotted = store->select<Probe>("./t.probe", "--probe");
    ASSERT_TRUE(plain && dotted);
    // Paths are compared as text and not resolved, so one file under two spellings is decoded
    // twice and gives two tables.
    EXPECT_NE(plain->table, dotted->table);
    EXPECT_EQ(Probe::decodes - probes, 2);
    // The kind is part of the key too: the path already holds a `Probe` table, and `Opaque` has to
    // decode the file for itself.
    const auto opaque = store->select<Opaque>("t.probe", "--opaque");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->table->identity.name, "user-opaque-table");
    EXPECT_EQ(Opaque::decodes - opaques, 1);
    // Neither the other spelling nor the other kind has displaced the first entry.
    EXPECT_EQ(store->select<Probe>("t.probe", "--probe")->table, plain->table);
}

TEST(TableStoreCache, AMalformedFileIsDecodedAgainUntilRepaired) {
    TempDir dir;
    const std::string path = dir.write("m.probe", headers("m") + "row\n");
    set_mtime(path, 2'000'000);
    const auto store = TableStore::with_data_dir(dir.str());
    const int before = Probe::decodes;
    const TableError malformed{TableError::Malformed{path, {"only headers are allowed here", "table header", 5}}};
    EXPECT_EQ(store->select<Probe>("m", "--probe"), std::unexpected(malformed));
    EXPECT_EQ(store->select<Probe>("m", "--probe"), std::unexpected(malformed));
    // The file is unchanged between the two lookups, yet both decode it: failures are not kept for
    // files, unlike those of an entry in memory.
    EXPECT_EQ(Probe::decodes - before, 2);
    dir.write("m.probe", headers("m"));
    const auto repaired = store->select<Probe>("m", "--probe");
    const auto again = store->select<Probe>("m", "--probe");
    ASSERT_TRUE(repaired && again);
    EXPECT_EQ(repaired->table, again->table);
    // Two failed decodes and one good one make three; the last lookup reuses the repaired table.
    EXPECT_EQ(Probe::decodes - before, 3);
}

TEST(TableStoreCache, AFileGoneAfterItsMetadataDependsOnItsOrigin) {
    TempDir dir;
    const std::string path = dir.path("gone.radii");
    const auto store = TableStore::with_data_dir(dir.str());
    // The file never existed. Made-up metadata stands for a file that was removed after it was
    // examined and before it was read.
    const FileMeta meta{10, FileTime{1, 0}, true};
    // For a cache entry the loss is reported as a missing table, the same as if it had never been
    // there; for a path the user gave it is a read error for that path.
    EXPECT_EQ(store->stamped<VdwRadii>(path, meta, TableOrigin::Cache),
              std::unexpected(TableError{TableError::MissingFile{path, "vdw-radii"}}));
    EXPECT_EQ(store->stamped<VdwRadii>(path, meta, TableOrigin::User),
              std::unexpected(cannot_read(path, "No such file or directory (os error 2)")));
}

TEST(TableStoreEntry, AProfileValueWithASeparatorNamesOneEntryPath) {
    TempDir dir;
    const std::string deep = dir.write("sub/t.radii", radii("deep"));
    const std::string shallow = dir.write("t.radii", radii("shallow"));
    // In a request the slash would make this a file path. In a profile it stays an entry name, so
    // the kind word is added and the whole is joined to the data directory: "sub/t" gives
    // "sub/t.radii" below it.
    dir.write("profile.txt", "vdw-radii: sub/t\n");
    set_mtime(deep, 3'000'000);
    const auto store = TableStore::with_data_dir(dir.str());
    const auto first = store->select<VdwRadii>(std::nullopt, "--radii");
    EXPECT_EQ(name_of(first), "deep");
    EXPECT_EQ(first->origin, TableOrigin::Cache);

    // Only the file that was decoded stamps the entry.
    set_mtime(shallow, 4'000'000);
    // The file of the same name one folder higher was touched, but it is not the one the value
    // names, so the cached table must survive.
    EXPECT_EQ(store->select<VdwRadii>(std::nullopt, "--radii")->table, first->table);
    dir.write("sub/t.radii", radii("DEEP"));
    // The new text has the length of the old one, so the later time is what makes the store decode
    // the file again.
    set_mtime(deep, 3'000'001);
    EXPECT_EQ(name_of(store->select<VdwRadii>(std::nullopt, "--radii")), "DEEP");

    // An absolute value replaces the data directory.
    TempDir other;
    other.write("abs.radii", radii("absolute"));
    // The kind word is still added to an absolute value: the path ending in "abs" is read as
    // "abs.radii".
    dir.write("profile.txt", "vdw-radii: " + other.path("abs") + "\n");
    EXPECT_EQ(name_of(store->select<VdwRadii>(std::nullopt, "--radii")), "absolute");
    dir.write("profile.txt", "vdw-radii: sub/none\n");
    EXPECT_EQ(
        store->select<VdwRadii>(std::nullopt, "--radii"),
        std::unexpected(no_table("the cache holds no entry at " + dir.path("sub/none.radii"), "vdw-radii", "--radii")));
}

TEST(TableStoreConcurrency, ParallelLookupsShareTheirTables) {
    TempDir dir;
    const std::string path = dir.write("t.radii", radii("t"));
    dir.write("e.radii", radii("e"));
    const auto store = TableStore::with_data_dir(dir.str());
    // One list per thread, with the outer vector at its full size from the start, so the threads
    // share only the store.
    std::vector<std::vector<SharedTable<VdwRadii>>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                // The order of the requests fixes the positions checked below: the path, the entry
                // "e", the built-in name and the default lookup.
                for (std::optional<std::string_view> request :
                     {std::optional<std::string_view>(path), std::optional<std::string_view>("e"),
                      std::optional<std::string_view>("bondi"), std::optional<std::string_view>()}) {
                    const auto found = store->select<VdwRadii>(request, "--radii");
                    // A failed lookup adds nothing, so it shows as a short list once the threads
                    // are joined.
                    if (found) seen[i].push_back(found->table);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const auto bondi = store->select<VdwRadii>("bondi", "--radii")->table;
    for (const auto& tables : seen) {
        // Fifty rounds of four requests make 200 tables; any failure in any round would leave
        // fewer.
        ASSERT_EQ(tables.size(), 200u);
        EXPECT_EQ(tables[0]->identity.name, "t");
        EXPECT_EQ(tables[1]->identity.name, "e");
        EXPECT_EQ(tables[2], bondi);
        // With no profile in the directory the default lookup ends at "bondi" as well, and it must
        // share the very table that the named lookup returns.
        EXPECT_EQ(tables[3], bondi);
    }
}

TEST(TableStoreFiles, FileNameIsTheLastNormalComponent) {
    // A trailing slash and a final "." are skipped, so "a/b/." gives "b", while a final ".."
    // leaves no name at all. A backslash does not separate here, although `is_path` treats it as a
    // separator. A byte that is not valid UTF-8 comes out as the three bytes of the replacement
    // character.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/d/sub/t.radii", "t.radii"},
        {"t.radii", "t.radii"},
        {"a/b/", "b"},
        {"a/b/.", "b"},
        {"a/..", ""},
        {"/", ""},
        {"", ""},
        {"a\\b", "a\\b"},
        {"d/\xFF.radii", "\xEF\xBF\xBD.radii"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(file_name(path), name) << path;
}

TEST(TableStoreFiles, JoinPathLikeAPathJoin) {
    // One slash is put between the parts only where it is needed: none after "/d/", and none after
    // an empty first part, which would turn a relative name into an absolute path.
    EXPECT_EQ(join_path("/d", "x.radii"), "/d/x.radii");
    EXPECT_EQ(join_path("/d/", "x.radii"), "/d/x.radii");
    EXPECT_EQ(join_path("", "x.radii"), "x.radii");
    // An absolute second part discards the first, which is how an absolute profile value gets out
    // of the data directory.
    EXPECT_EQ(join_path("/d", "/abs/x.radii"), "/abs/x.radii");
    EXPECT_EQ(join_path("d", "sub/x.radii"), "d/sub/x.radii");
}

}  // namespace
}  // namespace korvalin::chem
