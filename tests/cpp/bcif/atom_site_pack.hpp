/*
 * Writes BinaryCIF from the inside out: a DataPacker emits the encoded data of one column,
 * pack_column adds name and mask, pack_category groups columns, and atom_site_file or
 * encode_document wraps blocks into a finished file. Output goes straight to a MessagePack stream,
 * where the size of a map or array precedes its contents. Every count must therefore match exactly
 * what is packed after it, or a reader takes the following items for something else.
 */
#pragma once
// BinaryCIF inputs for the structure reader tests: columns built from plain
// values (integers, floats, texts, hand-written encoding chains, masks), and
// a whole CIF document encoded column by column, so that a generated mmCIF
// text and its BinaryCIF twin can be read side by side.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bcif/pack.hpp"
#include "cif/document/document.hpp"

namespace korvalin::bcif::testing {

// Packs one EncodedData map.
using DataPacker = std::function<void(Packer&)>;

// One column before packing. The data is a callback, so that a test can supply any encoding chain;
// the row count is given separately to pack_category and must agree with both data and mask.
struct Col {
    std::string name;
    DataPacker data;
    std::optional<std::vector<std::uint8_t>> mask;  // Uint8 per row
};

inline void fixed_point(Packer& pk, double factor) {
    // A map count is in key-value pairs, so 3 announces six packed items.
    pk.pack_map(3);
    str(pk, "kind");
    str(pk, "FixedPoint");
    str(pk, "factor");
    float64(pk, factor);
    str(pk, "srcType");
    pk.pack(33);
}
// Decoding is a running sum that starts at the origin: origin 5 with differences 0, 1, 1 gives 5,
// 6, 7.
inline void delta(Packer& pk, std::int64_t origin) {
    pk.pack_map(3);
    str(pk, "kind");
    str(pk, "Delta");
    str(pk, "origin");
    pk.pack(origin);
    str(pk, "srcType");
    pk.pack(3);
}
// The size is the number of values after expansion, not the number of pairs: the pair (7, 3)
// stands for 7, 7, 7 and needs size 3.
inline void run_length(Packer& pk, std::uint64_t size) {
    pk.pack_map(3);
    str(pk, "kind");
    str(pk, "RunLength");
    str(pk, "srcType");
    pk.pack(3);
    str(pk, "srcSize");
    pk.pack(size);
}
// The size again counts decoded values. A stored word at the limit of its type continues into the
// next one, so 130 in signed single bytes is 127 followed by 3, two words for one value.
inline void packing(Packer& pk, int bytes, bool is_unsigned, std::uint64_t size) {
    pk.pack_map(4);
    str(pk, "kind");
    str(pk, "IntegerPacking");
    str(pk, "byteCount");
    pk.pack(bytes);
    str(pk, "isUnsigned");
    pk.pack(is_unsigned);
    str(pk, "srcSize");
    pk.pack(size);
}

// An EncodedData map of a hand-made chain: `steps` packs `count` encodings.
inline DataPacker chain(std::uint32_t count, std::function<void(Packer&)> steps, Bytes payload) {
    // The closure owns its steps and payload, because the column is packed later, when the
    // caller's locals may be gone. Encodings are listed in the order they were applied; a reader
    // undoes them from last to first.
    return [count, steps = std::move(steps), payload = std::move(payload)](Packer& pk) {
        pk.pack_map(2);
        str(pk, "encoding");
        pk.pack_array(count);
        steps(pk);
        str(pk, "data");
        bin(pk, payload);
    };
}

inline DataPacker ints(std::vector<std::int32_t> values) {
    Bytes payload;
    for (std::int32_t v : values) {
        const auto w = words<std::int32_t>({v});
        payload.insert(payload.end(), w.begin(), w.end());
    }
    // The type code passed to byte_array must agree with the word type used for the payload above.
    return chain(1, [](Packer& pk) { byte_array(pk, 3); }, payload);
}

inline DataPacker floats(const std::vector<double>& values) {
    Bytes payload;
    for (double v : values) {
        const auto w = words<double>({v});
        payload.insert(payload.end(), w.begin(), w.end());
    }
    return chain(1, [](Packer& pk) { byte_array(pk, 33); }, payload);
}

// A StringArray column: `steps` packs the `count` steps of its index
// encoding, its offsets are Int32 words.
inline DataPacker string_array(std::uint32_t count, std::function<void(Packer&)> steps, std::string data, Bytes offsets,
                               Bytes rows) {
    // Everything is captured by copy for the same reason as in chain().
    return [=](Packer& pk) {
        pk.pack_map(2);
        str(pk, "encoding");
        pk.pack_array(1);
        // The five entries all belong to the encoding: the string table, its offsets and the two
        // nested encoding lists. The row indices go into the outer "data" entry and are what the
        // caller's steps decode.
        pk.pack_map(5);
        str(pk, "kind");
        str(pk, "StringArray");
        str(pk, "dataEncoding");
        pk.pack_array(count);
        steps(pk);
        str(pk, "stringData");
        str(pk, data);
        str(pk, "offsetEncoding");
        pk.pack_array(1);
        byte_array(pk, 3);
        str(pk, "offsets");
        bin(pk, offsets);
        str(pk, "data");
        bin(pk, rows);
    };
}

// A StringArray over the distinct texts in order of first appearance.
inline DataPacker texts(const std::vector<std::string>& values) {
    std::vector<std::string> table;
    std::map<std::string, std::int32_t> index;
    Bytes rows;
    for (const std::string& v : values) {
        // The table size is read before the text is added, so a new text gets the next free index,
        // while emplace leaves a known one unchanged. For "N", "CA", "N" the rows become 0, 1, 0.
        auto [it, fresh] = index.emplace(v, static_cast<std::int32_t>(table.size()));
        if (fresh) table.push_back(v);
        const auto w = words<std::int32_t>({it->second});
        rows.insert(rows.end(), w.begin(), w.end());
    }
    std::string data;
    // The leading 0 makes text i span offsets i to i + 1, so there is one offset more than there
    // are texts. "N" and "CA" are stored as "NCA" with offsets 0, 1, 3.
    Bytes offsets = words<std::int32_t>({0});
    for (const std::string& t : table) {
        data += t;
        const auto w = words<std::int32_t>({static_cast<std::int32_t>(data.size())});
        offsets.insert(offsets.end(), w.begin(), w.end());
    }
    return string_array(1, [](Packer& pk) { byte_array(pk, 3); }, data, offsets, rows);
}

inline void pack_column(Packer& pk, const Col& c) {
    // The mask entry is left out completely when there is none, so the count depends on it.
    pk.pack_map(c.mask ? 3 : 2);
    str(pk, "name");
    str(pk, c.name);
    str(pk, "data");
    c.data(pk);
    if (c.mask) {
        str(pk, "mask");
        byte_array_data(pk, 4, *c.mask);
    }
}

inline void pack_category(Packer& pk, const std::string& name, std::uint64_t rows, const std::vector<Col>& columns) {
    category(pk, name, rows, static_cast<std::uint32_t>(columns.size()), [&](Packer& c) {
        for (const Col& col : columns) pack_column(c, col);
    });
}

// A file of one block "B" holding atom_site (named `name`) and nothing else.
inline Bytes atom_site_file(std::uint64_t rows, const std::vector<Col>& columns,
                            const std::string& name = "_atom_site") {
    // The nested callbacks borrow the arguments by reference. That works because file() returns
    // the finished bytes, so they have run before the arguments go away.
    return file(1, [&](Packer& pk) { block(pk, "B", 1, [&](Packer& b) { pack_category(b, name, rows, columns); }); });
}

// Every category of every block, each column as integers, floats or texts
// (the first kind that holds every present value), "." and "?" as masks.
inline Bytes encode_document(const cif::Document& document) {
    return file(static_cast<std::uint32_t>(document.blocks.size()), [&](Packer& pk) {
        for (const cif::DataBlock& b : document.blocks) {
            block(pk, b.name(), static_cast<std::uint32_t>(b.categories().size()), [&](Packer& cats) {
                for (const cif::Category& c : b.categories()) {
                    std::vector<Col> columns;
                    for (std::size_t i = 0; i < c.column_count(); ++i) {
                        const cif::Column& column = c.column_at(i);
                        std::vector<std::uint8_t> mask;
                        // The flags start true and one unfit value clears them, so a column whose
                        // values are all masked stays an integer column of zeros.
                        bool masked = false, all_ints = true, all_numbers = true;
                        std::vector<std::int32_t> as_int;
                        std::vector<double> as_float;
                        std::vector<std::string> as_text;
                        for (const cif::CifValue& v : column.values) {
                            const cif::CifValueRef ref = v.as_ref();
                            const std::uint8_t m = ref.is_inapplicable() ? 1 : ref.is_unknown() ? 2 : 0;
                            masked = masked || m != 0;
                            mask.push_back(m);
                            // Masked rows get a zero as placeholder, so a "." or "?" does not push
                            // a numeric column into floats or texts.
                            const auto integer = m == 0 ? ref.integer() : std::optional<std::int64_t>(0);
                            const auto real = m == 0 ? ref.as_float() : std::optional<double>(0.0);
                            all_ints = all_ints && integer.has_value();
                            // A value of kind Text rules out a float column even if it would
                            // convert to a number.
                            all_numbers = all_numbers && ref.kind() != cif::ValueKind::Text && real.has_value();
                            as_int.push_back(static_cast<std::int32_t>(integer.value_or(0)));
                            as_float.push_back(real.value_or(0.0));
                            std::string scratch;
                            // Copied into a string of its own, since scratch lasts for this one
                            // value.
                            as_text.push_back(m == 0 ? std::string(*ref.as_identifier(scratch)) : std::string());
                        }
                        // Integers are preferred, then floats, then texts. The values 1, 2.5 and ?
                        // become the floats 1.0, 2.5, 0.0 with mask 0, 0, 2.
                        Col col{c.item_name(i),
                                all_ints      ? ints(as_int)
                                : all_numbers ? floats(as_float)
                                              : texts(as_text),
                                std::nullopt};
                        if (masked) col.mask = mask;
                        columns.push_back(std::move(col));
                    }
                    // The document's category names lack the leading underscore that the binary
                    // form carries, as in the default name of atom_site_file.
                    pack_category(cats, "_" + c.name(), c.row_count(), columns);
                }
            });
        }
    });
}

}  // namespace korvalin::bcif::testing
