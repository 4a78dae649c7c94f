/*
 * Reads one molecular system out of an SQLite database into a DmsSystem, from a file path or from
 * bytes in memory. Both entry points open a connection, hand it to read_opened and close it on
 * return. read_opened sets the limits and a progress handler, then runs the table readers in a
 * fixed order; particles must come before bonds, whose ends are checked against the particle
 * count. A reader checks the schema first, then steps through its query and checks the rows.
 * Errors travel back as values, and once the budget is spent an error naming the table replaces
 * the one from SQLite.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>

#include "traj/formats/dms/dms.hpp"
#include "traj/formats/dms/dms_sqlite.hpp"

namespace korvalin::traj::dms {

namespace {

// The names in these lists must be in lower case, because they are compared with column names that
// table_info has lowered. The Required lists decide which columns must exist; the others give the
// type family a column must be declared with if it exists.
constexpr std::array<const char*, 2> kVersionIntegers = {"major", "minor"};
constexpr std::array<const char*, 4> kParticleRequired = {"id", "x", "y", "z"};
constexpr std::array<const char*, 9> kParticleIntegers = {
    "id", "anum", "msys_ct", "nbtype", "resid", "grp_temperature", "grp_energy", "grp_ligand", "grp_bias"};
constexpr std::array<const char*, 11> kParticleReals = {
    "x", "y", "z", "vx", "vy", "vz", "mass", "charge", "formal_charge", "occupancy", "bfactor"};
constexpr std::array<const char*, 5> kParticleTexts = {"resname", "chain", "segid", "name", "insertion"};
constexpr std::array<const char*, 3> kBondRequired = {"p0", "p1", "order"};
constexpr std::array<const char*, 2> kBondIntegers = {"p0", "p1"};
constexpr std::array<const char*, 1> kBondReals = {"order"};
constexpr std::array<const char*, 4> kCellRequired = {"id", "x", "y", "z"};
constexpr std::array<const char*, 1> kCellIntegers = {"id"};
constexpr std::array<const char*, 3> kCellReals = {"x", "y", "z"};
constexpr std::array<const char*, 0> kNone = {};

// The particle query's columns, in result order.
constexpr std::array<const char*, 25> kParticleQuery = {"id",
                                                        "anum",
                                                        "msys_ct",
                                                        "nbtype",
                                                        "x",
                                                        "y",
                                                        "z",
                                                        "vx",
                                                        "vy",
                                                        "vz",
                                                        "mass",
                                                        "charge",
                                                        "resid",
                                                        "resname",
                                                        "chain",
                                                        "segid",
                                                        "name",
                                                        "insertion",
                                                        "formal_charge",
                                                        "occupancy",
                                                        "bfactor",
                                                        "grp_temperature",
                                                        "grp_energy",
                                                        "grp_ligand",
                                                        "grp_bias"};

// The order decides which error is reported: a missing table first, then a missing required
// column, then a declared type of the wrong family. The type check passes over absent columns, so
// the required ones have to be checked on their own. The returned set tells read_particles which
// optional columns it can select.
Result<std::set<std::string>> checked_columns(sqlite3* db, std::string_view table,
                                              std::span<const char* const> required,
                                              std::span<const char* const> integers, std::span<const char* const> reals,
                                              std::span<const char* const> texts) {
    auto columns = table_columns(db, table);
    if (!columns) return std::unexpected(columns.error());
    if (auto ok = require_columns(*columns, table, required); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_standard_types(db, table, integers, reals, texts); !ok) return std::unexpected(ok.error());
    return columns;
}

// A database without the table is accepted and gives an empty optional. Once the table exists it
// must hold exactly one row, so an empty table or one with two rows is InvalidVersion.
Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> read_version(sqlite3* db) {
    using Out = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    auto exists = table_exists(db, "dms_version");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return Out();
    // Both columns are required and both are integers, so one list serves for the two arguments.
    auto columns = checked_columns(db, "dms_version", kVersionIntegers, kVersionIntegers, kNone, kNone);
    if (!columns) return std::unexpected(columns.error());
    auto statement = Statement::prepare(db, "SELECT major, minor FROM dms_version");
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto major = statement->integer(0);
        if (!major) return std::unexpected(major.error());
        auto minor = statement->integer(1);
        if (!minor) return std::unexpected(minor.error());
        rows.emplace_back(*major, *minor);
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The size is tested first, so rows[0] is not touched when the table is empty. The range test
    // keeps the casts below from wrapping: a major of 4294967296 would otherwise become 0.
    if (rows.size() != 1 || rows[0].first < 0 || rows[0].first > kMax || rows[0].second < 0 || rows[0].second > kMax) {
        return std::unexpected(DmsError::of(DmsError::Kind::InvalidVersion));
    }
    return Out(std::pair{static_cast<std::uint32_t>(rows[0].first), static_cast<std::uint32_t>(rows[0].second)});
}

// An absent value passes; only a stored NaN or infinity fails.
bool finite_when_present(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// Appends one entry per row to particles, positions and velocities, so the three vectors stay the
// same length and share the particle id as their index.
Result<void> read_particles(sqlite3* db, DmsSystem& system) {
    auto columns =
        checked_columns(db, "particle", kParticleRequired, kParticleIntegers, kParticleReals, kParticleTexts);
    if (!columns) return std::unexpected(columns.error());
    std::string list;
    for (const char* name : kParticleQuery) {
        if (!list.empty()) list += ", ";
        // An optional column that the table lacks is selected as NULL under its own name, so the
        // result always has the 25 columns of kParticleQuery and the fixed indices below hold.
        // Without anum the query starts "SELECT id, NULL AS anum, ...", and x is still at index 4.
        if (!columns->contains(name)) list += "NULL AS ";
        list += name;
    }
    auto statement = Statement::prepare(db, "SELECT " + list + " FROM particle ORDER BY id");
    if (!statement) return std::unexpected(statement.error());
    Statement& s = *statement;
    for (std::int64_t i = 0;; ++i) {
        auto row = s.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
// Reads one column, returns its error from read_particles on failure, and otherwise names the
// value `target`. It expands to several declarations, so it needs a scope of its own and cannot be
// the body of an unbraced if. The numbers passed to the reads are positions in kParticleQuery; a
// change to that list means renumbering them.
#define KORVALIN_DMS_TRY(target, expr)                                 \
    auto target##_read = (expr);                                       \
    if (!target##_read) return std::unexpected(target##_read.error()); \
    const auto& target = *target##_read
        KORVALIN_DMS_TRY(id, s.integer(0));
        // Rows come in id order, so comparing with the row counter catches gaps, duplicates and a
        // start other than 0. Ids 0, 1, 3 fail at i = 2, and ids 0, 0 fail at i = 1. Bonds rely on
        // this, as they refer to particles by id.
        if (id != i) return std::unexpected(DmsError::of(DmsError::Kind::NonContiguousParticleIds));
        KORVALIN_DMS_TRY(x, s.real(4));
        KORVALIN_DMS_TRY(y, s.real(5));
        KORVALIN_DMS_TRY(z, s.real(6));
        // Positions and velocities as written, NaN and the infinities included.
        KORVALIN_DMS_TRY(vx, s.optional_real(7));
        KORVALIN_DMS_TRY(vy, s.optional_real(8));
        KORVALIN_DMS_TRY(vz, s.optional_real(9));
        // A velocity is either whole or absent. Three NULLs, or a table without the velocity
        // columns, leave it empty; vx and vy with a NULL vz refuse the particle.
        std::optional<DmsVector> velocity;
        if (vx && vy && vz) {
            velocity = DmsVector{*vx, *vy, *vz};
        } else if (vx || vy || vz) {
            return std::unexpected(DmsError::invalid_particle(i));
        }
        DmsParticle p;
        KORVALIN_DMS_TRY(anum, s.optional_integer(1));
        if (anum) {
            // The target field is 16 bits wide, so a value outside 0 to 65535 is refused before
            // the cast could wrap it: 65537 would become 1.
            if (*anum < 0 || *anum > 65535) return std::unexpected(DmsError::invalid_particle(i));
            p.anum = static_cast<std::uint16_t>(*anum);
        }
        KORVALIN_DMS_TRY(msys_ct, s.optional_integer(2));
        p.msys_ct = msys_ct;
        KORVALIN_DMS_TRY(nbtype, s.optional_integer(3));
        p.nbtype = nbtype;
        KORVALIN_DMS_TRY(mass, s.optional_real(10));
        KORVALIN_DMS_TRY(charge, s.optional_real(11));
        // Unlike coordinates, these values must be finite when present; NULL is still accepted.
        if (!finite_when_present(mass) || !finite_when_present(charge)) {
            return std::unexpected(DmsError::invalid_particle(i));
        }
        p.mass = mass;
        p.charge = charge;
        KORVALIN_DMS_TRY(resid, s.optional_integer(12));
        p.resid = resid;
        KORVALIN_DMS_TRY(resname, s.optional_text(13));
        KORVALIN_DMS_TRY(chain, s.optional_text(14));
        KORVALIN_DMS_TRY(segid, s.optional_text(15));
        KORVALIN_DMS_TRY(name, s.optional_text(16));
        KORVALIN_DMS_TRY(insertion, s.optional_text(17));
        p.resname = resname;
        p.chain = chain;
        p.segid = segid;
        p.name = name;
        p.insertion = insertion;
        KORVALIN_DMS_TRY(formal_charge, s.optional_real(18));
        KORVALIN_DMS_TRY(occupancy, s.optional_real(19));
        KORVALIN_DMS_TRY(bfactor, s.optional_real(20));
        if (!finite_when_present(formal_charge) || !finite_when_present(occupancy) || !finite_when_present(bfactor)) {
            return std::unexpected(DmsError::invalid_particle(i));
        }
        p.formal_charge = formal_charge;
        p.occupancy = occupancy;
        p.bfactor = bfactor;
        KORVALIN_DMS_TRY(grp_temperature, s.optional_integer(21));
        KORVALIN_DMS_TRY(grp_energy, s.optional_integer(22));
        KORVALIN_DMS_TRY(grp_ligand, s.optional_integer(23));
        KORVALIN_DMS_TRY(grp_bias, s.optional_integer(24));
#undef KORVALIN_DMS_TRY
        p.grp_temperature = grp_temperature;
        p.grp_energy = grp_energy;
        p.grp_ligand = grp_ligand;
        p.grp_bias = grp_bias;
        system.particles.push_back(std::move(p));
        system.positions.push_back({x, y, z});
        // Pushed even when empty, so that velocities[i] belongs to particle i.
        system.velocities.push_back(velocity);
    }
    return {};
}

// Needs system.particles filled already. The table itself is required, but it may have no rows,
// which leaves the bonds empty.
Result<void> read_bonds(sqlite3* db, DmsSystem& system) {
    auto columns = checked_columns(db, "bond", kBondRequired, kBondIntegers, kBondReals, kNone);
    if (!columns) return std::unexpected(columns.error());
    // The sort order gives DmsSystem its ascending bonds and puts equal pairs next to each other,
    // which the duplicate test below depends on. The column name is quoted because ORDER is an SQL
    // keyword.
    auto statement = Statement::prepare(db, "SELECT p0, p1, \"order\" FROM bond ORDER BY p0, p1");
    if (!statement) return std::unexpected(statement.error());
    const auto n = static_cast<std::int64_t>(system.particles.size());
    std::optional<std::pair<std::int64_t, std::int64_t>> previous;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto p0 = statement->integer(0);
        if (!p0) return std::unexpected(p0.error());
        auto p1 = statement->integer(1);
        if (!p1) return std::unexpected(p1.error());
        auto order = statement->real(2);
        if (!order) return std::unexpected(order.error());
        constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
        // A bond must be written once, with the smaller id first, and both ends must be existing
        // particles. With 3 particles, (0, 2) passes, while (2, 0), (1, 1) and (2, 3) are refused,
        // as is a second (0, 2) directly after the first. Testing p1 against n bounds p0 too,
        // since p0 is smaller; the kMax tests protect the 32-bit casts when n itself is larger
        // than that.
        if (*p0 < 0 || *p1 < 0 || *p0 >= *p1 || *p1 >= n || !std::isfinite(*order) ||
            (previous && *previous == std::pair{*p0, *p1}) || *p0 > kMax || *p1 > kMax) {
            return std::unexpected(DmsError::invalid_bond(*p0, *p1));
        }
        previous = std::pair{*p0, *p1};
        system.bonds.push_back({static_cast<std::uint32_t>(*p0), static_cast<std::uint32_t>(*p1), *order});
    }
    return {};
}

// A missing table means no cell and is no error, but a table that exists must hold three complete
// vectors; an empty one is InvalidGlobalCell.
Result<void> read_cell(sqlite3* db, DmsSystem& system) {
    auto exists = table_exists(db, "global_cell");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    auto columns = checked_columns(db, "global_cell", kCellRequired, kCellIntegers, kCellReals, kNone);
    if (!columns) return std::unexpected(columns.error());
    auto statement = Statement::prepare(db, "SELECT id, x, y, z FROM global_cell ORDER BY id");
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::pair<std::int64_t, DmsVector>> rows;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = statement->integer(0);
        if (!id) return std::unexpected(id.error());
        DmsVector v{};
        for (int k = 0; k < 3; ++k) {
            // Column 0 is the id, so component k is at index 1 + k.
            auto value = statement->real(1 + k);
            if (!value) return std::unexpected(value.error());
            v[static_cast<std::size_t>(k)] = *value;
        }
        rows.emplace_back(*id, v);
    }
    // Ids 0, 1, 2, or 1, 2, 3 as the real DMS files number them: a, b, c in id
    // order either way.
    const auto numbered_from = [&rows](std::int64_t first) {
        // The size test comes first and guards the indexing. Since the rows are sorted by id, ids
        // 1, 2, 3 match with first = 1, while 1, 1, 2 and 0, 1, 3 match neither start.
        return rows.size() == 3 && rows[0].first == first && rows[1].first == first + 1 && rows[2].first == first + 2;
    };
    if (!numbered_from(0) && !numbered_from(1)) return std::unexpected(DmsError::of(DmsError::Kind::InvalidGlobalCell));
    for (const auto& [id, v] : rows) {
        for (double c : v) {
            if (!std::isfinite(c)) return std::unexpected(DmsError::of(DmsError::Kind::InvalidGlobalCell));
        }
    }
    system.cell = std::array<DmsVector, 3>{rows[0].second, rows[1].second, rows[2].second};
    return {};
}

// Lets unique_ptr close the connection on each return path of the entry points, a failed open
// included.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// SQLite calls the guard every kInstructionsPerCall virtual-machine
// instructions of any statement on the connection; a non-zero answer
// interrupts the statement.
constexpr int kInstructionsPerCall = 1000;

// The budget counter shared by the statements of one read. It is never reset between tables, so a
// costly particle view leaves less for the bonds. `spent` records why a statement was interrupted,
// which the SQLite error alone does not tell.
struct Guard {
    const DmsBounds* bounds = nullptr;
    std::uint64_t calls_left = 0;
    bool spent = false;

    // Static, so that it can serve as a C callback; `self` is the Guard given at registration.
    // Cancellation is tested before the budget and leaves `spent` false, so a cancelled read keeps
    // its SQLite error even if the budget has run out as well.
    static int call(void* self) {
        auto* guard = static_cast<Guard*>(self);
        if (guard->bounds->cancellation && guard->bounds->cancellation->is_cancelled()) return 1;
        // With a budget of 2500, calls_left starts at 2: the first two calls let the statement go
        // on and the third, after about 3000 instructions, stops it. A budget under 1000 stops at
        // the first call.
        if (guard->calls_left == 0) {
            guard->spent = true;
            return 1;
        }
        --guard->calls_left;
        return 0;
    }
};

std::expected<DmsSystem, DmsError> read_opened(sqlite3* raw, const DmsBounds& bounds, std::uint64_t file_bytes) {
    sqlite3_extended_result_codes(raw, 1);
    // Waits up to five seconds for a lock held by another connection before reporting the database
    // as busy.
    sqlite3_busy_timeout(raw, 5000);
    // No value of the file is longer than the file: a longer string or blob
    // is made by a query (zeroblob, printf, a view) and refused.
    const std::uint64_t longest = std::max<std::uint64_t>(file_bytes, 1 << 20);
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<std::uint64_t>(longest, 1'000'000'000)));
    const std::uint64_t budget = bounds.step_budget.value_or(dms_step_budget(file_bytes));
    Guard guard{&bounds, budget / kInstructionsPerCall, false};
    // SQLite keeps the address of this local guard, so no statement may run on the connection
    // after this function returns. Both callers close it right away.
    sqlite3_progress_handler(raw, kInstructionsPerCall, &Guard::call, &guard);
    // Any error that arrives after the budget ran out is reported as StepBudget for the table
    // being read; other errors pass unchanged.
    const auto stopped = [&](std::string_view table, DmsError error) {
        if (!guard.spent) return error;
        // The error carries a signed number, so a budget of UINT64_MAX is clamped to INT64_MAX; a
        // plain cast would show it as -1.
        return DmsError::step_budget(std::string(table),
                                     static_cast<std::int64_t>(std::min<std::uint64_t>(budget, INT64_MAX)));
    };
    DmsSystem system;
    auto version = read_version(raw);
    if (!version) return std::unexpected(stopped("dms_version", version.error()));
    system.version = *version;
    if (auto ok = read_particles(raw, system); !ok) return std::unexpected(stopped("particle", ok.error()));
    if (auto ok = read_bonds(raw, system); !ok) return std::unexpected(stopped("bond", ok.error()));
    if (auto ok = read_cell(raw, system); !ok) return std::unexpected(stopped("global_cell", ok.error()));
    return system;
}

}  // namespace

std::uint64_t dms_step_budget(std::uint64_t file_bytes) noexcept {
    constexpr std::uint64_t kBase = 10'000'000;
    constexpr std::uint64_t kPerByte = 20;
    // Tests for overflow by division before multiplying, and saturates at UINT64_MAX. A file of
    // 1,000,000 bytes gets 10,000,000 + 20,000,000 = 30,000,000 instructions.
    if (file_bytes > (UINT64_MAX - kBase) / kPerByte) return UINT64_MAX;
    return kBase + kPerByte * file_bytes;
}

std::expected<DmsSystem, DmsError> read_dms_system(const std::string& path, const DmsBounds& bounds) {
    // c_str() would end at an embedded zero byte, and SQLite would open the shorter path instead
    // of the one given.
    if (path.find('\0') != std::string::npos) return std::unexpected(DmsError::sqlite("path contains a zero byte"));
    sqlite3* raw = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the status is looked at: a failed open usually still yields a handle, which
    // holds the error message and has to be closed.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (status != SQLITE_OK) return std::unexpected(sqlite_error(raw));
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // If the size cannot be read, 0 is passed and the read goes on with the base budget of ten
    // million instructions.
    return read_opened(raw, bounds, ec ? 0 : static_cast<std::uint64_t>(size));
}

// The bytes must stay valid and unchanged only during this call, because the connection is closed
// on return and the result holds copies.
std::expected<DmsSystem, DmsError> read_dms_system_bytes(std::span<const std::uint8_t> bytes, const DmsBounds& bounds) {
    sqlite3* raw = nullptr;
    // The empty in-memory database is only a host for the image, which replaces its "main" below;
    // the read-only flag is given there, not here.
    const int status = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (status != SQLITE_OK) return std::unexpected(sqlite_error(raw));
    // Read-only and not owned: SQLite reads the caller's bytes in place and
    // neither writes nor frees them.
    auto* image = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(bytes.data()));
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    // The two sizes are those of the database and of its buffer; they are equal, as a read-only
    // image needs no room to grow.
    if (sqlite3_deserialize(raw, "main", image, size, size, SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        return std::unexpected(sqlite_error(raw));
    }
    return read_opened(raw, bounds, bytes.size());
}

}  // namespace korvalin::traj::dms
