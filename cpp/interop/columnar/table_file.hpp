// What the atom table files add to the atom table: the caller's file
// metadata merged into the schema, and the error of a failed table-file
// write with its diagnostic (E7901).
#pragma once

#include <map>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/columnar/atoms.hpp"

namespace korvalin::interop::columnar {

// A new schema with the table's fields and its metadata merged with the
// caller's (a caller key replaces a same-named table key).
arrow::SchemaRef schema_with_metadata(const AtomTable& table, std::map<std::string, std::string> metadata);

class TableFileError {
public:
    enum class Kind { Io, Arrow, Parquet };

    static TableFileError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static TableFileError arrow(const arrow::ArrowError& error) { return {Kind::Arrow, error.to_string()}; }
    static TableFileError parquet(std::string text) { return {Kind::Parquet, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    // "table file I/O failed: ...", "Arrow export failed: ...", "Parquet
    // export failed: ..." with the wrapped error's text.
    std::string message() const;
    // E7901 with the message above.
    core::Diagnostic to_diagnostic() const;

private:
    TableFileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace korvalin::interop::columnar
