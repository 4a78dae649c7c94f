#pragma once
// The generic reading of a container record from MessagePack: a map of
// named (or numbered) fields, or the array of its fields in order, or a bin
// taken as the array of its bytes; and of a list of records. The owning
// container and the borrowing view of the direct reader share these rules
// and their messages; each supplies its record shapes and field readers.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bcif/messagepack/fields.hpp"
#include "bcif/messagepack/reader.hpp"

namespace korvalin::bcif::container::record {

namespace mp = messagepack;
using mp::Form;
using mp::Header;
using mp::Reader;
using mp::Result;

// The shape of one record kind.
struct RecordShape {
    std::string_view expected;  // "struct EncodedFile"
    std::string_view length;    // "struct EncodedFile with 3 elements"
    std::span<const std::string_view> keys;
    std::size_t required;  // fields from this position on may be absent
};

template <typename T>
inline Result<T> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// The header of a bin's byte taken as an element: an unsigned integer.
inline Header byte_header(std::uint8_t byte) {
    Header h;
    h.form = byte <= 0x7f ? Form::PositiveFixint : Form::Uint8;
    h.unsigned_value = byte;
    return h;
}

// Reads a record whose header was just read; `field(reader, header, index)`
// reads the value of the field at `index`.
template <typename Field>
Result<void> read_record(Reader& reader, const Header& h, const RecordShape& shape, Field&& field) {
    const std::size_t count = shape.keys.size();
    if (h.form == Form::Map) {
        std::array<bool, 3> seen{};
        for (std::uint32_t i = 0; i < h.length; ++i) {
            auto key = reader.next();
            if (!key) return std::unexpected(std::move(key.error()));
            auto index = mp::read_key(reader, *key, shape.keys, false);
            if (!index) return std::unexpected(std::move(index.error()));
            if (*index == mp::kUnnamedKey) {
                if (auto skipped = reader.skip(); !skipped) return skipped;
                continue;
            }
            const auto at = static_cast<std::size_t>(*index);
            if (seen[at]) return std::unexpected(mp::duplicate_field(shape.keys[at]));
            seen[at] = true;
            auto value = reader.next();
            if (!value) return std::unexpected(std::move(value.error()));
            if (auto read = field(reader, *value, at); !read) return read;
        }
        reader.leave();
        for (std::size_t i = 0; i < shape.required; ++i) {
            if (!seen[i]) return std::unexpected(mp::missing_field(shape.keys[i]));
        }
        return {};
    }
    if (h.form == Form::Array) {
        for (std::size_t i = 0; i < h.length && i < count; ++i) {
            auto value = reader.next();
            if (!value) return std::unexpected(std::move(value.error()));
            if (auto read = field(reader, *value, i); !read) return read;
        }
        if (h.length < shape.required) {
            return std::unexpected("invalid length " + std::to_string(h.length) + ", expected " +
                                   std::string(shape.length));
        }
        if (h.length > count) {
            return std::unexpected("array had incorrect length, expected " + std::to_string(count));
        }
        reader.leave();
        return {};
    }
    if (h.form == Form::Bin) {
        // A bin stands for the array of its bytes; no record starts with an
        // integer field, so the first byte is refused there.
        auto bytes = reader.payload(h.length);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (bytes->empty()) return std::unexpected("invalid length 0, expected " + std::string(shape.length));
        Reader unused = reader;
        if (auto read = field(unused, byte_header((*bytes)[0]), 0); !read) return read;
        return std::unexpected("invalid length 1, expected " + std::string(shape.length));
    }
    return std::unexpected(mp::wrong_kind(reader, h, shape.expected));
}

// Reads a list whose header was just read, each element with `element`.
template <typename T, typename Element>
Result<std::vector<T>> read_list(Reader& reader, const Header& h, Element&& element) {
    std::vector<T> out;
    if (h.form == Form::Bin) {
        auto bytes = reader.payload(h.length);
        if (!bytes) return fail<std::vector<T>>(std::move(bytes.error()));
        if (bytes->empty()) return out;
        Reader unused = reader;
        auto first = element(unused, byte_header((*bytes)[0]));
        if (!first) return fail<std::vector<T>>(std::move(first.error()));
        return fail<std::vector<T>>("a byte is not a record");
    }
    if (h.form != Form::Array) return fail<std::vector<T>>(mp::wrong_kind(reader, h, "a sequence"));
    out.reserve(mp::capped_reserve<T>(h.length));
    for (std::uint32_t i = 0; i < h.length; ++i) {
        auto value = reader.next();
        if (!value) return fail<std::vector<T>>(std::move(value.error()));
        auto item = element(reader, *value);
        if (!item) return fail<std::vector<T>>(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    reader.leave();
    return out;
}

// Stores a read value into `target`.
template <typename T, typename U>
Result<void> store(Result<T> value, U& target) {
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
}

// The shapes and the payload reader of one container flavour: the owning
// container and the direct reader's view read the same records into their
// own types. `read_data(reader, header)` reads one encoded-data record.
struct Shapes {
    const RecordShape& block;
    const RecordShape& category;
    const RecordShape& column;
};

// A column (name, data, optional mask; a nil mask is no mask).
template <typename Column, typename ReadData>
Result<Column> read_column(Reader& reader, const Header& h, const Shapes& shapes, ReadData&& read_data) {
    Column column;
    auto read = read_record(reader, h, shapes.column, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), column.name);
        if (at == 1) return store(read_data(r, v), column.data);
        if (v.form == Form::Nil) {
            column.mask.reset();
            return {};
        }
        return store(read_data(r, v), column.mask);
    });
    if (!read) return fail<Column>(std::move(read.error()));
    return column;
}

// A category (name, row count, columns).
template <typename Category, typename ReadData>
Result<Category> read_category(Reader& reader, const Header& h, const Shapes& shapes, ReadData&& read_data) {
    using Column = typename decltype(Category::columns)::value_type;
    Category category;
    auto column = [&](Reader& r, const Header& v) { return read_column<Column>(r, v, shapes, read_data); };
    auto read =
        read_record(reader, h, shapes.category, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
            if (at == 0) return store(mp::read_text(r, v), category.name);
            if (at == 1) return store(mp::read_count(r, v), category.row_count);
            return store(read_list<Column>(r, v, column), category.columns);
        });
    if (!read) return fail<Category>(std::move(read.error()));
    return category;
}

// A data block (header, categories).
template <typename Block, typename ReadData>
Result<Block> read_block(Reader& reader, const Header& h, const Shapes& shapes, ReadData&& read_data) {
    using Category = typename decltype(Block::categories)::value_type;
    Block block;
    auto category = [&](Reader& r, const Header& v) { return read_category<Category>(r, v, shapes, read_data); };
    auto read = read_record(reader, h, shapes.block, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), block.header);
        return store(read_list<Category>(r, v, category), block.categories);
    });
    if (!read) return fail<Block>(std::move(read.error()));
    return block;
}

}  // namespace korvalin::bcif::container::record
