/*
 * Writes category, column and payload records by nesting: a category writes its columns, a column
 * its payloads. The writers that are given a holder empty it first and pass owned parts on in new
 * holders, so memory is given back on the way. The first failed write ends the whole chain, and
 * its error is returned unchanged.
 */
#include "bcif/messagepack/emit.hpp"

namespace korvalin::bcif::messagepack {
namespace {

WriteResult already(std::string_view text) { return std::unexpected(writer_error(text)); }

// The same count serves both forms: 3 means three key and value pairs in a map, or three bare
// values in an array.
WriteResult record_header(Writer& w, std::uint32_t entries) {
    return w.named_fields() ? w.map_header(entries) : w.array_header(entries);
}

// The key of the next entry, in the named form only.
WriteResult key(Writer& w, std::string_view name) {
    // Succeeds without output in the unnamed form, so callers need no branch of their own.
    if (!w.named_fields()) return {};
    return w.str(name);
}

// A category's record header, name and row count, and the key of its
// column list.
WriteResult category_fields(std::string_view name, std::uint64_t row_count, Writer& w) {
    if (auto r = record_header(w, 3); !r) return r;
    if (auto r = key(w, "name"); !r) return r;
    if (auto r = w.str(name); !r) return r;
    if (auto r = key(w, "rowCount"); !r) return r;
    if (auto r = w.unsigned_integer(row_count); !r) return r;
    // Stops right after the key, so the caller's next write must be the column list's array
    // header.
    return key(w, "columns");
}

}  // namespace

// Takes the payload by const reference and leaves it intact, so a candidate can be measured and
// still be kept.
WriteResult write_data_body(const codec::EncodedData& data, Writer& w) {
    if (auto r = key(w, "encoding"); !r) return r;
    if (auto r = codec::serialize_list(data.encoding, w); !r) return r;
    if (auto r = key(w, "data"); !r) return r;
    return w.bin(data.data);
}

WriteResult write_data(Consuming<codec::EncodedData>& holder, Writer& w) {
    // The holder is emptied before anything is written, so a call repeated after a failed write
    // gets the already-written error too.
    std::optional<codec::EncodedData> data = holder.take();
    if (!data) return already(kValueAlreadyWritten);
    if (auto r = record_header(w, 2); !r) return r;
    return write_data_body(*data, w);
}

WriteResult write_column(Consuming<container::EncodedColumn>& holder, Writer& w) {
    std::optional<container::EncodedColumn> column = holder.take();
    if (!column) return already(kValueAlreadyWritten);
    if (auto r = record_header(w, 3); !r) return r;
    if (auto r = key(w, "name"); !r) return r;
    if (auto r = w.str(column->name); !r) return r;
    if (auto r = key(w, "data"); !r) return r;
    // A holder of its own frees the payload bytes when write_data returns, before the mask is
    // written.
    Consuming<codec::EncodedData> data(std::move(column->data));
    if (auto r = write_data(data, w); !r) return r;
    if (auto r = key(w, "mask"); !r) return r;
    if (!column->mask) return w.nil();
    Consuming<codec::EncodedData> mask(std::move(*column->mask));
    column->mask.reset();
    return write_data(mask, w);
}

WriteResult write_columns(Consuming<std::vector<container::EncodedColumn>>& holder, Writer& w) {
    std::optional<std::vector<container::EncodedColumn>> columns = holder.take();
    if (!columns) return already(kSequenceAlreadyWritten);
    if (auto r = w.array_header(static_cast<std::uint32_t>(columns->size())); !r) return r;
    for (container::EncodedColumn& column : *columns) {
        Consuming<container::EncodedColumn> one(std::move(column));
        if (auto r = write_column(one, w); !r) return r;
    }
    return {};
}

WriteResult write_category_head(std::string_view name, std::uint64_t row_count, std::uint32_t columns, Writer& w) {
    if (auto r = category_fields(name, row_count, w); !r) return r;
    return w.array_header(columns);
}

WriteResult write_category(Consuming<container::EncodedCategory>& holder, Writer& w) {
    std::optional<container::EncodedCategory> category = holder.take();
    if (!category) return already(kValueAlreadyWritten);
    if (auto r = category_fields(category->name, category->row_count, w); !r) return r;
    Consuming<std::vector<container::EncodedColumn>> columns(std::move(category->columns));
    return write_columns(columns, w);
}

}  // namespace korvalin::bcif::messagepack
