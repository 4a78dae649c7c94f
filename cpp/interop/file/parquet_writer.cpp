/*
 * Writes record batches as an uncompressed Parquet file. describe turns each field into a
 * ParquetLeaf and its schema elements; write cuts the rows into row groups and appends them to the
 * leaves, whose flush_page encodes the open page into `pages`. flush_row_group sends the finished
 * chunks to the sink and keeps their metadata, which finish joins into the footer. The pages of
 * the open row group stay in memory until then. finish must be the last call, because readers find
 * everything through the footer.
 */
#include "interop/file/parquet_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "interop/file/ipc_writer.hpp"
#include "interop/file/thrift.hpp"

namespace korvalin::interop::file {

using arrow::ArrayData;
using arrow::DataType;
using arrow::TypeId;

namespace {

// The Parquet physical and converted types of the columns written.
enum Physical : std::int32_t { kBoolean = 0, kInt32 = 1, kFloat = 4, kByteArray = 6 };
// Numbers fixed by the Parquet format. Unsigned columns are stored as kInt32 and told apart by
// kUint8 or kUint32.
enum Converted : std::int32_t { kParquetUtf8 = 0, kList = 3, kUint8 = 11, kUint32 = 13 };
constexpr std::size_t kStatisticsBytes = 64;

// `i` counts from the array's own offset; an array without a bitmap has no null rows.
bool valid(const ArrayData& data, std::int64_t i) {
    const std::uint8_t* validity = arrow::buffer_bytes(data.buffers[0]);
    return validity == nullptr || arrow::bit_set(validity, data.offset + i);
}

// The bits that hold levels 0 to max_level: 1 bit for a maximum of 1, 2 bits for a maximum of 2.
int bit_width(int max_level) { return max_level == 0 ? 0 : std::bit_width(static_cast<unsigned>(max_level)); }

// Values in the RLE/bit-packed hybrid: one RLE run when they are all
// equal, else bit-packed groups of eight (the last group padded with zeros).
template <class T>
void encode_hybrid(std::string& out, std::span<const T> values, int width) {
    if (values.empty()) return;
    const T first = values.front();
    if (std::all_of(values.begin(), values.end(), [&](T v) { return v == first; })) {
        // The header of a run is its length shifted left by one, with the low bit 0, and the value
        // follows in whole bytes. Five levels of 1 at width 1 give the bytes 10 and 1.
        put_varint(out, std::uint64_t{values.size()} << 1);
        for (int b = 0; b < (width + 7) / 8; ++b)
            out.push_back(static_cast<char>((std::uint64_t{first} >> (8 * b)) & 0xFF));
        return;
    }
    // A low bit of 1 in the header marks packed groups. The values 1, 0, 1 at width 1 make one
    // group: the header is 3 and the packed byte is 5, with bits 0 and 2 set.
    const std::size_t groups = (values.size() + 7) / 8;
    put_varint(out, (std::uint64_t{groups} << 1) | 1);
    out.reserve(out.size() + groups * static_cast<std::size_t>(width));
    std::uint64_t bits = 0;
    int held = 0;
    auto push = [&](std::uint64_t v) {
        // A new value enters above the bits still held, so earlier values take the lower bits. At
        // most 7 bits are held between calls, so a 32-bit value still fits.
        bits |= v << held;
        held += width;
        while (held >= 8) {
            out.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            held -= 8;
        }
    };
    for (T v : values) push(v);
    // Eight values of any width fill whole bytes, so completing the group leaves nothing behind in
    // `bits`. Readers know from the page header how many values are real.
    for (std::size_t i = values.size(); i < groups * 8; ++i) push(0);
}

// Levels in the hybrid encoding, preceded by their byte length.
void encode_levels(std::string& out, const std::vector<std::uint8_t>& levels, int width) {
    // The page header does not say where the levels end, so their length goes in front; it can be
    // filled in only after the run is encoded.
    std::string run;
    encode_hybrid<std::uint8_t>(run, levels, width);
    auto length = static_cast<std::uint32_t>(run.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out += run;
}

// The shortest byte string not below any text with this prefix: the first
// 64 bytes with the last byte below 0xFF raised by one; none when there is
// no such byte.
std::optional<std::string> upper_bound_of(std::string_view text) {
    if (text.size() <= kStatisticsBytes) return std::string(text);
    std::string cut(text.substr(0, kStatisticsBytes));
    while (!cut.empty() && static_cast<unsigned char>(cut.back()) == 0xFF) cut.pop_back();
    if (cut.empty()) return std::nullopt;
    // For 70 letters a, the result is 63 letters a and one b, which sorts after any text that
    // starts with the same 64 letters. The loop has removed trailing 0xFF bytes, so adding one
    // cannot wrap.
    cut.back() = static_cast<char>(static_cast<unsigned char>(cut.back()) + 1);
    return cut;
}

}  // namespace

// One leaf column of the Parquet schema and the encoded pages of its chunk
// in the open row group.
struct ParquetLeaf {
    // The index of the top-level field, which is also the batch column that the rows come from.
    std::size_t field = 0;
    DataType type = DataType::uint8();  // the Arrow type of the top-level field
    Physical physical = kInt32;
    std::vector<std::string> path;
    // The highest definition and repetition levels; at 0 the page carries no such levels. A
    // nullable flat column has max_def 1 and max_rep 0, a nullable column of three floats has 2
    // and 1.
    int max_def = 0;
    int max_rep = 0;

    // The open page.
    std::vector<std::uint8_t> defs, reps;
    // The present values in PLAIN form. In a page of keys it stays empty until flush_page.
    std::string values;
    // Raised by ParquetFileWriter::write after append returns, so inside append it does not yet
    // count the rows being added.
    std::int64_t page_rows = 0;
    std::uint64_t bool_bits = 0;  // booleans: values written so far in the page
    // The chunk of the open row group.
    std::string pages;
    // Counts entries and not rows: a null is one entry, a present row of three floats is three.
    std::int64_t chunk_values = 0;
    std::int64_t chunk_nulls = 0;
    // These bounds stay unset until a value counts. Floats, unsigned numbers with booleans, and
    // signed numbers keep separate pairs, because the same 32 bits order differently as signed and
    // as unsigned.
    std::optional<double> min_f, max_f;
    std::optional<std::uint64_t> min_u, max_u;
    std::optional<std::int32_t> min_i, max_i;  // signed 32-bit columns
    // Dictionary columns are dictionary-encoded: one dictionary page per
    // chunk (the column's dictionary), then the keys of each page. A chunk
    // whose batches change dictionary writes its later pages PLAIN.
    std::shared_ptr<const ArrayData> chunk_dictionary;
    bool plain_fallback = false;
    // Keys wait here until flush_page, because encode_hybrid must see the whole page to choose
    // between one run and packing.
    std::vector<std::uint32_t> keys;
    bool page_is_keys = false;
    // Dictionary columns: which texts occur (by key) in the chunk.
    std::shared_ptr<const ArrayData> dictionary;
    // Indexed by the keys of `dictionary`, which is no longer chunk_dictionary once a chunk has
    // changed dictionaries.
    std::vector<bool> seen_keys;
    std::optional<std::string> min_s, max_s;

    void note_number(double v) {
        // NaN has no place in the order, so it is kept out of the bounds; a chunk with no other
        // numbers gets none.
        if (std::isnan(v)) return;
        if (!min_f || v < *min_f) min_f = v;
        if (!max_f || v > *max_f) max_f = v;
    }
    void note_unsigned(std::uint64_t v) {
        if (!min_u || v < *min_u) min_u = v;
        if (!max_u || v > *max_u) max_u = v;
    }
    void note_signed(std::int32_t v) {
        if (!min_i || v < *min_i) min_i = v;
        if (!max_i || v > *max_i) max_i = v;
    }
    void note_text(std::string_view text) {
        if (!min_s || text < *min_s) min_s = std::string(text);
        if (!max_s || text > *max_s) max_s = std::string(text);
    }

    // Appends one row in PLAIN form and notes it for the statistics. The caller must have checked
    // that the row is present.
    void put_value(const ArrayData& data, std::int64_t i) {
        const std::uint8_t* base = arrow::buffer_bytes(data.buffers[1]);
        std::int64_t at = data.offset + i;
        switch (data.type.id()) {
            case TypeId::UInt8: {
                // Parquet has no 8-bit physical type, so the byte is widened to four.
                std::uint32_t v = base[at];
                values.append(reinterpret_cast<const char*>(&v), 4);
                note_unsigned(v);
                break;
            }
            case TypeId::UInt32: {
                std::uint32_t v;
                std::memcpy(&v, base + 4 * at, 4);
                values.append(reinterpret_cast<const char*>(&v), 4);
                note_unsigned(v);
                break;
            }
            case TypeId::Int32: {
                std::int32_t v;
                std::memcpy(&v, base + 4 * at, 4);
                values.append(reinterpret_cast<const char*>(&v), 4);
                note_signed(v);
                break;
            }
            case TypeId::Float32: {
                float v;
                std::memcpy(&v, base + 4 * at, 4);
                values.append(reinterpret_cast<const char*>(&v), 4);
                note_number(v);
                break;
            }
            case TypeId::Boolean: {
                bool v = arrow::bit_set(base, at);
                // Booleans are packed from the lowest bit up: the first eight share a byte and the
                // ninth opens a new one.
                if (bool_bits % 8 == 0) values.push_back('\0');
                if (v) values.back() = static_cast<char>(values.back() | (1 << (bool_bits % 8)));
                ++bool_bits;
                note_unsigned(v ? 1 : 0);
                break;
            }
            case TypeId::Dictionary: {
                std::int32_t key;
                std::memcpy(&key, base + 4 * at, 4);
                const ArrayData& dict = *data.dictionary;
                // Two offsets apply: data.offset has already moved the key, and dict.offset moves
                // the table of text offsets.
                const auto* offsets =
                    reinterpret_cast<const std::int32_t*>(arrow::buffer_bytes(dict.buffers[1])) + dict.offset;
                const char* bytes = reinterpret_cast<const char*>(arrow::buffer_bytes(dict.buffers[2]));
                auto length = static_cast<std::uint32_t>(offsets[key + 1] - offsets[key]);
                values.append(reinterpret_cast<const char*>(&length), 4);
                values.append(bytes + offsets[key], length);
                // track comes first, since it sizes seen_keys for this dictionary; without it the
                // mark below could fall outside.
                track(data.dictionary);
                seen_keys[static_cast<std::size_t>(key)] = true;
                break;
            }
            default: break;
        }
    }

    // Starts noting the keys of another dictionary.
    void track(const std::shared_ptr<const ArrayData>& next) {
        // The usual repeat call ends here. For another dictionary the old marks are first turned
        // into texts, because a key number means nothing once its dictionary is gone.
        if (next == dictionary) return;
        flush_seen_keys();
        dictionary = next;
        seen_keys.assign(static_cast<std::size_t>(next->length), false);
    }

    // Folds the texts of the seen keys into the chunk's minimum and maximum.
    void flush_seen_keys() {
        if (!dictionary) return;
        const ArrayData& dict = *dictionary;
        const auto* offsets = reinterpret_cast<const std::int32_t*>(arrow::buffer_bytes(dict.buffers[1])) + dict.offset;
        const char* bytes = reinterpret_cast<const char*>(arrow::buffer_bytes(dict.buffers[2]));
        // Each used entry is compared once, however many rows share it, and entries that no row
        // uses do not widen the bounds.
        for (std::size_t k = 0; k < seen_keys.size(); ++k) {
            if (seen_keys[k])
                note_text(std::string_view(bytes + offsets[k], static_cast<std::size_t>(offsets[k + 1] - offsets[k])));
        }
        // The marks go but the dictionary stays, so the next chunk can go on with it and begins
        // with no key seen.
        std::fill(seen_keys.begin(), seen_keys.end(), false);
    }

    // Appends the present values of rows [from, to) of a flat column whose
    // values are 32-bit (copied as they are) and notes their bounds.
    template <class T>
    void append_words(const ArrayData& data, std::int64_t from, std::int64_t to, bool all_present) {
        const auto* base = reinterpret_cast<const T*>(arrow::buffer_bytes(data.buffers[1])) + data.offset;
        // Without nulls the wanted values lie side by side and are copied as one block; the loop
        // then only looks for the bounds.
        if (all_present) {
            values.append(reinterpret_cast<const char*>(base + from), static_cast<std::size_t>(to - from) * 4);
        }
        T lo{}, hi{};
        bool any = false;
        for (std::int64_t i = from; i < to; ++i) {
            if (!all_present) {
                if (!valid(data, i)) continue;
                values.append(reinterpret_cast<const char*>(base + i), 4);
            }
            T v = base[i];
            // The value is already in the page at this point: a NaN is left out of the bounds but
            // not out of the data.
            if constexpr (std::is_floating_point_v<T>) {
                if (std::isnan(v)) continue;
            }
            if (!any || v < lo) lo = v;
            if (!any || v > hi) hi = v;
            any = true;
        }
        // With only nulls or NaN, `lo` and `hi` still hold their initial zeros, which must not be
        // noted as bounds.
        if (!any) return;
        if constexpr (std::is_floating_point_v<T>) {
            note_number(lo);
            note_number(hi);
        } else if constexpr (std::is_signed_v<T>) {
            note_signed(lo);
            note_signed(hi);
        } else {
            note_unsigned(lo);
            note_unsigned(hi);
        }
    }

    // Appends rows [from, to) of the column.
    void append(const ArrayData& data, std::int64_t from, std::int64_t to) {
        // A list row gives one entry per float. In a nullable column, one present row followed by
        // a null row gives the definition levels 2, 2, 2, 0 and the repetition levels 0, 1, 1, 0,
        // where repetition 0 starts a new row. Three floats are stored for the two rows.
        if (type == DataType::fixed_size_list_f32x3()) {
            const ArrayData& items = *data.children.at(0);
            // An unknown, negative null count with a bitmap present falls through to testing each
            // row.
            const bool all_present = data.null_count == 0 || !data.buffers[0];
            for (std::int64_t i = from; i < to; ++i) {
                if (!all_present && !valid(data, i)) {
                    defs.push_back(0);
                    reps.push_back(0);
                    ++chunk_nulls;
                    continue;
                }
                defs.insert(defs.end(), 3, static_cast<std::uint8_t>(max_def));
                reps.push_back(0);
                reps.push_back(1);
                reps.push_back(1);
            }
            if (all_present) {
                // append_words adds the items' own offset, so only the row offset is scaled here:
                // row 2 of a slice that starts at 5 begins at item 3 * (5 + 2) = 21.
                std::int64_t first = 3 * (data.offset + from);
                append_words<float>(items, first, first + 3 * (to - from), true);
            } else {
                // The items array also has room for the floats of null rows. They must not reach
                // the page, so the present rows are copied one at a time.
                for (std::int64_t i = from; i < to; ++i) {
                    if (!valid(data, i)) continue;
                    std::int64_t first = 3 * (data.offset + i);
                    append_words<float>(items, first, first + 3, true);
                }
            }
            return;
        }
        if (data.type == DataType::dictionary() && !plain_fallback) {
            // Before this batch's levels: the open page ends here when the
            // dictionary changes.
            if (!chunk_dictionary) {
                chunk_dictionary = data.dictionary;
            } else if (chunk_dictionary != data.dictionary) {
                // flush_page closes the old page while it is still marked as keys. From here to
                // reset_chunk the texts go out through put_value, even if the first dictionary
                // comes back, because a chunk has one dictionary page.
                flush_page();
                plain_fallback = true;
            }
        }
        const bool all_present = data.null_count == 0 || !data.buffers[0];
        // A column that is not nullable gets no definition levels, and its page counts rows
        // instead.
        if (max_def > 0) {
            for (std::int64_t i = from; i < to; ++i) defs.push_back(all_present || valid(data, i) ? 1 : 0);
        }
        if (!all_present) {
            for (std::int64_t i = from; i < to; ++i) chunk_nulls += valid(data, i) ? 0 : 1;
        }
        if (data.type == DataType::dictionary() && !plain_fallback) {
            page_is_keys = true;
            // Must precede the loop, which marks seen_keys by key and needs it sized for this
            // dictionary.
            track(data.dictionary);
            const auto* base =
                reinterpret_cast<const std::int32_t*>(arrow::buffer_bytes(data.buffers[1])) + data.offset;
            for (std::int64_t i = from; i < to; ++i) {
                // The key stored under a null row has no meaning; the null shows in the definition
                // levels alone.
                if (!all_present && !valid(data, i)) continue;
                auto key = static_cast<std::uint32_t>(base[i]);
                keys.push_back(key);
                seen_keys[key] = true;
            }
            return;
        }
        switch (data.type.id()) {
            case TypeId::UInt32: append_words<std::uint32_t>(data, from, to, all_present); return;
            case TypeId::Int32: append_words<std::int32_t>(data, from, to, all_present); return;
            case TypeId::Float32: append_words<float>(data, from, to, all_present); return;
            default: break;
        }
        // These rows cannot be copied as words: bytes are widened, booleans packed, and texts
        // after a dictionary change each need their length in front.
        for (std::int64_t i = from; i < to; ++i) {
            if (all_present || valid(data, i)) put_value(data, i);
        }
    }

    std::size_t level_count(std::int64_t rows) const {
        // The page header counts entries, nulls included. Where there are levels, defs has one for
        // each entry; otherwise each row is one entry.
        return max_def > 0 || max_rep > 0 ? defs.size() : static_cast<std::size_t>(rows);
    }

    // Encodes the open page, header first, onto the end of `pages` and empties it for the next
    // one. Nothing goes to the sink here, so it cannot fail.
    void flush_page() {
        // Nothing is open when the last page ended exactly at the end of the rows, and an empty
        // page must not be added.
        if (page_rows == 0) return;
        std::string levels;
        // The order is fixed by the format: repetition levels, definition levels, then the values.
        if (max_rep > 0) encode_levels(levels, reps, bit_width(max_rep));
        if (max_def > 0) encode_levels(levels, defs, bit_width(max_def));
        auto num_values = static_cast<std::int32_t>(level_count(page_rows));
        if (page_is_keys) {
            // The keys: their bit width in one byte, then the hybrid runs.
            const int width = std::max(1, bit_width(static_cast<int>(chunk_dictionary->length) - 1));
            values.push_back(static_cast<char>(width));
            encode_hybrid<std::uint32_t>(values, keys, width);
        }
        // Stands for both the compressed and the uncompressed size, as pages are not compressed.
        // The header's own bytes are not counted.
        auto size = static_cast<std::int32_t>(levels.size() + values.size());
        CompactWriter header;
        header.i32(1, 0);  // DATA_PAGE
        header.i32(2, size);
        header.i32(3, size);
        header.begin_struct(5);
        header.i32(1, num_values);
        header.i32(2, page_is_keys ? 8 : 0);  // RLE_DICTIONARY or PLAIN
        header.i32(3, 3);                     // RLE
        header.i32(4, 3);                     // RLE
        header.end_struct();
        header.end_struct();
        pages += header.take();
        pages += levels;
        pages += values;
        chunk_values += num_values;
        // The whole page state must be reset together: bool_bits left above 0, for instance, would
        // make the next boolean look for a byte that `values` no longer has.
        defs.clear();
        reps.clear();
        values.clear();
        keys.clear();
        page_is_keys = false;
        bool_bits = 0;
        page_rows = 0;
    }

    // The chunk's dictionary page (the whole dictionary, PLAIN), or nothing.
    std::string dictionary_page() const {
        // The empty string tells flush_row_group that the chunk has no dictionary page.
        if (!chunk_dictionary) return {};
        const ArrayData& dict = *chunk_dictionary;
        const auto* offsets = reinterpret_cast<const std::int32_t*>(arrow::buffer_bytes(dict.buffers[1])) + dict.offset;
        const char* bytes = reinterpret_cast<const char*>(arrow::buffer_bytes(dict.buffers[2]));
        std::string body;
        // The entries are written in key order, used or not, because a key is simply a position in
        // this page.
        for (std::int64_t k = 0; k < dict.length; ++k) {
            auto length = static_cast<std::uint32_t>(offsets[k + 1] - offsets[k]);
            body.append(reinterpret_cast<const char*>(&length), 4);
            body.append(bytes + offsets[k], length);
        }
        CompactWriter header;
        header.i32(1, 2);  // DICTIONARY_PAGE
        header.i32(2, static_cast<std::int32_t>(body.size()));
        header.i32(3, static_cast<std::int32_t>(body.size()));
        header.begin_struct(7);
        header.i32(1, static_cast<std::int32_t>(dict.length));
        header.i32(2, 0);  // PLAIN
        header.end_struct();
        header.end_struct();
        return header.take() + body;
    }

    // The statistics' minimum and maximum as Parquet stores them.
    std::optional<std::pair<std::string, std::string>> bounds() {
        // Turns the marked keys into min_s and max_s before they are read. It also clears the
        // marks, which reset_chunk does not do, so bounds() has to run before reset_chunk.
        flush_seen_keys();
        auto bytes_of = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
        switch (physical) {
            case kFloat:
                // No minimum means that the chunk held only nulls or NaN, and the statistics then
                // go without bounds.
                if (!min_f) return std::nullopt;
                // A zero bound is written as -0.0 (minimum) and +0.0 (maximum).
                return std::pair(bytes_of(*min_f == 0 ? -0.0f : static_cast<float>(*min_f)),
                                 bytes_of(*max_f == 0 ? 0.0f : static_cast<float>(*max_f)));
            case kBoolean:
                if (!min_u) return std::nullopt;
                return std::pair(std::string(1, static_cast<char>(*min_u)), std::string(1, static_cast<char>(*max_u)));
            case kInt32:
                // The column's Arrow type decides which pair was filled: Int32 the signed one,
                // UInt8 and UInt32 the unsigned one.
                if (min_i) return std::pair(bytes_of(*min_i), bytes_of(*max_i));
                if (!min_u) return std::nullopt;
                return std::pair(bytes_of(static_cast<std::uint32_t>(*min_u)),
                                 bytes_of(static_cast<std::uint32_t>(*max_u)));
            case kByteArray: {
                if (!min_s) return std::nullopt;
                // A long maximum cannot just be cut, since the cut text would sort before the real
                // one, so it is cut and raised. If that is impossible, both bounds are dropped.
                auto upper = upper_bound_of(*max_s);
                if (!upper) return std::nullopt;
                // Cutting the minimum needs no such care, because a prefix never sorts after the
                // whole text.
                return std::pair(min_s->substr(0, kStatisticsBytes), *upper);
            }
            default: return std::nullopt;
        }
    }

    // Clears only what belongs to the chunk. The page must already be closed by flush_page, and
    // `dictionary` is kept with its marks cleared by bounds().
    void reset_chunk() {
        pages.clear();
        chunk_values = chunk_nulls = 0;
        min_f = max_f = std::nullopt;
        min_u = max_u = std::nullopt;
        min_i = max_i = std::nullopt;
        min_s = max_s = std::nullopt;
        chunk_dictionary.reset();
        plain_fallback = false;
    }
};

namespace {

// The leaves of one field, with their schema elements.
std::expected<void, std::string> describe(const arrow::Field& field, std::size_t index, CompactWriter& schema,
                                          std::size_t& elements, std::vector<std::unique_ptr<ParquetLeaf>>& leaves) {
    auto leaf = std::make_unique<ParquetLeaf>();
    leaf->field = index;
    leaf->type = field.type;
    leaf->max_def = field.nullable ? 1 : 0;
    std::optional<std::int32_t> converted;
    std::optional<std::pair<int, bool>> integer;  // bit width, signed
    bool string = false;
    switch (field.type.id()) {
        case TypeId::UInt8:
            leaf->physical = kInt32;
            converted = kUint8;
            integer = {8, false};
            break;
        case TypeId::UInt32:
            leaf->physical = kInt32;
            converted = kUint32;
            integer = {32, false};
            break;
        // Plain INT32 is signed 32-bit.
        case TypeId::Int32: leaf->physical = kInt32; break;
        case TypeId::Float32: leaf->physical = kFloat; break;
        case TypeId::Boolean: leaf->physical = kBoolean; break;
        case TypeId::Dictionary:
            leaf->physical = kByteArray;
            converted = kParquetUtf8;
            string = true;
            break;
        case TypeId::FixedSizeList3F32: leaf->physical = kFloat; break;
        // Types without a case are refused here, before anything has been added to `schema` or
        // `leaves`.
        default:
            return std::unexpected("the " + std::string(field.type.name()) + " column " + field.name +
                                   " has no Parquet form here");
    }
    // Writes the common start of a schema element and leaves its struct open, so that the caller
    // can add annotations and must then close it. A group passes a child count and no type, a leaf
    // the reverse. Repetition is 0 for required, 1 for optional and 2 for repeated.
    auto element = [&](std::string_view name, std::int32_t repetition, std::optional<std::int32_t> type,
                       std::optional<std::int32_t> children) {
        schema.begin_element_struct();
        if (type) schema.i32(1, *type);
        schema.i32(3, repetition);
        schema.binary(4, name);
        if (children) schema.i32(5, *children);
        ++elements;
    };
    if (field.type == DataType::fixed_size_list_f32x3()) {
        // Parquet writes a list as three nested elements: the field itself, a repeated group and
        // the item. Elements are stored depth first, so the order of these calls is the shape of
        // the tree. The fixed length of three has no place in it and is kept only in the stored
        // Arrow schema.
        element(field.name, field.nullable ? 1 : 0, std::nullopt, 1);
        schema.i32(6, kList);
        schema.begin_struct(10);
        schema.begin_struct(3);
        schema.end_struct();
        schema.end_struct();
        schema.end_element_struct();
        element("list", 2, std::nullopt, 1);
        schema.end_element_struct();
        element("element", 0, kFloat, std::nullopt);
        schema.end_element_struct();
        // The repeated group adds one definition level. For a nullable field 0 is a null row, 1
        // would be an empty list and 2 is an item; append writes just 0 and 2, as a present row
        // has three items.
        leaf->max_def = (field.nullable ? 1 : 0) + 1;
        leaf->max_rep = 1;
        leaf->path = {field.name, "list", "element"};
    } else {
        element(field.name, field.nullable ? 1 : 0, leaf->physical, std::nullopt);
        // The annotation is given twice, as the older converted type in field 6 and as the logical
        // type in field 10, so that readers knowing just one of them still see the right type.
        if (converted) schema.i32(6, *converted);
        if (string || integer) {
            schema.begin_struct(10);
            if (string) {
                schema.begin_struct(1);
                schema.end_struct();
            } else {
                schema.begin_struct(10);
                schema.i8(1, static_cast<std::int8_t>(integer->first));
                schema.boolean(2, integer->second);
                schema.end_struct();
            }
            schema.end_struct();
        }
        schema.end_element_struct();
        leaf->path = {field.name};
    }
    leaves.push_back(std::move(leaf));
    return {};
}

}  // namespace

// Three bytes become four digits of 6 bits each, highest first. A rest of one or two bytes is
// filled up with equals signs: the two letters Ma give TWE=.
std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                          (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 3; k >= 0; --k) out.push_back(digits[(v >> (6 * k)) & 63]);
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        out.push_back(digits[(v >> 18) & 63]);
        out.push_back(digits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

ParquetFileWriter::ParquetFileWriter(ByteSink& sink, arrow::SchemaRef schema)
    : sink_(&sink), schema_(std::move(schema)) {}
// Defaulted here, where ParquetLeaf is a complete type, which the unique_ptr elements need in
// order to destroy their leaves.
ParquetFileWriter::ParquetFileWriter(ParquetFileWriter&&) noexcept = default;
ParquetFileWriter::~ParquetFileWriter() = default;

std::expected<ParquetFileWriter, std::string> ParquetFileWriter::open(ByteSink& sink, arrow::SchemaRef schema) {
    ParquetFileWriter writer(sink, std::move(schema));
    // The leaves, and the schema elements the footer will hold.
    CompactWriter elements;
    writer.schema_elements_ = 1;  // the root
    // The fields are described before the first byte is written, so a column without a Parquet
    // form fails with the sink untouched.
    for (std::size_t i = 0; i < writer.schema_->fields.size(); ++i) {
        if (auto done = describe(writer.schema_->fields[i], i, elements, writer.schema_elements_, writer.leaves_);
            !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    // The encoded elements wait for finish, since Parquet keeps its schema in the footer.
    writer.field_elements_ = elements.take();
    if (auto done = sink.write("PAR1"); !done) return std::unexpected(std::move(done.error()));
    return writer;
}

std::expected<void, std::string> ParquetFileWriter::write(const arrow::RecordBatch& batch) {
    const std::int64_t rows = batch.num_rows();
    std::int64_t from = 0;
    while (from < rows) {
        // Row groups do not follow the batches: if 10 rows are missing from the open group, a
        // batch of 25 gives it 10 and starts the next group with the others, and a small batch
        // just adds to the open group.
        std::int64_t take = std::min(rows - from, kRowGroupRows - group_rows_);
        // Cut at page boundaries: every leaf's open page holds the same rows.
        std::int64_t done = 0;
        while (done < take) {
            std::int64_t room = kPageRows - leaves_.front()->page_rows;
            std::int64_t step = std::min(take - done, room);
            for (auto& leaf : leaves_) {
                // append runs before page_rows is raised, because it may close the page itself on
                // a change of dictionary and flush_page must then see only the earlier rows.
                leaf->append(batch.column(leaf->field).data(), from + done, from + done + step);
                leaf->page_rows += step;
                if (leaf->page_rows == kPageRows) leaf->flush_page();
            }
            done += step;
        }
        group_rows_ += take;
        total_rows_ += take;
        from += take;
        // A full group is written at once, so the next pass starts from 0 rows and `take` is at
        // least 1.
        if (group_rows_ == kRowGroupRows) {
            if (auto flushed = flush_row_group(); !flushed) return flushed;
        }
    }
    return {};
}

// Writes the chunks of the leaves one after another and encodes their metadata alongside. The
// result goes to row_groups_, because the footer can be written only when the last group is known.
std::expected<void, std::string> ParquetFileWriter::flush_row_group() {
    CompactWriter group;
    group.begin_list(1, CompactWriter::kStruct, leaves_.size());
    std::int64_t group_bytes = 0;
    std::int64_t group_start = static_cast<std::int64_t>(sink_->position());
    for (auto& leaf : leaves_) {
        // Closes a partly filled page; `pages` and chunk_values are complete only after this.
        leaf->flush_page();
        auto start = static_cast<std::int64_t>(sink_->position());
        // The dictionary page goes in front of the data pages that refer to it, and its size
        // counts as part of the chunk.
        std::string dictionary = leaf->dictionary_page();
        auto size = static_cast<std::int64_t>(dictionary.size() + leaf->pages.size());
        if (auto done = sink_->write(dictionary); !done) return done;
        if (auto done = sink_->write(leaf->pages); !done) return done;
        group_bytes += size;
        group.begin_element_struct();
        group.i64(2, 0);
        group.begin_struct(3);
        group.i32(1, leaf->physical);
        group.begin_list(2, CompactWriter::kI32, dictionary.empty() ? 2 : 3);
        group.element_i32(0);                           // PLAIN
        group.element_i32(3);                           // RLE
        if (!dictionary.empty()) group.element_i32(8);  // RLE_DICTIONARY
        group.begin_list(3, CompactWriter::kBinary, leaf->path.size());
        for (const std::string& part : leaf->path) group.element_binary(part);
        group.i32(4, 0);  // UNCOMPRESSED
        group.i64(5, leaf->chunk_values);
        group.i64(6, size);
        group.i64(7, size);
        // For a chunk at byte 4 with a dictionary page of 120 bytes, the data pages are at 124 and
        // the dictionary at 4. Without a dictionary the data pages begin at the start and field 11
        // is left out.
        group.i64(9, start + static_cast<std::int64_t>(dictionary.size()));
        if (!dictionary.empty()) group.i64(11, start);
        group.begin_struct(12);
        group.i64(3, leaf->chunk_nulls);
        if (auto bounds = leaf->bounds()) {
            // Field 5 is the maximum and field 6 the minimum, so the pair is written second part
            // first.
            group.binary(5, bounds->second);
            group.binary(6, bounds->first);
        }
        group.end_struct();
        group.end_struct();
        group.end_element_struct();
        // The chunk is in the sink and its metadata encoded, so the leaf can drop both; doing this
        // earlier would lose the counts and bounds used above.
        leaf->reset_chunk();
    }
    group.i64(2, group_bytes);
    group.i64(3, group_rows_);
    group.i64(5, group_start);
    group.i64(6, group_bytes);
    group.i16(7, static_cast<std::int16_t>(row_groups_.size()));
    group.end_element_struct();
    row_groups_.push_back(group.take());
    group_rows_ = 0;
    return {};
}

std::expected<void, std::string> ParquetFileWriter::finish() {
    // A group that filled up exactly was already written by write, so no empty group is added.
    if (group_rows_ > 0) {
        if (auto done = flush_row_group(); !done) return done;
    }
    CompactWriter meta;
    meta.i32(1, 2);
    // The footer is one structure encoded in pieces. The count covers the root and the elements of
    // describe, whose bytes are joined on below.
    meta.begin_list(2, CompactWriter::kStruct, schema_elements_);
    std::string encoded = meta.take();
    CompactWriter root;
    root.begin_element_struct();
    root.i32(3, 0);
    root.binary(4, "arrow_schema");
    // The root counts its direct children: a column of three floats is one child here, although it
    // adds three elements to the list.
    root.i32(5, static_cast<std::int32_t>(schema_->fields.size()));
    root.end_element_struct();
    encoded += root.take();
    encoded += field_elements_;
    // The rest of FileMetaData, after the schema elements.
    CompactWriter after;
    // Thrift's compact form stores a field id as the step from the one before, so a piece encoded
    // by a new writer must be told which field it follows.
    after.continue_after(2);
    after.i64(3, total_rows_);
    after.begin_list(4, CompactWriter::kStruct, row_groups_.size());
    std::string body = after.take();
    for (const std::string& group : row_groups_) body += group;
    CompactWriter trailer;
    trailer.continue_after(4);
    trailer.begin_list(5, CompactWriter::kStruct, 1);
    trailer.begin_element_struct();
    // Arrow readers look up this key to restore what the Parquet schema does not show, such as
    // dictionary columns and the fixed list length. The schema's own metadata travels inside it
    // too.
    trailer.binary(1, "ARROW:schema");
    trailer.binary(2, base64(schema_message(*schema_)));
    trailer.end_element_struct();
    trailer.binary(6, "korvalin-interop 0.6.4");
    // One entry per leaf, each choosing the order defined by the column's type; without it readers
    // cannot rely on the minimum and maximum.
    trailer.begin_list(7, CompactWriter::kStruct, leaves_.size());
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
        trailer.begin_element_struct();
        trailer.begin_struct(1);
        trailer.end_struct();
        trailer.end_element_struct();
    }
    trailer.end_struct();
    std::string footer = encoded + body + trailer.take();
    // Taken before the length and the closing magic are appended, since it counts the metadata
    // alone. A reader takes the last 8 bytes and steps back by this length.
    auto length = static_cast<std::uint32_t>(footer.size());
    footer.append(reinterpret_cast<const char*>(&length), 4);
    footer += "PAR1";
    return sink_->write(footer);
}

}  // namespace korvalin::interop::file
