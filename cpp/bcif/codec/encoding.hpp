#pragma once
// The encoding descriptors of BinaryCIF payloads: one `Encoding` names one
// transformation step with its parameters; a payload's list holds the steps
// in the order the writer applied them, so decoding walks it backwards.
//
// Descriptors are written in the keyed form (a map led by "kind") or the
// positional form (an array led by the kind's name), and read back from
// either, by the rules and with the messages of the BinaryCIF container.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bcif/messagepack/reader.hpp"
#include "bcif/messagepack/writer.hpp"

namespace korvalin::bcif::codec {

// The element-type code; the value is the code itself.
enum class DataType : std::uint8_t {
    Int8 = 1,
    Int16 = 2,
    Int32 = 3,
    Uint8 = 4,
    Uint16 = 5,
    Uint32 = 6,
    Float32 = 32,
    Float64 = 33,
};

// The type of a code, or none for the codes no type has.
std::optional<DataType> data_type_of(std::uint64_t code) noexcept;
// "Int8", ..., "Float64".
std::string_view name(DataType type) noexcept;
bool is_float(DataType type) noexcept;
// Bytes per element: 1, 2, 4 or 8.
std::size_t width(DataType type) noexcept;

struct Encoding;

struct ByteArray {
    DataType type = DataType::Uint8;
    friend bool operator==(const ByteArray&, const ByteArray&) = default;
};
struct FixedPoint {
    double factor = 0.0;
    DataType src_type = DataType::Float32;
    friend bool operator==(const FixedPoint&, const FixedPoint&) = default;
};
struct IntervalQuantization {
    double min = 0.0;
    double max = 0.0;
    std::uint32_t num_steps = 0;
    DataType src_type = DataType::Float32;
    friend bool operator==(const IntervalQuantization&, const IntervalQuantization&) = default;
};
struct RunLength {
    DataType src_type = DataType::Int32;
    std::uint64_t src_size = 0;
    friend bool operator==(const RunLength&, const RunLength&) = default;
};
struct Delta {
    std::int64_t origin = 0;
    DataType src_type = DataType::Int32;
    friend bool operator==(const Delta&, const Delta&) = default;
};
struct IntegerPacking {
    std::uint8_t byte_count = 0;
    bool is_unsigned = false;
    std::uint64_t src_size = 0;
    friend bool operator==(const IntegerPacking&, const IntegerPacking&) = default;
};
struct StringArray {
    std::vector<Encoding> data_encoding;
    std::string string_data;
    std::vector<Encoding> offset_encoding;
    std::vector<std::uint8_t> offsets;
    friend bool operator==(const StringArray&, const StringArray&);
};

// One step; the variant index is the kind's position (0 ByteArray ... 6
// StringArray), used when a kind is given by number.
struct Encoding {
    std::variant<ByteArray, FixedPoint, IntervalQuantization, RunLength, Delta, IntegerPacking, StringArray> step;

    std::size_t kind() const noexcept { return step.index(); }
    friend bool operator==(const Encoding&, const Encoding&) = default;
};

inline bool operator==(const StringArray& a, const StringArray& b) {
    return a.data_encoding == b.data_encoding && a.string_data == b.string_data &&
           a.offset_encoding == b.offset_encoding && a.offsets == b.offsets;
}

inline constexpr std::size_t kKindCount = 7;
// "ByteArray", "FixedPoint", "IntervalQuantization", "RunLength", "Delta",
// "IntegerPacking", "StringArray", by kind position.
std::string_view kind_name(std::size_t kind) noexcept;
// The position of the kind named `name`, or kKindCount for no kind.
std::size_t kind_of_name(std::string_view name) noexcept;
// The field keys of a kind's keyed form, "kind" left out, in writing order.
std::span<const std::string_view> kind_keys(std::size_t kind) noexcept;

// Writes one descriptor: the keyed form when the writer has named fields on,
// the positional form otherwise. Fails only when the writer's target fails.
messagepack::WriteResult serialize(const Encoding& encoding, messagepack::Writer& writer);
// An array header with the count, then each descriptor.
messagepack::WriteResult serialize_list(std::span<const Encoding> encodings, messagepack::Writer& writer);

// Reads one descriptor whose header was just read. `nested` marks a
// descriptor inside a StringArray's lists, where a kind given by number
// counts only as positive fixint, uint 8 or uint 64.
messagepack::Result<Encoding> deserialize(messagepack::Reader& reader, const messagepack::Header& header,
                                          bool nested = false);
// Reads a list of descriptors whose header was just read: an array, or (not
// nested) a bin taken as the list of its bytes.
messagepack::Result<std::vector<Encoding>> deserialize_list(messagepack::Reader& reader,
                                                            const messagepack::Header& header, bool nested = false);

}  // namespace korvalin::bcif::codec
