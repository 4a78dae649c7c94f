/*
 * Checks the MMTF column codecs on hand-made byte vectors. A column is built as three big-endian
 * 32-bit numbers (codec, length, parameter) and a payload, so a test can also make columns that
 * break a rule. Successful decoding is compared by value; failures are turned into one line of
 * text and compared whole, code and context included. The encoders are checked against such
 * columns or by decoding their result again.
 */
#include <gtest/gtest.h>

#include "mmtf_fixture.hpp"

namespace korvalin::pdb::mmtf {
namespace {

using namespace testing;

// The length is what the header claims, never derived from the payload, so a case can make the two
// disagree.
std::vector<std::uint8_t> field(std::int32_t codec, std::int32_t length, std::int32_t parameter,
                                std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    for (std::int32_t v : {codec, length, parameter}) {
        // The unsigned copy keeps the bit pattern, so a length of -1 is written as ff ff ff ff.
        const auto u = static_cast<std::uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Payload without a header: be32s({5, 3}) gives 0 0 0 5 0 0 0 3, which the run-length codecs read
// as the value 5 three times.
std::vector<std::uint8_t> be32s(std::initializer_list<std::int32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::int32_t v : values) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
    }
    return out;
}

template <typename T>
std::string failed(const std::expected<T, core::Diagnostic>& r) {
    // A success yields a text too, so a case that decodes against expectation shows up as a plain
    // mismatch.
    return r ? "decoded" : summary(r.error());
}

TEST(MmtfCodec, IntegerCodecs) {
    struct Case {
        std::vector<std::uint8_t> field;
        std::vector<std::int32_t> values;
    };
    // Codec 8 expands runs and then sums: {1, 3, 10, 2} becomes 1 1 1 10 10, hence 1 2 3 13 23.
    // Codecs 14 and 15 add up pieces as long as a piece is the largest of its width: 127 + 127 + 3
    // = 257, and 32767 + 1 = 32768.
    const Case cases[] = {
        {field(8, 5, 0, be32s({1, 3, 10, 2})), {1, 2, 3, 13, 23}},
        {field(16, 5, 0, be32s({5, 3, -1, 2})), {5, 5, 5, -1, -1}},
        {field(7, 5, 0, be32s({5, 3, -1, 2})), {5, 5, 5, -1, -1}},
        {field(15, 2, 0, {127, 127, 3, 5}), {257, 5}},
        {field(14, 1, 0, {0x7f, 0xff, 0x00, 0x01}), {32768}},
        {field(2, 2, 0, {0xff, 0x02}), {-1, 2}},
        {field(4, 0, 0, {}), {}},
    };
    for (const Case& c : cases) {
        auto decoded = codec::decode_i32(c.field);
        ASSERT_TRUE(decoded) << summary(decoded.error());
        EXPECT_EQ(*decoded, c.values);
    }
}

TEST(MmtfCodec, FloatCodecs) {
    // Three steps in one column: 0x7fff + 1 joins to 32768, the sums are 1000 and 33768, and the
    // parameter 1000 divides them.
    auto recursive_delta = codec::decode_f32(field(10, 2, 1000, {0x03, 0xe8, 0x7f, 0xff, 0x00, 0x01}));
    ASSERT_TRUE(recursive_delta);
    EXPECT_EQ(*recursive_delta, (std::vector<float>{1.0f, 33768.0f / 1000.0f}));
    auto plain = codec::decode_f32(ok(codec::encode_f32(std::vector<float>{1.5f, -2.25f})));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (std::vector<float>{1.5f, -2.25f}));
}

TEST(MmtfCodec, Failures) {
    // The decoders run while this table is built; the loop below only compares texts. In the
    // second case the last 127 announces a further piece that never comes, so only 257 and 5
    // count. In the delta case 2147483647 + 1 no longer fits 32 bits.
    const std::pair<std::string, std::string> cases[] = {
        {failed(codec::decode_i32(std::vector<std::uint8_t>(11, 0))), "E1401 truncated MMTF codec header"},
        {failed(codec::decode_i32(field(15, 3, 0, {127, 127, 3, 5, 127}))),
         "E1401 MMTF decoded length disagrees with its header | expected=3 actual=2"},
        {failed(codec::decode_f32(field(9, 1, 0, {1, 2, 3}))), "E1401 zero MMTF float divisor"},
        {failed(codec::decode_f32(field(4, 0, 0, {}))),
         "E1403 unsupported or invalid MMTF codec | target=floating-point codec=4"},
        {failed(codec::decode_i32(field(1, 0, 0, {}))),
         "E1403 unsupported or invalid MMTF codec | target=integer codec=1"},
        {failed(codec::decode_i32(field(6, 3, 0, be32s({7, -1})))),
         "E1401 MMTF decoded length disagrees with its header | expected=3 actual=0"},
        {failed(codec::decode_i32(field(6, 3, 0, be32s({7, 4})))),
         "E1401 MMTF decoded length disagrees with its header | expected=3 actual=4"},
        {failed(codec::decode_i32(field(6, 1, 0, {0, 0, 0, 0}))), "E1401 odd MMTF run-length payload"},
        {failed(codec::decode_i32(field(4, 1, 0, {0, 0, 0}))), "E1401 unaligned MMTF i32 payload"},
        {failed(codec::decode_i32(field(3, 1, 0, {0}))), "E1401 odd MMTF i16 payload length"},
        {failed(codec::decode_i32(field(4, -1, 0, {}))),
         "E1401 MMTF decoded length disagrees with its header | expected=0 actual=0"},
        {failed(codec::decode_i32(field(8, 2, 0, be32s({2147483647, 1, 1, 1})))), "E1401 MMTF delta integer overflow"},
        {failed(codec::decode_chars(field(4, 1, 0, be32s({256})))), "E1401 MMTF character is outside byte range"},
        {failed(codec::decode_chars(field(4, 1, 0, be32s({-1})))), "E1401 MMTF character is outside byte range"},
        {failed(codec::decode_strings(field(5, 1, 0, {}))),
         "E1403 unsupported or invalid MMTF codec | target=fixed-width string codec=5"},
        {failed(codec::decode_strings(field(5, 2, 4, {65, 0, 0, 0}))),
         "E1401 MMTF decoded length disagrees with its header | expected=2 actual=1"},
        {failed(codec::decode_strings(field(5, 1, 4, {0xff, 0, 0, 0}))), "E1401 MMTF string is not UTF-8"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
    // A run-length field may not claim more values than its caller allows.
    EXPECT_EQ(failed(codec::decode_i32(field(7, 10, 0, be32s({1, 10})), 5)),
              "E1901 resource limit exceeded | limit=MMTF rows value=10");
    // The limit is inclusive: five values pass a limit of five.
    EXPECT_TRUE(codec::decode_i32(field(7, 5, 0, be32s({1, 5})), 5));
    // A huge declared length with a short payload costs nothing up front.
    EXPECT_EQ(failed(codec::decode_i32(field(7, 2147483647, 0, be32s({1, 2})))),
              "E1401 MMTF decoded length disagrees with its header | expected=2147483647 actual=2");
}

TEST(MmtfCodec, Strings) {
    // The parameter is the width of a string in bytes. Text ends at the first NUL, so the B behind
    // it is dropped; a string filling all four bytes needs no NUL.
    auto decoded = codec::decode_strings(field(5, 2, 4, {'A', 0, 'B', 0, 'W', 'X', 'Y', 'Z'}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::vector<std::string>{"A", "WXYZ"}));
    auto encoded = codec::encode_strings(std::vector<std::string>{"A", "ABCD"});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, field(5, 2, 4, {'A', 0, 0, 0, 'A', 'B', 'C', 'D'}));
    // Twelve header bytes and two strings of four.
    EXPECT_EQ(encoded->size(), 20u);
    EXPECT_EQ(failed(codec::encode_strings(std::vector<std::string>{"ABCDE"})),
              "E4102 chain identifier cannot be represented in the target format | identifier=ABCDE maximum bytes=4");
    // Two bytes would fit the width of four, but the encoder refuses this non-ASCII text.
    EXPECT_FALSE(codec::encode_strings(std::vector<std::string>{"\xc3\xa9"}));
    // An empty column still has its full header, with length 0 and nothing after it.
    EXPECT_EQ(*codec::encode_f32(std::vector<float>{}), field(1, 0, 0, {}));
}

}  // namespace
}  // namespace korvalin::pdb::mmtf
