/*
 * Follows symbol codes from marking to export: codes that occur are marked, finish asks a resolver
 * for their texts, and the resulting dictionary turns rows into Arrow arrays. Keys are numbered by
 * ascending code, so the order of marking has no effect on the output. Row arrays share one values
 * array, and rows without a key become null. The last test reads the result back through the Arrow
 * C structs, including their release.
 */
#include "interop/columnar/dictionary.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/structure/structure_data.hpp"
#include "core/symbol/canonical.hpp"
#include "interop/arrow/c_export.hpp"

namespace korvalin::interop::columnar {
namespace {

// Reads the Arrow utf8 layout directly: buffer 1 holds length + 1 offsets, buffer 2 the joined
// bytes, and text i spans offsets i to i + 1. An array offset is not applied, so pass an unsliced
// array.
std::vector<std::string> texts(const arrow::Array& values) {
    const auto* offsets = static_cast<const std::int32_t*>(values.data().buffers[1]->data());
    const auto* bytes = static_cast<const char*>(values.data().buffers[2]->data());
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < values.length(); ++i) out.emplace_back(bytes + offsets[i], bytes + offsets[i + 1]);
    return out;
}

// A structure whose own symbols are "LIG1" (id 255) and "ZN2" (id 256).
core::Structure structure_with_symbols() {
    core::StructureData data;
    // A structure's own symbols start at 255 and count up in interning order. The tests below use
    // 255 and 256 as literals, so these two calls must keep their order.
    EXPECT_EQ(*data.symbols.intern("LIG1"), 255u);
    EXPECT_EQ(*data.symbols.intern("ZN2"), 256u);
    return core::Structure(std::move(data));
}

TEST(SymbolDictionary, KeysFollowCodeOrderNotFirstAppearance) {
    core::Structure s = structure_with_symbols();
    Occurrences seen;
    for (std::uint32_t code : {256u, 5u, 0u, 5u}) seen.mark(code);
    // The size is the highest marked code plus one, not the number of distinct codes, which is 3
    // here. Asking about a code beyond it, such as 1000, gives false.
    EXPECT_EQ(seen.size(), 257u);
    EXPECT_TRUE(seen.contains(5) && !seen.contains(6) && !seen.contains(1000));
    auto dict = seen.finish([&](std::uint32_t code) { return symbol_text(s, code); });
    ASSERT_TRUE(dict);
    // Codes 0, 5 and 256 resolve to "H", "C" and "ZN2" and receive keys 0, 1 and 2, although 256
    // was marked first.
    EXPECT_EQ(texts(dict->values), (std::vector<std::string>{"H", "C", "ZN2"}));
    EXPECT_EQ(dict->keys.size(), 257u);
    EXPECT_EQ(dict->keys[0], 0);
    EXPECT_EQ(dict->keys[5], 1);
    EXPECT_EQ(dict->keys[256], 2);
    // In the key table -1 stands for a code that did not occur. key_of reports such a code as
    // nullopt, and likewise one past the end of the table.
    EXPECT_EQ(dict->keys[255], -1);
    EXPECT_EQ(dict->key_of(7), std::nullopt);
    EXPECT_EQ(dict->key_of(100'000), std::nullopt);
}

TEST(SymbolDictionary, Resolvers) {
    core::Structure s = structure_with_symbols();
    EXPECT_EQ(symbol_text(s, 5), core::canonical_text(5));
    EXPECT_EQ(symbol_text(s, 255), "LIG1");
    // The structure's last symbol is 256, so 257 has no text.
    EXPECT_EQ(symbol_text(s, 257), std::nullopt);
    EXPECT_EQ(symbol_text(s, core::NO_SYMBOL), std::nullopt);
    EXPECT_EQ(altloc_text(s, 0), "");
    // Altloc codes are shifted by one: 0 means none and gives empty text, and code n refers to
    // symbol n - 1. Thus 257 reaches symbol 256, "ZN2".
    EXPECT_EQ(altloc_text(s, 1), core::canonical_text(0));
    EXPECT_EQ(altloc_text(s, 257), "ZN2");
    EXPECT_EQ(element_text(0), "");
    EXPECT_EQ(element_text(1), "H");
    EXPECT_EQ(element_text(26), "Fe");
    EXPECT_EQ(element_text(118), "Og");
    // Numbers outside 1 to 118 give empty text and no error.
    EXPECT_EQ(element_text(119), "");
}

TEST(SymbolDictionary, UnresolvedCodeGetsTheEmptyText) {
    Occurrences seen;
    seen.mark(2);
    seen.mark(9);
    // Code 9 has no text, yet it still takes a place in the values. Dropping it would leave rows
    // with that code without a key.
    auto dict = seen.finish([](std::uint32_t code) -> std::optional<std::string_view> {
        if (code == 2) return "two";
        return std::nullopt;
    });
    ASSERT_TRUE(dict);
    EXPECT_EQ(texts(dict->values), (std::vector<std::string>{"two", ""}));
}

TEST(SymbolDictionary, RowArraysShareTheValuesAndMarkMissingKeysNull) {
    Occurrences seen;
    seen.mark(1);
    seen.mark(4);
    auto dict =
        seen.finish([](std::uint32_t code) -> std::optional<std::string_view> { return code == 1 ? "A" : "B"; });
    ASSERT_TRUE(dict);
    std::vector<std::optional<std::int32_t>> keys{1, std::nullopt, 0};
    auto by_keys = dict->array(keys);
    // Code 4 has key 1 and code 1 has key 0, so these rows equal the explicit keys above and one
    // loop can check both arrays.
    std::vector<std::uint32_t> codes{4, 3, 1};  // 3 does not occur: null
    auto by_codes = dict->array_of_codes(codes);
    ASSERT_TRUE(by_keys && by_codes);
    for (const arrow::Array* a : {&*by_keys, &*by_codes}) {
        EXPECT_EQ(a->type(), dictionary_type());
        EXPECT_EQ(a->null_count(), 1);
        EXPECT_EQ(a->data().dictionary, dict->values.shared_data());  // shared, not copied
        EXPECT_EQ(a->values<std::int32_t>()[0], 1);
        EXPECT_EQ(a->values<std::int32_t>()[1], 0);  // null rows store 0
        EXPECT_EQ(a->values<std::int32_t>()[2], 0);
        const auto* validity = static_cast<const std::uint8_t*>(a->data().buffers[0]->data());
        // Validity bits run from the lowest bit up: rows 0 and 2 are set, row 1 is clear, which
        // reads 101.
        EXPECT_EQ(validity[0] & 0b111, 0b101);
    }
    // The dictionary has two values, so 1 is the highest key; 2 is refused before an array exists.
    std::vector<std::optional<std::int32_t>> bad{2};
    auto out_of_range = dict->array(bad);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().kind, arrow::ArrowError::Kind::InvalidArgument);
}

TEST(SymbolDictionary, ExportsAsAnInt32KeyedUtf8Dictionary) {
    Occurrences seen;
    seen.mark(0);
    seen.mark(1);
    auto dict =
        *seen.finish([](std::uint32_t code) -> std::optional<std::string_view> { return code == 0 ? "N" : "CA"; });
    std::vector<std::uint32_t> codes{1, 0, 7, 1};
    // Code 7 was not marked and becomes null. The slice drops the first row and leaves keys 0,
    // null, 1.
    arrow::Array array = dict.array_of_codes(codes)->slice(1, 3);

    ArrowSchema schema{};
    arrow::export_field({"name", dictionary_type(), true, {}}, &schema);
    // For a dictionary field the format describes the keys, here int32, while the utf8 value type
    // sits in the nested dictionary schema.
    EXPECT_STREQ(schema.format, "i");
    EXPECT_EQ(schema.flags, ARROW_FLAG_NULLABLE);
    ASSERT_NE(schema.dictionary, nullptr);
    EXPECT_STREQ(schema.dictionary->format, "u");
    schema.release(&schema);

    ArrowArray c{};
    arrow::export_array(array, &c);
    // The slice travels as an offset into the parent's buffers, and a null count of -1 tells the
    // consumer that it is not computed.
    EXPECT_EQ(c.offset, 1);
    EXPECT_EQ(c.length, 3);
    EXPECT_EQ(c.null_count, -1);  // not recounted for a slice
    ASSERT_NE(c.dictionary, nullptr);
    EXPECT_EQ(c.dictionary->length, 2);
    EXPECT_EQ(c.dictionary->n_buffers, 3);
    const auto* offsets = static_cast<const std::int32_t*>(c.dictionary->buffers[1]);
    // The offsets are 0, 1, 3 for "N" and "CA", so the last one is the byte length of "NCA".
    EXPECT_EQ(offsets[2], 3);
    EXPECT_EQ(std::string(static_cast<const char*>(c.dictionary->buffers[2]), 3), "NCA");
    c.release(&c);
    // A null release pointer is the Arrow mark of a released struct; a consumer must not release
    // it again.
    EXPECT_EQ(c.release, nullptr);
}

}  // namespace
}  // namespace korvalin::interop::columnar
