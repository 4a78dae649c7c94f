// Reading MTZ files: preamble, header records up to END, the records after
// it, then the data block converted column by column.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "core/diagnostic/render.hpp"
#include "core/span/utf8.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/reflection/mtz.hpp"
#include "xtal/reflection/mtz_records.hpp"
#include "xtal/reflection/record_numbers.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal {

namespace {

using Kind = ReflectionError::Kind;
using mtz_records::kRecordBytes;

std::unexpected<ReflectionError> fail(Kind kind) { return std::unexpected(ReflectionError::of(kind)); }

// A COLUMN record as read, kept apart from the table because the column's values can be converted
// only after the whole header is known.
struct ColumnHeader {
    std::string label;
    char32_t letter = 0;
    std::int32_t dataset_id = 0;
};

// One dataset gathered from separate PROJECT, CRYSTAL, DATASET, DCELL and DWAVEL records, which
// are joined by their id and may come in any order.
struct DatasetHeader {
    std::string project;
    std::string crystal;
    std::string dataset;
    std::optional<CellParameters> cell;
    std::optional<double> wavelength;
};

// What the header records set.
struct Header {
    ReflectionTable table;  // everything but the columns and datasets
    std::vector<ColumnHeader> columns;
    // Ordered by id, so the table lists datasets by ascending id and not in file order.
    std::map<std::int32_t, DatasetHeader> datasets;
    // Stays 0 when the header has no NCOL record, which read_mtz then reports as NoTable.
    std::int64_t rows = 0;
    std::int64_t batches = 0;
};

// memcpy allows any alignment of p. The bytes are swapped just when the file's order differs from
// the machine's.
std::uint32_t load_u32(const std::uint8_t* p, bool big_endian) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return big_endian == (std::endian::native == std::endian::big) ? v : __builtin_bswap32(v);
}

std::uint64_t load_u64(const std::uint8_t* p, bool big_endian) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return big_endian == (std::endian::native == std::endian::big) ? v : __builtin_bswap64(v);
}

// A file of more columns than the reader takes.
std::unexpected<ReflectionError> too_many_columns() {
    return std::unexpected(
        ReflectionError::of(Kind::InvalidMtz)
            .with("limit", "korvalin reads at most " + std::to_string(kMtzColumnLimit) + " columns")
            .with(std::string(core::kRemedyLabel),
                  "write the columns you need to a file of at most " + std::to_string(kMtzColumnLimit) + " columns"));
}

// The refusal of unmerged data.
ReflectionError unmerged() {
    return ReflectionError::unsupported("unmerged MTZ batch headers")
        .with("rule", "read_mtz reads merged MTZ files only; unmerged files with batch headers are not read")
        .with(std::string(core::kRemedyLabel),
              "merge the reflections (scaling programs write a merged MTZ file) "
              "and read the merged file");
}

// The cell rule: six floats (else InvalidMtz), positive finite lengths and
// finite angles in [0, 180) (else InvalidCrystal).
std::expected<CellParameters, ReflectionError> parse_cell(std::span<const std::string_view> tokens) {
    CellParameters cell{};
    // All tokens are parsed before the count is tested, so the dereferences further down have a
    // value.
    for (std::string_view token : tokens) {
        if (!parse_f64(token)) return fail(Kind::InvalidMtz);
    }
    if (tokens.size() != 6) return fail(Kind::InvalidMtz);
    for (std::size_t k = 0; k < 6; ++k) cell[k] = *parse_f64(tokens[k]);
    if (!valid_cell_parameters(cell)) return fail(Kind::InvalidCrystal);
    return cell;
}

// VALM: "nan" in any letter case means no marker; otherwise a finite float.
std::expected<std::optional<float>, ReflectionError> parse_missing(std::string_view rest) {
    // Setting bit 0x20 folds ASCII capitals to small letters. The test comes before the number
    // parser so that the word yields an empty optional, a valid "no marker", instead of an error.
    if (rest.size() == 3 && (rest[0] | 0x20) == 'n' && (rest[1] | 0x20) == 'a' && (rest[2] | 0x20) == 'n') {
        return std::optional<float>();
    }
    auto value = parse_f32(rest);
    if (!value) return fail(Kind::InvalidMtz);
    if (!std::isfinite(*value)) return fail(Kind::InvalidNumber);
    return std::optional<float>(*value);
}

// The dataset a record names by its first token; created empty on first use.
std::expected<DatasetHeader*, ReflectionError> update_dataset(Header& header,
                                                              std::span<const std::string_view> tokens) {
    if (tokens.empty()) return fail(Kind::InvalidMtz);
    auto id = parse_i32(tokens[0]);
    if (!id) return fail(Kind::InvalidMtz);
    // The pointer stays valid while later records add datasets, because std::map does not move its
    // nodes.
    return &header.datasets[*id];
}

// One header record before END; sets `ended` at END.
std::expected<void, ReflectionError> parse_header(Header& header, std::string_view record, bool& ended) {
    std::string_view trimmed = core::trim_end_unicode_whitespace(record);
    if (trimmed.empty()) return {};
    auto [keyword, rest] = mtz_records::split_record(trimmed);
    if (keyword.empty()) return {};
    ReflectionTable& table = header.table;

    // Neither record is needed: the datasets are known from the ids that the other records name.
    if (keyword == "VERS" || keyword == "NDIF") return {};
    if (keyword == "TITLE") {
        table.title = std::string(rest);
        return {};
    }
    if (keyword == "SYMM") {
        // The text is kept unparsed and in file order, so a malformed operation does not fail the
        // read.
        table.symmetry_operations.emplace_back(rest);
        return {};
    }
    if (keyword == "VALM") {
        auto missing = parse_missing(rest);
        if (!missing) return std::unexpected(missing.error());
        table.missing_value = *missing;
        return {};
    }
    if (keyword == "END") {
        // NCOL may be absent or disagree with the COLUMN records, so the columns actually
        // collected are tested here as well.
        if (header.columns.size() > kMtzColumnLimit) return too_many_columns();
        if (header.columns.size() < 3) {
            return std::unexpected(ReflectionError::of(Kind::InvalidMtz)
                                       .with("reason", "the header names " + std::to_string(header.columns.size()) +
                                                           " columns, and an MTZ file has at least 3 (H, K and L)"));
        }
        ended = true;
        return {};
    }

    // Keywords above take the rest of the record as one text; those below work on its tokens.
    const auto fields = mtz_records::tokens(rest);
    if (keyword == "NCOL") {
        if (fields.size() != 3) return fail(Kind::InvalidMtz);
        auto columns = parse_i64(fields[0]), rows = parse_i64(fields[1]), batches = parse_i64(fields[2]);
        if (!columns || !rows || !batches || *rows < 0 || *batches < 0) return fail(Kind::InvalidMtz);
        if (*columns < 0) {
            return std::unexpected(
                ReflectionError::of(Kind::InvalidMtz).with("reason", "the column count of NCOL is negative"));
        }
        // NCOL's column count is checked for range and then dropped. The width of a row comes from
        // the number of COLUMN records.
        if (*columns > static_cast<std::int64_t>(kMtzColumnLimit)) return too_many_columns();
        header.rows = *rows;
        header.batches = *batches;
        return {};
    }
    if (keyword == "CELL") {
        auto cell = parse_cell(fields);
        if (!cell) return std::unexpected(cell.error());
        table.cell = *cell;
        return {};
    }
    if (keyword == "SORT") {
        if (fields.size() != 5) return fail(Kind::InvalidMtz);
        // The order is collected locally, so the table is set once all five numbers have parsed.
        std::array<std::int32_t, 5> order{};
        for (std::size_t k = 0; k < 5; ++k) {
            auto value = parse_i32(fields[k]);
            if (!value) return fail(Kind::InvalidMtz);
            order[k] = *value;
        }
        table.sort_order = order;
        return {};
    }
    if (keyword == "SYMINF") {
        // For 4 4 P 19 'P 21 21 21' PG222 the number is token 3, here 19. The name contains
        // blanks, so it is cut from the untokenized text between the first two quotes.
        if (fields.size() < 4 || !parse_u64(fields[0]) || !parse_u64(fields[1])) return fail(Kind::InvalidMtz);
        auto number = parse_i32(fields[3]);
        const std::size_t open = rest.find('\'');
        // A missing opening quote passes on as npos, so the one test of close covers both quotes.
        const std::size_t close = open == std::string_view::npos ? open : rest.find('\'', open + 1);
        if (!number || close == std::string_view::npos) return fail(Kind::InvalidMtz);
        table.space_group_number = *number;
        table.space_group_name = std::string(rest.substr(open + 1, close - open - 1));
        return {};
    }
    if (keyword == "RESO") {
        if (fields.size() != 2) return fail(Kind::InvalidMtz);
        auto low = parse_f64(fields[0]), high = parse_f64(fields[1]);
        if (!low || !high) return fail(Kind::InvalidMtz);
        table.resolution = std::pair(*low, *high);
        return {};
    }
    if (keyword == "COLUMN") {
        // The column's range in tokens 2 and 3 must be numeric but is not stored; what is kept is
        // the label, the type letter and the dataset id.
        if (fields.size() < 5 || !parse_f32(fields[2]) || !parse_f32(fields[3])) return fail(Kind::InvalidMtz);
        auto dataset = parse_i32(fields[4]);
        if (!dataset) return fail(Kind::InvalidMtz);
        header.columns.push_back(
            ColumnHeader{std::string(fields[0]), mtz_records::first_code_point(fields[1]).value, *dataset});
        return {};
    }
    if (keyword == "PROJECT" || keyword == "CRYSTAL" || keyword == "DATASET") {
        auto dataset = update_dataset(header, fields);
        if (!dataset) return std::unexpected(dataset.error());
        if (fields.size() < 2) return fail(Kind::InvalidMtz);
        // The three keywords share one layout, an id and a name, and differ in the field they
        // fill.
        std::string& name = keyword == "PROJECT"   ? (*dataset)->project
                            : keyword == "CRYSTAL" ? (*dataset)->crystal
                                                   : (*dataset)->dataset;
        name = std::string(fields[1]);
        return {};
    }
    if (keyword == "DCELL") {
        auto dataset = update_dataset(header, fields);
        if (!dataset) return std::unexpected(dataset.error());
        // The remaining tokens, joined with single blanks, read as a cell.
        auto cell = parse_cell(std::span(fields).subspan(1));
        if (!cell) return std::unexpected(cell.error());
        (*dataset)->cell = *cell;
        return {};
    }
    if (keyword == "DWAVEL") {
        auto dataset = update_dataset(header, fields);
        if (!dataset) return std::unexpected(dataset.error());
        if (fields.size() < 2) return fail(Kind::InvalidMtz);
        auto wavelength = parse_f64(fields[1]);
        if (!wavelength) return fail(Kind::InvalidMtz);
        if (!std::isfinite(*wavelength)) return fail(Kind::InvalidNumber);
        (*dataset)->wavelength = *wavelength;
        return {};
    }
    // An unknown keyword is no error: the record is kept whole, without its padding, for the
    // table's owner.
    table.extra_records.emplace_back(trimmed);
    return {};
}

// The records after END, up to MTZENDOFHEADERS: history blocks are kept,
// batch headers refused, anything else skipped.
std::expected<void, ReflectionError> parse_history(std::span<const std::uint8_t> bytes, std::size_t position,
                                                   std::vector<std::string>& history) {
    auto next = [&]() -> std::expected<std::string_view, ReflectionError> {
        // The size is tested first because the subtraction is unsigned and would wrap for a short
        // buffer.
        if (bytes.size() < kRecordBytes || position > bytes.size() - kRecordBytes) return fail(Kind::TruncatedMtz);
        std::string_view record(reinterpret_cast<const char*>(bytes.data() + position), kRecordBytes);
        position += kRecordBytes;
        if (!core::is_valid_utf8(record)) return fail(Kind::InvalidMtz);
        return record;
    };
    // The loop ends at the trailer or with an error, so a file without MTZENDOFHEADERS runs out of
    // records and is reported as truncated.
    for (;;) {
        auto record = next();
        if (!record) return std::unexpected(record.error());
        std::string_view trimmed = core::trim_end_unicode_whitespace(*record);
        if (trimmed.starts_with("MTZENDOFHEADERS")) return {};
        if (trimmed.size() < 7) continue;
        // This refuses batch headers even when NCOL declared none.
        if (trimmed.starts_with("MTZBATS")) return std::unexpected(unmerged());
        if (!trimmed.starts_with("MTZHIST")) continue;
        auto count = parse_u64(core::trim_unicode_whitespace(trimmed.substr(7)));
        // An unreadable count drops this record alone; the lines after it are then examined as
        // ordinary records.
        if (!count) continue;
        if (*count > kMtzHistoryBlock) return fail(Kind::InvalidMtz);
        // "MTZHIST 3" takes the next three records as they come. They are not matched against
        // keywords, so history text that begins with MTZBATS is not mistaken for a batch header.
        // Blank lines count and are kept as empty strings.
        for (std::uint64_t k = 0; k < *count; ++k) {
            auto line = next();
            if (!line) return std::unexpected(line.error());
            history.emplace_back(core::trim_unicode_whitespace(*line));
        }
    }
}

// Copies the data block into one float array per column, a block of rows at
// a time so that the rows stay in cache while each column takes its values.
// Returns whether some value is infinite.
template <bool Swap>
bool transpose(const std::uint8_t* source, std::size_t rows, std::span<float* const> targets) {
    constexpr std::size_t kBlockRows = 256;
    constexpr std::uint32_t kInfinity = 0x7F800000u;
    const std::size_t width = targets.size();
    std::uint32_t infinite = 0;
    for (std::size_t first = 0; first < rows; first += kBlockRows) {
        const std::size_t count = std::min(kBlockRows, rows - first);
        // Rows are stored one after another, width floats each: with 3 columns, row 2 of column 1
        // starts at byte 4 * (2 * 3 + 1) = 28.
        const std::uint8_t* block = source + 4 * first * width;
        for (std::size_t c = 0; c < width; ++c) {
            float* target = targets[c] + first;
            const std::uint8_t* from = block + 4 * c;
            for (std::size_t r = 0; r < count; ++r, from += 4 * width) {
                std::uint32_t bits;
                std::memcpy(&bits, from, 4);
                if constexpr (Swap) bits = __builtin_bswap32(bits);
                // Masking the sign bit catches both infinities, while a NaN has mantissa bits set
                // and does not match. The result is accumulated without a branch to keep the inner
                // loop plain.
                infinite |= (bits & 0x7FFFFFFFu) == kInfinity;
                target[r] = std::bit_cast<float>(bits);
            }
        }
    }
    return infinite != 0;
}

// Fills the columns from the data block: each column takes its 32-bit
// floats, in the machine's byte order, and reads them by the MTZ rule
// (ReflectionValues::packed) on access. Returns whether some value is
// infinite (NaN is missing, and the marker is finite).
bool read_values(std::span<const std::uint8_t> bytes, bool big_endian, std::size_t rows,
                 std::vector<ReflectionColumn>& columns, std::optional<float> missing) {
    // All columns must exist with their kinds set before this runs, since their number is the row
    // stride and their kind selects the integral reading.
    const std::size_t width = columns.size();
    std::vector<ReflectionValues::PackedFloats> floats(width);
    std::vector<float*> targets(width);
    // A column of 2 MiB or more gets room for the size from which buffers
    // come in huge pages, at most twice what it needs, so that it faults in
    // a few steps.
    const std::size_t room = 4 * rows >= core::kHugeBufferBytes / 2 ? std::max(rows, core::kHugeBufferBytes / 4) : rows;
    for (std::size_t c = 0; c < width; ++c) {
        floats[c].reserve(room);
        floats[c].resize(rows);
        // Taken after reserve and resize, which may reallocate; the arrays do not grow again
        // before transpose has written through these pointers.
        targets[c] = floats[c].data();
    }
    // The byte order is settled once per file, choosing one of two instantiations, so that no test
    // is repeated for each value. The data begin right after the 80-byte preamble.
    const bool infinite = big_endian != (std::endian::native == std::endian::big)
                              ? transpose<true>(bytes.data() + 80, rows, targets)
                              : transpose<false>(bytes.data() + 80, rows, targets);
    for (std::size_t c = 0; c < width; ++c) {
        const bool integral =
            columns[c].kind == ReflectionColumnType::MillerIndex || columns[c].kind == ReflectionColumnType::Flag;
        columns[c].values = ReflectionValues::packed(std::move(floats[c]), integral, missing);
    }
    return infinite;
}

}  // namespace

// Works in a fixed order: byte order, header position, header records up to END, size check,
// trailing records, then the values. The cheap refusals thus come before the column arrays are
// allocated.
std::expected<ReflectionTable, ReflectionError> read_mtz(std::span<const std::uint8_t> bytes) {
    // Bytes of another format are named as such; only an MTZ file cut short
    // is truncated.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MTZ ", 4) != 0) {
        return std::unexpected(ReflectionError::of(Kind::NotMtz).at("magic", 0));
    }
    if (bytes.size() < 80) return std::unexpected(ReflectionError::of(Kind::TruncatedMtz).at("preamble", 0));

    // The byte order has to be known before any number is loaded, including the header position
    // four bytes earlier.
    bool big_endian;
    if (bytes[8] == 0x11 && bytes[9] == 0x11) big_endian = true;
    else if (bytes[8] == 0x44 && (bytes[9] == 0x41 || bytes[9] == 0x44)) big_endian = false;
    else return std::unexpected(ReflectionError::of(Kind::InvalidMtz).at("machine stamp", 8));

    // The cast to a signed type keeps -1 recognisable; that value says the position is held as 64
    // bits at byte 12 instead.
    std::int64_t position = static_cast<std::int32_t>(load_u32(bytes.data() + 4, big_endian));
    if (position == -1) position = static_cast<std::int64_t>(load_u64(bytes.data() + 12, big_endian));
    const auto bad_position = [] {
        return std::unexpected(ReflectionError::of(Kind::InvalidMtz).at("header position", 4));
    };
    // The position counts 4-byte words from 1, so 21 means byte 80. The upper bound keeps the
    // multiplication by 4 within range.
    if (position < 1 || position - 1 > std::numeric_limits<std::int64_t>::max() / 4) return bad_position();
    const std::uint64_t header_at = static_cast<std::uint64_t>(position - 1) * 4;
    // The header cannot begin inside the preamble, and a start no later than the end of the buffer
    // keeps the unsigned subtraction in the loop from wrapping.
    if (header_at < 80 || header_at > bytes.size()) return bad_position();

    Header header;
    std::size_t at = static_cast<std::size_t>(header_at);
    // The step also runs after the END record, which leaves at on the first record behind it,
    // where parse_history starts.
    for (bool ended = false; !ended; at += kRecordBytes) {
        if (bytes.size() - at < kRecordBytes) {
            return std::unexpected(ReflectionError::of(Kind::TruncatedMtz).at("header records", at));
        }
        std::string_view record(reinterpret_cast<const char*>(bytes.data() + at), kRecordBytes);
        if (!core::is_valid_utf8(record)) {
            return std::unexpected(ReflectionError::of(Kind::InvalidMtz).at("header records", at));
        }
        // parse_header reports what is wrong without knowing where; the keyword and byte offset
        // are added here.
        if (auto parsed = parse_header(header, record, ended); !parsed) {
            const std::string_view keyword =
                mtz_records::split_record(core::trim_end_unicode_whitespace(record)).keyword;
            return std::unexpected(std::move(parsed.error()).at(keyword, at));
        }
    }

    // Tested before the size check, so an unmerged file is named as such and not as one with a
    // wrong length.
    if (header.batches != 0) return std::unexpected(unmerged());
    if (header.rows == 0) return std::unexpected(ReflectionError::of(Kind::NoTable).at("NCOL", header_at));
    const std::uint64_t width = header.columns.size();
    const auto rows = static_cast<std::uint64_t>(header.rows);
    std::uint64_t cells = 0, data_bytes = 0, data_end = 0;
    // The data block must end exactly where the header begins: 4 columns of 1000 rows give 4 *
    // 1000 * 4 + 80 = 16080, header position 4021. As header_at lies within the buffer, this
    // equality also keeps read_values from reading past it.
    if (__builtin_mul_overflow(width, rows, &cells) || __builtin_mul_overflow(cells, 4u, &data_bytes) ||
        __builtin_add_overflow(data_bytes, 80u, &data_end) || data_end != header_at) {
        // The columns and rows NCOL declares do not fill the data block.
        return std::unexpected(ReflectionError::of(Kind::InvalidMtz).at("NCOL", header_at));
    }

    ReflectionTable table = std::move(header.table);
    // The trailing records are read before the values, so a missing trailer fails without
    // converting any data.
    if (auto history = parse_history(bytes, at, table.history); !history) return std::unexpected(history.error());

    table.columns.reserve(header.columns.size());
    for (auto& column : header.columns) {
        table.columns.push_back(ReflectionColumn{
            std::move(column.label), column_type_of_letter(column.letter), column.letter, column.dataset_id, {}});
    }
    // Runs after END because a VALM record may stand anywhere in the header and each column needs
    // the marker.
    const bool infinite =
        read_values(bytes, big_endian, static_cast<std::size_t>(rows), table.columns, table.missing_value);

    table.datasets.reserve(header.datasets.size());
    for (auto& [id, dataset] : header.datasets) {
        table.datasets.push_back(ReflectionDataset{id, std::move(dataset.project), std::move(dataset.crystal),
                                                   std::move(dataset.dataset), dataset.cell, dataset.wavelength});
    }
    // The table is valid by construction (3 to 200 columns of the same
    // number of rows, at least one) but for an infinite value, which
    // validation refuses.
    if (infinite) return fail(Kind::InvalidNumber);
    return table;
}

std::expected<ReflectionTable, ReflectionError> read_mtz(std::span<const std::uint8_t> bytes,
                                                         std::vector<core::Diagnostic>& findings) {
    // Findings are appended after a successful read, so a refused file leaves the caller's list as
    // it was.
    auto table = read_mtz(bytes);
    if (!table) return table;
    if (table->symmetry_operations.empty()) {
        // No SYMM records: the operations of the name, else of the number,
        // which decides when the name names nothing (a finding says so).
        const std::optional<std::string>& name = table->space_group_name;
        const bool named = name && space_group::space_group_by_hermann_mauguin(*name).has_value();
        // The resolving call stands first because it fills the table's operations, which is needed
        // even when no finding follows.
        if (table->resolve_symmetry_operations() && name && !named && !table->symmetry_operations.empty()) {
            // SYMINF sets name and number together, so a table just read that has a name also has
            // a number.
            const std::string number = std::to_string(*table->space_group_number);
            const std::string message =
                space_group::normalized(*name).empty()
                    ? "SYMINF names no space group; the symmetry operations are those of number " + number
                    : "unknown space-group name \"" + *name +
                          "\" in SYMINF; the symmetry operations are those of number " + number;
            findings.push_back(unknown_space_group_name(*name)
                                   .with_message(message)
                                   .with_context("number", number)
                                   .with_category("SYMINF")
                                   .with_severity(core::Severity::Loose));
        }
        return table;
    }
    std::vector<SymmetryOperation> operations;
    for (const std::string& text : table->symmetry_operations) {
        auto triplet = parse_triplet(text);
        if (!triplet) return table;  // the table's group says what is wrong with it
        // Operations are labelled from "1" in file order.
        operations.push_back(
            SymmetryOperation{std::to_string(operations.size() + 1), triplet->translation, triplet->rotation});
    }
    // The fold works on this local list, so the table keeps its records; the length is taken
    // beforehand to report how many were listed.
    const std::size_t listed = operations.size();
    if (const std::size_t repeated = space_group::fold_repeated(operations); repeated != 0) {
        findings.push_back(repeated_operations(listed, repeated).with_category("SYMM"));
    }
    return table;
}

}  // namespace korvalin::xtal
