#include "bcif/container/records.hpp"

#include <array>
#include <span>
#include <string_view>

#include "bcif/codec/encoding.hpp"
#include "bcif/messagepack/fields.hpp"

namespace korvalin::bcif::container {
namespace {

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
    std::size_t required;       // fields from this position on may be absent
};

constexpr std::array<std::string_view, 3> kFileKeys = {"version", "encoder", "dataBlocks"};
constexpr std::array<std::string_view, 2> kBlockKeys = {"header", "categories"};
constexpr std::array<std::string_view, 3> kCategoryKeys = {"name", "rowCount", "columns"};
constexpr std::array<std::string_view, 3> kColumnKeys = {"name", "data", "mask"};
constexpr std::array<std::string_view, 2> kDataKeys = {"encoding", "data"};

constexpr RecordShape kFile{"struct EncodedFile", "struct EncodedFile with 3 elements", kFileKeys, 3};
constexpr RecordShape kBlock{"struct EncodedBlock", "struct EncodedBlock with 2 elements", kBlockKeys, 2};
constexpr RecordShape kCategory{"struct EncodedCategory", "struct EncodedCategory with 3 elements", kCategoryKeys, 3};
constexpr RecordShape kColumn{"struct EncodedColumn", "struct EncodedColumn with 3 elements", kColumnKeys, 2};
constexpr RecordShape kData{"struct EncodedData", "struct EncodedData with 2 elements", kDataKeys, 2};

template <typename T>
Result<T> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// The header of a bin's byte taken as an element: an unsigned integer.
Header byte_header(std::uint8_t byte) {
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

Result<codec::EncodedData> read_data(Reader& reader, const Header& h) {
    codec::EncodedData data;
    auto read = read_record(reader, h, kData, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(codec::deserialize_list(r, v, false), data.encoding);
        return store(mp::read_owned_bytes(r, v), data.data);
    });
    if (!read) return fail<codec::EncodedData>(std::move(read.error()));
    return data;
}

Result<EncodedColumn> read_column(Reader& reader, const Header& h) {
    EncodedColumn column;
    auto read = read_record(reader, h, kColumn, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), column.name);
        if (at == 1) return store(read_data(r, v), column.data);
        if (v.form == Form::Nil) {
            column.mask.reset();
            return {};
        }
        return store(read_data(r, v), column.mask);
    });
    if (!read) return fail<EncodedColumn>(std::move(read.error()));
    return column;
}

Result<EncodedCategory> read_category(Reader& reader, const Header& h) {
    EncodedCategory category;
    auto read = read_record(reader, h, kCategory, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), category.name);
        if (at == 1) return store(mp::read_count(r, v), category.row_count);
        return store(read_list<EncodedColumn>(r, v, read_column), category.columns);
    });
    if (!read) return fail<EncodedCategory>(std::move(read.error()));
    return category;
}

Result<EncodedBlock> read_block(Reader& reader, const Header& h) {
    EncodedBlock block;
    auto read = read_record(reader, h, kBlock, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), block.header);
        return store(read_list<EncodedCategory>(r, v, read_category), block.categories);
    });
    if (!read) return fail<EncodedBlock>(std::move(read.error()));
    return block;
}

}  // namespace

Result<EncodedFile> read_encoded_file(Reader& reader) {
    auto h = reader.next();
    if (!h) return fail<EncodedFile>(std::move(h.error()));
    EncodedFile file;
    auto read = read_record(reader, *h, kFile, [&](Reader& r, const Header& v, std::size_t at) -> Result<void> {
        if (at == 0) return store(mp::read_text(r, v), file.version);
        if (at == 1) return store(mp::read_text(r, v), file.encoder);
        return store(read_list<EncodedBlock>(r, v, read_block), file.data_blocks);
    });
    if (!read) return fail<EncodedFile>(std::move(read.error()));
    return file;
}

}  // namespace korvalin::bcif::container
