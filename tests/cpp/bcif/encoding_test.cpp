/*
 * Checks how encoding descriptors are written to MessagePack and read back, both as maps with
 * named fields and as compact arrays. Small helpers turn a descriptor into bytes and bytes into a
 * descriptor or a list of them, so the tests can compare bytes going out and values coming in.
 * Inputs that the writer would not produce are built by hand with a Packer. A parameterised table
 * lists refused inputs with their exact messages, and the last test shows why the wording counts:
 * error codes are derived from the text.
 */
#include "bcif/codec/encoding.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "bcif/container/support.hpp"
#include "pack.hpp"

namespace korvalin::bcif::codec {
namespace {

using testing::Bytes;
using testing::packed;
using testing::Packer;
using testing::str;

// The flag picks the form: true writes a map with field names, false an array in field order.
// EXPECT is used because ASSERT cannot appear in a function that returns a value.
Bytes serialized(const Encoding& encoding, bool named) {
    std::vector<std::uint8_t> out;
    messagepack::VectorWriter target(out);
    messagepack::Writer writer(target, named);
    EXPECT_TRUE(serialize(encoding, writer).has_value());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives the bare characters without a MessagePack header. The expected sequences spell that header
// out in front, such as 0xA4 for a string of four bytes.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads one descriptor list or descriptor from bytes.
messagepack::Result<Encoding> read_one(const Bytes& bytes) {
    // The first header is read here and passed on with the reader, which then stands just behind
    // it. Nothing checks for bytes left over after the value.
    messagepack::Reader reader(bytes);
    auto h = reader.next();
    if (!h) return std::unexpected(h.error());
    return deserialize(reader, *h);
}

messagepack::Result<std::vector<Encoding>> read_list(const Bytes& bytes) {
    messagepack::Reader reader(bytes);
    auto h = reader.next();
    if (!h) return std::unexpected(h.error());
    // Differs from read_one only in this call: the header is taken as that of a list, which also
    // allows forms that a single descriptor does not.
    return deserialize_list(reader, *h);
}

TEST(Encoding, SerializeWritesTheShortestForms) {
    const Encoding int32{ByteArray{DataType::Int32}};
    // 0x82 opens a map of two entries. The 22 bytes are 1 for the map, 5 for "kind", 10 for
    // "ByteArray", 5 for "type" and 1 for the code. The array form drops both keys and comes to
    // 12.
    EXPECT_EQ(serialized(int32, true),
              concat({{0x82, 0xA4}, text("kind"), {0xA9}, text("ByteArray"), {0xA4}, text("type"), {0x03}}));
    EXPECT_EQ(serialized(int32, true).size(), 22u);
    EXPECT_EQ(serialized(int32, false), concat({{0x92, 0xA9}, text("ByteArray"), {0x03}}));
    EXPECT_EQ(serialized(int32, false).size(), 12u);

    // A small negative origin takes a single byte: 0xFF is -1.
    EXPECT_EQ(serialized(Encoding{Delta{-1, DataType::Int32}}, true), concat({{0x83, 0xA4},
                                                                              text("kind"),
                                                                              {0xA5},
                                                                              text("Delta"),
                                                                              {0xA6},
                                                                              text("origin"),
                                                                              {0xFF},
                                                                              {0xA7},
                                                                              text("srcType"),
                                                                              {0x03}}));
    // 200 is above 127, the largest value that fits in one byte with its tag, so it takes the
    // marker 0xCC and one byte. The slice leaves out the last byte, which is the type code.
    const Bytes origin200 = serialized(Encoding{Delta{200, DataType::Int32}}, false);
    EXPECT_EQ(Bytes(origin200.end() - 3, origin200.end() - 1), (Bytes{0xCC, 0xC8}));

    // The factor stays a 64-bit float even when it is a whole number: marker 0xCB, then eight
    // bytes with the most significant first.
    Bytes factor{0xCB};
    const auto bits = std::bit_cast<std::uint64_t>(100.0);
    for (int i = 7; i >= 0; --i) factor.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    const Bytes fixed = serialized(Encoding{FixedPoint{100, DataType::Float32}}, false);
    // The factor starts at byte 12, after 1 byte of array header and 11 for the name "FixedPoint"
    // with its own header, and takes 9 bytes.
    EXPECT_EQ(Bytes(fixed.begin() + 12, fixed.begin() + 21), factor);

    const Bytes steps = serialized(Encoding{IntervalQuantization{0, 1, 65536, DataType::Float32}}, false);
    // 65536 is the first value too large for 16 bits, so it needs the marker 0xCE and four bytes.
    // Again the last byte, the type code, is left out.
    EXPECT_EQ(Bytes(steps.end() - 6, steps.end() - 1), (Bytes{0xCE, 0x00, 0x01, 0x00, 0x00}));
}

TEST(Encoding, EveryKindRoundTripsInBothForms) {
    // A StringArray holds descriptor lists of its own. Putting one inside the data encoding of
    // another makes both the writer and the reader recurse, and the outer one also covers an empty
    // offset list and empty offsets.
    StringArray nested;
    nested.data_encoding = {Encoding{ByteArray{DataType::Uint8}}};
    nested.string_data = "ABC";
    nested.offset_encoding = {Encoding{Delta{0, DataType::Int32}}, Encoding{ByteArray{DataType::Int8}}};
    nested.offsets = {0, 1, 2};
    StringArray outer;
    outer.data_encoding = {Encoding{nested}, Encoding{RunLength{DataType::Int32, 1u << 20}}};
    outer.offsets = {};
    // Holds all seven kinds. The numbers are chosen to need wider forms: a run length beyond 32
    // bits, a negative origin beyond 16 bits, and a step count above 65535.
    const std::vector<Encoding> all = {
        Encoding{ByteArray{DataType::Float64}},
        Encoding{FixedPoint{-10.5, DataType::Float64}},
        Encoding{IntervalQuantization{-1.0, 2.5, 70000, DataType::Float32}},
        Encoding{RunLength{DataType::Int16, 5'000'000'000ULL}},
        Encoding{Delta{-40000, DataType::Uint32}},
        Encoding{IntegerPacking{2, true, 300}},
        Encoding{outer},
    };
    for (bool named : {true, false}) {
        std::vector<std::uint8_t> out;
        messagepack::VectorWriter target(out);
        messagepack::Writer writer(target, named);
        ASSERT_TRUE(serialize_list(all, writer).has_value());
        auto back = read_list(out);
        ASSERT_TRUE(back.has_value()) << back.error();
        // The list is compared as a whole, so a descriptor that reads too much or too little also
        // upsets the ones behind it.
        EXPECT_EQ(*back, all) << (named ? "map form" : "array form");
    }
}

TEST(Encoding, ByteCounterCountsWhatTheVectorHolds) {
    const Encoding e{IntegerPacking{1, false, 70000}};
    // The counter starts at the given 1, so the result is that start plus the length of the real
    // output. It must agree with the vector, since sizes are measured without writing any bytes.
    messagepack::ByteCounter counter(1);
    messagepack::Writer writer(counter, false);
    ASSERT_TRUE(serialize(e, writer).has_value());
    EXPECT_EQ(counter.count(), 1 + serialized(e, false).size());

    // A write that would pass the largest count fails and counts nothing.
    messagepack::ByteCounter full(~std::uint64_t{0} - 2);
    // Only two more bytes can be counted, and a 64-bit float takes nine. The write has to fail as
    // a whole, leaving the count as it was and not wrapped round to a small number.
    messagepack::Writer overflowing(full, false);
    EXPECT_FALSE(overflowing.float64(1.0).has_value());
    EXPECT_EQ(full.count(), ~std::uint64_t{0} - 2);
}

TEST(Encoding, WriterErrorsCarryOnlyTheirText) {
    core::Diagnostic finding(core::Code::error(4101));
    // Severity and context are set only to show that they are dropped: the message keeps the code
    // and the text, with no trace of row 7. A plain string passes through unchanged.
    finding.with_severity(core::Severity::Breaking).with_context("row", "7");
    EXPECT_EQ(messagepack::writer_error(finding).message(), "error[KORVALIN-E4101]: " + std::string(finding.message()));
    EXPECT_EQ(messagepack::writer_error("encoded value was already serialized").message(),
              "encoded value was already serialized");
}

TEST(Encoding, KindsAndFieldsAreReadFromEitherForm) {
    // The kind by number, keys in any order, an ignored extra key, "kind" as
    // a bin and a field named by its position.
    auto run = read_one(packed([](Packer& pk) {
        // srcSize and the extra entry come before the kind, so they have to be kept until the kind
        // is known. The value of "note" is an array with a map inside, which has to be skipped as
        // a whole for the next key to be found.
        pk.pack_map(4);
        str(pk, "srcSize");
        pk.pack(5);
        str(pk, "note");
        pk.pack_array(1);
        pk.pack_map(0);
        testing::bin(pk, std::string_view("kind"));
        // Kinds are numbered from 0 in the order of the variants: ByteArray, FixedPoint,
        // IntervalQuantization, RunLength. So 3 is RunLength.
        pk.pack(3);
        // The key 0 stands for the first field after the kind, here srcType. It is forced into the
        // one-byte integer form; the same number as a 16-bit integer is refused in the table
        // below.
        pk.pack_fix_uint8(0);
        pk.pack(3);
    }));
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(*run, (Encoding{RunLength{DataType::Int32, 5}}));

    auto delta = read_one(packed([](Packer& pk) {
        // In the array form the position alone names the field: kind, origin, then source type.
        pk.pack_array(3);
        str(pk, "Delta");
        pk.pack(-5);
        pk.pack(3);
    }));
    ASSERT_TRUE(delta.has_value()) << delta.error();
    EXPECT_EQ(*delta, (Encoding{Delta{-5, DataType::Int32}}));

    auto factor = read_one(packed([](Packer& pk) {
        pk.pack_map(3);
        str(pk, "kind");
        str(pk, "FixedPoint");
        str(pk, "factor");
        // An integer is accepted where the factor is a float and is converted, so 1000 reads as
        // 1000.0.
        pk.pack(1000);
        str(pk, "srcType");
        pk.pack(33);
    }));
    ASSERT_TRUE(factor.has_value()) << factor.error();
    EXPECT_EQ(std::get<FixedPoint>(factor->step).factor, 1000.0);
    EXPECT_EQ(std::get<FixedPoint>(factor->step).src_type, DataType::Float64);

    // At the top level an empty bin is read as an empty list. The same bytes in a nested list
    // field are refused, as nested_list_as_bin shows.
    auto empty_lists = read_list(packed([](Packer& pk) { testing::bin(pk, Bytes{}); }));
    ASSERT_TRUE(empty_lists.has_value());
    EXPECT_TRUE(empty_lists->empty());
}

struct Refusal {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    std::function<void(Packer&)> body;
    const char* message;
    // Picks the reader: false reads one descriptor, true a list of them.
    bool list = false;
};

// Opens a map and writes its kind entry. The caller must then pack exactly the given number of key
// and value pairs, because the header has already announced them.
void kind_map(Packer& pk, std::string_view kind, std::uint32_t fields) {
    pk.pack_map(1 + fields);
    str(pk, "kind");
    str(pk, kind);
}

class EncodingRefusal : public ::testing::TestWithParam<Refusal> {};

// Requires the full message and not just a failure, so an input refused for the wrong reason fails
// the test.
TEST_P(EncodingRefusal, HasItsMessage) {
    const Refusal& c = GetParam();
    const Bytes bytes = packed(c.body);
    std::string error;
    if (c.list) {
        auto read = read_list(bytes);
        ASSERT_FALSE(read.has_value());
        error = read.error();
    } else {
        auto read = read_one(bytes);
        ASSERT_FALSE(read.has_value());
        error = read.error();
    }
    EXPECT_EQ(error, c.message);
}

// The code is captured by value, since the returned function runs long after this call has ended.
std::function<void(Packer&)> byte_array_of(int code) {
    return [code](Packer& pk) {
        kind_map(pk, "ByteArray", 1);
        str(pk, "type");
        pk.pack(code);
    };
}

const char* const kCodeMessage7 = "invalid value: 7, expected one of: 1, 2, 3, 4, 5, 6, 32, 33";

// The type codes 0, 7, 31 and 34 lie right next to the accepted groups 1 to 6 and 32 to 33. 300
// gets a different message because it does not even fit the byte that holds a code.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingRefusal,
    ::testing::Values(
        Refusal{"kind_7",
                [](Packer& pk) {
                    // The indices run from 0 to 6, so 7 is the first one out of range. A negative
                    // number, in the case after next, is refused by its type and not by its range.
                    pk.pack_map(1);
                    str(pk, "kind");
                    pk.pack(7);
                },
                "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        Refusal{"kind_lower_case", [](Packer& pk) { kind_map(pk, "runlength", 0); },
                "unknown variant `runlength`, expected one of `ByteArray`, `FixedPoint`, `IntervalQuantization`, "
                "`RunLength`, `Delta`, `IntegerPacking`, `StringArray`"},
        Refusal{"kind_negative",
                [](Packer& pk) {
                    pk.pack_map(1);
                    str(pk, "kind");
                    pk.pack(-1);
                },
                "invalid type: integer `-1`, expected variant identifier"},
        Refusal{"type_7", byte_array_of(7), kCodeMessage7},
        Refusal{"type_0", byte_array_of(0), "invalid value: 0, expected one of: 1, 2, 3, 4, 5, 6, 32, 33"},
        Refusal{"type_31", byte_array_of(31), "invalid value: 31, expected one of: 1, 2, 3, 4, 5, 6, 32, 33"},
        Refusal{"type_34", byte_array_of(34), "invalid value: 34, expected one of: 1, 2, 3, 4, 5, 6, 32, 33"},
        Refusal{"type_300", byte_array_of(300), "invalid value: integer `300`, expected u8"},
        Refusal{"type_text",
                [](Packer& pk) {
                    kind_map(pk, "ByteArray", 1);
                    str(pk, "type");
                    str(pk, "Int32");
                },
                "invalid type: string \"Int32\", expected u8"},
        Refusal{"is_unsigned_1",
                [](Packer& pk) {
                    kind_map(pk, "IntegerPacking", 3);
                    str(pk, "byteCount");
                    pk.pack(1);
                    str(pk, "isUnsigned");
                    // The integer 1 is not taken as true; the field has to be a MessagePack
                    // boolean.
                    pk.pack(1);
                    str(pk, "srcSize");
                    pk.pack(1);
                },
                "invalid type: integer `1`, expected a boolean"},
        Refusal{"src_size_float",
                [](Packer& pk) {
                    kind_map(pk, "RunLength", 2);
                    str(pk, "srcType");
                    pk.pack(3);
                    str(pk, "srcSize");
                    // Even a whole number is refused when it is written as a float. A factor is
                    // more lenient and takes an integer.
                    testing::float64(pk, 10.0);
                },
                "invalid type: floating point `10.0`, expected usize"},
        Refusal{"num_steps_2_32",
                [](Packer& pk) {
                    pk.pack_array(5);
                    str(pk, "IntervalQuantization");
                    pk.pack(0.0);
                    pk.pack(1.0);
                    // One more than the largest 32-bit value.
                    pk.pack(std::uint64_t{1} << 32);
                    pk.pack(32);
                },
                "invalid value: integer `4294967296`, expected u32"},
        Refusal{"delta_short",
                [](Packer& pk) {
                    // The lengths in these messages leave out the kind: an array of two holds one
                    // field, hence "invalid length 1". Too many fields are counted the same way
                    // but reported with another wording.
                    pk.pack_array(2);
                    str(pk, "Delta");
                    pk.pack(-5);
                },
                "invalid length 1, expected struct variant Encoding::Delta with 2 elements"},
        Refusal{"delta_long",
                [](Packer& pk) {
                    pk.pack_array(4);
                    str(pk, "Delta");
                    pk.pack(-5);
                    pk.pack(3);
                    pk.pack(0);
                },
                "invalid length 3, expected 2 elements in sequence"},
        Refusal{"byte_array_long",
                [](Packer& pk) {
                    pk.pack_array(3);
                    str(pk, "ByteArray");
                    pk.pack(3);
                    pk.pack(3);
                },
                "invalid length 2, expected 1 element in sequence"},
        Refusal{"empty_array", [](Packer& pk) { pk.pack_array(0); }, "missing field `kind`"},
        Refusal{"no_kind_with_bad_fields",
                [](Packer& pk) {
                    // The nil would be a bad type as well, but fields are judged only once the
                    // kind is known, so the missing kind is what gets reported.
                    pk.pack_map(1);
                    str(pk, "type");
                    pk.pack_nil();
                },
                "missing field `kind`"},
        Refusal{"kind_twice",
                [](Packer& pk) {
                    // The repeated key is refused before its value is looked at: the nil behind it
                    // would otherwise give a message about its type. The next case shows the same
                    // for an ordinary field.
                    kind_map(pk, "ByteArray", 1);
                    str(pk, "kind");
                    pk.pack_nil();
                },
                "duplicate field `kind`"},
        Refusal{"type_twice",
                [](Packer& pk) {
                    kind_map(pk, "ByteArray", 2);
                    str(pk, "type");
                    pk.pack(3);
                    str(pk, "type");
                    pk.pack_nil();
                },
                "duplicate field `type`"},
        Refusal{"missing_src_size",
                [](Packer& pk) {
                    kind_map(pk, "RunLength", 1);
                    str(pk, "srcType");
                    pk.pack(3);
                },
                "missing field `srcSize`"},
        Refusal{"key_uint16",
                [](Packer& pk) {
                    kind_map(pk, "ByteArray", 1);
                    // Only the width differs from the accepted key in the test above: the number
                    // is still 0 but is written as a 16-bit integer.
                    pk.pack_fix_uint16(0);
                    pk.pack(3);
                },
                "invalid type: integer `0`, expected field identifier"},
        Refusal{"nested_kind_uint16",
                [](Packer& pk) {
                    // The other three fields are well formed, so the message can only come from
                    // the kind of the nested descriptor, which follows the same width rule as a
                    // key.
                    kind_map(pk, "StringArray", 4);
                    str(pk, "dataEncoding");
                    pk.pack_array(1);
                    pk.pack_map(1);
                    str(pk, "kind");
                    pk.pack_fix_uint16(0);
                    str(pk, "stringData");
                    str(pk, "");
                    str(pk, "offsetEncoding");
                    pk.pack_array(0);
                    str(pk, "offsets");
                    testing::bin(pk, Bytes{});
                },
                "invalid type: integer `0`, expected variant identifier"},
        Refusal{"nested_list_as_bin",
                [](Packer& pk) {
                    pk.pack_array(5);
                    str(pk, "StringArray");
                    // The array has its full five elements, so the bin in place of the first list
                    // is the only thing wrong.
                    testing::bin(pk, Bytes{});
                    str(pk, "");
                    pk.pack_array(0);
                    testing::bin(pk, Bytes{});
                },
                "invalid type: byte array, expected a sequence"},
        Refusal{"not_a_record", [](Packer& pk) { pk.pack(true); },
                "invalid type: boolean `true`, expected internally tagged enum Encoding"},
        Refusal{"list_as_bin_01", [](Packer& pk) { testing::bin(pk, Bytes{0x01}); },
                "invalid type: integer `1`, expected internally tagged enum Encoding", true},
        Refusal{"list_as_map", [](Packer& pk) { pk.pack_map(0); }, "invalid type: map, expected a sequence", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encoding, UnknownKindIsTheUnknownEncodingCode) {
    auto read = read_one(packed([](Packer& pk) { kind_map(pk, "runlength", 0); }));
    ASSERT_FALSE(read.has_value());
    // The code is worked out from the message text alone, as the second call with a bare string
    // shows. Rewording the unknown variant message could therefore turn a 1402 into the general
    // 1401.
    EXPECT_EQ(container::container_error(read.error()).code.number, 1402);
    EXPECT_EQ(container::container_error("missing field `kind`").code.number, 1401);
}

}  // namespace
}  // namespace korvalin::bcif::codec
