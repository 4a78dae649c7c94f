#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/span/utf8.hpp"
#include "traj/formats/dms/dms_sqlite.hpp"

namespace korvalin::traj::dms {

// The message belongs to the latest call on the connection, so it must be fetched before another
// call is made. The handle is null when SQLite could not allocate a connection at all.
DmsError sqlite_error(sqlite3* db) { return DmsError::sqlite(db ? sqlite3_errmsg(db) : "out of memory"); }

// The Statement must be destroyed before its connection is used up; it keeps the plain db pointer
// to fetch error messages and does not own it.
Result<Statement> Statement::prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(sqlite_error(db));
    }
    return Statement(db, statement);
}

// Empties the source, so that its destructor finalizes a null pointer, which SQLite ignores;
// otherwise the handle would be finalized twice.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(statement_); }

// True means a row is ready for the column readers, false that the rows have ended. An
// interruption by the progress handler also arrives here, as an error.
Result<bool> Statement::step() {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status == SQLITE_DONE) return false;
    return std::unexpected(sqlite_error(db_));
}

// Parameter indices start at 1, while column indices start at 0. SQLITE_TRANSIENT makes SQLite
// copy the text, so the view need not outlive the call.
Result<void> Statement::bind_text(int index, std::string_view text) {
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        return std::unexpected(sqlite_error(db_));
    }
    return {};
}

namespace {

const char* storage_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// Gives messages such as "invalid column type Text at index 4, name x".
DmsError wrong_type(sqlite3_stmt* statement, int column, int type) {
    const char* name = sqlite3_column_name(statement, column);
    return DmsError::sqlite(std::string("invalid column type ") + storage_name(type) + " at index " +
                            std::to_string(column) + ", name " + (name ? name : "?"));
}

}  // namespace

// The storage type is tested first because SQLite converts on request: the text "12" would be read
// as 12 and the real 1.5 as 1. NULL is refused too.
Result<std::int64_t> Statement::integer(int column) const {
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_INTEGER) return std::unexpected(wrong_type(statement_, column, type));
    return sqlite3_column_int64(statement_, column);
}

// Only NULL becomes an empty optional; text, reals and blobs are still errors.
Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = integer(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

// Integers are accepted because a whole number may be stored as one. They are exact up to 2^53;
// beyond that the double may round.
Result<double> Statement::real(int column) const {
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::unexpected(wrong_type(statement_, column, type));
    return type == SQLITE_INTEGER ? static_cast<double>(sqlite3_column_int64(statement_, column))
                                  : sqlite3_column_double(statement_, column);
}

Result<std::optional<double>> Statement::optional_real(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<double>();
    auto value = real(column);
    if (!value) return std::unexpected(value.error());
    return std::optional<double>(*value);
}

// NULL gives an empty optional, while an empty text gives an empty string. Numbers are refused,
// not turned into text.
Result<std::optional<std::string>> Statement::optional_text(int column) const {
    const int type = sqlite3_column_type(statement_, column);
    if (type == SQLITE_NULL) return std::optional<std::string>();
    if (type != SQLITE_TEXT) return std::unexpected(wrong_type(statement_, column, type));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // Asked for after the text, so that it counts the bytes of the UTF-8 form just fetched.
    // Building the string from this length keeps embedded zero bytes, and the copy is needed
    // because SQLite's buffer lasts only until the next step.
    const int size = sqlite3_column_bytes(statement_, column);
    std::string text(data ? data : "", static_cast<std::size_t>(size));
    // SQLite stores text bytes without checking their encoding, so it is checked here.
    if (!core::is_valid_utf8(text))
        return std::unexpected(DmsError::sqlite("invalid UTF-8 text in column " + std::to_string(column)));
    return std::optional<std::string>(std::move(text));
}

namespace {

// Changes only A to Z, whatever the locale, as SQLite's built-in lower() does.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Looks for the words in SQLite's own affinity order, so the first match wins: "VARCHAR(8)" is
// Text, "DOUBLE" is Real, and "FLOATING POINT" is Integer because of the INT in POINT. Types such
// as NUMERIC or BLOB match nothing and fit no expected family.
std::optional<ColumnAffinity> family(std::string_view declared) {
    const std::string upper = ascii_upper(declared);
    const auto has = [&upper](const char* word) { return upper.find(word) != std::string::npos; };
    if (has("INT")) return ColumnAffinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return ColumnAffinity::Text;
    if (has("REAL") || has("FLOA") || has("DOUB")) return ColumnAffinity::Real;
    return std::nullopt;
}

// The rows of PRAGMA table_info: each column's name in ASCII lower case and
// its declared type as written.
Result<std::vector<std::pair<std::string, std::string>>> table_info(sqlite3* db, std::string_view table) {
    auto statement = Statement::prepare(db, "PRAGMA table_info(" + std::string(table) + ")");
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::pair<std::string, std::string>> rows;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // In the result of table_info, column 1 is the name and column 2 the declared type.
        auto name = statement->optional_text(1);
        if (!name) return std::unexpected(name.error());
        auto type = statement->optional_text(2);
        if (!type) return std::unexpected(type.error());
        rows.emplace_back(ascii_lower(name->value_or("")), type->value_or(""));
    }
    return rows;
}

}  // namespace

// Views count as tables. The stored name is lowered but the argument is not, so `table` must be
// passed in lower case.
Result<bool> table_exists(sqlite3* db, std::string_view table) {
    auto statement = Statement::prepare(
        db, "SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND lower(name) = ?1 LIMIT 1");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, table); !bound) return std::unexpected(bound.error());
    return statement->step();
}

Result<std::set<std::string>> table_columns(sqlite3* db, std::string_view table) {
    auto exists = table_exists(db, table);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(DmsError::missing_table(std::string(table)));
    auto rows = table_info(db, table);
    if (!rows) return std::unexpected(rows.error());
    std::set<std::string> columns;
    for (auto& row : *rows) columns.insert(std::move(row.first));
    return columns;
}

Result<void> require_columns(const std::set<std::string>& columns, std::string_view table,
                             std::span<const char* const> required) {
    // Reports the first missing column in the order of `required`.
    for (const char* column : required) {
        if (!columns.contains(column)) return std::unexpected(DmsError::missing_column(std::string(table), column));
    }
    return {};
}

// Checks the declared types only. SQLite lets a column hold values of other types, so the
// Statement readers still check the stored value in each row.
Result<void> validate_standard_types(sqlite3* db, std::string_view table, std::span<const char* const> integers,
                                     std::span<const char* const> reals, std::span<const char* const> texts) {
    std::vector<std::pair<const char*, ColumnAffinity>> expected;
    for (const char* name : integers) expected.emplace_back(name, ColumnAffinity::Integer);
    for (const char* name : reals) expected.emplace_back(name, ColumnAffinity::Real);
    for (const char* name : texts) expected.emplace_back(name, ColumnAffinity::Text);

    auto info = table_info(db, table);
    if (!info) return std::unexpected(info.error());
    auto& rows = *info;
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, std::string> declared;
    // The stable sort keeps equal names in table order, so the last one declared would win here.
    for (auto& [name, type] : rows) declared[name] = std::move(type);

    for (const auto& [name, want] : expected) {
        const auto found = declared.find(name);
        // Absent columns are left to require_columns. An empty declared type, as a view's computed
        // column has, says nothing about the values and is accepted.
        if (found == declared.end() || core::trim_unicode_whitespace(found->second).empty()) continue;
        const auto got = family(found->second);
        // A real column declared with an integer type holds whole numbers,
        // read exactly as reals (DMS writers declare formal_charge and the
        // bond order INTEGER).
        const bool whole_numbers = want == ColumnAffinity::Real && got == ColumnAffinity::Integer;
        // The exception works one way: x declared BIGINT passes, but anum declared REAL is
        // refused.
        if (got != want && !whole_numbers) return std::unexpected(DmsError::incompatible(std::string(table), name));
    }
    return {};
}

}  // namespace korvalin::traj::dms
