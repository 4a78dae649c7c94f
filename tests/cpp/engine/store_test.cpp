/*
 * Exercises fetching, checking and atomic writing of stored tables in a temporary folder, with a
 * loopback HTTP server in place of the real addresses. serve() publishes a body and returns an
 * entry pinned to its digest, manifest() wraps such entries, and fetch_entry() runs the real fetch
 * with a downloader that goes to the local server. The stored file is then read directly or judged
 * by check(). Several tests also count the server's requests, which shows whether a refusal came
 * before or after the download.
 */
#include "engine/data/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chem/table_fixture.hpp"
#include "chem/tables/table_file.hpp"
#include "engine/data/render.hpp"
#include "http_server.hpp"

namespace korvalin::engine::data {
namespace {

namespace fs = std::filesystem;
using chem::testing::TempDir;
using download::digest;
using download::DownloadLimits;
using testing::HttpServer;

// Two sections, each with a heading and a closing `-`, hold two bond rows and one angle row, so a
// conversion must report 3 rows.
const std::string kStereo =
    "Bond Residue Mean StdDev\nC-N ALA 1.329 0.014\nCA-CB ALA 1.520 0.021\n-\n"
    "Angle Residue Mean StdDev\nN-CA-C ALA 111.0 2.7\n-\n";

const DownloadLimits kLimits{1 << 20, 0, std::chrono::seconds(60)};

// An unreadable file yields a marker that no test expects, so the comparison fails with a visible
// text instead of reading an empty result.
std::string file_text(const std::string& path) {
    auto text = chem::read_whole_file(path);
    return text ? *text : "<unreadable>";
}

class Store : public ::testing::Test {
protected:
    void SetUp() override { testing::bypass_proxies(); }

    // An entry named `name` whose download is `body`, served at "/{name}".
    Entry serve(std::string_view name, std::string body, std::optional<std::string> converter = std::nullopt) {
        Entry e;
        e.name = name;
        e.version = "1";
        e.url = "https://example.org/" + std::string(name);
        e.licence = "CC0-1.0";
        // The digest must be taken before `body` is moved into the route below; afterwards its
        // content is no longer known.
        e.sha256 = digest(body);
        e.extension = "bonds";
        e.converter = std::move(converter);
        server.route("/" + std::string(name), testing::ok(std::move(body)));
        return e;
    }

    // Builds the manifest directly and not through a load, so entries with invalid fields can
    // reach fetch and check. No m.toml needs to exist, but its folder is where `append` paths are
    // looked up.
    Manifest manifest(std::vector<Entry> entries) { return Manifest(dir.path("m.toml"), std::move(entries)); }

    // Fetches through the loopback server in place of the entry's address.
    std::expected<Fetched, DataError> fetch_entry(const Manifest& m, std::string_view name, bool replace = false) {
        // The entry's address is ignored, while the digest and the limits are handed on, so
        // verification of the bytes still takes place. The lambda captures by reference, which is
        // fine because it is used only within this call.
        const download::Downloader local = [&](std::string_view, std::string_view sha, const DownloadLimits& limits) {
            return download::fetch_verified(server.url("/" + std::string(name)), sha, limits);
        };
        return fetch(m, name, data, replace, kLimits, local);
    }

    std::string fetch_failure(const Manifest& m, std::string_view name, bool replace = false) {
        auto got = fetch_entry(m, name, replace);
        // A success gives a text in angle brackets, so a test that expects an error shows what was
        // stored when it fails.
        return got ? "<fetched " + got->path + ">" : got.error().message();
    }

    // `dir` must be declared before `data`, since members are initialised in this order and `data`
    // is derived from it. The data folder itself is not created here: fetching has to make it.
    TempDir dir;
    std::string data = dir.path("data");
    HttpServer server;
};

TEST_F(Store, FetchesConvertsAndChecks) {
    Entry e = serve("stereo", kStereo, "stereo_chemical_props");
    const Manifest m = manifest({e});
    auto fetched = fetch_entry(m, "stereo");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(fetched->path, data + "/stereo.bonds");
    EXPECT_EQ(fetched->rows, 3u);
    // The converter puts the residue before the atoms and keeps the digits as written, so `1.520`
    // does not become `1.52`.
    const std::string stored = file_text(fetched->path);
    // The size reported is that of the stored table, not of the download.
    EXPECT_EQ(fetched->bytes, stored.size());
    EXPECT_TRUE(
        stored.ends_with("\nbond\tALA\tC-N\t1.329\t0.014\nbond\tALA\tCA-CB\t1.520\t0.021\n"
                         "angle\tALA\tN-CA-C\t111.0\t2.7\n"))
        << stored;
    EXPECT_FALSE(fs::exists(fetched->path + ".part"));

    EXPECT_EQ(check(e, data).status.display(), "current");
    // `source` is not compared, so a change to it alone leaves the stored file current; version,
    // licence and digest do count.
    Entry renamed_source = e;
    renamed_source.source = "another paper";
    EXPECT_EQ(check(renamed_source, data).status.display(), "current");
    Entry upper = e;
    // The digest is compared without regard to case. The cast to unsigned char is needed because
    // toupper is undefined for negative values.
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(check(upper, data).status.display(), "current");
    Entry newer = e;
    newer.version = "2";
    EXPECT_EQ(check(newer, data).status.display(), "stale: version is `1`, the manifest says `2`");
    Entry relicensed = e;
    relicensed.licence = "MIT";
    EXPECT_EQ(check(relicensed, data).status.display(), "stale: licence is `CC0-1.0`, the manifest says `MIT`");
    Entry repinned = e;
    repinned.sha256 = std::string(64, '0');
    EXPECT_EQ(check(repinned, data).status.display(),
              "stale: it was made from different source bytes than the manifest pins");
}

TEST_F(Store, ChecksFilesOnDisk) {
    const Entry e = serve("t", "");
    const std::string path = data + "/t.bonds";
    // Reads the disk again on every call, so each assertion judges the file written just before
    // it.
    const auto status = [&] { return check(e, data).status.display(); };
    EXPECT_EQ(status(), "missing");
    dir.write("data/t.bonds", "");
    EXPECT_EQ(status(), "invalid: stored table: missing `name` header");
    // table_text with no rows writes the header lines alone. The header is then valid and only the
    // missing rows remain as a fault.
    dir.write("data/t.bonds", table_text(e, {}));
    EXPECT_EQ(status(), "invalid: the table has no rows");
    dir.write("data/t.bonds", "name: t\nversion: 1\nsource: s\nlicence: CC0-1.0\nname: u\nrow\n");
    EXPECT_EQ(status(), "invalid: stored table, line 5: `name` is declared twice");
    dir.write("data/t.bonds", "name: u\nversion: 1\nsource: s\nlicence: CC0-1.0\nrow\n");
    EXPECT_EQ(status(), "stale: name is `u`, the manifest says `t`");
    // The byte 0xFF never occurs in UTF-8, so the text is refused before its header matters.
    dir.write("data/t.bonds", "name: t\nversion: 1\nsource: s\nlicence: CC0-1.0\nrow \xff\n");
    EXPECT_EQ(status(), "invalid: stream did not contain valid UTF-8");
    // The file has to go first, because a directory cannot be created under a name that a file
    // still holds.
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_TRUE(status().starts_with("invalid: Is a directory")) << status();

    // Entry and path are filled in even when the status is invalid.
    const Verified verified = check(e, data);
    EXPECT_EQ(verified.entry, e);
    EXPECT_EQ(verified.path, path);
}

TEST_F(Store, CheckNeverLooksOutsideTheDataDirectory) {
    Entry e = serve("t", "");
    // This table lies one level above the data folder, just where both entries below would lead:
    // `data/../secret.bonds`, and `data/t.x/../../secret.bonds` once the dots are resolved. If it
    // were opened, the status would speak of its content and not of the field.
    dir.write("secret.bonds", "name: t\nversion: 1\nsource: s\nlicence: CC0-1.0\nrow\n");
    e.name = "../secret";
    EXPECT_EQ(check(e, data).status.display(), "invalid: `name` must be letters, digits, `-`, `_` or `.`");
    e.name = "t";
    e.extension = "x/../../secret.bonds";
    EXPECT_EQ(check(e, data).status.display(), "invalid: `extension` must be letters, digits, `-`, `_` or `.`");
    const Manifest m = manifest({e});
    EXPECT_EQ(fetch_failure(m, "t"), "entry `t`: `extension` must be letters, digits, `-`, `_` or `.`");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Store, VerifiesOneOrEveryEntry) {
    // Only `a` is fetched, so the results must come in manifest order as current and missing. A
    // missing file is a status, whereas an unknown name fails the whole call.
    const Manifest m = manifest({serve("a", kStereo, "stereo_chemical_props"), serve("b", "")});
    ASSERT_TRUE(fetch_entry(m, "a"));
    auto all = verify(m, data);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].entry.name, "a");
    EXPECT_EQ((*all)[0].status, Status::current());
    EXPECT_EQ((*all)[1].status, Status::missing());
    auto one = verify(m, data, "b");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().entry.name, "b");
    auto unknown = verify(m, data, "c");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "manifest " + m.path() + " has no entry named `c`");
    EXPECT_EQ(unknown.error().to_diagnostic().code.number, 7102);
}

TEST_F(Store, RefusesAnUnknownConverterBeforeReadingAnything) {
    Entry e = serve("x", kStereo, "TSV");
    // The appended file does not exist, yet the converter is what gets reported, so its name is
    // checked before local files are read. Converter names are compared with case: `TSV` is not
    // `tsv`.
    e.append = {"absent.txt"};
    const Manifest m = manifest({e});
    EXPECT_EQ(fetch_failure(m, "x"), "entry `x`: unknown converter `TSV`; use tsv or stereo_chemical_props");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(fetch_failure(m, "y"), "manifest " + m.path() + " has no entry named `y`");
}

TEST_F(Store, KeepsAnExistingFileUnlessToldToReplaceIt) {
    const Manifest m = manifest({serve("x", kStereo, "stereo_chemical_props")});
    // `old` is not a valid table. Its mere presence is enough to refuse the fetch, before any
    // request is sent.
    const std::string path = dir.write("data/x.bonds", "old");
    auto refused = fetch_entry(m, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), path + " already exists; replace it explicitly");
    EXPECT_EQ(refused.error().to_diagnostic().code.number, 7901);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(file_text(path), "old");

    ASSERT_TRUE(fetch_entry(m, "x", true));
    EXPECT_EQ(check(m.entries().front(), data).status, Status::current());
}

TEST_F(Store, AFailedReplacementLeavesTheFileAsItWas) {
    Entry e = serve("x", kStereo, "stereo_chemical_props");
    const std::string pinned = e.sha256;
    // The route is changed after serve() has taken the digest of kStereo, so the entry pins bytes
    // that the server no longer sends.
    server.route("/x", testing::ok("tampered"));
    const Manifest m = manifest({e});
    const std::string path = dir.write("data/x.bonds", "old");
    auto failed = fetch_entry(m, "x", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "download of `x` failed: SHA-256 mismatch: expected " + pinned + ", received " + digest("tampered"));
    EXPECT_EQ(failed.error().to_diagnostic().code.number, 7101);
    // Permission to replace is given here, yet the old file has to survive until a verified new
    // one is ready.
    EXPECT_EQ(file_text(path), "old");
    EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST_F(Store, AppendsLocalRows) {
    Entry e = serve("x", "C 1.7\n# comment\n", "tsv");
    e.append = {"extra/rows.txt", "more.txt"};
    // The header line of an appended file is dropped and only its row is taken, as is the comment
    // in the download. C, N and O make 3 rows, in the order download first, then the files as
    // listed.
    dir.write("extra/rows.txt", "name: other\nN 1.55\n");
    dir.write("more.txt", "O 1.52\n");
    const Manifest m = manifest({e});
    auto fetched = fetch_entry(m, "x");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(fetched->rows, 3u);
    EXPECT_TRUE(file_text(fetched->path).ends_with("\n\nC 1.7\nN 1.55\nO 1.52\n"));

    // Appended files are read before anything is downloaded.
    Entry missing = serve("y", "C 1.7\n", "tsv");
    missing.append = {"absent.txt"};
    const Manifest m2 = manifest({missing});
    EXPECT_EQ(fetch_failure(m2, "y"),
              "cannot read " + dir.path("absent.txt") + ": No such file or directory (os error 2)");
    // The one request is that of the earlier fetch of `x`; the failed fetch of `y` added none.
    EXPECT_EQ(server.requests().size(), 1u);

    // Without a converter, appended rows are refused after the download.
    Entry plain = serve("z", table_text(serve("z", ""), std::vector<std::string>{"row"}));
    plain.append = {"more.txt"};
    const Manifest m3 = manifest({plain});
    EXPECT_EQ(fetch_failure(m3, "z"), "entry `z`: `append` needs a converter");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(data + "/z.bonds"));
}

TEST_F(Store, AppendedFilesStayInTheManifestsFolder) {
    TempDir outside;
    const std::string secret = outside.write("secret.txt", "Xx 9.99\n");
    dir.write("rows.txt", "N 1.55\n");
    fs::create_symlink(secret, dir.path("leak.txt"));
    fs::create_symlink(outside.path(""), dir.path("elsewhere"));
    // A relative link target is resolved from the folder that holds the link, so this one stays
    // inside the manifest's folder.
    fs::create_symlink("rows.txt", dir.path("alias.txt"));
    const std::string leads_out = "` leads out of the manifest's folder";
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {secret, "entry `x`: `append` paths must be relative and stay in the manifest's folder"},
        {"../" + fs::path(secret).filename().string(),
         "entry `x`: `append` paths must be relative and stay in the manifest's folder"},
        {"leak.txt", "entry `x`: `append` path `leak.txt" + leads_out},
        {"elsewhere/secret.txt", "entry `x`: `append` path `elsewhere/secret.txt" + leads_out},
    };
    // The absolute path and the one with `..` are refused by their text. The two links look
    // harmless as text and are caught only when they are resolved, hence the different message.
    // `rows.txt` comes first to show that a valid path does not excuse a later one.
    for (const auto& c : cases) {
        Entry e = serve("x", "C 1.7\n", "tsv");
        e.append = {"rows.txt", c.path};
        auto failed = fetch_entry(manifest({e}), "x");
        ASSERT_FALSE(failed) << c.path;
        EXPECT_EQ(failed.error().message(), c.message);
        EXPECT_EQ(failed.error().to_diagnostic().code.number, 2201);
    }
    EXPECT_TRUE(server.requests().empty());  // refused before any download

    // A link that stays inside is followed.
    Entry e = serve("x", "C 1.7\n", "tsv");
    e.append = {"alias.txt"};
    auto fetched = fetch_entry(manifest({e}), "x");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_TRUE(file_text(fetched->path).ends_with("\n\nC 1.7\nN 1.55\n"));
}

TEST_F(Store, SelfChecksTheTextBeforeWritingIt) {
    Entry donor = serve("other", "");
    // Makes a stored table under any name but with the donor's digest, which is that of an empty
    // body.
    const auto table = [&](std::string_view name, std::vector<std::string> rows) {
        Entry e = donor;
        e.name = name;
        return table_text(e, rows);
    };
    const std::string must = "the stored table must declare the name `x` and have rows";
    struct Case {
        std::string body;
        std::optional<std::string> converter;
        std::string message;
    };
    // Each body matches its pinned digest, so these failures come after the download. Lines like
    // `a: 1` are taken for headers by `tsv`, which leaves no rows. `nan` is refused as a mean, and
    // index 4 counts from 0: `row` and the space take 0 to 3.
    const Case cases[] = {
        {table("other", {"row"}), std::nullopt, "entry `x`: " + must},
        {table("x", {}), std::nullopt, "entry `x`: " + must},
        {"# only a comment\n\n", "tsv", "entry `x`: " + must},
        {"a: 1\nb: 2\n", "tsv", "entry `x`: " + must},
        {"name: x\nname: y\nrow\n", std::nullopt, "entry `x`: stored table, line 2: `name` is declared twice"},
        {"Bond\nC-N ALA nan 0.1\n", "stereo_chemical_props", "entry `x`: line 2: mean `nan` is not a number"},
        {"row \xff\n", "tsv",
         "entry `x`: the download is not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 4"},
    };
    for (const Case& c : cases) {
        const Manifest m = manifest({serve("x", c.body, c.converter)});
        EXPECT_EQ(fetch_failure(m, "x"), c.message) << c.body;
        // The text is checked before it is written, so a refusal leaves nothing at the
        // destination.
        EXPECT_FALSE(fs::exists(data + "/x.bonds"));
    }
    // A converter-less download that is a proper table is stored as it is.
    const std::string own = table("x", {"row"});
    const Manifest m = manifest({serve("x", own)});
    auto fetched = fetch_entry(m, "x");
    ASSERT_TRUE(fetched) << fetched.error().message();
    EXPECT_EQ(file_text(fetched->path), own);
    // Its digest line names the other entry's bytes, so check calls it stale.
    EXPECT_EQ(check(m.entries().front(), data).status.display(),
              "stale: it was made from different source bytes than the manifest pins");
}

TEST(WriteAtomic, CreatesFoldersAndReplacesWholeFiles) {
    TempDir dir;
    // Neither `a` nor `a/b` exists yet, so the write must create both.
    const std::string path = dir.path("a/b/t.bonds");
    ASSERT_TRUE(write_atomic(path, "one"));
    EXPECT_EQ(file_text(path), "one");
    ASSERT_TRUE(write_atomic(path, "two"));
    EXPECT_EQ(file_text(path), "two");
    EXPECT_FALSE(fs::exists(path + ".part"));
    // A leftover temporary file is replaced, never written through.
    const std::string target = dir.write("target.txt", "keep");
    // Opening the link for writing would follow it and overwrite target.txt. The leftover must be
    // removed first, and `keep` proves that it was.
    fs::create_symlink(target, path + ".part");
    ASSERT_TRUE(write_atomic(path, "three"));
    EXPECT_EQ(file_text(path), "three");
    EXPECT_EQ(file_text(target), "keep");
}

TEST(WriteAtomic, GoesThroughTheDotPartFile) {
    TempDir dir;
    // Something that cannot be replaced at t.bonds.part stops the write before
    // the destination is touched.
    const std::string path = dir.path("t.bonds");
    // A directory with something in it cannot be removed like a leftover file, so the name stays
    // blocked.
    fs::create_directories(path + ".part/inner");
    auto blocked = write_atomic(path, "x");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("cannot write " + path + ": ")) << blocked.error().message();
    EXPECT_FALSE(fs::exists(path));

    // A failed rename removes the temporary file.
    const std::string busy = dir.path("busy.bonds");
    // busy.bonds becomes a directory with a file in it, and a file cannot be renamed over a
    // directory. The write gets as far as the last step and must then clean up its .part file
    // without touching `inner`.
    dir.write("busy.bonds/inner", "x");
    auto failed = write_atomic(busy, "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_diagnostic().code.number, 7901);
    EXPECT_FALSE(fs::exists(busy + ".part"));
    EXPECT_EQ(file_text(busy + "/inner"), "x");
}

}  // namespace
}  // namespace korvalin::engine::data
