// The direct BinaryCIF structure reader: the container view, the driver,
// the fused and generic column routes, the atom_site projection, the row
// feed into the shared lowering, the model decision, and agreement with
// the mmCIF reader over the same structures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "atom_site_pack.hpp"
#include "bcif/container/support.hpp"
#include "bcif/messagepack/writer.hpp"
#include "bcif/reader/direct/layout.hpp"
#include "bcif/reader/direct/projection.hpp"
#include "bcif/reader/direct/reader.hpp"
#include "cif/reader/reader_fixtures.hpp"
#include "cif/syntax/parser.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/structure/structure_data.hpp"
#include "test_paths.hpp"

namespace korvalin::bcif::reader::direct {
namespace {

using namespace bcif::testing;
using cif::reader::testing::dump_read;
using cif::reader::testing::dump_structure;

core::ExecutionContext with_workers(std::size_t n) { return core::ExecutionContext::builder().workers(n).finish(); }

// Turns a parse into one comparable text: success becomes "ok" and a refusal its full diagnostic.
// The table of refused inputs can then compare everything with one equality, and an input that is
// wrongly accepted shows up as "ok" against the expected message.
std::string parse_error(const Bytes& bytes) {
    auto parsed = container::parse(bytes, core::Limits{});
    if (parsed) return "ok";
    return parsed.error().to_string();
}

auto read_bytes(const Bytes& bytes, core::ReadOptions options = {}, std::size_t workers = 8) {
    return reader::read(core::InputBuffer::from_vector(bytes), options, with_workers(workers));
}

// Reports only the primary finding of a failed read. A failure that carries further findings is
// therefore not distinguished by this text; tests that need them use dump_read or records_dump.
std::string first_line(const std::expected<core::ReadOutcome, core::Findings>& r) {
    if (r) return "ok";
    return r.error().primary().to_string();
}

// The bytes of `values` one after another, each word as the machine holds it
// (little-endian, as the format stores it).
template <typename T>
Bytes word_bytes(const std::vector<T>& values) {
    // Copies the object bytes of each value through memcpy, which is defined for every trivially
    // copyable type and needs no alignment. The result holds values.size() * sizeof(T) bytes, so
    // three doubles give 24 bytes.
    Bytes out;
    for (const T v : values) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    return out;
}

Bytes file_bytes(const std::string& path) {
    // Binary mode keeps every byte as stored. A file that cannot be opened yields an empty vector
    // and no error, since an iterator on a failed stream equals the end iterator; the scans over
    // the fixtures therefore assert that the bytes are not empty before changing them.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A minimal valid atom_site: n atoms of one residue (ids, names, chain).
std::vector<Col> residue_columns(int n, std::vector<std::int32_t> models = {}) {
    // `models`, when given, must hold n numbers, because every column of a category has the
    // category's row count. An empty list leaves the model column out altogether, which is a
    // different input from a column full of ones.
    std::vector<std::string> names, elements, comps, chains;
    std::vector<std::int32_t> ids, seqs;
    std::vector<double> xs;
    for (int i = 0; i < n; ++i) {
        // Atom names cycle through A0 to A3, so a name repeats from the fifth atom on. The
        // coordinates are multiples of 1.5, which a float holds exactly, and the three axes share
        // them: atom 2 lies at (3, 3, 3).
        names.push_back("A" + std::to_string(i % 4));
        elements.push_back("C");
        comps.push_back("ALA");
        chains.push_back("A");
        ids.push_back(i + 1);
        seqs.push_back(1);
        xs.push_back(i * 1.5);
    }
    // Tests replace columns by position, so this order is part of the helper's contract: 0 id, 1
    // type_symbol, 2 label_atom_id, 3 label_comp_id, 4 label_asym_id, 5 label_seq_id, 6 to 8 the
    // coordinates. Inserting a column in between would silently redirect those edits to another
    // item.
    std::vector<Col> cols{{"id", ints(ids), {}},
                          {"type_symbol", texts(elements), {}},
                          {"label_atom_id", texts(names), {}},
                          {"label_comp_id", texts(comps), {}},
                          {"label_asym_id", texts(chains), {}},
                          {"label_seq_id", ints(seqs), {}},
                          {"Cartn_x", floats(xs), {}},
                          {"Cartn_y", floats(xs), {}},
                          {"Cartn_z", floats(xs), {}}};
    // The model column goes last, at position 9. The feed test reaches it with back() to put a
    // mask on it, and the model decision tests append their own columns after it.
    if (!models.empty()) cols.push_back({"pdbx_PDB_model_num", ints(models), {}});
    return cols;
}

// An encoding list in its positional MessagePack form, as hex.
std::string encoding_hex(const std::vector<codec::Encoding>& list) {
    // Serializing the list puts every parameter of every step into the text, so two encodings
    // compare equal only when their written forms do. Comparing the structs field by field would
    // need a change here for each new parameter.
    std::vector<std::uint8_t> bytes;
    messagepack::VectorWriter target(bytes);
    messagepack::Writer writer(target, false);
    if (!codec::serialize_list(list, writer)) return "unwritable";
    std::string out;
    for (const std::uint8_t b : bytes) {
        // The high half of the byte comes first, so 0xA5 becomes "a5". Each byte takes exactly two
        // digits, which keeps neighbouring bytes from running into each other.
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// The outcome of a parse kept to the categories `wanted` accepts, in a
// comparable text: the failure, or per block the header and each category
// with its columns, encodings (every parameter) and payload ranges.
std::string view_text(const std::expected<std::vector<DirectBlock>, core::Diagnostic>& parsed,
                      const std::function<bool(std::string_view)>& wanted, const Bytes& input) {
    // A refused parse compares by its message, so two parsers agree on a bad input only when they
    // refuse it with the same words.
    if (!parsed) return parsed.error().to_string();
    std::string out;
    // Writes a payload as offset and size within `input`, for example "120+16". The pointer
    // subtraction is valid only while the payload points into that same buffer, so callers must
    // pass the very bytes they parsed, and both parsers compared must have read from one buffer.
    const auto range = [&](Payload p) {
        return std::to_string(p.data() - input.data()) + "+" + std::to_string(p.size());
    };
    for (std::size_t b = 0; b < parsed->size(); ++b) {
        const DirectBlock& block = (*parsed)[b];
        // Blocks after the first add just a bare "block " line: their number is compared, but
        // neither their header nor their categories. The first block is the one that is compared
        // in full.
        out += "block " + (b == 0 ? block.header : std::string()) + "\n";
        for (const DirectCategory& category : block.categories) {
            // The predicate sees names without leading underscores, the same form the selective
            // parse is asked with. Filtering here makes the text of a full parse comparable with
            // that of a selective one, which keeps the wanted categories alone.
            if (b > 0 || !wanted(bcif::container::without_underscores(category.name))) continue;
            out += " " + category.name + " " + std::to_string(category.row_count) + "\n";
            for (const DirectColumn& column : category.columns) {
                out += "  " + column.name + " " + range(column.data.data) + " " + encoding_hex(column.data.encoding);
                // The mask is written out with its own range and encoding, so a parser that lost a
                // mask or tied it to the wrong payload would give a different text.
                if (column.mask) out += " mask " + range(column.mask->data) + " " + encoding_hex(column.mask->encoding);
                out += "\n";
            }
        }
    }
    return out;
}

// --- The container view ---

TEST(DirectView, FileFormsKeysAndPayloads) {
    // A file map holding only dataBlocks reads; version and encoder are not needed.
    const Bytes only_blocks = packed([](Packer& pk) {
        pk.pack_map(1);
        str(pk, "dataBlocks");
        pk.pack_array(1);
        block(pk, "B", 1, [](Packer& b) { category(b, "_x", 1, 1, [](Packer& c) { int_column(c, "a", {1}); }); });
    });
    // The view holds ranges of `only_blocks` and not copies, so the bytes are a named variable
    // that outlives the view.
    auto view = container::parse(only_blocks, core::Limits{});
    ASSERT_TRUE(view.has_value()) << view.error().to_string();
    ASSERT_EQ(view->size(), 1u);
    // The column has one row stored as a 32-bit integer, hence four bytes.
    EXPECT_EQ((*view)[0].categories[0].columns[0].data.data.size(), 4u);
    // The payload is a range of the input, not a copy.
    EXPECT_GE((*view)[0].categories[0].columns[0].data.data.data(), only_blocks.data());
    EXPECT_LT((*view)[0].categories[0].columns[0].data.data.data(), only_blocks.data() + only_blocks.size());

    // Every entry is refused with the same code, so the whole message is compared; it alone tells
    // which rule of the layout refused the bytes.
    const std::vector<std::pair<Bytes, std::string>> refused = {
        // The owning container's positional form: its version text is taken as the block list.
        {packed([](Packer& pk) {
             pk.pack_array(3);
             str(pk, "0.3.0");
             str(pk, "x");
             pk.pack_array(0);
         }),
         "error[KORVALIN-E1401]: invalid type: string \"0.3.0\", expected a sequence"},
        // A payload given as an array of byte values.
        {one_category("_x", 1, 1,
                      [](Packer& c) {
                          // The inner map repeats what a column's data looks like except for one
                          // thing: the payload is a MessagePack array with the integer 7 in it. A
                          // payload must be one contiguous byte string to be borrowed from the
                          // input, and array items are separately encoded objects.
                          c.pack_map(2);
                          str(c, "name");
                          str(c, "a");
                          str(c, "data");
                          c.pack_map(2);
                          str(c, "encoding");
                          c.pack_array(1);
                          byte_array(c, 4);
                          str(c, "data");
                          c.pack_array(1);
                          c.pack(7);
                      }),
         "error[KORVALIN-E1401]: invalid type: sequence, expected a borrowed byte array"},
        // Key 0 written as a signed 8-bit integer.
        {packed([](Packer& pk) {
             pk.pack_map(1);
             // The two bytes are written raw to fix the exact integer form: 0xD0 is the
             // MessagePack tag of a signed 8-bit integer and 0x00 its value.
             raw(pk, {0xD0, 0x00});
             pk.pack_array(0);
         }),
         "error[KORVALIN-E1401]: invalid type: integer `0`, expected field identifier"},
        // mask twice, the first one nil.
        {one_category("_x", 1, 1,
                      [](Packer& c) {
                          // The map declares four entries, counting both masks, so it is well
                          // formed as MessagePack and the repeated key is its only fault. The nil
                          // mask still counts as given: a check that merely asked whether a mask
                          // value had been stored would let the second one through.
                          c.pack_map(4);
                          str(c, "name");
                          str(c, "a");
                          str(c, "data");
                          byte_array_data(c, 4, {1});
                          str(c, "mask");
                          c.pack_nil();
                          str(c, "mask");
                          c.pack_nil();
                      }),
         "error[KORVALIN-E1401]: duplicate field `mask`"},
    };
    for (const auto& [bytes, message] : refused) EXPECT_EQ(parse_error(bytes), message);
}

// --- The driver ---

TEST(DirectDriver, AtomSiteNamesDuplicatesAndLaterBlocks) {
    // The dump of the first spelling becomes the reference for the others, so the three names must
    // lead to the same structure and not merely to a successful read.
    std::string reference;
    for (const char* name : {"_atom_site", "atom_site", "__atom_site"}) {
        auto read = read_bytes(atom_site_file(2, residue_columns(2), name));
        ASSERT_TRUE(read.has_value()) << name << first_line(read);
        const std::string dump = dump_structure(read->structure);
        if (reference.empty()) reference = dump;
        EXPECT_EQ(dump, reference) << name;
    }
    // Leading underscores do not matter but letter case does: the upper-case name is just an
    // unknown category, and the read ends with no coordinates.
    EXPECT_EQ(first_line(read_bytes(atom_site_file(2, residue_columns(2), "ATOM_SITE"))),
              "error[KORVALIN-E2001]: the block contains no coordinates");

    const auto columns = residue_columns(1);
    // The two categories differ in their raw names and agree once the underscores are stripped.
    // The duplicate can therefore be found only by comparing the stripped names.
    const Bytes twice = file(1, [&](Packer& pk) {
        block(pk, "B", 2, [&](Packer& b) {
            pack_category(b, "_atom_site", 1, columns);
            pack_category(b, "atom_site", 1, columns);
        });
    });
    EXPECT_EQ(first_line(read_bytes(twice)),
              "error[KORVALIN-E1401]: a BinaryCIF block contains duplicate atom_site categories");

    // The second block is never lowered, but its row count is still checked.
    core::ReadOptions limited;
    // The limit is ten and the category in the second block declares eleven rows, one past it.
    // That category has no columns, so nothing but the declared count can cause the refusal.
    limited.limits.max_rows_per_category = 10;
    const Bytes two_blocks = file(2, [&](Packer& pk) {
        block(pk, "A", 1, [&](Packer& b) { pack_category(b, "_atom_site", 1, columns); });
        block(pk, "B", 1, [&](Packer& b) { category(b, "_big", 11, 0, [](Packer&) {}); });
    });
    auto over = read_bytes(two_blocks, limited);
    ASSERT_FALSE(over.has_value());
    // Compares the code alone: the finding must be the row limit's, however it is worded.
    EXPECT_EQ(over.error().primary().code, core::Code::error(1901));
}

// --- Column routes ---

DirectColumn direct_column(const Bytes& file_bytes) {
    // The returned column copies the name and the encodings, but its payload still points into the
    // caller's bytes. Callers must keep those bytes in a named variable for as long as the column
    // is used; passing a temporary would leave the payload dangling.
    auto view = container::parse(file_bytes, core::Limits{});
    EXPECT_TRUE(view.has_value()) << view.error().to_string();
    return (*view)[0].categories[0].columns[0];
}

// [FixedPoint 1000, Delta, IntegerPacking 2 signed, Int16] of 1.5, 2.0, -40.0,
// with `extra_delta` one more Delta (origin 0) after the first.
Bytes cartn_x(bool extra_delta) {
    // 1500, 2000, -40000 as deltas 1500, 500, -42000; -42000 packs as -32768, -9232.
    Bytes payload = words<std::int16_t>({1500, 500, -32768, -9232});
    // The first argument of chain() is the number of steps the lambda writes, so it has to grow
    // together with `extra_delta`. The packing step declares three values although the payload has
    // four words, since -32768 is a limit word that opens a sum: -32768 - 9232 = -42000.
    return one_category("_atom_site", 3, 1, [&](Packer& c) {
        pack_column(c, Col{"Cartn_x",
                           chain(
                               extra_delta ? 5 : 4,
                               [&](Packer& pk) {
                                   fixed_point(pk, 1000);
                                   delta(pk, 0);
                                   // A second Delta sums the sums once more. The unpacked 1500,
                                   // 500, -42000 become 1500, 2000, -40000 after the inner Delta
                                   // and 1500, 3500, -36500 after this one, so the longer chain
                                   // decodes to 1.5, 3.5, -36.5.
                                   if (extra_delta) delta(pk, 0);
                                   packing(pk, 2, false, 3);
                                   byte_array(pk, 2);
                               },
                               payload),
                           {}});
    });
}

TEST(ColumnRoutes, FusedChainsAndTheGenericFallback) {
    const Bytes fused_file = cartn_x(false);
    // Which route ran can be read from the variant that is held: the fused route leaves a
    // Buffer<float>, the fallback further down a std::vector<double>. std::get throws on the wrong
    // alternative, so the next lines check the route as well as the values.
    auto fused = DecodedColumn::decode(direct_column(fused_file), 3, true);
    ASSERT_TRUE(fused.has_value()) << fused.error().to_string();
    const auto& singles = std::get<korvalin::core::Buffer<float>>(std::get<FloatValues>(fused->values()).values);
    EXPECT_EQ(std::vector<float>(singles.begin(), singles.end()), (std::vector<float>{1.5f, 2.0f, -40.0f}));

    // One more Delta is no fused shape: the generic route decodes it, to that route's values.
    const Bytes longer_file = cartn_x(true);
    const DirectColumn longer = direct_column(longer_file);
    auto fallback = DecodedColumn::decode(longer, 3, true);
    ASSERT_TRUE(fallback.has_value()) << fallback.error().to_string();
    // The reference is decoded from the same payload and encodings by the chain decoder itself,
    // because the longer chain has other values than the fused one above.
    auto generic = codec::decode_stage(longer.data.data, longer.data.encoding);
    ASSERT_TRUE(generic.has_value());
    EXPECT_EQ(std::get<std::vector<double>>(std::get<FloatValues>(fallback->values()).values),
              std::get<std::vector<double>>(*generic));

    // occupancy [FixedPoint 100, Delta, RunLength, IntegerPacking, Int8] of 1, 1, 1, 1.
    const Bytes occupancy_file = one_category("_atom_site", 4, 1, [](Packer& c) {
        // The payload words 100, 1, 0, 3 hold no limit, so unpacking leaves them as they are. As
        // runs they are one 100 and three 0, that is 100, 0, 0, 0; the Delta makes 100, 100, 100,
        // 100 of them and the factor 100 gives 1.0 in each row.
        pack_column(c, Col{"occupancy",
                           chain(
                               5,
                               [](Packer& pk) {
                                   fixed_point(pk, 100);
                                   delta(pk, 0);
                                   run_length(pk, 4);
                                   packing(pk, 1, false, 4);
                                   byte_array(pk, 1);
                               },
                               words<std::int8_t>({100, 1, 0, 3})),
                           {}});
    });
    auto occupancy = DecodedColumn::decode(direct_column(occupancy_file), 4, true);
    ASSERT_TRUE(occupancy.has_value()) << occupancy.error().to_string();
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(occupancy->value(r)->floating(), 1.0);

    // A payload fault of a fused shape stays the fused route's own.
    Bytes short_payload = words<double>({1.0, 2.0, 3.0});
    // Three doubles take 24 bytes; dropping one leaves 23, which is no whole number of values.
    short_payload.pop_back();
    const Bytes literal_file = one_category("_atom_site", 3, 1, [&](Packer& c) {
        pack_column(c, Col{"Cartn_y", chain(1, [](Packer& pk) { byte_array(pk, 33); }, short_payload), {}});
    });
    auto literal = DecodedColumn::decode(direct_column(literal_file), 3, true);
    ASSERT_FALSE(literal.has_value());
    // The message belongs to the fused route. If that route passed its payload faults on to the
    // generic one, the column would still be refused, but with another text.
    EXPECT_EQ(literal.error().to_string(), "error[KORVALIN-E1401]: literal float length differs from output");
}

TEST(ColumnRoutes, StringIndexWidthsFollowTheTableSize) {
    // The table size alone decides the index width, and the full range of a width is not used. 254
    // entries need the indices 0 to 253 and stay in 8 bits, while 255 entries already take 16,
    // though 8 bits could count 256. 65,535 entries likewise go to 32 bits.
    for (const auto& [count, width] : std::vector<std::pair<int, int>>{{254, 8}, {255, 16}, {65'535, 32}}) {
        std::vector<std::string> values;
        // Every text is distinct, so the table needs exactly `count` entries and nothing can bring
        // it below the boundary under test.
        for (int i = 0; i < count; ++i) values.push_back(std::to_string(i) + "x");
        const Bytes bytes = one_category("_atom_site", static_cast<std::uint64_t>(count), 1,
                                         [&](Packer& c) { pack_column(c, Col{"label_atom_id", texts(values), {}}); });
        auto decoded = DecodedColumn::decode(direct_column(bytes), static_cast<std::uint64_t>(count), false);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        const auto& indices = std::get<StringValues>(decoded->values()).indices;
        // The alternatives of the index variant are ordered by width: 0 holds 8-bit, 1 holds
        // 16-bit and 2 holds 32-bit indices.
        EXPECT_EQ(indices.index(), static_cast<std::size_t>(width == 8 ? 0 : width == 16 ? 1 : 2)) << count;
        // The last row uses the highest index, the first to be damaged if the indices were stored
        // too narrow.
        EXPECT_EQ(*decoded->value(static_cast<std::size_t>(count - 1))->text(), std::to_string(count - 1) + "x");
    }
}

// The fused route reads each value as its words complete; a payload that
// does not fill the column exactly is named by the word reader.
TEST(ColumnRoutes, FusedFloatsAndTheirFaults) {
    using namespace codec;
    // One chain with its payload and either the floats it must give or the message it must fail
    // with. The encodings are listed in file order, outermost first; decoding runs from the last
    // entry, the byte array, back to the first.
    struct Case {
        std::string what;
        std::vector<Encoding> encoding;
        Bytes data;
        std::uint64_t rows;
        std::variant<std::vector<float>, std::string> expected;
    };
    const std::string e1401 = "error[KORVALIN-E1401]: ";
    // In "packed delta" the words sum to 10, 127 + 3 = 130, -128 - 2 = -130 and 0. From origin 5
    // the running sums are 15, 145, 15, 15, and the factor 10 gives 1.5, 14.5, 1.5, 1.5. In
    // "interval" three steps from -1 to 1 lie (1 - -1) / (3 - 1) = 1 apart, so 0, 1, 2 give -1, 0,
    // 1. In "open sum" 4 is complete, but 127 is a limit that promises a further word.
    const std::vector<Case> cases = {
        {"packed delta",
         {{FixedPoint{10, DataType::Float32}},
          {Delta{5, DataType::Int32}},
          {IntegerPacking{1, false, 4}},
          {ByteArray{DataType::Int8}}},
         words<std::int8_t>({10, 127, 3, -128, -2, 0}),
         4,
         std::vector<float>{1.5f, 14.5f, 1.5f, 1.5f}},
        {"plain",
         {{FixedPoint{100, DataType::Float32}}, {ByteArray{DataType::Int32}}},
         words<std::int32_t>({150, -3}),
         2,
         std::vector<float>{1.5f, -0.03f}},
        {"interval",
         {{IntervalQuantization{-1, 1, 3, DataType::Float32}}, {ByteArray{DataType::Int16}}},
         words<std::int16_t>({0, 1, 2}),
         3,
         std::vector<float>{-1.0f, 0.0f, 1.0f}},
        {"unscaled",
         {{ByteArray{DataType::Uint16}}},
         words<std::uint16_t>({7, 65535}),
         2,
         std::vector<float>{7.0f, 65535.0f}},
        {"delta short",
         {{FixedPoint{10, DataType::Float32}}, {Delta{0, DataType::Int32}}, {ByteArray{DataType::Int8}}},
         words<std::int8_t>({1, 2}),
         3,
         e1401 + "delta payload is shorter than output"},
        {"plain short",
         {{ByteArray{DataType::Int32}}},
         words<std::int32_t>({1}),
         2,
         e1401 + "numeric payload is shorter than output"},
        {"trailing",
         {{FixedPoint{10, DataType::Float32}}, {Delta{0, DataType::Int32}}, {ByteArray{DataType::Int8}}},
         words<std::int8_t>({1, 2, 3}),
         2,
         e1401 + "encoded payload has trailing numeric values"},
        {"open sum",
         {{IntegerPacking{1, false, 1}}, {ByteArray{DataType::Int8}}},
         words<std::int8_t>({4, 127}),
         1,
         e1401 + "unterminated packed integer"},
        {"delta overflow",
         {{Delta{std::numeric_limits<std::int64_t>::max(), DataType::Int32}}, {ByteArray{DataType::Int8}}},
         words<std::int8_t>({1}),
         1,
         e1401 + "delta integer overflow"},
        // Runs over packed words: (15, 2), (130, 2), (-258, 1).
        {"packed runs",
         {{FixedPoint{10, DataType::Float32}},
          {RunLength{DataType::Int32, 5}},
          {IntegerPacking{1, false, 6}},
          {ByteArray{DataType::Int8}}},
         words<std::int8_t>({15, 2, 127, 3, 2, -128, -128, -2, 1}),
         5,
         std::vector<float>{1.5f, 1.5f, 13.0f, 13.0f, -25.8f}},
        // A packing that declares as many values as words still sums its runs.
        {"packed runs as long as their words",
         {{FixedPoint{10, DataType::Float32}},
          {RunLength{DataType::Int32, 4}},
          {IntegerPacking{1, false, 5}},
          {ByteArray{DataType::Int8}}},
         words<std::int8_t>({15, 2, 127, 3, 2}),
         4,
         std::vector<float>{1.5f, 1.5f, 13.0f, 13.0f}},
        {"packed runs left open",
         {{RunLength{DataType::Int32, 2}}, {IntegerPacking{1, false, 2}}, {ByteArray{DataType::Int8}}},
         words<std::int8_t>({15, 2, 127}),
         2,
         e1401 + "unterminated packed integer"},
    };
    for (const Case& c : cases) {
        // The column is built directly, without a container around it. Its payload refers to the
        // bytes in `cases`, which live until the loop ends.
        const DirectColumn column{"Cartn_x", DirectData{c.encoding, c.data}, std::nullopt};
        auto decoded = DecodedColumn::decode(column, c.rows, true);
        // The kind of `expected` decides the check: a message means that decoding must fail with
        // exactly that text.
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(decoded.has_value()) << c.what;
            EXPECT_EQ(decoded.error().to_string(), *message) << c.what;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.what << " " << decoded.error().to_string();
        // Asking for Buffer<float> also proves that the fused route took the chain, since the
        // fallback would leave doubles and std::get would throw.
        const auto& floats = std::get<korvalin::core::Buffer<float>>(std::get<FloatValues>(decoded->values()).values);
        EXPECT_EQ(std::vector<float>(floats.begin(), floats.end()), std::get<std::vector<float>>(c.expected)) << c.what;
    }
}

// Payloads long enough for the block paths: runs of limit-free blocks taken
// at once, blocks holding limits word by word, running sums too wide for
// 32 bits or too near the 64-bit ends word by word. Each value is the
// whole-chain decoder's value rounded to a float; each fault is still met.
TEST(ColumnRoutes, FusedBlocksAgreeWithTheChainDecoder) {
    using namespace codec;
    // Lets the payload builders below hand over a vector of any word type and have the type
    // deduced.
    const auto payload = []<typename T>(std::vector<T> values) { return word_bytes(values); };
    // `n` small steps of both signs, `limit` before the values at `packed`
    // (each then ends the sum that the limit opens).
    const auto steps = [&]<typename T>(std::size_t n, std::initializer_list<std::size_t> packed, T limit, int spread) {
        // The word type is spelled out at the calls with operator()<...>, because `limit` is
        // passed as an int literal and deduction would pick int, giving four-byte words.
        std::vector<T> out;
        for (std::size_t i = 0; i < n; ++i) {
            // The limit is added in front of the plain word and does not replace it. The payload
            // thus has n + packed.size() words but still exactly n values, the number the packing
            // step must declare.
            if (std::find(packed.begin(), packed.end(), i) != packed.end()) out.push_back(limit);
            // Plain words stay within -spread to spread; a spread of 1000 starts with -1000, -963,
            // -926. The spread must stay below the limits of the word type, or a plain word would
            // itself open a sum and the count of values would be wrong.
            out.push_back(
                static_cast<T>(static_cast<int>((i * 37) % static_cast<std::size_t>(2 * spread + 1)) - spread));
        }
        return payload(out);
    };
    const auto unsigned_steps = [&](std::size_t n, std::initializer_list<std::size_t> packed) {
        std::vector<std::uint16_t> out;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::find(packed.begin(), packed.end(), i) != packed.end()) out.push_back(65535);
            // The remainder stays below 60,000, so a plain word is never the limit 65,535. Word 9
            // is 9 * 7919 % 60000 = 11,271, which together with the limit in front of it gives the
            // value 76,806.
            out.push_back(static_cast<std::uint16_t>((i * 7919) % 60000));
        }
        return payload(out);
    };
    // `n` one-byte words, every third or so a limit (the two in turn when
    // signed) and a stretch of forty limits in a row; the encoding of their
    // values under a Delta from `origin`.
    const auto byte_limits = [&](std::size_t n, bool is_signed, std::int64_t origin) {
        // Builds the words first and the encodings afterwards, since the packing step has to
        // declare how many values the words make and that is known only after the loop.
        std::vector<std::int8_t> out;
        std::uint64_t values = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The last word must not be a limit, or the final sum would stay open and the chain be
            // refused. For 700 words the last index is 699, with remainders 6 and 6; for 300 it is
            // 299, with 5 and 2. Check this again before using another length.
            const bool limit = i % 7 == 3 || i % 11 == 5 || (i >= 200 && i < 240);
            if (limit) {
                // For unsigned words the cast of -1 gives the byte 0xFF, which reads as 255 under
                // Uint8. For signed ones the two limits alternate by index, so one sum can hold
                // both: within the long stretch they nearly cancel instead of growing.
                out.push_back(static_cast<std::int8_t>(is_signed ? (i % 2 == 0 ? 127 : -128) : -1));
            } else {
                // Signed plain words lie in -20 to 20 and unsigned ones in 0 to 199, both clear of
                // the limits. Unsigned values above 127 pass through the signed byte unchanged as
                // bits, and the byte type in the encoding decides how they are read.
                out.push_back(static_cast<std::int8_t>(is_signed ? static_cast<int>((i * 37) % 41) - 20
                                                                 : static_cast<int>((i * 37) % 200)));
                // A value is complete at its first word that is no limit, so counting the plain
                // words counts the values.
                ++values;
            }
        }
        const std::vector<Encoding> list{{FixedPoint{100, DataType::Float32}},
                                         {Delta{origin, DataType::Int32}},
                                         {IntegerPacking{1, !is_signed, values}},
                                         {ByteArray{is_signed ? DataType::Int8 : DataType::Uint8}}};
        return std::pair{list, payload(out)};
    };
    const auto [signed_bytes, signed_words] = byte_limits(700, true, 4274);
    const auto [unsigned_bytes, unsigned_words] = byte_limits(700, false, -90'000);
    // The origin lies 20,000 below 2^52. Of the 300 words 97 are limits of 255, which add 24,735
    // by themselves, and the plain words are never negative, so the sums are certain to pass 2^52
    // before the payload ends.
    const auto [exact_bytes, exact_words] = byte_limits(300, false, (std::int64_t{1} << 52) - 20'000);
    const std::int64_t near_int32 = std::numeric_limits<std::int32_t>::max() - 300'000;
    // Just beyond -2^62, a sum that fits in 64 bits but is far outside 32. The steps that follow
    // are small, so nothing overflows and the chain decoder still gives values to compare with.
    const std::int64_t far = -(std::int64_t{1} << 62) - 5;
    // The overflow case adds 2 at each value: the twentieth reaches the largest 64-bit integer
    // exactly and the twenty-first passes it, well inside the 64 values declared.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max() - 40;
    const std::vector<Encoding> packed16{{FixedPoint{1000, DataType::Float32}},
                                         {Delta{49'491, DataType::Int32}},
                                         {IntegerPacking{2, false, 200}},
                                         {ByteArray{DataType::Int16}}};
    const auto with_origin = [&](std::int64_t origin, std::uint64_t size) {
        // Replaces steps by position: 1 is the Delta and 2 the packing. The comparison loop reads
        // the declared size from position 2 as well, so the shape of this list must not change on
        // its own.
        std::vector<Encoding> list = packed16;
        list[1] = {Delta{origin, DataType::Int32}};
        list[2] = {IntegerPacking{2, false, size}};
        return list;
    };
    struct Case {
        std::string what;
        std::vector<Encoding> encoding;
        Bytes data;
        std::string fault;  // empty: the chain decoder's values
    };
    const std::string e1401 = "error[KORVALIN-E1401]: ";
    // Two cases with exact crossings: "unsigned sums past 32 bits" starts 263,144 below the
    // largest 32-bit integer and adds 65,000 each time, so the fifth value leaves 32 bits. The
    // upward stretches start 2^25 + 5,000 = 33,559,432 below it and add 30,000, so value 1,119 of
    // 1,200 is the first one outside; the downward case mirrors this.
    const std::vector<Case> cases = {
        {"limits at block edges", packed16, steps.operator()<std::int16_t>(200, {7, 8, 50, 51, 199}, 32767, 1000), ""},
        {"lower limits", packed16, steps.operator()<std::int16_t>(200, {0, 15, 16, 100}, -32768, 30000), ""},
        {"sums past 32 bits", with_origin(near_int32, 200), steps.operator()<std::int16_t>(200, {}, 32767, 30000), ""},
        {"origin near the 64-bit end", with_origin(far, 200), steps.operator()<std::int16_t>(200, {3, 90}, 32767, 500),
         ""},
        {"unsigned words", {{FixedPoint{100, DataType::Float32}}, {IntegerPacking{2, true, 120}}, {ByteArray{DataType::Uint16}}},
         unsigned_steps(120, {9, 64, 119}), ""},
        // Each block of these moves the sum by up to 2^19, across 32 bits.
        {"unsigned sums past 32 bits",
         {{FixedPoint{1000, DataType::Float32}}, {Delta{std::numeric_limits<std::int32_t>::max() - 263'144, DataType::Int32}},
          {ByteArray{DataType::Uint16}}},
         payload(std::vector<std::uint16_t>(160, 65'000)), ""},
        {"dense byte limits",
         {{FixedPoint{100, DataType::Float32}}, {Delta{4274, DataType::Int32}}, {IntegerPacking{1, false, 150}},
          {ByteArray{DataType::Int8}}},
         steps.operator()<std::int8_t>(150, {1, 2, 5, 16, 17, 31, 32, 33, 47, 90, 91, 149}, 127, 120), ""},
        // Long stretches of blocks from just inside the 32-bit margin: the
        // sums leave 32 bits after two stretches, read word by word then.
        {"stretches up to past 32 bits",
         {{FixedPoint{1000, DataType::Float32}},
          {Delta{std::numeric_limits<std::int32_t>::max() - (std::int64_t{1} << 25) - 5000, DataType::Int32}},
          {ByteArray{DataType::Int16}}},
         payload(std::vector<std::int16_t>(1200, 30'000)), ""},
        {"stretches down to past 32 bits",
         {{FixedPoint{1000, DataType::Float32}},
          {Delta{std::numeric_limits<std::int32_t>::min() + (std::int64_t{1} << 25) + 5000, DataType::Int32}},
          {ByteArray{DataType::Int16}}},
         payload(std::vector<std::int16_t>(1200, -30'000)), ""},
        {"byte limits over many blocks", signed_bytes, signed_words, ""},
        {"unsigned byte limits over many blocks", unsigned_bytes, unsigned_words, ""},
        // The sums pass 2^52 on the way: the blocks after are read word by word.
        {"byte sums past 2^52", exact_bytes, exact_words, ""},
        {"unpacked delta", {{FixedPoint{10, DataType::Float32}}, {Delta{-7, DataType::Int32}}, {ByteArray{DataType::Int16}}},
         steps.operator()<std::int16_t>(77, {}, 0, 3000), ""},
        {"interval", {{IntervalQuantization{-5, 5, 1001, DataType::Float32}}, {Delta{500, DataType::Int32}},
                      {ByteArray{DataType::Int16}}},
         steps.operator()<std::int16_t>(40, {}, 0, 2), ""},
        {"unscaled", {{Delta{3, DataType::Int32}}, {IntegerPacking{2, false, 64}}, {ByteArray{DataType::Int16}}},
         steps.operator()<std::int16_t>(64, {20}, 32767, 900), ""},
        {"open at the end", with_origin(0, 200),
         [&] {
             // All 200 declared values are complete and one lone limit follows. The fault
             // therefore appears after the last value has been written, where a decoder that stops
             // at its row count would miss it.
             Bytes b = steps.operator()<std::int16_t>(200, {}, 0, 900);
             const Bytes tail = payload(std::vector<std::int16_t>{32767});
             b.insert(b.end(), tail.begin(), tail.end());
             return b;
         }(),
         e1401 + "unterminated packed integer"},
        {"one value too many", with_origin(0, 199), steps.operator()<std::int16_t>(200, {}, 0, 900),
         e1401 + "encoded payload has trailing numeric values"},
        {"running sum overflows", with_origin(top, 64), payload(std::vector<std::int16_t>(64, 2)),
         e1401 + "delta integer overflow"},
    };
    for (const Case& c : cases) {
        // A chain that decodes takes its row count and expected values from the chain decoder. A
        // faulty one has no decoded length, so its row count comes from the encoding instead.
        std::uint64_t rows = 0;
        std::vector<float> expected;
        if (c.fault.empty()) {
            auto generic = decode_stage(c.data, c.encoding);
            ASSERT_TRUE(generic.has_value()) << c.what << " " << generic.error().to_string();
            // Unscaled chains decode to integers there.
            if (const auto* reals = std::get_if<std::vector<double>>(&*generic)) {
                // The chain decoder works in doubles. The single rounding to float here is the one
                // the fused route must match bit for bit, as the vectors are compared with plain
                // equality and no tolerance.
                for (const double r : *reals) expected.push_back(static_cast<float>(r));
            }
            if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&*generic)) {
                // The way through double is deliberate in its effect: above 2^53 a 64-bit integer
                // may round to another float when converted directly than when rounded to double
                // first.
                for (const std::int64_t v : *integers) expected.push_back(static_cast<float>(static_cast<double>(v)));
            }
            // Stops a case from passing on nothing: with no values, or with a decoded kind that
            // neither branch above handles, both sides would be empty and equal.
            ASSERT_FALSE(expected.empty()) << c.what;
            rows = expected.size();
        } else {
            // Valid for the fault cases because each of them is built by with_origin and so has
            // its packing step third. A new fault case of another shape would make std::get throw
            // here.
            rows = std::get<IntegerPacking>(c.encoding[2].step).src_size;
        }
        const DirectColumn column{"Cartn_x", DirectData{c.encoding, c.data}, std::nullopt};
        auto decoded = DecodedColumn::decode(column, rows, true);
        if (!c.fault.empty()) {
            ASSERT_FALSE(decoded.has_value()) << c.what;
            EXPECT_EQ(decoded.error().to_string(), c.fault) << c.what;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.what << " " << decoded.error().to_string();
        const auto& floats = std::get<korvalin::core::Buffer<float>>(std::get<FloatValues>(decoded->values()).values);
        EXPECT_EQ(std::vector<float>(floats.begin(), floats.end()), expected) << c.what;
    }
}

// The cells of a column as the generic chain decoder gives them (masked
// rows "." and "?", a string index past the table none), or its failure.
std::string generic_cells(const DirectColumn& column, std::uint64_t rows) {
    // The reference half of the comparison with decoded_cells. Checks run in the order payload,
    // length, mask, then marks row by row, and the first failure becomes the text. Deferring the
    // index check leaves string indices past the table in place, so they turn into empty cells
    // here instead of failing the column.
    auto decoded =
        codec::decode_stage(column.data.data, column.data.encoding, nullptr, codec::strings::IndexCheck::Defer);
    if (!decoded) return decoded.error().to_string();
    if (codec::decoded_size(*decoded) != rows)
        return codec::length_error(codec::decoded_size(*decoded), rows).to_string();
    auto mask = external::decode_mask(column.mask, rows);
    if (!mask) return mask.error().to_string();
    std::string out;
    std::string scratch;
    for (std::size_t r = 0; r < rows; ++r) {
        // Without a mask every row counts as 0, a present value. 1 stands for "." and 2 for "?";
        // any other mark ends the text at the first row that has it, whatever the rows before it
        // gave.
        const std::int64_t m = *mask ? (**mask)[r] : 0;
        if (m < 0 || m > 2) return "mask " + std::to_string(m);
        std::optional<cif::CifValueRef> cell;
        if (m == 1) cell = cif::CifValueRef(cif::Inapplicable{});
        if (m == 2) cell = cif::CifValueRef(cif::Unknown{});
        // The decoded value is looked at only for unmasked rows, so a masked row may hold an index
        // far outside the table without any effect.
        if (m == 0) {
            if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&*decoded))
                cell = cif::CifValueRef((*ints)[r]);
            if (const auto* reals = std::get_if<std::vector<double>>(&*decoded)) cell = cif::CifValueRef((*reals)[r]);
            if (const auto* table = std::get_if<codec::StringTable>(&*decoded)) {
                // A negative index becomes a very large number as an unsigned 32-bit value, -1 for
                // example 4,294,967,295. The one comparison with the table size thus covers both
                // negative and too large indices.
                const std::uint32_t k = (*table->indices)[r];
                if (k < table->dictionary->size()) cell = cif::CifValueRef((*table->dictionary)[k].view());
            }
        }
        // The kind is written beside the text, so a number 7 and a text "7" stay different. A cell
        // that has no identifier form still shows its kind, with nothing after the colon.
        out += cell ? std::to_string(static_cast<int>(cell->kind())) + ":" +
                          std::string(cell->as_identifier(scratch).value_or("")) + " "
                    : std::string("none ");
    }
    return out;
}

// Writes a DecodedColumn in the form generic_cells uses, so the two strings can be compared
// directly, whether they hold cells or a failure.
std::string decoded_cells(const DirectColumn& column, std::uint64_t rows) {
    auto decoded = DecodedColumn::decode(column, rows, false);
    if (!decoded) {
        const auto& context = decoded.error().context;
        // A bad mark is worded differently by the two routes. This one carries the offending
        // number in the diagnostic's context, and rewriting it as "mask 3" gives the text
        // generic_cells produces for the same column.
        if (!context.empty() && context.front().label == "mask value") return "mask " + context.front().value;
        return decoded.error().to_string();
    }
    std::string out;
    std::string scratch;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto cell = decoded->value(r);
        out += cell ? std::to_string(static_cast<int>(cell->kind())) + ":" +
                          std::string(cell->as_identifier(scratch).value_or("")) + " "
                    : std::string("none ");
    }
    return out;
}

// The generic route reads the usual chains in few passes; what it gives,
// the values and the stored widths, and every failure are those of the
// whole-chain decoder.
TEST(ColumnRoutes, UsualChainsReadAsTheChainDecoderReadsThem) {
    using namespace codec;
    struct Case {
        std::string what;
        std::vector<Encoding> encoding;
        Bytes data;
        std::optional<Bytes> mask;  // Uint8 marks
        // For integers 0 to 3 mean 8, 16, 32 and 64 bits, chosen by the values and not by the
        // declared type: -129 in an Int32 column needs 16 bits and gives 1. For texts it is the
        // width of the indices. Cases that fail to decode never reach this check, so their 0 means
        // nothing.
        std::size_t stored;         // the ColumnValues alternative's inner index, when it decodes
    };
    const auto i32 = [](std::initializer_list<std::int32_t> v) { return words<std::int32_t>(v); };
    // A string column has a single outer encoding that carries the texts, the offsets and two
    // nested encoding lists, one for the row indices and one for the offsets. `rows` is the nested
    // list for the indices, which are the column's payload.
    const auto strings = [](std::vector<Encoding> rows, std::string text, Bytes offsets) {
        return std::vector<Encoding>{
            {StringArray{std::move(rows), std::move(text), {{ByteArray{DataType::Int32}}}, std::move(offsets)}}};
    };
    // Offsets are the boundaries between texts, one more than there are texts: the leading 0 and
    // then the end of each entry. The 300 entries "0;" to "299;" exceed what 8-bit indices are
    // used for, and row index 300 lies just past the last one.
    std::string many_text;
    Bytes many_offsets = words<std::int32_t>({0});
    for (int i = 0; i < 300; ++i) {
        many_text += std::to_string(i) + ";";
        const auto w = words<std::int32_t>({static_cast<std::int32_t>(many_text.size())});
        many_offsets.insert(many_offsets.end(), w.begin(), w.end());
    }
    // In "delta runs" the pairs give 1, 1, 1, 2 and from origin 5 the sums 6, 7, 8, 10, of which
    // the mask hides the middle two. In "packing" 255 + 255 + 3 = 513 needs 16 bits. In "packing
    // signed two bytes" 32767 + 5 = 32,772 and -32768 - 32768 - 3 = -65,539, which needs 32. In
    // "texts delta runs" four ones from -2 give the indices -1, 0, 1, 2, so just the middle two
    // rows have a text.
    const std::vector<Case> cases = {
        {"int32", {{ByteArray{DataType::Int32}}}, i32({1, -129, 7, 0}), std::nullopt, 1},
        {"int8 range", {{ByteArray{DataType::Int32}}}, i32({127, -128, 0, 5}), std::nullopt, 0},
        {"wide", {{ByteArray{DataType::Uint32}}}, words<std::uint32_t>({4'000'000'000u, 1, 2, 3}), std::nullopt, 3},
        {"delta runs",
         {{Delta{5, DataType::Int32}}, {RunLength{DataType::Int32, 4}}, {ByteArray{DataType::Int32}}},
         i32({1, 3, 2, 1}),
         Bytes{0, 1, 2, 0},
         0},
        {"packing",
         {{IntegerPacking{1, true, 4}}, {ByteArray{DataType::Uint8}}},
         Bytes{255, 255, 3, 1, 2, 0},
         std::nullopt,
         1},
        {"packing open", {{IntegerPacking{1, true, 2}}, {ByteArray{DataType::Uint8}}}, Bytes{1, 255}, std::nullopt, 0},
        {"packing signed two bytes",
         {{IntegerPacking{2, false, 4}}, {ByteArray{DataType::Int16}}},
         words<std::int16_t>({32767, 5, -32768, -32768, -3, 7, 1}),
         std::nullopt,
         2},
        {"packing more values than declared",
         {{IntegerPacking{1, true, 4}}, {ByteArray{DataType::Uint8}}},
         Bytes{1, 2, 3, 4, 5},
         std::nullopt,
         0},
        {"packing of three bytes",
         {{IntegerPacking{3, false, 4}}, {ByteArray{DataType::Int8}}},
         Bytes{1, 2, 3, 4, 5},
         std::nullopt,
         0},
        {"packing half a word",
         {{IntegerPacking{2, false, 4}}, {ByteArray{DataType::Int16}}},
         Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5},
         std::nullopt,
         0},
        {"runs over packing",
         {{RunLength{DataType::Int32, 4}}, {IntegerPacking{1, true, 4}}, {ByteArray{DataType::Uint8}}},
         Bytes{255, 45, 1, 2, 3},
         std::nullopt,
         1},
        {"runs over packing left open",
         {{RunLength{DataType::Int32, 4}}, {IntegerPacking{1, true, 4}}, {ByteArray{DataType::Uint8}}},
         Bytes{255, 45, 1, 2, 255},
         std::nullopt,
         0},
        {"fixed point",
         {{FixedPoint{100, DataType::Float32}}, {ByteArray{DataType::Int32}}},
         i32({150, -3, 0, 1}),
         std::nullopt,
         1},
        {"interval",
         {{IntervalQuantization{-1, 1, 3, DataType::Float32}}, {ByteArray{DataType::Int32}}},
         i32({0, 1, 2, 1}),
         std::nullopt,
         1},
        {"float32", {{ByteArray{DataType::Float32}}}, words<float>({0.1f, 2.0f, -1.5f, 3.25f}), std::nullopt, 1},
        {"runs short", {{RunLength{DataType::Int32, 4}}, {ByteArray{DataType::Int32}}}, i32({1, 3}), std::nullopt, 0},
        {"delta overflow",
         {{Delta{std::numeric_limits<std::int64_t>::max(), DataType::Int32}}, {ByteArray{DataType::Int32}}},
         i32({0, 1, 0, 0}),
         std::nullopt,
         0},
        {"too few", {{ByteArray{DataType::Int32}}}, i32({1, 2, 3}), std::nullopt, 0},
        {"mask value 3", {{ByteArray{DataType::Int32}}}, i32({1, 2, 3, 4}), Bytes{0, 3, 0, 0}, 0},
        {"mask short", {{ByteArray{DataType::Int32}}}, i32({1, 2, 3, 4}), Bytes{0, 1}, 0},
        {"texts", strings({{ByteArray{DataType::Int32}}}, "ABBCCC", i32({0, 1, 3, 6})), i32({2, 0, 1, 2}), std::nullopt,
         0},
        {"texts past the table", strings({{ByteArray{DataType::Int32}}}, "ABBCCC", i32({0, 1, 3, 6})),
         i32({0, 3, -2, 9}), Bytes{0, 0, 1, 2}, 0},
        {"texts runs", strings({{RunLength{DataType::Int32, 4}}, {ByteArray{DataType::Int32}}}, "AB", i32({0, 1, 2})),
         i32({1, 3, 0, 1}), std::nullopt, 0},
        {"texts repeated", strings({{ByteArray{DataType::Int32}}}, "AAB", i32({0, 1, 2, 3})), i32({0, 1, 2, 1}),
         std::nullopt, 0},
        {"texts empty index", strings({{ByteArray{DataType::Int32}}}, "AB", i32({0, 1, 2})), i32({0, -1, 1, -1}),
         std::nullopt, 0},
        {"texts empty index held", strings({{ByteArray{DataType::Int32}}}, "A", i32({0, 1, 1})), i32({-1, 0, 1, -1}),
         std::nullopt, 0},
        {"texts empty runs",
         strings({{RunLength{DataType::Int32, 4}}, {ByteArray{DataType::Int32}}}, "AB", i32({0, 1, 2})),
         i32({-1, 2, 1, 0, -1, 2}), Bytes{0, 2, 0, 0}, 0},
        {"texts delta runs",
         strings({{Delta{-2, DataType::Int32}}, {RunLength{DataType::Int32, 4}}, {ByteArray{DataType::Int32}}}, "AB",
                 i32({0, 1, 2})),
         i32({1, 4}), std::nullopt, 0},
        {"texts split character", strings({{ByteArray{DataType::Int32}}}, "\xc3\xa9", i32({0, 1, 2})),
         i32({0, 1, 0, 1}), std::nullopt, 0},
        {"texts 300", strings({{ByteArray{DataType::Int32}}}, many_text, many_offsets), i32({299, 0, 150, 300}),
         std::nullopt, 1},
    };
    // Every case is read as four rows, so a chain that yields another number of values tests the
    // length check.
    for (const Case& c : cases) {
        DirectColumn column{"x", DirectData{c.encoding, c.data}, std::nullopt};
        if (c.mask) column.mask = DirectData{{{ByteArray{DataType::Uint8}}}, *c.mask};
        EXPECT_EQ(decoded_cells(column, 4), generic_cells(column, 4)) << c.what;
        auto decoded = DecodedColumn::decode(column, 4, false);
        // A refused column has already been compared by its message above and has no stored width
        // to look at.
        if (!decoded) continue;
        // The alternatives for texts keep their width in `indices`, the numeric ones in `values`.
        // The requires test picks the member at compile time, so one lambda serves every
        // alternative.
        const std::size_t stored = std::visit(
            [](const auto& v) {
                if constexpr (requires { v.indices; }) {
                    return v.indices.index();
                } else {
                    return v.values.index();
                }
            },
            decoded->values());
        EXPECT_EQ(stored, c.stored) << c.what;
    }
}

// Runs of many lengths, short ones among them stored a block at a time, at
// every stored width and as string indices and mask marks: the values of the
// chain decoder, up to the last row.
TEST(ColumnRoutes, RunsOfEveryLengthAtEveryWidth) {
    using namespace codec;
    // The lengths lie on both sides of 16 and on it: 15, 16 and 17, besides short runs and a long
    // one of 40. They add up to 109 rows, and the final run of one means that a block store there
    // would reach past the last row.
    const std::vector<std::int64_t> counts = {3, 1, 16, 17, 5, 40, 2, 9, 15, 1};
    std::uint64_t rows = 0;
    for (const std::int64_t c : counts) rows += static_cast<std::uint64_t>(c);
    // Pairs each count with a value of base + (i * step) % modulo. The base sets the stored width:
    // 1 stays in 8 bits, 200 needs 16, 70,000 needs 32, and 3,000,000,000 fits an unsigned 32-bit
    // word but needs 64 bits once signed.
    const auto runs = [&](std::int64_t base, std::int64_t step, std::int64_t modulo) {
        std::vector<std::uint32_t> pairs;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            pairs.push_back(static_cast<std::uint32_t>(base + (static_cast<std::int64_t>(i) * step) % modulo));
            pairs.push_back(static_cast<std::uint32_t>(counts[i]));
        }
        Bytes out;
        for (const std::uint32_t v : pairs) {
            std::uint8_t raw[4];
            std::memcpy(raw, &v, 4);
            out.insert(out.end(), raw, raw + 4);
        }
        return out;
    };
    const std::vector<Encoding> run_chain{{RunLength{DataType::Int32, rows}}, {ByteArray{DataType::Uint32}}};
    // The row indices of the texts go through the same run chain as the numbers, and the offsets
    // cut "ABCD" into four texts of one letter, matching the index values 0 to 3.
    const std::vector<Encoding> text_chain{
        {StringArray{run_chain, "ABCD", {{ByteArray{DataType::Int32}}}, words<std::int32_t>({0, 1, 2, 3, 4})}}};
    struct Case {
        std::string what;
        std::vector<Encoding> encoding;
        Bytes data;
        std::optional<Bytes> mask;  // runs of marks
    };
    const std::vector<Case> cases = {
        {"int8", run_chain, runs(1, 7, 100), std::nullopt},
        {"int16", run_chain, runs(200, 977, 30'000), std::nullopt},
        {"int32", run_chain, runs(70'000, 99'991, 2'000'000), std::nullopt},
        {"int64", run_chain, runs(3'000'000'000, 7, 1000), std::nullopt},
        {"texts", text_chain, runs(0, 1, 4), std::nullopt},
        {"masked", run_chain, runs(5, 3, 50), runs(0, 1, 3)},
    };
    for (const Case& c : cases) {
        DirectColumn column{"x", DirectData{c.encoding, c.data}, std::nullopt};
        // The marks use the same counts as the values, so their run boundaries fall on the same
        // rows; the marks cycle through 0, 1 and 2.
        if (c.mask) column.mask = DirectData{run_chain, *c.mask};
        EXPECT_EQ(decoded_cells(column, rows), generic_cells(column, rows)) << c.what;
        // Equal texts would also come from two equal refusals, so success is required separately.
        EXPECT_TRUE(DecodedColumn::decode(column, rows, false).has_value()) << c.what;
    }
}

// Packed integer payloads long enough for whole blocks of plain words: limits
// at block edges, in a row, at the end, summing to zero: the chain decoder's
// values, or its refusal.
TEST(ColumnRoutes, PackedWordsAgreeWithTheChainDecoder) {
    using namespace codec;
    // `n` plain words cycling below `top`, with `limit` before those at `packed`.
    const auto packed_words = []<typename T>(std::size_t n, std::vector<std::size_t> packed, T limit, int top,
                                             std::size_t repeat = 1) {
        // With `repeat` above one several limits stand before the same value: for signed bytes,
        // three 127 before word 17, which is 17 * 13 % 120 = 101, sum to 482.
        std::vector<T> values;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::find(packed.begin(), packed.end(), i) != packed.end()) values.insert(values.end(), repeat, limit);
            // Plain words run from 0 to top - 1, so `top` must not exceed the limit. The number of
            // values is n, however many limits are put in between.
            values.push_back(static_cast<T>(static_cast<int>(i * 13) % top));
        }
        return word_bytes(values);
    };
    struct Case {
        std::string what;
        std::vector<Encoding> encoding;
        Bytes data;
        std::uint64_t rows;
    };
    const auto chain_of = [](std::uint8_t bytes, bool is_unsigned, DataType type, std::uint64_t rows) {
        return std::vector<Encoding>{{IntegerPacking{bytes, is_unsigned, rows}}, {ByteArray{type}}};
    };
    Bytes zero_sum = packed_words.operator()<std::int8_t>(40, {}, 0, 100);
    {
        // 128 words of 127 and 127 of -128 sum to zero before a plain block.
        Bytes limits(128, 127);
        // 128 * 127 and 127 * -128 are 16,256 and -16,256. The sum is back at zero here but still
        // open, since limits alone never close one, so a decoder cannot tell an open sum from its
        // total and has to look at the words.
        limits.insert(limits.end(), 127, static_cast<std::uint8_t>(-128));
        zero_sum.insert(zero_sum.begin() + 16, limits.begin(), limits.end());
    }
    const std::vector<Case> cases = {
        {"unsigned bytes", chain_of(1, true, DataType::Uint8, 100),
         packed_words.operator()<std::uint8_t>(100, {0, 15, 16, 31, 60, 99}, 255, 250), 100},
        {"signed bytes in a row", chain_of(1, false, DataType::Int8, 90),
         packed_words.operator()<std::int8_t>(90, {17, 40}, 127, 120, 3), 90},
        {"signed two bytes", chain_of(2, false, DataType::Int16, 70),
         packed_words.operator()<std::int16_t>(70, {7, 8, 69}, -32768, 30000), 70},
        {"sums to zero", chain_of(1, false, DataType::Int8, 41), zero_sum, 41},
        {"open at the end", chain_of(1, true, DataType::Uint8, 64),
         [&] {
             // Ends a complete payload of 64 values with a limit that no word follows.
             Bytes b = packed_words.operator()<std::uint8_t>(64, {}, 255, 250);
             b.push_back(255);
             return b;
         }(),
         64},
        {"more values than declared", chain_of(1, true, DataType::Uint8, 40),
         packed_words.operator()<std::uint8_t>(48, {3}, 255, 250), 40},
    };
    for (const Case& c : cases) {
        const DirectColumn column{"x", DirectData{c.encoding, c.data}, std::nullopt};
        // Both sides may be refusals: a payload that is open or has too many values must fail with
        // the same message on both routes.
        EXPECT_EQ(decoded_cells(column, c.rows), generic_cells(column, c.rows)) << c.what;
    }
}

// --- The projection ---

std::string summary(const core::Diagnostic& d) {
    // Adds the context entries to the message, for two diagnostics can share their text and differ
    // only in the item or the lengths they name.
    std::string text = d.to_string();
    for (const auto& item : d.context) text += " " + item.label + "=" + item.value;
    return text;
}

TEST(Projection, DuplicateItemsAndTheFirstFailureAtAnyWorkerCount) {
    // Three bytes make no whole number of 8-byte floats or of 4-byte integers, so either payload
    // is certain to fail once it is decoded.
    const DataPacker bad_floats = chain(1, [](Packer& pk) { byte_array(pk, 33); }, Bytes{1, 2, 3});
    const DataPacker bad_ints = chain(1, [](Packer& pk) { byte_array(pk, 3); }, Bytes{1, 2, 3});
    // With eight workers columns may finish in any order. Running the same checks with one worker
    // and with eight shows that the reported failure depends on the file and not on the
    // scheduling.
    for (std::size_t workers : {1u, 8u}) {
        // The copy of an item is refused even though its own decoding fails.
        auto columns = residue_columns(2);
        // Appended last, behind a complete set of columns, with a payload that cannot be decoded.
        // The expected finding names the duplicate, so that check has to win over the decoding
        // failure.
        columns.push_back(Col{"label_atom_id", bad_ints, {}});
        auto duplicate = read_bytes(atom_site_file(2, columns), {}, workers);
        ASSERT_FALSE(duplicate.has_value());
        EXPECT_EQ(summary(duplicate.error().primary()),
                  "error[KORVALIN-E1401]: a BinaryCIF category contains a duplicate item item=label_atom_id");

        // Of two corrupt columns the earlier one in file order fails the read.
        columns = residue_columns(2);
        // label_atom_id is the third column and Cartn_y the eighth. The payloads are of different
        // types, and the lengths in the expected text let the test tell whose failure was kept.
        columns[2].data = bad_ints;    // label_atom_id
        columns[7].data = bad_floats;  // Cartn_y
        auto corrupt = read_bytes(atom_site_file(2, columns), {}, workers);
        ASSERT_FALSE(corrupt.has_value());
        EXPECT_EQ(summary(corrupt.error().primary()),
                  "error[KORVALIN-E1401]: declared length disagrees with the encoded payload actual=3 declared=4")
            << workers;
    }
}

// --- The row feed ---

// Model runs of a fully numbered model column, at each stored width: long
// runs, runs ending inside a block of sixteen bytes, a number coming back.
TEST(Feed, ModelRunsAtEveryStoredWidth) {
    // The scale selects the stored width: models 1 to 3 fit 8 bits, 200 to 600 need 16 and 100,000
    // to 300,000 need 32.
    for (const std::int32_t scale : {1, 200, 100'000}) {
        std::vector<std::int32_t> numbers;
        // The runs cover 94 rows with boundaries at 40, 43, 60 and 93, none of them a multiple of
        // 16. Models 1 and 2 come back after other models, and each return must start a new run of
        // its own.
        for (const auto& [model, count] : std::vector<std::pair<int, int>>{{1, 40}, {2, 3}, {1, 17}, {3, 33}, {2, 1}}) {
            numbers.insert(numbers.end(), static_cast<std::size_t>(count), model * scale);
        }
        std::vector<ModelRun> expected;
        // Builds the expected runs one row at a time, with `end` one past the last row. With scale
        // 1 they are model 1 on 0 to 40, 2 on 40 to 43, 1 on 43 to 60, 3 on 60 to 93 and 2 on 93
        // to 94.
        for (std::size_t r = 0; r < numbers.size(); ++r) {
            if (expected.empty() || expected.back().model != numbers[r]) {
                expected.push_back(ModelRun{numbers[r], r, r + 1});
            } else {
                expected.back().end = r + 1;
            }
        }
        Bytes payload;
        for (const std::int32_t n : numbers) {
            std::uint8_t raw[4];
            std::memcpy(raw, &n, 4);
            payload.insert(payload.end(), raw, raw + 4);
        }
        // Stored as 8-, 16- and 32-bit integers in turn.
        const DirectColumn column{"pdbx_PDB_model_num",
                                  DirectData{{codec::Encoding{codec::ByteArray{codec::DataType::Int32}}}, payload},
                                  std::nullopt};
        AtomColumns columns;
        columns.row_count = numbers.size();
        auto decoded = DecodedColumn::decode(column, numbers.size(), false);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        // model_runs finds the model number in slot 20 of the fields. Besides this slot just the
        // row count has to be set, so no other atom_site column is needed for the test.
        columns.fields[20] = std::move(*decoded);
        EXPECT_EQ(model_runs(columns), expected) << scale;
    }
}

TEST(Feed, ModelsIdentifiersAbsentValuesAndComponents) {
    // No model column: every row is model 1. A row without a number inside
    // model 3 stays in model 3.
    auto plain = read_bytes(atom_site_file(2, residue_columns(2)));
    ASSERT_TRUE(plain.has_value()) << first_line(plain);
    EXPECT_EQ(plain->structure->topology.models.size(), 1u);
    EXPECT_EQ(plain->structure->topology.models.number[0], 1);

    auto columns = residue_columns(3, {3, 0, 3});
    // back() is the model column, and the mark 2 turns the middle number into "?". The 0 stored
    // beneath it is a placeholder: if it were read as a model, the file would have three runs and
    // the checks below would fail.
    columns.back().mask = std::vector<std::uint8_t>{0, 2, 0};
    core::ReadOptions first;
    first.first_model_only = true;
    // Reading the first model alone must keep all three rows too, which shows that the row without
    // a number does not end the model early.
    for (const core::ReadOptions& options : {core::ReadOptions{}, first}) {
        auto three = read_bytes(atom_site_file(3, columns), options);
        ASSERT_TRUE(three.has_value()) << first_line(three);
        EXPECT_EQ(three->structure->topology.models.size(), 1u);
        EXPECT_EQ(three->structure->topology.models.number[0], 3);
        EXPECT_EQ(three->structure->chunks.span()[0].rows(), 3u);
    }

    // label_asym_id stored as the integer 7 lowers to the symbol of the text "7";
    // occupancy "." reads 1.0 absent, B "?" 0.0 absent; a key that changes only
    // in label_comp_id, without alternate locations, starts the next residue.
    columns = residue_columns(2);
    columns[3].data = texts({"ALA", "GLY"});
    columns[4].data = ints({7, 7});
    // The stored 0.0 under the mask differs from the 1.0 expected for an absent occupancy, so
    // reading the value without looking at the mask would be noticed.
    columns.push_back(Col{"occupancy", floats({0.0, 0.5}), std::vector<std::uint8_t>{1, 0}});
    columns.push_back(Col{"B_iso_or_equiv", floats({0.0, 3.0}), std::vector<std::uint8_t>{2, 0}});
    auto feed = read_bytes(atom_site_file(2, columns));
    ASSERT_TRUE(feed.has_value()) << first_line(feed);
    // The reference points into the structure owned by `feed`, which must stay alive for the
    // checks that follow.
    const core::StructureData& data = *feed->structure.operator->();
    ASSERT_EQ(data.topology.chains.size(), 1u);
    EXPECT_EQ(data.symbols.resolve(data.topology.chains.label[0]).value_or(""), "7");
    EXPECT_EQ(data.topology.residues.size(), 2u);
    const core::AtomChunk& chunk = data.chunks.span()[0];
    EXPECT_EQ(chunk.occupancy(0)->first, 1.0f);
    // The default number alone does not tell an absent value from a written 1.0, so the presence
    // is checked beside it.
    EXPECT_NE(chunk.occupancy(0)->second, core::Presence::Present);
    EXPECT_EQ(chunk.b_factor(0)->first, 0.0f);
    EXPECT_NE(chunk.b_factor(0)->second, core::Presence::Present);
    EXPECT_EQ(chunk.occupancy(1)->first, 0.5f);
    for (const core::Diagnostic& d : feed->findings) EXPECT_NE(d.code, core::Code::warning(3012));
}

// The anisotropy table's tensors are read and its other columns are not
// decoded at all: a broken name column does not stop the read.
TEST(DirectDriver, AnisotropyRowsReadWithoutTheirOtherColumns) {
    // A single byte cannot be a 32-bit integer, so decoding this column must fail. A successful
    // read proves that it was left alone.
    const DataPacker broken = chain(1, [](Packer& pk) { byte_array(pk, 3); }, Bytes{1});
    // The ids stand in reverse order, 2 before 1, so the tensors must be matched to atoms by id:
    // atom 0 has id 1 and takes 0.25 from the second row. Matching by row position would swap the
    // two tensors.
    std::vector<Col> aniso{{"id", ints({2, 1}), {}}, {"pdbx_auth_atom_id", broken, {}}};
    for (const char* item : {"U[1][1]", "U[2][2]", "U[3][3]", "U[1][2]", "U[1][3]", "U[2][3]"})
        aniso.push_back({item, floats({0.5, 0.25}), {}});
    const Bytes bytes = file(1, [&](Packer& pk) {
        block(pk, "B", 2, [&](Packer& b) {
            pack_category(b, "_atom_site", 2, residue_columns(2));
            pack_category(b, "_atom_site_anisotrop", 2, aniso);
        });
    });
    auto read = read_bytes(bytes);
    ASSERT_TRUE(read.has_value()) << first_line(read);
    const core::AnisotropyTable& table = read->structure->anisotropy;
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.for_atom(0), (core::AnisotropicTensor{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(table.for_atom(1), (core::AnisotropicTensor{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    // The full container read gives the same.
    auto full = reader::decode_columns_in_full(bytes, {}, {}, with_workers(1));
    ASSERT_TRUE(full.has_value()) << full.error().to_string();
    const cif::Category* kept = full->document.blocks.front().find("atom_site_anisotrop");
    ASSERT_NE(kept, nullptr);
    // The full read drops the unread column from the document altogether and does not keep it
    // empty, while the tensor items stay.
    EXPECT_EQ(kept->column("pdbx_auth_atom_id"), nullptr);
    EXPECT_NE(kept->column("U[2][3]"), nullptr);
}

// --- The model decision ---

struct ModelCase {
    const char* name;
    // Edits the base columns by position: 0 to 8 are those of residue_columns, 9 is the model
    // number, 10 B_iso_or_equiv, 11 auth_comp_id and 12 pdbx_extra, an item that no atom field
    // takes.
    std::function<void(std::vector<Col>&)> change;  // on a two-model file of 2 + 2 rows
    bool first_model_only;
    std::string expect;  // "dense", "dense+own values", "ragged", "single"
};

class Models : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Models, Decision) {
    // The base file holds two models with the same two atoms. Ids, names, B values and the extra
    // item repeat from one model to the other and only the positions differ, so each case departs
    // from a file that is dense.
    auto columns = residue_columns(4, {1, 1, 2, 2});
    columns[0].data = ints({1, 2, 1, 2});
    columns[2].data = texts({"N", "CA", "N", "CA"});
    columns.push_back(Col{"B_iso_or_equiv", floats({1, 2, 1, 2}), {}});
    columns.push_back(Col{"auth_comp_id", texts({"ALA", "ALA", "ALA", "ALA"}), {}});
    columns.push_back(Col{"pdbx_extra", texts({"a", "b", "a", "b"}), {}});
    // Runs after every column has been added, because the changes reach up to position 12.
    GetParam().change(columns);
    core::ReadOptions options;
    options.first_model_only = GetParam().first_model_only;
    auto read = read_bytes(atom_site_file(4, columns), options);
    ASSERT_TRUE(read.has_value()) << first_line(read);
    const core::StructureData& data = *read->structure.operator->();
    bool w3015 = false;
    for (const core::Diagnostic& d : read->findings) w3015 = w3015 || d.code == core::Code::warning(3015);
    std::string kind;
    // Ragged is tested first; the number of coordinate blocks then separates two models over
    // shared atoms from a single one. Among the dense results, values of its own for model 1, the
    // second model, show that B differed without giving up the shared atoms.
    if (!data.coordinates.ragged_models().empty()) {
        kind = "ragged";
    } else if (data.coordinates.blocks().size() == 2) {
        kind = data.coordinates.model_values(1) != nullptr ? "dense+own values" : "dense";
    } else {
        kind = "single";
    }
    EXPECT_EQ(kind, GetParam().expect);
    // A model's own values are kept, not reported as lost.
    EXPECT_FALSE(w3015);
}

// One byte where a 32-bit integer needs four. A case that succeeds with this payload proves that
// the column was never decoded.
const DataPacker kCorrupt = chain(1, [](Packer& pk) { byte_array(pk, 3); }, Bytes{1});

INSTANTIATE_TEST_SUITE_P(
    Cases, Models,
    ::testing::Values(
        ModelCase{"OnlyPositionsDiffer", [](std::vector<Col>& c) { c[6].data = floats({1, 2, 3, 4}); }, false, "dense"},
        ModelCase{"OneBDiffers", [](std::vector<Col>& c) { c[10].data = floats({1, 2, 1, 9}); }, false,
                  "dense+own values"},
        // Models of 3 and 1 rows (the unmapped column, corrupt, is never decoded).
        ModelCase{"DifferentSizes",
                  [](std::vector<Col>& c) {
                      // Three names for model 1 and one for model 2, to go with the model numbers
                      // in the next line. The sizes alone settle the outcome, which is why the
                      // corrupt extra column does no harm.
                      c[2].data = texts({"N", "CA", "C", "N"});
                      c[9].data = ints({1, 1, 1, 2});
                      c[12].data = kCorrupt;
                  },
                  false, "ragged"},
        ModelCase{"OneResidueName",
                  [](std::vector<Col>& c) {
                      // The fourth row is the second atom of model 2; its residue name GLY stands
                      // against ALA in the second row. A difference in a mapped column is enough,
                      // so the extra one need not be looked at.
                      c[3].data = texts({"ALA", "ALA", "ALA", "GLY"});
                      c[12].data = kCorrupt;
                  },
                  false, "ragged"},
        ModelCase{"UnmappedDiffers", [](std::vector<Col>& c) { c[12].data = texts({"a", "b", "a", "c"}); }, false,
                  "ragged"},
        ModelCase{"FirstModelOnlyNeverDecodesUnmapped", [](std::vector<Col>& c) { c[12].data = kCorrupt; }, true,
                  "single"},
        // Cells compare as values: the same text under two dictionary
        // entries is the same, "?" equals "?" but not ".", a NaN equals
        // nothing, 0 equals -0.
        ModelCase{"OneTextUnderTwoDictionaryEntries",
                  [](std::vector<Col>& c) {
                      // The table holds "ALA" twice, at bytes 0 to 3 and 3 to 6. Model 1 uses
                      // entry 0 and model 2 entry 1, so comparing indices instead of texts would
                      // wrongly make the models ragged.
                      c[11].data = string_array(
                          1, [](Packer& pk) { byte_array(pk, 3); }, "ALAALA", words<std::int32_t>({0, 3, 6}),
                          words<std::int32_t>({0, 0, 1, 1}));
                  },
                  false, "dense"},
        ModelCase{"UnknownCellsInBothModels",
                  [](std::vector<Col>& c) {
                      // The marks repeat with the models: "?" on the first atom of each and, in
                      // the sequence number, "." on the second.
                      c[11].mask = std::vector<std::uint8_t>{2, 0, 2, 0};
                      c[5].mask = std::vector<std::uint8_t>{0, 1, 0, 1};
                      // Texts under a mask are no values.
                      c[12].data = texts({"a", "b", "c", "d"});
                      // Every row is ".", so a, b, c and d are never compared although they differ
                      // between the models.
                      c[12].mask = std::vector<std::uint8_t>{1, 1, 1, 1};
                  },
                  false, "dense"},
        ModelCase{"AValueUnderAnEmptyMaskDiffers",
                  [](std::vector<Col>& c) {
                      // The mask is there but marks nothing. The texts b and c therefore count as
                      // values and differ, unlike in the case before, where the marks hid the
                      // difference.
                      c[12].data = texts({"a", "b", "a", "c"});
                      c[12].mask = std::vector<std::uint8_t>{0, 0, 0, 0};
                  },
                  false, "ragged"},
        ModelCase{"UnknownAgainstInapplicable",
                  [](std::vector<Col>& c) { c[11].mask = std::vector<std::uint8_t>{2, 0, 1, 0}; }, false, "ragged"},
        ModelCase{"UnknownAgainstANumber",
                  [](std::vector<Col>& c) { c[5].mask = std::vector<std::uint8_t>{0, 2, 0, 0}; }, false, "ragged"},
        ModelCase{"NotANumberEqualsNothing",
                  [](std::vector<Col>& c) { c[12].data = floats({1, std::nan(""), 1, std::nan("")}); }, false,
                  "ragged"},
        ModelCase{"SignedZerosAreEqual", [](std::vector<Col>& c) { c[12].data = floats({0.0, 2, -0.0, 2}); }, false,
                  "dense"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Agreement with the mmCIF reader ---

std::string mmcif_dump(const std::string& text, std::size_t workers, core::ReadOptions options = {}) {
    return dump_read(cif::reader::read(text, options, with_workers(workers)));
}

// Writes an entry as mmCIF, converts the parsed document to BinaryCIF and reads both. As the
// binary file comes from the same text, a difference between the two dumps can only come from a
// reader or from the conversion.
TEST(SameAsMmcif, GeneratedEntriesAtEveryWorkerCount) {
    using cif::reader::testing::Shape;
    // NMR-style entries: five esd items, all "?" (masked in BinaryCIF) and
    // so dense, or with one value in model 2 and so ragged.
    Shape nmr{1, 3, 10};
    nmr.esd_items = true;
    Shape nmr_ragged = nmr;
    nmr_ragged.esd_differs_at = 13;
    for (const Shape& shape :
         {Shape{2, 10, 1}, Shape{2, 6, 3}, Shape{1, 3, 2, 0, 0, 0.5}, Shape{3, 40, 1, 0, 0, 0, 7}, nmr, nmr_ragged}) {
        const std::string text = cif::reader::testing::entry(shape);
        auto document = cif::parse(text);
        ASSERT_TRUE(document.has_value());
        const Bytes binary = encode_document(document->value);
        for (std::size_t workers : {1u, 8u}) {
            EXPECT_EQ(dump_read(read_bytes(binary, {}, workers)), mmcif_dump(text, workers))
                << shape.chains << "x" << shape.residues << "x" << shape.models;
        }
    }
}

// Every atom's whole record (charges, serials and presences too) and the
// findings, for comparing two reads value by value.
std::string records_dump(const std::expected<core::ReadOutcome, core::Findings>& read) {
    // A failed read is written out with its findings, so two reads that fail alike still compare
    // equal and a failure never equals a success.
    if (!read) return "failed\n" + cif::reader::testing::dump_findings(read.error().diagnostics);
    const core::StructureData& data = *read->structure.operator->();
    std::string out;
    const auto& blocks = data.coordinates.blocks();
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t a = chunk.first_atom(); a < chunk.end_atom(); ++a) {
            const std::uint32_t row = a - chunk.first_atom();
            std::optional<core::Vec3f> position;
            // Positions come from the first coordinate block, so only the first model's are
            // compared here. The bound check leaves the position empty for an atom the block does
            // not reach.
            if (!blocks.empty() && a < blocks[0].positions().size()) position = blocks[0].positions()[a];
            const auto record = chunk.record(row, data.topology.residues, position);
            // A row without a record becomes "?", which keeps the later lines in step, so the
            // first difference between two dumps is the row where the reads part.
            if (!record) {
                out += "?\n";
                continue;
            }
            // The presences are written beside the values to tell a default from a number given in
            // the file. Names and components appear as their raw numbers, so the two reads must
            // also number them in the same order.
            out += std::to_string(record->atom_site_id) + " " + std::to_string(record->formal_charge) + " " +
                   std::to_string(static_cast<int>(record->formal_charge_presence)) + " " +
                   std::to_string(static_cast<int>(record->occupancy_presence)) + " " +
                   std::to_string(static_cast<int>(record->b_factor_presence)) + " " +
                   std::to_string(record->alt_id.raw()) + " " + std::to_string(record->element.atomic_number()) + " " +
                   std::to_string(record->auth_name) + " " + std::to_string(record->component_id) +
                   (record->position ? "" : " nopos") + "\n";
        }
    }
    return out + cif::reader::testing::dump_findings(read->findings);
}

TEST(SameAsMmcif, RowBlocksWithAndWithoutUnusualRows) {
    using cif::reader::testing::Shape;
    // Replaces cell `item` (0-based) of the row of atom `serial`.
    const auto edit = [](std::string text, int serial, std::size_t item, const std::string& cell) {
        // The line break before and the space after the serial make the match exact: atom 1 does
        // not match atom 10. The serial must exist in the text, and the first row that carries it
        // is the one edited.
        const std::string start = "\nATOM " + std::to_string(serial) + " ";
        const std::size_t line = text.find(start) + 1;
        std::size_t from = line;
        // Moves past one space per item, so items have to be separated by single spaces. Item 0 is
        // the word ATOM, 1 the serial and 2 the element, which is where the hydrogen case writes
        // its "H".
        for (std::size_t i = 0; i < item; ++i) from = text.find(' ', from) + 1;
        // The cell ends at the next space or line break, whichever comes first. If there is no
        // further space, find returns the largest position and std::min still picks the line
        // break.
        const std::size_t to = std::min(text.find(' ', from), text.find('\n', from));
        return text.replace(from, to - from, cell);
    };
    struct Case {
        const char* name;
        Shape shape;
        std::vector<std::tuple<int, std::size_t, std::string>> cells;
    };
    const std::vector<Case> cases = {
        // Charges in and out of range, an occupancy ".", a B "?", a hydrogen
        // and an alternate location inside the first block of 256 rows; an
        // unreadable coordinate in the second.
        {"values",
         Shape{3, 40, 1},
         {{10, 15, "1"},
          {20, 15, "-2"},
          {30, 15, "300"},
          {40, 13, "."},
          {50, 14, "?"},
          {60, 2, "H"},
          {70, 4, "A"},
          {300, 10, "?"}}},
        {"inf coordinate", Shape{3, 40, 1}, {{5, 11, "1e99"}}},
        // Two models, the second starting inside the second block.
        {"models", Shape{2, 40, 2}, {{330, 15, "1"}}},
    };
    // Recovering, so that a row finding keeps the read.
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    core::ReadOptions no_hydrogens = recover;
    // A second run over the same files in which rows are dropped, so that rows after a discarded
    // hydrogen must still keep their own values.
    no_hydrogens.discard_hydrogens = true;
    for (const Case& c : cases) {
        std::string text = cif::reader::testing::entry(c.shape);
        // Each edit searches the text anew by serial, so an earlier replacement that changed the
        // length of a line cannot misplace a later one.
        for (const auto& [serial, item, cell] : c.cells) text = edit(text, serial, item, cell);
        auto document = cif::parse(text);
        ASSERT_TRUE(document.has_value()) << c.name;
        const Bytes binary = encode_document(document->value);
        for (const core::ReadOptions& options : {recover, no_hydrogens}) {
            const auto binary_read = read_bytes(binary, options, 1);
            const auto text_read = cif::reader::read(text, options, with_workers(1));
            ASSERT_TRUE(binary_read.has_value()) << c.name << ": " << first_line(binary_read);
            EXPECT_EQ(dump_read(binary_read), dump_read(text_read)) << c.name;
            // dump_read and records_dump look at different things: the first at the structure and
            // its findings as a whole, the second at every atom's charge, presences and raw
            // numbers.
            EXPECT_EQ(records_dump(binary_read), records_dump(text_read)) << c.name;
        }
    }
}

TEST(SameAsMmcif, BiotiteFixtures) {
    const std::string dir = std::string(KORVALIN_TEST_DATA_DIR);
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    // Each binary fixture is paired with the text file of the same structure. Two of the binary
    // files share one text, and the compressed file must read like the uncompressed one.
    for (const auto& [bcif, cif] :
         std::vector<std::pair<std::string, std::string>>{{"canonical_small.bcif", "canonical_small.cif"},
                                                          {"small.bcif", "canonical_small.cif"},
                                                          {"two_chains.bcif", "two_chains.cif"},
                                                          {"two_chains.compressed.bcif", "two_chains.cif"}}) {
        const Bytes bytes = file_bytes(dir + "/bcif/" + bcif);
        const Bytes text = file_bytes(dir + "/cif/" + cif);
        const std::string mmcif(text.begin(), text.end());
        for (std::size_t workers : {1u, 8u}) {
            EXPECT_EQ(dump_read(read_bytes(bytes, recover, workers)), mmcif_dump(mmcif, workers, recover)) << bcif;
        }
    }
}

// The selective scan the reads use keeps the full parse's outcome: over real
// files and over every byte of them changed or cut, it accepts, refuses
// (with the same message) and keeps the same categories as the full parse.
// Texts of the layout are UTF-8 at every length, a fault found wherever it
// lies (the texts are read a word at a time, the last word over the ones
// before it).
TEST(DirectView, LayoutTextsAreCheckedAtEveryLengthAndPlace) {
    // Puts the text under test into the layout as a column name, with everything else in the file
    // valid, so the scan's answer depends on that name alone.
    const auto with_name = [](const std::string& name) {
        return one_category("_struct_asym", 1, 1, [&](Packer& c) {
            pack_column(c, Col{name, chain(1, [](Packer& pk) { byte_array(pk, 3); }, words<std::int32_t>({1})), {}});
        });
    };
    const auto all = [](std::string_view) { return true; };
    // Lengths 1 to 20 cover texts shorter than an 8-byte word, exact multiples of it and those
    // with a remainder, where the last word overlaps the one before.
    for (std::size_t length = 1; length <= 20; ++length) {
        EXPECT_TRUE(layout::scan(with_name(std::string(length, 'a')), core::Limits{}, all).has_value()) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string broken(length, 'a');
            // The byte 0xFF never occurs in UTF-8, so the name is wrong wherever it stands.
            broken[at] = '\xff';
            EXPECT_FALSE(layout::scan(with_name(broken), core::Limits{}, all).has_value()) << length << " " << at;
            if (at + 1 < length) {
                std::string accented(length, 'a');
                // 0xC3 0xA9 is one valid character of two bytes. Moving it through every position
                // also puts it across word boundaries, for example at bytes 7 and 8, where a check
                // that treated words separately would refuse it.
                accented[at] = '\xc3';
                accented[at + 1] = '\xa9';
                EXPECT_TRUE(layout::scan(with_name(accented), core::Limits{}, all).has_value()) << length << " " << at;
            }
        }
    }
}

TEST(DirectView, SelectedScanAgreesWithTheFullParse) {
    const std::string dir = std::string(KORVALIN_TEST_DATA_DIR) + "/bcif/";
    // Some categories read in full, or every one only checked.
    const std::function<bool(std::string_view)> some = [](std::string_view name) {
        return name == "atom_site" || name == "entity" || name == "struct_asym";
    };
    const std::function<bool(std::string_view)> none = [](std::string_view) { return false; };
    // Two rows are fewer than the real categories have, so the limit is met in the middle of a
    // scan, and both parsers must report it alike.
    core::Limits small;
    small.max_rows_per_category = 2;
    std::size_t inputs = 0;
    for (const char* name : {"canonical_small.bcif", "small.bcif", "two_chains.bcif", "two_chains.compressed.bcif"}) {
        const Bytes original = file_bytes(dir + name);
        ASSERT_FALSE(original.empty()) << name;
        // The same bytes go to both parsers and to view_text, which is what makes the payload
        // offsets comparable. With `none` the selective scan decodes nothing, yet it must still
        // refuse what the full parse refuses.
        const auto agree = [&](const Bytes& bytes, const core::Limits& limits, const std::string& what) {
            for (const auto* wanted : {&some, &none}) {
                ++inputs;
                EXPECT_EQ(view_text(container::parse_selected(bytes, limits, *wanted), *wanted, bytes),
                          view_text(container::parse(bytes, limits), *wanted, bytes))
                    << name << " " << what;
            }
        };
        agree(original, core::Limits{}, "as written");
        agree(original, small, "row limit");
        // A file below 800 bytes is changed at every byte; a larger one in steps of size / 400, so
        // 40,000 bytes are changed at every hundredth. The lower bound of 1 keeps the loop moving
        // for very small files.
        const std::size_t stride = std::max<std::size_t>(1, original.size() / 400);
        for (std::size_t at = 0; at < original.size(); at += stride) {
            // As MessagePack tags these are the integer 0, the one byte the format never uses and
            // the integer -1. They hit tags, lengths, text and payload bytes alike, depending on
            // where they land.
            for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xc1}, std::uint8_t{0xff}}) {
                Bytes changed = original;
                changed[at] = value;
                agree(changed, core::Limits{}, "byte " + std::to_string(at) + " = " + std::to_string(value));
            }
            Bytes bumped = original;
            // Adding one often turns a tag or a length into its neighbour, a likely-looking value
            // that leads the scan a little astray; 0xFF wraps round to 0.
            bumped[at] = static_cast<std::uint8_t>(bumped[at] + 1);
            agree(bumped, core::Limits{}, "byte " + std::to_string(at) + " + 1");
            // Keeps the first `at` bytes, so the first cut is an empty input.
            agree(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at)), core::Limits{},
                  "cut at " + std::to_string(at));
        }
    }
    // Written with the keys in another order, declared sizes at and past the
    // bound (9 values of packing after 4 runs: the bound is 8).
    const std::function<bool(std::string_view)> atoms_only = [](std::string_view name) { return name == "atom_site"; };
    for (const std::uint64_t declared : {8u, 9u}) {
        std::vector<Col> columns = residue_columns(4);
        // The payload gives the runs 0 twice, 10 once, 20 once and 0 no times, four values in all,
        // which from origin 10 become 10, 10, 20, 40. Four values allow at most 2 * 4 = 8 run
        // numbers, so a packing that declares 9 is one past the bound.
        columns[0].data = chain(
            4,
            [declared](Packer& pk) {
                delta(pk, 10);
                run_length(pk, 4);
                packing(pk, 1, false, declared);
                byte_array(pk, 1);
            },
            Bytes{0, 2, 10, 1, 20, 1, 0, 0});
        const Bytes bytes = file(1, [&](Packer& pk) {
            block(pk, "B", 2, [&](Packer& b) {
                pack_category(b, "_atom_site", 4, residue_columns(4));
                // The category with the declared sizes is wanted by neither predicate. The
                // selective scan therefore meets it as something to check and not to keep, and
                // must still judge the sizes as the full parse does.
                pack_category(b, "_extra", 4, columns);
            });
        });
        for (const auto* wanted : {&atoms_only, &none}) {
            EXPECT_EQ(view_text(container::parse_selected(bytes, core::Limits{}, *wanted), *wanted, bytes),
                      view_text(container::parse(bytes, core::Limits{}), *wanted, bytes))
                << declared;
        }
    }
    // Each changed position counts ten times, five changes under two predicates. The floor fails
    // the test if the fixtures or the stride shrink so far that hardly anything is compared.
    EXPECT_GT(inputs, 4000u);
}

// Every value a projection holds, in a comparable text: the failure, or the
// document's categories, the decoded atom_site fields and the unmapped items.
std::string projection_text(const std::expected<DirectProjection, core::Diagnostic>& projection) {
    // Makes two projections comparable as text. A failure is its message, so the one-pass and the
    // full read must also refuse with the same words.
    if (!projection) return projection.error().to_string();
    std::string out;
    std::string scratch;
    const auto cell = [&](const std::optional<cif::CifValueRef>& v) {
        if (!v) return std::string("none");
        const auto text = v->as_identifier(scratch);
        // The kind is part of the text, so a number, a text, "." and "?" stay apart even where
        // their written forms agree or are empty.
        return std::to_string(static_cast<int>(v->kind())) + ":" + (text ? std::string(*text) : std::string());
    };
    for (const cif::DataBlock& block : projection->document.blocks) {
        out += "block " + block.name() + "\n";
        for (const cif::Category& category : block.categories()) {
            out += " " + category.name() + "\n";
            for (std::size_t i = 0; i < category.column_count(); ++i) {
                out += "  " + category.item_name(i);
                for (const cif::CifValue& v : category.column_at(i).values) out += " " + cell(v.as_ref());
                out += "\n";
            }
        }
    }
    // The slot number is written with each field, so a column stored in the wrong slot is a
    // difference. Empty slots are skipped, which makes an absent column differ from one without
    // values.
    for (std::size_t f = 0; f < column::kFieldCount; ++f) {
        const auto& c = projection->columns.fields[f];
        if (!c) continue;
        out += "field " + std::to_string(f);
        for (std::size_t r = 0; r < c->size(); ++r) out += " " + cell(c->value(r));
        out += "\n";
    }
    // Unmapped columns are compared by name and order only; their payloads are not decoded here.
    for (const DirectColumn& column : projection->unmapped) out += "unmapped " + column.name + "\n";
    return out;
}

// The one-pass read of the common layout gives what the full read gives:
// over the fixtures and every byte of them changed or cut, and over the
// metadata chains its in-place decoding takes and those it hands on.
TEST(DirectDriver, OnePassReadAgreesWithTheFullRead) {
    const std::string dir = std::string(KORVALIN_TEST_DATA_DIR) + "/bcif/";
    const core::ExecutionContext context = with_workers(1);
    const reader::CategoryPredicate components = [](std::string_view name) { return name == "chem_comp"; };
    core::ReadOptions small;
    small.limits.max_rows_per_category = 2;
    const auto agree = [&](const Bytes& bytes, const core::ReadOptions& options, const std::string& what) {
        // The cast gives both list entries one pointer type, without which the loop's list could
        // not be deduced. The null entry stands for an empty predicate, the case where the caller
        // asks for no further category.
        for (const auto* also : {&components, static_cast<const reader::CategoryPredicate*>(nullptr)}) {
            const reader::CategoryPredicate keep = also ? *also : reader::CategoryPredicate{};
            // Both reads get the same bytes, options, predicate and single worker, so the route is
            // the one thing that differs.
            EXPECT_EQ(projection_text(reader::decode_columns_with(bytes, options, keep, context)),
                      projection_text(reader::decode_columns_in_full(bytes, options, keep, context)))
                << what;
        }
    };
    for (const char* name : {"canonical_small.bcif", "small.bcif", "two_chains.bcif", "two_chains.compressed.bcif"}) {
        const Bytes original = file_bytes(dir + name);
        ASSERT_FALSE(original.empty()) << name;
        // The fixtures are in the common layout: the one-pass road is taken.
        ASSERT_TRUE(layout::scan(original, core::Limits{}, [](std::string_view) { return true; }).has_value()) << name;
        agree(original, {}, name);
        agree(original, small, std::string(name) + " row limit");
        const std::size_t stride = std::max<std::size_t>(1, original.size() / 300);
        for (std::size_t at = 0; at < original.size(); at += stride) {
            // Besides the values used for the scan, 0x7F is tried: it is the largest one-byte
            // integer of MessagePack and, inside a payload of signed bytes, a limit word that
            // opens a sum.
            for (const std::uint8_t value :
                 {std::uint8_t{0x00}, std::uint8_t{0x7f}, std::uint8_t{0xc1}, std::uint8_t{0xff}}) {
                Bytes changed = original;
                changed[at] = value;
                agree(changed, {}, std::string(name) + " byte " + std::to_string(at) + " = " + std::to_string(value));
            }
            Bytes bumped = original;
            bumped[at] = static_cast<std::uint8_t>(bumped[at] + 1);
            agree(bumped, {}, std::string(name) + " byte " + std::to_string(at) + " + 1");
            agree(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at)), {},
                  std::string(name) + " cut at " + std::to_string(at));
        }
    }

    // Metadata columns of three rows in struct_asym (kept), beside a valid atom_site.
    const auto with_metadata = [](const std::vector<Col>& columns) {
        // The metadata stands before a valid atom_site, so a metadata fault alone decides whether
        // the read fails, and it is met first in file order. Each column must answer for three
        // rows.
        return file(1, [&](Packer& pk) {
            block(pk, "B", 2, [&](Packer& b) {
                pack_category(b, "_struct_asym", 3, columns);
                pack_category(b, "_atom_site", 4, residue_columns(4));
            });
        });
    };
    const auto i32 = [](std::initializer_list<std::int32_t> v) { return words<std::int32_t>(v); };
    // Writes an interval step key by key, the way a file holds it. The map size of 5 has to match
    // the five keys that follow.
    const auto interval = [](Packer& pk, double min, double max, std::uint32_t steps) {
        pk.pack_map(5);
        str(pk, "kind");
        str(pk, "IntervalQuantization");
        str(pk, "min");
        float64(pk, min);
        str(pk, "max");
        float64(pk, max);
        str(pk, "numSteps");
        pk.pack(steps);
        str(pk, "srcType");
        pk.pack(32);
    };
    const Bytes offsets = i32({0, 1, 3, 6});  // "A", "BB", "CCC"
    const auto strings = [&](Bytes rows, std::string data = "ABBCCC", Bytes bounds = {}) {
        // An empty `bounds` selects the shared offsets of "A", "BB" and "CCC", so the argument
        // cannot be used to test a column without offsets.
        return string_array(
            1, [](Packer& pk) { byte_array(pk, 3); }, std::move(data), bounds.empty() ? offsets : std::move(bounds),
            std::move(rows));
    };
    const std::vector<std::pair<std::string, std::vector<Col>>> cases = {
        {"plain", {{"id", ints({1, 2, 3}), {}}, {"x", floats({0.5, -1.25, 3.0}), std::vector<std::uint8_t>{0, 1, 2}}}},
        {"delta runs",
         {{"id",
           chain(
               3,
               [](Packer& pk) {
                   // The runs give 1, 1, 5, and from origin 10 the sums are 11, 12, 17.
                   delta(pk, 10);
                   run_length(pk, 3);
                   byte_array(pk, 3);
               },
               i32({1, 2, 5, 1})),
           {}}}},
        {"packing",
         {{"id",
           chain(
               2,
               [](Packer& pk) {
                   // The seven bytes make three values: 127 + 5 = 132, then -128 - 128 + 127 + 1 =
                   // -128, then 3. The second sum meets limits of both signs before it closes.
                   packing(pk, 1, false, 3);
                   byte_array(pk, 1);
               },
               Bytes{127, 5, 0x80, 0x80, 0x7f, 1, 3}),
           {}}}},
        {"packing already whole",
         {{"id",
           chain(
               2,
               [](Packer& pk) {
                   // Three words for three declared values, although two of the words are limits.
                   // Whether they count as values or as parts of a sum must be decided the same
                   // way on both roads.
                   packing(pk, 1, false, 3);
                   byte_array(pk, 1);
               },
               Bytes{127, 0x80, 2}),
           {}}}},
        {"fixed point",
         {{"x",
           chain(
               2,
               [](Packer& pk) {
                   // The factor 100 makes 1.5, -0.07 and 0 of the integers 150, -7 and 0.
                   fixed_point(pk, 100);
                   byte_array(pk, 3);
               },
               i32({150, -7, 0})),
           {}}}},
        {"interval",
         {{"x",
           chain(
               2,
               [&](Packer& pk) {
                   // Four steps from -1 to 2 lie (2 - -1) / (4 - 1) = 1 apart, so 0, 1 and 3 give
                   // -1, 0 and 2.
                   interval(pk, -1.0, 2.0, 4);
                   byte_array(pk, 3);
               },
               i32({0, 1, 3})),
           {}}}},
        {"interval one step",
         {{"x",
           chain(
               2,
               [&](Packer& pk) {
                   // With one step numSteps - 1 is zero, so the plain formula for the step width
                   // would divide zero by zero. Both reads must treat this the same way.
                   interval(pk, 1.0, 1.0, 1);
                   byte_array(pk, 3);
               },
               i32({0, 0, 0})),
           {}}}},
        {"float32",
         {{"x",
           chain(
               1, [](Packer& pk) { byte_array(pk, 32); }, words<float>({0.1f, 2.5f, -3.0f})),
           {}}}},
        {"texts shared",
         {{"a", strings(i32({0, 1, 1})), {}}, {"b", strings(i32({2, 2, 0})), {}}, {"a", strings(i32({1, 0, 2})), {}}}},
        {"texts masked past the table", {{"a", strings(i32({0, 9, -5})), std::vector<std::uint8_t>{0, 1, 2}}}},
        {"texts unmasked past the table", {{"a", strings(i32({0, 3, 1})), {}}}},
        {"texts empty index", {{"a", strings(i32({0, -1, 2})), {}}}},
        {"texts duplicate entries", {{"a", strings(i32({0, 1, 2}), "AAA", i32({0, 1, 2, 3})), {}}}},
        {"texts cut inside a character",
         {{"a",
           strings(i32({0, 1, 0}),
                   "\xc3\xa9"
                   "AB",
                   i32({0, 1, 3, 4})),
           {}}}},
        {"texts offsets backwards", {{"a", strings(i32({0, 1, 2}), "ABBCCC", i32({0, 3, 1, 6})), {}}}},
        {"texts over floats",
         {{"a",
           string_array(
               2,
               [](Packer& pk) {
                   // The row indices come out of a fixed-point step as floating-point numbers,
                   // which cannot select entries of a table.
                   fixed_point(pk, 10);
                   byte_array(pk, 3);
               },
               "ABBCCC", offsets, i32({0, 1, 2})),
           {}}}},
        {"mask value 3", {{"id", ints({1, 2, 3}), std::vector<std::uint8_t>{0, 3, 0}}}},
        {"mask too short", {{"id", ints({1, 2, 3}), std::vector<std::uint8_t>{0, 1}}}},
        {"too few values", {{"id", ints({1, 2}), {}}}},
        {"runs short of their size",
         {{"id",
           chain(
               2,
               [](Packer& pk) {
                   // The one pair expands to two values, one short of the three declared.
                   run_length(pk, 3);
                   byte_array(pk, 3);
               },
               i32({1, 2})),
           {}}}},
        {"delta overflow",
         {{"id",
           chain(
               2,
               [](Packer& pk) {
                   // The first value adds 0 to the largest 64-bit integer and still fits; the
                   // second adds 1 and overflows, so the fault lies after a value that was already
                   // decoded.
                   delta(pk, std::numeric_limits<std::int64_t>::max());
                   byte_array(pk, 3);
               },
               i32({0, 1, 1})),
           {}}}},
        {"two byte arrays",
         {{"id",
           chain(
               2,
               [](Packer& pk) {
                   // The outer byte array receives the integers of the inner one and not raw
                   // bytes, so the chain does not fit together although each step is valid by
                   // itself.
                   byte_array(pk, 3);
                   byte_array(pk, 3);
               },
               i32({1, 2, 3})),
           {}}}},
        {"no steps",
         {{"id",
           chain(
               0, [](Packer&) {}, i32({1, 2, 3})),
           {}}}},
        {"fixed point zero",
         {{"x",
           chain(
               2,
               [](Packer& pk) {
                   // A factor of zero would make decoding divide by zero.
                   fixed_point(pk, 0);
                   byte_array(pk, 3);
               },
               i32({1, 2, 3})),
           {}}}},
        {"scale over floats",
         {{"x",
           chain(
               2,
               [](Packer& pk) {
                   // The fixed-point step receives doubles where it normally scales integers.
                   fixed_point(pk, 10);
                   byte_array(pk, 33);
               },
               words<double>({1, 2, 3})),
           {}}}},
        {"incomplete word",
         {{"id",
           chain(
               1, [](Packer& pk) { byte_array(pk, 3); }, Bytes{1, 0, 0, 0, 2}),
           {}}}},
    };
    for (const auto& [what, columns] : cases) {
        const Bytes bytes = with_metadata(columns);
        // The scan has to accept the layout first, since otherwise the one-pass read would hand
        // the file over and the comparison would set the full read against itself. The faults in
        // these cases therefore lie in the payloads and chains, not in the layout.
        ASSERT_TRUE(layout::scan(bytes, core::Limits{}, [](std::string_view) { return true; }).has_value()) << what;
        agree(bytes, {}, what);
    }
    // A category's columns before its row count (keys in writing order),
    // with a row count above the limit too.
    const Bytes columns_first = file(1, [&](Packer& pk) {
        // The category is written by hand to put the columns before the name and the row count. A
        // reader going through once meets the payloads before it knows which category they belong
        // to or how many rows they must fill.
        block(pk, "B", 2, [&](Packer& b) {
            b.pack_map(3);
            str(b, "columns");
            b.pack_array(2);
            pack_column(b, {"id", ints({1, 2, 3}), {}});
            pack_column(b, {"x", floats({0.5, 1.5, 2.5}), std::vector<std::uint8_t>{0, 2, 1}});
            str(b, "name");
            str(b, "_struct_asym");
            str(b, "rowCount");
            b.pack(3);
            pack_category(b, "_atom_site", 4, residue_columns(4));
        });
    });
    ASSERT_TRUE(layout::scan(columns_first, core::Limits{}, [](std::string_view) { return true; }).has_value());
    agree(columns_first, {}, "columns first");
    // Both categories have more than two rows, so the refusal has to be the same even where the
    // count comes after the columns it governs.
    agree(columns_first, small, "columns first, row limit");
    // Decoded in place, the texts of one category share their storage.
    auto shared = reader::decode_columns_with(with_metadata(cases[8].second), {}, {}, context);
    // The bytes were a temporary of the statement above and are gone by now, so the texts looked
    // at below must belong to the document. Position 8 of `cases` is "texts shared"; a case
    // inserted before it would shift this choice.
    ASSERT_TRUE(shared.has_value());
    const cif::Category* asym = shared->document.blocks.front().find("struct_asym");
    ASSERT_NE(asym, nullptr);
    // Row 0 of column a and row 2 of column b both use index 0, the text "A". The two columns
    // carry separate but equal tables, and their cells must still refer to one stored text.
    EXPECT_TRUE(asym->column("a")->values[0].shared()->shares_storage_with(*asym->column("b")->values[2].shared()));
}

}  // namespace
}  // namespace korvalin::bcif::reader::direct
