// The frame shared by the residue and chain tables: a share of the structure
// and the table's schema, rows cut into batches of 65,536, and any row window
// streamed lazily. A table derives from TopologyTable<Table> and gives
// row_count() and batch(k).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>

#include "core/structure/structure.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {

template <class Table>
class TopologyTable {
public:
    const arrow::SchemaRef& schema() const noexcept { return schema_; }
    std::size_t batch_count() const noexcept { return fixed_batch_count(self().row_count()); }
    std::pair<std::size_t, std::size_t> batch_rows(std::size_t k) const noexcept {
        return fixed_window_rows(k, self().row_count());
    }

    // Rows [start, end), or "row window lies outside the table". The stream
    // holds shares of the structure and the schema.
    std::expected<ArrowArrayStream, arrow::ArrowError> arrow_stream_rows(std::uint64_t start, std::uint64_t end) const {
        return window_stream(self(), start, end);
    }

protected:
    TopologyTable(core::Structure structure, arrow::SchemaRef schema)
        : structure_(std::move(structure)), schema_(std::move(schema)) {}

    core::Structure structure_;
    arrow::SchemaRef schema_;

private:
    const Table& self() const noexcept { return static_cast<const Table&>(*this); }
};

}  // namespace korvalin::interop::columnar
