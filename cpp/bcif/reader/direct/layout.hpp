#pragma once
// Where the parts of a BinaryCIF container lie in the input: one pass over
// the whole MessagePack value that checks every block, category, column and
// encoding by the rules of the full container read, and keeps, for the
// categories of the first block that a reader wants, their columns and
// encoding steps as plain records borrowed from the input (names, texts and
// payloads are views; nothing is allocated per value).
//
// The pass takes the common layout only: records and encodings as maps with
// text keys (in any order), payloads and texts as str or bin, nesting well
// below the reader's limit. Any other layout,
// and every fault, gives no layout: the caller then reads the container by
// the full rules, which accept what they accept and word each refusal. So
// a layout exists only for an input the full read accepts (within the same
// limits) and describes exactly what it would hold.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bcif/codec/encoding.hpp"
#include "bcif/reader/direct/container.hpp"
#include "core/io/limits.hpp"

namespace korvalin::bcif::reader::direct::layout {

// A run of steps in the layout's step list.
struct Chain {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// One encoding step with its parameters; the fields its kind does not use
// keep their defaults.
struct Step {
    std::uint8_t kind = 0;                          // the position of codec::Encoding's alternatives
    codec::DataType type = codec::DataType::Uint8;  // ByteArray's type, else srcType
    std::uint8_t byte_count = 0;
    bool is_unsigned = false;
    std::uint32_t num_steps = 0;
    double factor = 0.0;
    double min = 0.0;
    double max = 0.0;
    std::int64_t origin = 0;
    std::uint64_t src_size = 0;
    // StringArray: the text, the offset payload and the two nested lists.
    std::string_view string_data;
    Payload offsets;
    Chain data_encoding;
    Chain offset_encoding;
};

struct Data {
    Chain encoding;
    Payload bytes;
};

struct Column {
    std::string_view name;
    Data data;
    std::optional<Data> mask;
};

struct Category {
    std::string_view name;  // as written, leading underscores kept
    std::uint64_t rows = 0;
    std::uint32_t first_column = 0;
    std::uint32_t column_count = 0;
};

struct Layout {
    std::size_t block_count = 0;
    std::string_view header;  // the first block's
    // The wanted categories of the first block, in file order.
    std::vector<Category> categories;
    std::vector<Column> columns;
    std::vector<Step> steps;

    std::span<const Step> steps_of(Chain chain) const noexcept { return {steps.data() + chain.first, chain.count}; }
    std::span<const Column> columns_of(const Category& category) const noexcept {
        return {columns.data() + category.first_column, category.column_count};
    }
};

using Wanted = std::function<bool(std::string_view)>;

// The layout of `bytes`, keeping the first block's categories whose name
// (without leading underscores) `wanted` accepts; none when the input is not
// in the common layout or the full read would refuse it within `limits`
// (its size included).
std::optional<Layout> scan(Payload bytes, const core::Limits& limits, const Wanted& wanted);

// The owned encoding list of a chain, as the full read builds it.
std::vector<codec::Encoding> encodings(const Layout& layout, Chain chain);
// The view record of a column or category, as the full read builds it.
DirectColumn direct_column(const Layout& layout, const Column& column);
DirectCategory direct_category(const Layout& layout, const Category& category);

}  // namespace korvalin::bcif::reader::direct::layout
