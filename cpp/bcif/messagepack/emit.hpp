#pragma once
// Writing encoded categories, columns and payloads as MessagePack, each
// straight out of a take-once holder, so that an encoded value is released
// the moment its bytes are written and is never written twice.
//
// The keys and their order are fixed: a category is {"name", "rowCount",
// "columns"}, a column {"name", "data", "mask"} with a nil "mask" when it
// has none (readers such as biotite require the key), a payload
// {"encoding", "data"}.
// A writer without named fields writes the same values as arrays, keys left
// out. Every count is written before its elements.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bcif/codec/decode.hpp"
#include "bcif/container/document.hpp"
#include "bcif/messagepack/writer.hpp"

namespace korvalin::bcif::messagepack {

// A value that can be taken out once. Taking it leaves the holder empty;
// taking from an empty holder gives none.
template <typename T>
class Consuming {
public:
    explicit Consuming(T value) : value_(std::move(value)) {}

    std::optional<T> take() {
        used_ = true;
        std::optional<T> out = std::move(value_);
        value_.reset();
        return out;
    }
    bool used() const noexcept { return used_; }
    bool empty() const noexcept { return !value_.has_value(); }

private:
    bool used_ = false;
    std::optional<T> value_;
};

// The errors of a second write of one holder.
inline constexpr std::string_view kValueAlreadyWritten = "encoded value was already serialized";
inline constexpr std::string_view kSequenceAlreadyWritten = "encoded sequence was already serialized";

// Writes the whole category, then releases it. Each column is released as
// soon as it is written; on a failure the rest are released unwritten.
WriteResult write_category(Consuming<container::EncodedCategory>& holder, Writer& writer);

// The start of a category whose columns the caller writes one by one with
// `write_column`: the record header, the name, the row count and the header
// of a column list of `columns` entries.
WriteResult write_category_head(std::string_view name, std::uint64_t row_count, std::uint32_t columns, Writer& writer);

// Writes the column list of a category (its header, then each column).
WriteResult write_columns(Consuming<std::vector<container::EncodedColumn>>& holder, Writer& writer);

// Writes one column, then releases it.
WriteResult write_column(Consuming<container::EncodedColumn>& holder, Writer& writer);

// Writes one payload record (the value only, not its key), then releases it.
WriteResult write_data(Consuming<codec::EncodedData>& holder, Writer& writer);

// The payload record's two values without its record header: the encoding
// list and the bytes. The size measure of an encoding candidate.
WriteResult write_data_body(const codec::EncodedData& data, Writer& writer);

}  // namespace korvalin::bcif::messagepack
