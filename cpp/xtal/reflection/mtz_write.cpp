// Writing MTZ files: every check first, then the preamble, the data as
// little-endian 32-bit floats, the header records, history and trailer, in
// one growing buffer.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/structure/unit_cell.hpp"
#include "core/util/numeric_buffer.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/reflection/mtz.hpp"
#include "xtal/reflection/mtz_records.hpp"
#include "xtal/reflection/record_numbers.hpp"
#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal/symmetry/operation.hpp"

namespace korvalin::xtal {

namespace {

using Kind = ReflectionError::Kind;
using ValueKind = ReflectionValues::Kind;
using mtz_records::append_record;

std::unexpected<ReflectionError> write_fail(Kind kind) { return std::unexpected(ReflectionError::of(kind)); }

constexpr std::uint32_t kMissingNaN = 0x7FC00000u;

// The 32-bit word that stores value i of a column: the missing-value bits
// for Missing, an Integer as its nearest float (which must give the integer
// back), a Float narrowed (which must stay finite); Text has none.
inline std::expected<std::uint32_t, ReflectionError> stored_word(const ReflectionValues& values, std::size_t i,
                                                                 std::uint32_t missing_bits) {
    switch (values.kind(i)) {
        case ValueKind::Missing: return missing_bits;
        case ValueKind::Integer: {
            const std::int64_t n = values.integer(i);
            const float f = static_cast<float>(n);
            // Every float of magnitude 2^63 or more leaves the 64-bit range.
            if (!(std::fabs(f) < 9223372036854775808.0f) || static_cast<std::int64_t>(f) != n) {
                return write_fail(Kind::InvalidNumber);
            }
            return std::bit_cast<std::uint32_t>(f);
        }
        case ValueKind::Float: {
            const float f = static_cast<float>(values.real(i));
            if (!std::isfinite(f)) return write_fail(Kind::InvalidNumber);
            return std::bit_cast<std::uint32_t>(f);
        }
        case ValueKind::Text: break;
    }
    return std::unexpected(ReflectionError::unsupported("text-valued MTZ column"));
}

// The range of a column's stored values that are not missing (0, 0 when all
// are), after every value has been found storable.
struct StoredRange {
    float lowest = 0.0f;
    float highest = 0.0f;
};

std::expected<StoredRange, ReflectionError> stored_range(const ReflectionValues& values) {
    float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values.kind(i) == ValueKind::Missing) continue;
        auto word = stored_word(values, i, 0);
        if (!word) return std::unexpected(word.error());
        const float value = std::bit_cast<float>(*word);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        any = true;
    }
    return any ? StoredRange{lowest, highest} : StoredRange{};
}

// A header record longer than the 80 bytes of an MTZ record.
std::unexpected<ReflectionError> too_long(std::string_view text) {
    const std::string_view keyword = mtz_records::split_record(text).keyword;
    return std::unexpected(ReflectionError::unwritable("its " + std::string(keyword) + " record needs " +
                                                       std::to_string(text.size()) +
                                                       " of the 80 bytes a record holds"));
}

// Appends a record that must not be cut: one whose fields a cut would lose
// or change; refused when it does not fit.
std::expected<void, ReflectionError> append_whole(std::string& out, std::string_view text) {
    if (text.size() > mtz_records::kRecordBytes) return too_long(text);
    append_record(out, text);
    return {};
}

// The missing-value marker with nine digits after the point, or as many
// more as it takes to read back as the same float.
std::string format_marker(float marker) {
    std::string text;
    for (int digits = 9; digits <= 60; ++digits) {
        text = format_fixed(marker, digits);
        auto back = parse_f32(text);
        if (back && std::bit_cast<std::uint32_t>(*back) == std::bit_cast<std::uint32_t>(marker)) break;
    }
    return text;
}

std::string format_cell(const CellParameters& cell) {
    std::string text;
    for (std::size_t k = 0; k < 6; ++k) {
        if (k) text += ' ';
        text += format_fixed(cell[k], 5);
    }
    return text;
}

// The Miller index value of a row as an integer, when it is one.
inline std::optional<std::int32_t> index_value(const ReflectionValues& values, std::size_t i) {
    if (values.kind(i) == ValueKind::Integer) {
        const std::int64_t n = values.integer(i);
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(n);
    }
    if (values.kind(i) == ValueKind::Float) {
        const double x = values.real(i);
        if (!std::isfinite(x) || x < -2147483648.0 || x > 2147483647.0) return std::nullopt;
        const double t = std::trunc(x);
        if (std::fabs(x - t) > 2.220446049250313e-16) return std::nullopt;
        return static_cast<std::int32_t>(t);
    }
    return std::nullopt;
}

// The smallest and largest 1/d^2 of the rows, or zeros when the cell, the
// index columns or any index do not allow it.
std::pair<double, double> resolution_range(const ReflectionTable& table) {
    if (table.resolution) return *table.resolution;
    const std::pair<double, double> none{0.0, 0.0};
    const auto& c = *table.cell;
    auto transform = CellTransform::make(core::UnitCell{c[0], c[1], c[2], c[3], c[4], c[5]});
    const ReflectionColumn* h = table.column_any({"index_h", "H"});
    const ReflectionColumn* k = table.column_any({"index_k", "K"});
    const ReflectionColumn* l = table.column_any({"index_l", "L"});
    if (!transform || !h || !k || !l) return none;
    const std::size_t rows = h->values.size();
    if (k->values.size() != rows || l->values.size() != rows) return none;
    const Matrix3& f = transform->fractionalization;
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    const auto widen = [&](std::int32_t hi, std::int32_t ki, std::int32_t li) {
        double s2 = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double component = hi * f[0][j] + ki * f[1][j] + li * f[2][j];
            s2 += component * component;
        }
        lowest = std::min(lowest, s2);
        highest = std::max(highest, s2);
    };
    const auto hs = h->values.int32_values(), ks = k->values.int32_values(), ls = l->values.int32_values();
    if (hs && ks && ls) {
        // Indices held as 32-bit integers are integers already.
        for (std::size_t i = 0; i < rows; ++i) widen((*hs)[i], (*ks)[i], (*ls)[i]);
        return rows ? std::pair(lowest, highest) : none;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        auto hi = index_value(h->values, i), ki = index_value(k->values, i), li = index_value(l->values, i);
        if (!hi || !ki || !li) return none;
        widen(*hi, *ki, *li);
    }
    return rows ? std::pair(lowest, highest) : none;
}

std::expected<void, ReflectionError> write_crystal_header(std::string& out, const ReflectionTable& table,
                                                          std::size_t rows) {
    append_record(out, "VERS MTZ:V1.1");
    append_record(out, "TITLE " + table.title);
    append_record(out, "NCOL " + std::to_string(table.columns.size()) + ' ' + std::to_string(rows) + " 0");
    if (auto cell = append_whole(out, "CELL " + format_cell(*table.cell)); !cell) return cell;
    std::string sort = "SORT";
    for (std::int32_t value : table.sort_order) sort += ' ' + std::to_string(value);
    append_record(out, sort);

    const std::string& name = *table.space_group_name;
    std::string lattice = "P";
    for (std::size_t i = 0; i < name.size();) {
        auto cp = mtz_records::first_code_point(std::string_view(name).substr(i));
        if (!mtz_records::has_white_space(name.substr(i, cp.length))) {
            lattice = name.substr(i, cp.length);
            break;
        }
        i += cp.length;
    }
    const std::string n = std::to_string(table.symmetry_operations.size());
    auto summary = append_whole(out, "SYMINF " + n + ' ' + n + ' ' + lattice + ' ' +
                                         std::to_string(*table.space_group_number) + " '" + name + "' PG?");
    if (!summary) return summary;
    for (const auto& operation : table.symmetry_operations) append_record(out, "SYMM " + operation);
    return {};
}

std::expected<void, ReflectionError> write_column_headers(std::string& out, const ReflectionTable& table,
                                                          const std::vector<StoredRange>& stored,
                                                          std::pair<double, double> resolution) {
    {
        auto [low, high] = resolution;
        auto reso = append_whole(out, "RESO " + format_fixed(low, 12) + ' ' + format_fixed(high, 12));
        if (!reso) return reso;
    }
    if (table.missing_value) {
        if (!std::isfinite(*table.missing_value)) return write_fail(Kind::InvalidNumber);
        append_record(out, "VALM " + format_marker(*table.missing_value));
    } else {
        append_record(out, "VALM NAN");
    }
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const ReflectionColumn& column = table.columns[c];
        const float lowest = stored[c].lowest, highest = stored[c].highest;
        std::string head = "COLUMN " + column.label;
        std::size_t characters = 0;
        for (unsigned char byte : column.label) characters += (byte & 0xC0) != 0x80;
        if (characters < kMtzLabelLimit) head.append(kMtzLabelLimit - characters, ' ');
        head += ' ';
        mtz_records::append_code_point(head, column.mtz_type.value_or(default_mtz_letter(column.kind)));
        const std::string id = std::to_string(column.dataset_id);
        // The numbers lose digits after the point until the record fits; a
        // record is never cut, since that would lose the dataset id.
        std::string record;
        for (int digits = 9; digits >= 0; --digits) {
            record = head + ' ' + format_fixed(lowest, digits) + ' ' + format_fixed(highest, digits) + ' ' + id;
            if (record.size() <= mtz_records::kRecordBytes) break;
        }
        if (record.size() > mtz_records::kRecordBytes) return too_long(record);
        append_record(out, record);
    }
    return {};
}

// Datasets with empty names get no name record: a record without the name
// would not read back.
std::expected<void, ReflectionError> write_dataset_headers(std::string& out, const ReflectionTable& table) {
    static const std::vector<ReflectionDataset> kBase{ReflectionDataset{0, "HKL_base", "HKL_base", "HKL_base", {}, {}}};
    const auto& datasets = table.datasets.empty() ? kBase : table.datasets;
    append_record(out, "NDIF " + std::to_string(datasets.size()));
    for (const auto& dataset : datasets) {
        const std::string id = std::to_string(dataset.id);
        const std::pair<const char*, const std::string*> names[] = {
            {"PROJECT ", &dataset.project}, {"CRYSTAL ", &dataset.crystal}, {"DATASET ", &dataset.dataset}};
        for (auto [keyword, name] : names) {
            if (mtz_records::tokens(*name).empty()) continue;
            append_record(out, keyword + id + ' ' + *name);
        }
        const CellParameters& cell = dataset.cell.value_or(*table.cell);
        if (!valid_cell_parameters(cell)) return write_fail(Kind::InvalidCrystal);
        if (auto dcell = append_whole(out, "DCELL " + id + ' ' + format_cell(cell)); !dcell) return dcell;
        if (dataset.wavelength) {
            // Files state 0 for a dataset without a wavelength (HKL_base):
            // that reads back, and so is written.
            if (!std::isfinite(*dataset.wavelength) || !(*dataset.wavelength >= 0.0)) {
                return write_fail(Kind::InvalidNumber);
            }
            auto wavelength = append_whole(out, "DWAVEL " + id + ' ' + format_fixed(*dataset.wavelength, 8));
            if (!wavelength) return wavelength;
        }
    }
    return {};
}

// Extra records, END, history in blocks the reader accepts, the trailer.
void write_header_tail(std::string& out, const ReflectionTable& table) {
    for (const auto& record : table.extra_records) append_record(out, record);
    append_record(out, "END");
    for (std::size_t first = 0; first < table.history.size(); first += kMtzHistoryBlock) {
        const std::size_t count = std::min(kMtzHistoryBlock, table.history.size() - first);
        append_record(out, "MTZHIST " + std::to_string(count));
        for (std::size_t k = 0; k < count; ++k) append_record(out, table.history[first + k]);
    }
    append_record(out, "MTZENDOFHEADERS");
}

// The checks that precede any byte.
// Whether some Float value of the table is infinite or NaN.
bool has_non_finite(const ReflectionTable& table) {
    for (const auto& column : table.columns) {
        if (column.values.has_non_finite_float()) return true;
    }
    return false;
}

// Whether a stated space-group number is the catalogue's `number`: the same,
// or a number of the old convention that writes a non-standard setting of
// group N as 1000 k + N (3018 for P 2 21 21).
bool same_group(std::int32_t stated, std::uint16_t number) { return space_group::group_of_number(stated) == number; }

// InvalidCrystal naming what is missing, or the fields that disagree: the
// number, the group the name designates in the cell and the group of the
// operations. A number of 0 or less (what files state for a setting without
// a number), a name outside the catalogue, or operations of no catalogue
// setting leave nothing to compare.
std::expected<void, ReflectionError> check_crystal(const ReflectionTable& table) {
    std::string missing;
    const std::pair<bool, const char*> needed[] = {{table.cell.has_value(), "cell"},
                                                   {table.space_group_number.has_value(), "space_group_number"},
                                                   {table.space_group_name.has_value(), "space_group_name"}};
    for (auto [present, field] : needed) {
        if (present) continue;
        if (!missing.empty()) missing += ", ";
        missing += field;
    }
    if (!missing.empty()) return std::unexpected(ReflectionError::of(Kind::InvalidCrystal).with("missing", missing));
    if (!valid_cell_parameters(*table.cell)) {
        return std::unexpected(ReflectionError::of(Kind::InvalidCrystal).with("invalid", "cell"));
    }
    const std::int32_t number = *table.space_group_number;
    // Files of settings that have no number of their own state 0.
    if (number <= 0) return {};
    std::vector<std::string> disagree;
    const core::UnitCell cell{(*table.cell)[0], (*table.cell)[1], (*table.cell)[2],
                              (*table.cell)[3], (*table.cell)[4], (*table.cell)[5]};
    if (auto named = space_group::space_group_by_hermann_mauguin_in_cell(*table.space_group_name, cell);
        named && !same_group(number, (*named)->international_number)) {
        disagree.push_back("space_group_name '" + *table.space_group_name + "' is group " +
                           std::to_string((*named)->international_number));
    }
    std::vector<SymmetryOperation> operations;
    for (const std::string& text : table.symmetry_operations) {
        auto triplet = parse_triplet(text);
        if (!triplet) {
            operations.clear();
            break;
        }
        operations.push_back(
            SymmetryOperation{std::to_string(operations.size() + 1), triplet->translation, triplet->rotation});
    }
    if (!operations.empty()) {
        if (auto setting = space_group::setting_of_operations(operations);
            setting && *setting != nullptr && !same_group(number, (**setting).international_number)) {
            disagree.push_back("symmetry_operations (" + std::to_string(operations.size()) + ") are group " +
                               std::to_string((**setting).international_number));
        }
    }
    if (disagree.empty()) return {};
    std::string text = "space_group_number " + std::to_string(number);
    for (const std::string& field : disagree) text += "; " + field;
    return std::unexpected(ReflectionError::of(Kind::InvalidCrystal).with("disagree", text));
}

// The checks of the crystal, symmetry, columns and size; the number of rows.
std::expected<std::size_t, ReflectionError> check_metadata(const ReflectionTable& table, std::size_t rows) {
    if (auto crystal = check_crystal(table); !crystal) return std::unexpected(std::move(crystal.error()));
    if (table.symmetry_operations.empty()) {
        return std::unexpected(ReflectionError::unsupported("MTZ requires explicit symmetry operations"));
    }
    if (table.columns.size() < 3 || table.columns.size() > kMtzColumnLimit) {
        return std::unexpected(ReflectionError::unwritable("it has " + std::to_string(table.columns.size()) +
                                                           " columns, and MTZ holds 3 to " +
                                                           std::to_string(kMtzColumnLimit)));
    }
    for (const auto& column : table.columns) {
        // The reader splits records at white space: such a label would not
        // read back.
        if (column.label.empty() || column.label.size() > kMtzLabelLimit ||
            mtz_records::has_white_space(column.label)) {
            return std::unexpected(ReflectionError::unwritable("column label \"" + column.label + "\" must be 1 to " +
                                                               std::to_string(kMtzLabelLimit) +
                                                               " characters without white space"));
        }
    }
    std::size_t cells = 0;
    if (__builtin_mul_overflow(table.columns.size(), rows, &cells)) {
        return std::unexpected(ReflectionError::unsupported("64-bit MTZ header offsets"));
    }
    if (cells >= 2147483627u) return std::unexpected(ReflectionError::unsupported("64-bit MTZ header offsets"));
    return rows;
}

// The checks that precede any byte, in their order: lengths, finite floats,
// crystal, symmetry, columns and size. The scan for non-finite floats runs
// only when another check fails, to put the failures in that order: the
// data pass meets such a value anyway.
std::expected<std::size_t, ReflectionError> check(const ReflectionTable& table) {
    if (table.columns.empty() || table.columns.front().values.empty()) return write_fail(Kind::InconsistentLengths);
    const std::size_t rows = table.columns.front().values.size();
    for (const auto& column : table.columns) {
        if (column.values.size() != rows) return write_fail(Kind::InconsistentLengths);
    }
    auto rest = check_metadata(table, rows);
    if (!rest && has_non_finite(table)) return write_fail(Kind::InvalidNumber);
    return rest;
}

// The header records, END, history and trailer, the columns' records
// with the given ranges.
std::expected<std::string, ReflectionError> header_text(const ReflectionTable& table, std::size_t rows,
                                                        const std::vector<StoredRange>& ranges,
                                                        std::pair<double, double> resolution) {
    std::string header;
    if (auto crystal = write_crystal_header(header, table, rows); !crystal) return std::unexpected(crystal.error());
    if (auto columns = write_column_headers(header, table, ranges, resolution); !columns) {
        return std::unexpected(columns.error());
    }
    if (auto datasets = write_dataset_headers(header, table); !datasets) return std::unexpected(datasets.error());
    write_header_tail(header, table);
    return header;
}

// The first failure of the columns' values, column by column; none when
// every value is storable.
std::optional<ReflectionError> first_value_failure(const ReflectionTable& table) {
    for (const auto& column : table.columns) {
        if (auto range = stored_range(column.values); !range) return range.error();
    }
    return std::nullopt;
}

// Rows of one block of the data: the columns are converted a block at a
// time into stored floats, which stay in cache while their range is taken
// and they are laid into the file's rows.
constexpr std::size_t kBlockRows = 1024;
// The floats of one column in a block's scratch, a little more than the
// rows so that the columns of one row do not all fall in one cache set.
constexpr std::size_t kScratchStride = kBlockRows + 16;

// Stores a word of the data at p, little-endian, wherever p lies.
inline void store_word(std::uint8_t* p, std::uint32_t word) noexcept {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    std::memcpy(p, &word, sizeof word);
}

// The quiet NaN that marks a missing value in a block of stored floats; a
// value that is not missing is never NaN there.
inline float missing_float() noexcept { return std::bit_cast<float>(kMissingNaN); }

// The block kernels below write the floats that store `count` values of a
// column into `out` as stored_word makes them, the NaN of missing_float()
// where a value is missing, and answer false when a value cannot be stored
// (an infinity, an integer a float does not give back, a text), the caller
// then finding which. They work on four values at a time in vectors of the
// compiler's own (plain registers where the target has no vector unit):
// every step is taken for every lane and only the results are chosen.
using V4f = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));
using V4d = double __attribute__((vector_size(32)));

template <typename V>
inline V4i bits_of(V v) noexcept {
    V4i b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
inline V4f float_of(V4i b) noexcept {
    V4f v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
inline V4i splat(std::uint32_t v) noexcept { return V4i{} + static_cast<std::int32_t>(v); }

// Runs kernel(in + k, out + k), which stores four floats and answers ~0 in
// the lanes that cannot be stored, on every group of four values; the last
// group is padded with zeros, which every kernel stores.
template <typename T, typename Kernel>
bool each_group(const T* in, std::size_t count, float* out, Kernel kernel) {
    V4i bad{};
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) bad |= kernel(in + k, out + k);
    if (k < count) {
        T tail_in[4] = {};
        float tail_out[4];
        std::memcpy(tail_in, in + k, (count - k) * sizeof(T));
        bad |= kernel(tail_in, tail_out);
        std::memcpy(out + k, tail_out, (count - k) * sizeof(float));
    }
    return (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
}

constexpr std::uint32_t kMagnitudeBits = 0x7FFFFFFFu;
constexpr std::uint32_t kExponentBits = 0x7F800000u;  // an infinity's magnitude; NaN lies above

// File floats of a packed column: NaN and the marker's bits missing; in an
// integral column a value within the tolerance of an integer stored as that
// integer (+0 for -0), which must lie below 2^63.
template <bool Integral>
bool stored_file_floats(const float* in, std::size_t count, std::optional<std::uint32_t> marker, float* out) {
    const V4i marked = splat(marker ? ~0u : 0u);
    const V4i marker_bits = splat(marker.value_or(0));
    const V4i magnitude_bits = splat(kMagnitudeBits);
    const V4i exponent = splat(kExponentBits);
    const V4i missing = splat(kMissingNaN);
    return each_group(in, count, out, [&](const float* from, float* to) {
        V4f x;
        std::memcpy(&x, from, sizeof x);
        const V4i bits = bits_of(x);
        const V4i magnitude = bits & magnitude_bits;
        const V4i miss = (magnitude > exponent) | ((bits == marker_bits) & marked);
        V4i bad = magnitude == exponent;
        V4i stored = bits;
        if constexpr (Integral) {
            // whole_part: below 2^23 the truncation with the value's sign,
            // the value itself from there on; the conversion is made on
            // values in range only.
            const V4i small = magnitude < splat(0x4B000000u);
            const V4f truncated = __builtin_convertvector(__builtin_convertvector(float_of(bits & small), V4i), V4f);
            const V4i whole_bits =
                (small & ((bits_of(truncated) & magnitude_bits) | (bits & splat(0x80000000u)))) | (~small & bits);
            const V4f whole = float_of(whole_bits);
            const V4i integer =
                float_of(bits_of(x - whole) & magnitude_bits) <= (V4f{} + ReflectionValues::kIntegralTolerance);
            stored = (integer & bits_of(whole + 0.0f)) | (~integer & bits);
            // 2^63 and more: an integer beyond 64 bits.
            bad |= integer & ((whole_bits & magnitude_bits) >= splat(0x5F000000u));
        }
        const V4i word = (miss & missing) | (~miss & stored);
        std::memcpy(to, &word, sizeof word);
        return ~miss & bad;
    });
}

// 64-bit floats, NaN missing: each narrowed, which must stay finite.
bool stored_float64(const double* in, std::size_t count, float* out) {
    const V4i magnitude_bits = splat(kMagnitudeBits);
    const V4i exponent = splat(kExponentBits);
    const V4i missing = splat(kMissingNaN);
    return each_group(in, count, out, [&](const double* from, float* to) {
        V4d v;
        std::memcpy(&v, from, sizeof v);
        // A NaN stays NaN narrowed, a value beyond the float range becomes
        // an infinity.
        const V4i bits = bits_of(__builtin_convertvector(v, V4f));
        const V4i magnitude = bits & magnitude_bits;
        const V4i miss = magnitude > exponent;
        const V4i word = (miss & missing) | (~miss & bits);
        std::memcpy(to, &word, sizeof word);
        return ~miss & (magnitude == exponent);
    });
}

// 32-bit integers: each as its nearest float, which must give it back.
bool stored_int32(const std::int32_t* in, std::size_t count, float* out) {
    return each_group(in, count, out, [&](const std::int32_t* from, float* to) {
        V4i n;
        std::memcpy(&n, from, sizeof n);
        const V4f f = __builtin_convertvector(n, V4f);
        // 2^31, the one float beyond the 32-bit range, gives no integer back.
        const V4i fits = f < (V4f{} + 2147483648.0f);
        const V4i back = __builtin_convertvector(float_of(bits_of(f) & fits), V4i);
        std::memcpy(to, &f, sizeof f);
        return ~fits | (back != n);
    });
}

// Values [first, first + count) of a column of any storage.
bool stored_block(const ReflectionValues& values, std::size_t first, std::size_t count, float* out) {
    if (const auto packed = values.packed_floats()) {
        const float* in = packed->floats.data() + first;
        return packed->integral ? stored_file_floats<true>(in, count, packed->marker, out)
                                : stored_file_floats<false>(in, count, packed->marker, out);
    }
    if (const auto doubles = values.float64_values()) return stored_float64(doubles->data() + first, count, out);
    if (const auto integers = values.int32_values()) return stored_int32(integers->data() + first, count, out);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = first + k;
        if (values.kind(i) == ValueKind::Missing) {
            out[k] = missing_float();
            continue;
        }
        auto word = stored_word(values, i, kMissingNaN);
        if (!word) return false;
        out[k] = std::bit_cast<float>(*word);
    }
    return true;
}

// Widens [low, high] over the stored floats that are not missing (NaN), as
// `low = v < low ? v : low` and `high = v > high ? v : high` in row order
// would, except that which of two zeros of either sign a bound keeps is
// left open: zero_bounds settles that.
void widen_range(const float* values, std::size_t count, float& low, float& high) {
    // Four lanes in each of two vectors, each lane a scan of its rows in
    // order.
    V4f lo0 = V4f{} + low, lo1 = lo0, hi0 = V4f{} + high, hi1 = hi0;
    const auto lower = [](V4f v, V4f bound) {
        const V4i below = v < bound;
        return float_of((below & bits_of(v)) | (~below & bits_of(bound)));
    };
    const auto higher = [](V4f v, V4f bound) {
        const V4i above = v > bound;
        return float_of((above & bits_of(v)) | (~above & bits_of(bound)));
    };
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        V4f a, b;
        std::memcpy(&a, values + k, sizeof a);
        std::memcpy(&b, values + k + 4, sizeof b);
        lo0 = lower(a, lo0);
        lo1 = lower(b, lo1);
        hi0 = higher(a, hi0);
        hi1 = higher(b, hi1);
    }
    float lo = low, hi = high;
    for (int lane = 0; lane < 4; ++lane) {
        for (const float v : {lo0[lane], lo1[lane]}) lo = v < lo ? v : lo;
        for (const float v : {hi0[lane], hi1[lane]}) hi = v > hi ? v : hi;
    }
    for (; k < count; ++k) {
        const float v = values[k];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    low = lo;
    high = hi;
}

// A bound of zero keeps the sign of the first stored zero of the column, as
// a scan in row order finds it.
void zero_bounds(const ReflectionValues& values, std::size_t rows, float& low, float& high, float* scratch) {
    if (low != 0.0f && high != 0.0f) return;
    for (std::size_t first = 0; first < rows; first += kBlockRows) {
        const std::size_t count = std::min(kBlockRows, rows - first);
        stored_block(values, first, count, scratch);
        for (std::size_t k = 0; k < count; ++k) {
            if (scratch[k] == 0.0f) {
                if (low == 0.0f) low = scratch[k];
                if (high == 0.0f) high = scratch[k];
                return;
            }
        }
    }
}

}  // namespace

std::expected<bool, ReflectionError> write_mtz_into(const ReflectionTable& table, const MtzStorage& storage) {
    auto checked = check(table);
    if (!checked) return std::unexpected(checked.error());
    const std::size_t rows = *checked;
    const std::size_t width = table.columns.size();

    // Every record is 80 bytes whatever the ranges, so a header written with
    // empty ranges has the size of the file's. A failure of the values comes
    // before a failure of the header, as the columns are checked first.
    const std::pair<double, double> resolution = resolution_range(table);
    auto sized = header_text(table, rows, std::vector<StoredRange>(width), resolution);
    if (!sized) {
        if (has_non_finite(table)) return write_fail(Kind::InvalidNumber);
        if (auto failed = first_value_failure(table)) return std::unexpected(*failed);
        return std::unexpected(sized.error());
    }
    const std::size_t data_bytes = 4 * width * rows;
    const std::size_t total = 80 + data_bytes + sized->size();
    const std::span<std::uint8_t> out = storage(total);
    if (out.size() != total) return false;
    std::memset(out.data(), 0, 80);
    std::memcpy(out.data(), "MTZ ", 4);
    const auto position = static_cast<std::uint32_t>(width * rows + 21);
    for (int k = 0; k < 4; ++k) out[4 + k] = static_cast<std::uint8_t>(position >> (8 * k));
    out[8] = 0x44;
    out[9] = 0x41;

    // The data, a block of rows at a time: each column's stored floats into
    // the block's scratch, their range, then the rows' words. The ranges
    // grow block by block.
    const std::uint32_t missing_bits =
        table.missing_value ? std::bit_cast<std::uint32_t>(*table.missing_value) : kMissingNaN;
    std::vector<float> lowest(width, std::numeric_limits<float>::infinity());
    std::vector<float> highest(width, -std::numeric_limits<float>::infinity());
    core::Buffer<float> scratch(width * kScratchStride);
    bool failed = false;
    std::uint8_t* const data = out.data() + 80;
    const std::size_t row_bytes = 4 * width;
    for (std::size_t first = 0; first < rows && !failed; first += kBlockRows) {
        const std::size_t count = std::min(kBlockRows, rows - first);
        for (std::size_t c = 0; c < width && !failed; ++c) {
            float* const stored = scratch.data() + c * kScratchStride;
            failed = !stored_block(table.columns[c].values, first, count, stored);
            widen_range(stored, count, lowest[c], highest[c]);
        }
        if (failed) break;
        std::uint8_t* const block = data + first * row_bytes;
        for (std::size_t k = 0; k < count; ++k) {
            std::uint8_t* const row = block + k * row_bytes;
            const float* from = scratch.data() + k;
            if (missing_bits == kMissingNaN) {
                // A missing value is stored as the block's own NaN.
                for (std::size_t c = 0; c < width; ++c, from += kScratchStride) {
                    store_word(row + 4 * c, std::bit_cast<std::uint32_t>(*from));
                }
            } else {
                for (std::size_t c = 0; c < width; ++c, from += kScratchStride) {
                    const float v = *from;
                    store_word(row + 4 * c, std::isnan(v) ? missing_bits : std::bit_cast<std::uint32_t>(v));
                }
            }
        }
    }
    std::uint8_t* const header_start = data + data_bytes;
    if (failed) {
        if (has_non_finite(table)) return write_fail(Kind::InvalidNumber);
        return std::unexpected(first_value_failure(table).value_or(ReflectionError::of(Kind::InvalidNumber)));
    }
    for (std::size_t c = 0; c < width; ++c)
        zero_bounds(table.columns[c].values, rows, lowest[c], highest[c], scratch.data());

    std::vector<StoredRange> ranges(width);
    for (std::size_t c = 0; c < width; ++c) {
        // A column without any value that is not missing keeps 0, 0.
        if (lowest[c] <= highest[c]) ranges[c] = StoredRange{lowest[c], highest[c]};
    }
    auto header = header_text(table, rows, ranges, resolution);
    if (!header) return std::unexpected(header.error());
    if (header->size() != sized->size()) return std::unexpected(ReflectionError::of(Kind::InvalidMtz));
    std::memcpy(header_start, header->data(), header->size());
    return true;
}

std::expected<std::vector<std::uint8_t>, ReflectionError> write_mtz(const ReflectionTable& table) {
    std::vector<std::uint8_t> out;
    auto written = write_mtz_into(table, [&](std::size_t size) {
        out.resize(size);
        return std::span<std::uint8_t>(out);
    });
    if (!written) return std::unexpected(written.error());
    return out;
}

}  // namespace korvalin::xtal
