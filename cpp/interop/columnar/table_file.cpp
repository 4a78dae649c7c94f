/*
 * Merges caller metadata into a fresh copy of a table's schema, leaving the table's own shared
 * schema untouched, and turns a failed table-file write into a prefixed text that the diagnostic
 * reuses as its message.
 */
#include "interop/columnar/table_file.hpp"

#include <memory>

namespace korvalin::interop::columnar {

arrow::SchemaRef schema_with_metadata(const AtomTable& table, std::map<std::string, std::string> metadata) {
    const arrow::Schema& own = *table.schema();
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = own.fields;
    schema->metadata = own.metadata;
    // A key the table already has keeps its position and takes the caller's value at its first
    // match; new keys are appended in the map's sorted order.
    for (auto& [key, value] : metadata) {
        bool replaced = false;
        for (auto& [k, v] : schema->metadata) {
            if (k == key) {
                v = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) schema->metadata.emplace_back(key, std::move(value));
    }
    return schema;
}

std::string TableFileError::message() const {
    switch (kind_) {
        case Kind::Io: return "table file I/O failed: " + text_;
        case Kind::Arrow: return "Arrow export failed: " + text_;
        case Kind::Parquet: return "Parquet export failed: " + text_;
    }
    return text_;
}

core::Diagnostic TableFileError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(7901)).with_message(message());
}

}  // namespace korvalin::interop::columnar
