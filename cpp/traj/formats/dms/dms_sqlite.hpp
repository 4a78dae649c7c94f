#pragma once
// The SQLite pieces the DMS reader shares between its schema checks and its
// table readers. Included by the DMS sources only.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "traj/formats/container/container_errors.hpp"

namespace korvalin::traj::dms {

template <class T>
using Result = std::expected<T, DmsError>;

DmsError sqlite_error(sqlite3* db);

// One prepared statement, finalised when it goes.
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, const std::string& sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();
    // A row (true), the end (false) or the failure.
    Result<bool> step();
    Result<void> bind_text(int index, std::string_view text);
    sqlite3_stmt* get() const { return statement_; }

    // Typed column access; a value of another storage class is an error.
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    Result<double> real(int column) const;
    Result<std::optional<double>> optional_real(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

// The schema checks.
enum class ColumnAffinity : std::uint8_t { Integer, Real, Text };

Result<bool> table_exists(sqlite3* db, std::string_view table);
Result<std::set<std::string>> table_columns(sqlite3* db, std::string_view table);
Result<void> validate_standard_types(sqlite3* db, std::string_view table, std::span<const char* const> integers,
                                     std::span<const char* const> reals, std::span<const char* const> texts);
// The columns in `required`, in order; the first absent one is MissingColumn.
Result<void> require_columns(const std::set<std::string>& columns, std::string_view table,
                             std::span<const char* const> required);

}  // namespace korvalin::traj::dms
