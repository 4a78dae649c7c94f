// The DMS reader over small SQLite databases built by each test from SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "traj/dispatch/materialized.hpp"
#include "traj/formats/dms/dms.hpp"
#include "traj_fixture.hpp"

namespace korvalin::traj {
namespace {

// Three particles with ids 0 to 2. The last row gives whole numbers for its FLOAT columns and an
// empty name, which the first test reads back.
constexpr const char* kParticles =
    "CREATE TABLE particle (id INTEGER PRIMARY KEY, anum INTEGER, x FLOAT, y FLOAT, z FLOAT, name TEXT);"
    "INSERT INTO particle VALUES (0, 6, 1.0, 2.0, 3.0, 'C1'), (1, 8, 4.0, 5.0, 6.0, 'O1'), (2, 1, 7, 8, 9, '');";
// Two statements, a table and its rows, and one test below cuts off the second. The name order is
// quoted because it is an SQL keyword.
constexpr const char* kBonds =
    "CREATE TABLE bond (p0 INTEGER, p1 INTEGER, 'order' INTEGER);"
    "INSERT INTO bond VALUES (0, 1, 1), (1, 2, 1);";

// Turns SQL text into a result in three layers: database() writes the file, read() passes it to
// the dispatch with default options, and message() reduces the outcome to one string. Tests enter
// at the layer they need, and those that call the DMS reader directly use only database().
class Dms : public ::testing::Test {
protected:
    // A database at a fresh path, built from `sql`.
    std::string database(const std::string& sql) {
        // The counter keeps databases of one test apart, so a second call never runs its CREATE
        // statements on an existing file.
        const std::string path = dir_.path("case" + std::to_string(++count_) + ".dms");
        sqlite3* db = nullptr;
        // A non-fatal check, since the fatal ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // These files are thrown away, so journalling and syncing to disk are switched off to keep
        // the many small builds quick.
        sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // SQLite allocates the error text, so it is released with sqlite3_free, and only after the
        // check above may have printed it. Freeing null on success does nothing.
        sqlite3_free(error);
        // Closed before the path is handed out, so the reader opens a finished file that no other
        // connection holds.
        sqlite3_close(db);
        return path;
    }
    std::expected<TrajectoryData, TrajectoryIoError> read(const std::string& sql) {
        return read_trajectory_materialized(database(sql), TrajectoryReadOptions{});
    }
    // Success becomes the word "read", so accepted and refused schemas can be checked with the
    // same one-line comparison.
    std::string message(const std::string& sql) {
        auto data = read(sql);
        return data ? std::string("read") : data.error().message();
    }

private:
    // googletest builds a new fixture for each test, so the directory and the counter start afresh
    // and tests share no files.
    testing::TempDir dir_;
    int count_ = 0;
};

TEST_F(Dms, ReadsParticlesBondsAndCellIdsFromZeroOrOne) {
    // The cell rows are numbered from 1 here; the global_cell test below covers numbering from 0.
    auto data = read(std::string(kParticles) + kBonds +
                     "CREATE TABLE global_cell (id INTEGER PRIMARY KEY, x FLOAT, y FLOAT, z FLOAT);"
                     "INSERT INTO global_cell VALUES (1, 10, 0, 0), (2, 0, 20, 0), (3, 0, 0, 30);");
    ASSERT_TRUE(data.has_value()) << data.error().message();
    ASSERT_EQ(data->frames.size(), 1u);
    const Timestep& frame = data->frames[0];
    EXPECT_EQ(frame.positions[2], (Vec3f{7, 8, 9}));
    EXPECT_FALSE(frame.velocities.has_value());
    ASSERT_TRUE(frame.cell.has_value());
    // The second cell value is the length of the second vector, (0, 20, 0).
    EXPECT_DOUBLE_EQ((*frame.cell)[1], 20.0);
    // A reference into data, which therefore has to outlive it.
    const auto& system = *std::get<metadata::Dms>(data->metadata.format_metadata).system;
    EXPECT_EQ(system.particles[1].anum, 8);
    EXPECT_EQ(system.particles[2].name, "");  // present and empty
    ASSERT_EQ(system.bonds.size(), 2u);
    EXPECT_EQ(system.bonds[1], (dms::DmsBond{1, 2, 1.0}));  // an INTEGER order column reads
}

TEST_F(Dms, FindsTablesByLowerCaseNameAndViews) {
    // Only the CREATE statement of kBonds is kept, up to its first semicolon. Its rows name
    // particles 1 and 2, and this database has only particle 0.
    EXPECT_EQ(message("CREATE TABLE Particle (id INTEGER, x REAL, y REAL, z REAL);"
                      "INSERT INTO Particle VALUES (0, 1, 2, 3);" +
                      std::string(kBonds).substr(0, std::string(kBonds).find(';') + 1)),
              "read");
    EXPECT_EQ(message("CREATE TABLE atoms (id INTEGER, x REAL, y REAL, z REAL);"
                      "CREATE VIEW particle AS SELECT * FROM atoms; INSERT INTO atoms VALUES (0, 1, 2, 3);"
                      "CREATE TABLE bond (p0 INTEGER, p1 INTEGER, 'order' REAL);"),
              "read");
    // A similar name is not enough: "particles" does not stand in for "particle". The bond table
    // is absent too, but the particle table is the one reported.
    EXPECT_EQ(message("CREATE TABLE particles (id INTEGER, x REAL, y REAL, z REAL);"),
              "DMS is missing required table particle");
    // The bond table must exist even for a system without bonds; the view case above passes with
    // an empty one.
    EXPECT_EQ(message(kParticles), "DMS is missing required table bond");
}

TEST_F(Dms, DeclaredTypesMustFitTheirFamily) {
    // The tables stay empty unless a test adds rows, so the refusals below come from the
    // declarations alone.
    const auto particle = [](const std::string& columns) {
        return "CREATE TABLE particle (" + columns + "); CREATE TABLE bond (p0 INTEGER, p1 INTEGER, 'order' REAL);";
    };
    // A real column declared INTEGER holds whole numbers, read exactly.
    auto whole = read(particle("id INTEGER, x INTEGER, y REAL, z REAL, formal_charge integer") +
                      "INSERT INTO particle VALUES (0, 16777217, 2.5, 3, -1);");
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold. It survives in the
    // system's own positions, which are therefore the ones checked here, not the frame's float
    // positions.
    EXPECT_EQ(std::get<metadata::Dms>(whole->metadata.format_metadata).system->positions[0][0], 16777217.0);
    EXPECT_EQ(message(particle("id INTEGER, x TEXT, y REAL, z REAL")),
              "DMS column particle.x has an incompatible declared type");
    // Both anum and x are declared wrongly, and the error names anum.
    EXPECT_EQ(message(particle("id INTEGER, anum REAL, x TEXT, y REAL, z REAL")),
              "DMS column particle.anum has an incompatible declared type");
    // Lenient cases: an upper-case column name, longer type names, no type at all for y and a
    // blank one for z. It also shows that a particle table without rows reads.
    EXPECT_EQ(message(particle("ID BIGINT, x DOUBLE PRECISION, y, z '  ', name VARCHAR(4)")), "read");
    EXPECT_EQ(message(particle("id INTEGER, x REAL, y REAL")), "DMS table particle is missing required column z");
}

TEST_F(Dms, ParticleAndBondRowsAreChecked) {
    const std::string table = "CREATE TABLE particle (id INTEGER, x REAL, y REAL, z REAL);";
    const std::string bonds = "CREATE TABLE bond (p0 INTEGER, p1 INTEGER, 'order' REAL);";
    // Rows are stored in the order 2, 0, 1, but positions follow the ids, so index 0 holds the
    // particle with id 0.
    auto sorted = read(table + bonds + "INSERT INTO particle VALUES (2, 7, 8, 9), (0, 1, 2, 3), (1, 4, 5, 6);");
    ASSERT_TRUE(sorted.has_value()) << sorted.error().message();
    EXPECT_EQ(sorted->frames[0].positions[0], (Vec3f{1, 2, 3}));
    // Numbering from 1 is refused for particles, although global_cell allows it.
    EXPECT_EQ(message(table + bonds + "INSERT INTO particle VALUES (1, 0, 0, 0), (2, 0, 0, 0), (3, 0, 0, 0);"),
              "DMS particle ids must be contiguous and start at zero");
    // A search from position 0 that must return 0 is a starts-with test; the rest of the text is
    // left open.
    EXPECT_EQ(message(table + bonds + "INSERT INTO particle VALUES (0, NULL, 0, 0);")
                  .rfind("DMS SQLite operation failed: ", 0),
              0u);
    // An infinity is read as the file writes it; 1e39 (below) cannot be a float.
    EXPECT_EQ(message(table + bonds + "INSERT INTO particle VALUES (0, 9e999, 0, 0);"), "read");
    // Both particles exist and (0, 1) is accepted elsewhere, so it is the descending order of the
    // pair that is refused.
    EXPECT_EQ(message(table + bonds +
                      "INSERT INTO particle VALUES (0, 0, 0, 0), (1, 1, 1, 1);"
                      "INSERT INTO bond VALUES (1, 0, 1.0);"),
              "invalid DMS bond (1, 0)");
    // 1e39 is finite as a double but above the largest float, about 3.4e38, so narrowing it would
    // turn a finite coordinate into an infinity.
    EXPECT_EQ(message(table + bonds + "INSERT INTO particle VALUES (0, 1e39, 0, 0);"),
              "trajectory value is outside the canonical numeric representation");
}

TEST_F(Dms, GlobalCellNeedsThreeNumberedRows) {
    const std::string base = std::string(kParticles) + kBonds +
                             "CREATE TABLE global_cell (id INTEGER PRIMARY KEY, x FLOAT, y FLOAT, z FLOAT);";
    const std::string refused = "DMS global_cell must contain exactly ids 0, 1, and 2 (or 1, 2, and 3)";
    // Too few rows first, then three rows with a gap: ids 0, 1, 3 fit neither accepted numbering.
    EXPECT_EQ(message(base + "INSERT INTO global_cell VALUES (0, 1, 0, 0), (1, 0, 1, 0);"), refused);
    EXPECT_EQ(message(base + "INSERT INTO global_cell VALUES (0, 1, 0, 0), (1, 0, 1, 0), (3, 0, 0, 1);"), refused);
    auto zero = read(base + "INSERT INTO global_cell VALUES (0, 0, 0, 0), (1, 0, 1, 0), (2, 0, 0, 1);");
    ASSERT_TRUE(zero.has_value()) << zero.error().message();
    EXPECT_FALSE(zero->frames[0].cell.has_value());  // a zero vector: no cell
}

TEST_F(Dms, ReadsADatabaseImageInMemoryAsFromItsFile) {
    const std::string path = database(std::string(kParticles) + kBonds);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Kept to show that reading from memory leaves the caller's bytes unchanged.
    const std::vector<std::uint8_t> copy = image;
    auto from_file = dms::read_dms_system(path);
    auto from_bytes = dms::read_dms_system_bytes(image);
    ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
    ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().message();
    EXPECT_EQ(*from_bytes, *from_file);
    EXPECT_EQ(image, copy);
    // A cut image and bytes that are no database are errors, not crashes.
    const std::vector<std::uint8_t> cut(image.begin(), image.begin() + 100);
    // 100 bytes is exactly the SQLite file header, so the cut image still looks like a database at
    // its start but lacks the rest of its first page.
    EXPECT_FALSE(dms::read_dms_system_bytes(cut).has_value());
    const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'};
    EXPECT_FALSE(dms::read_dms_system_bytes(text).has_value());
    EXPECT_FALSE(dms::read_dms_system_bytes({}).has_value());
}

// Tables defined as views over a query that never ends.
constexpr const char* kEndless = "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n) ";

TEST_F(Dms, EndlessViewsStopAtTheBudgetNamingTheirTable) {
    // Creating a view does not run its query, so database() returns at once and the endless part
    // starts only when the reader selects from it. The ids count up from 0 and are valid, so no
    // row check ends the read early.
    const std::string endless_particles = std::string("CREATE VIEW particle AS ") + kEndless +
                                          "SELECT k AS id, 0.0 AS x, 0.0 AS y, 0.0 AS z FROM n;" + kBonds;
    // The particles are ordinary here, so the read gets as far as the bonds, where the same valid
    // pair repeats without end.
    const std::string endless_bonds = std::string(kParticles) + "CREATE VIEW bond AS " + kEndless +
                                      "SELECT 0 AS p0, 1 AS p1, 1.0 AS \"order\" FROM n;";
    for (const auto& [sql, table] : {std::pair{endless_particles, "particle"}, std::pair{endless_bonds, "bond"}}) {
        const std::string path = database(sql);
        auto data = read_trajectory_materialized(path, TrajectoryReadOptions{});
        ASSERT_FALSE(data.has_value());
        const core::Diagnostic d = data.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(1901));
        EXPECT_EQ(d.context_value("table"), table);
        // The default budget depends on the file's size, so it is worked out from the very file
        // that was read.
        const std::uint64_t budget = dms::dms_step_budget(std::filesystem::file_size(path));
        EXPECT_EQ(d.context_value("limit"), std::to_string(budget));
        EXPECT_EQ(d.message(), "DMS query of table " + std::string(table) + " ran past the read's budget of " +
                                   std::to_string(budget) +
                                   " SQLite instructions; the file may define it as a view that never ends");
    }
    // A budget given is the one spent and named.
    dms::DmsBounds small;
    small.step_budget = 50'000;
    auto refused = dms::read_dms_system(database(endless_particles), small);
    ASSERT_FALSE(refused.has_value());
    // The direct call returns a DmsError, so the whole error is compared, table and limit
    // included.
    EXPECT_EQ(refused.error(), DmsError::step_budget("particle", 50'000));
}

TEST_F(Dms, CancellationStopsAnyQuery) {
    const std::string sql = std::string("CREATE VIEW particle AS ") + kEndless +
                            "SELECT k AS id, 0.0 AS x, 0.0 AS y, 0.0 AS z FROM n;" + kBonds;
    const std::string path = database(sql);
    // No budget to stop it: only the cancellation, set while the query runs.
    dms::DmsBounds bounds;
    bounds.cancellation.emplace();
    bounds.step_budget = UINT64_MAX;
    // The token is captured by copy, and cancelling the copy has to stop the read that holds the
    // original. The delay gives the query time to start.
    std::thread canceller([token = *bounds.cancellation] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    auto stopped = dms::read_dms_system(path, bounds);
    // Joined before the fatal check: an early return with the thread still joinable would end the
    // whole test program.
    canceller.join();
    ASSERT_FALSE(stopped.has_value());
    // Called directly, the reader reports the interruption as an SQLite failure, with no kind of
    // its own for it.
    EXPECT_EQ(stopped.error().kind, DmsError::Kind::Sqlite);

    // Through the dispatch a cancelled read is E1904, whatever SQLite said.
    TrajectoryReadOptions options;
    // This token is already cancelled, so the second read is cancelled from its start.
    options.cancellation = *bounds.cancellation;
    auto data = read_trajectory_materialized(database(sql), options);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().to_diagnostic().code, core::Code::error(1904));
}

}  // namespace
}  // namespace korvalin::traj
