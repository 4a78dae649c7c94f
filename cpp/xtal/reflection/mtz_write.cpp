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

namespace korvalin::xtal {

namespace {

using Kind = ReflectionError::Kind;
using ValueKind = ReflectionValues::Kind;
using mtz_records::append_record;

std::unexpected<ReflectionError> fail(Kind kind) { return std::unexpected(ReflectionError::of(kind)); }

constexpr std::uint32_t kMissingNaN = 0x7FC00000u;

// The 32-bit float that stores value i of a column: Integer values must
// round-trip exactly, Float values must stay finite, Text is refused.
std::expected<float, ReflectionError> stored_float(const ReflectionValues& values, std::size_t i) {
    switch (values.kind(i)) {
    case ValueKind::Integer: {
        const std::int64_t n = values.integer(i);
        const float f = static_cast<float>(n);
        // Every float of magnitude 2^63 or more leaves the 64-bit range.
        if (!(std::fabs(f) < 9223372036854775808.0f) || static_cast<std::int64_t>(f) != n) {
            return fail(Kind::InvalidNumber);
        }
        return f;
    }
    case ValueKind::Float: {
        const float f = static_cast<float>(values.real(i));
        if (!std::isfinite(f)) return fail(Kind::InvalidNumber);
        return f;
    }
    case ValueKind::Text: return std::unexpected(ReflectionError::unsupported("text-valued MTZ column"));
    case ValueKind::Missing: break;
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// One column as the 32-bit words the file stores, with the range of the
// values that are not missing (0, 0 when all are).
struct StoredColumn {
    core::Buffer<std::uint32_t> bits;
    float lowest = 0.0f;
    float highest = 0.0f;
};

std::expected<StoredColumn, ReflectionError> stored_column(const ReflectionValues& values,
                                                           std::uint32_t missing_bits) {
    StoredColumn out;
    out.bits.resize(values.size());
    float lowest = std::numeric_limits<float>::infinity(), highest = -lowest;
    bool any = false;
    if (const auto packed = values.packed_floats()) {
        // A file column kept as its floats: the same rule without a call per
        // value.
        const bool marked = packed->marker.has_value();
        const std::uint32_t marker = packed->marker.value_or(0);
        for (std::size_t i = 0; i < packed->floats.size(); ++i) {
            const float x = packed->floats[i];
            const std::uint32_t word = std::bit_cast<std::uint32_t>(x);
            if (std::isnan(x) || (marked && word == marker)) {
                out.bits[i] = missing_bits;
                continue;
            }
            if (!std::isfinite(x)) return fail(Kind::InvalidNumber);
            float stored = x;
            if (packed->integral && std::fabs(x - std::trunc(x)) <= 1.1920929e-7f) {
                // An Integer: stored as the float of its 64-bit value, which
                // exists below 2^63 in magnitude.
                if (!(std::fabs(x) < 9223372036854775808.0f)) return fail(Kind::InvalidNumber);
                stored = static_cast<float>(static_cast<std::int64_t>(std::trunc(x)));
            }
            lowest = std::min(lowest, stored);
            highest = std::max(highest, stored);
            any = true;
            out.bits[i] = std::bit_cast<std::uint32_t>(stored);
        }
        if (any) out.lowest = lowest, out.highest = highest;
        return out;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values.kind(i) == ValueKind::Missing) {
            out.bits[i] = missing_bits;
            continue;
        }
        auto value = stored_float(values, i);
        if (!value) return std::unexpected(value.error());
        lowest = std::min(lowest, *value);
        highest = std::max(highest, *value);
        any = true;
        out.bits[i] = std::bit_cast<std::uint32_t>(*value);
    }
    if (any) out.lowest = lowest, out.highest = highest;
    return out;
}

// A header record longer than the 80 bytes of an MTZ record.
std::unexpected<ReflectionError> too_long(std::string_view text) {
    const std::string_view keyword = mtz_records::split_record(text).keyword;
    return std::unexpected(ReflectionError::unwritable("its " + std::string(keyword) + " record needs " +
                                                       std::to_string(text.size()) + " of the 80 bytes a record holds"));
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

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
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
std::optional<std::int32_t> index_value(const ReflectionValues& values, std::size_t i) {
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
    for (std::size_t i = 0; i < rows; ++i) {
        auto hi = index_value(h->values, i), ki = index_value(k->values, i), li = index_value(l->values, i);
        if (!hi || !ki || !li) return none;
        double s2 = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double component = *hi * f[0][j] + *ki * f[1][j] + *li * f[2][j];
            s2 += component * component;
        }
        lowest = std::min(lowest, s2);
        highest = std::max(highest, s2);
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
                                                          const std::vector<StoredColumn>& stored) {
    {
        auto [low, high] = resolution_range(table);
        auto reso = append_whole(out, "RESO " + format_fixed(low, 12) + ' ' + format_fixed(high, 12));
        if (!reso) return reso;
    }
    if (table.missing_value) {
        if (!std::isfinite(*table.missing_value)) return fail(Kind::InvalidNumber);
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
        if (!valid_cell_parameters(cell)) return fail(Kind::InvalidCrystal);
        if (auto dcell = append_whole(out, "DCELL " + id + ' ' + format_cell(cell)); !dcell) return dcell;
        if (dataset.wavelength) {
            // Files state 0 for a dataset without a wavelength (HKL_base):
            // that reads back, and so is written.
            if (!std::isfinite(*dataset.wavelength) || !(*dataset.wavelength >= 0.0)) {
                return fail(Kind::InvalidNumber);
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
std::expected<std::size_t, ReflectionError> check(const ReflectionTable& table) {
    if (table.columns.empty() || table.columns.front().values.empty()) return fail(Kind::InconsistentLengths);
    const std::size_t rows = table.columns.front().values.size();
    for (const auto& column : table.columns) {
        if (column.values.size() != rows) return fail(Kind::InconsistentLengths);
    }
    for (const auto& column : table.columns) {
        if (const auto packed = column.values.packed_floats()) {
            // NaN is Missing, so only an infinity that is not the marker is
            // an infinite Float.
            for (const float x : packed->floats) {
                if (std::isinf(x) && (!packed->marker || std::bit_cast<std::uint32_t>(x) != *packed->marker)) {
                    return fail(Kind::InvalidNumber);
                }
            }
            continue;
        }
        for (std::size_t i = 0; i < rows; ++i) {
            if (column.values.kind(i) == ValueKind::Float && !std::isfinite(column.values.real(i))) {
                return fail(Kind::InvalidNumber);
            }
        }
    }
    if (!table.cell || !table.space_group_number || !table.space_group_name) return fail(Kind::InvalidCrystal);
    if (!valid_cell_parameters(*table.cell)) return fail(Kind::InvalidCrystal);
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
            return std::unexpected(ReflectionError::unwritable(
                "column label \"" + column.label + "\" must be 1 to " + std::to_string(kMtzLabelLimit) +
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

}  // namespace

std::expected<std::vector<std::uint8_t>, ReflectionError> write_mtz(const ReflectionTable& table) {
    auto checked = check(table);
    if (!checked) return std::unexpected(checked.error());
    const std::size_t rows = *checked;
    const std::size_t width = table.columns.size();

    std::vector<std::uint8_t> out;
    out.reserve(80 + 4 * width * rows + 80 * (32 + width + table.symmetry_operations.size()));
    out.insert(out.end(), {'M', 'T', 'Z', ' '});
    append_u32_le(out, static_cast<std::uint32_t>(width * rows + 21));
    out.insert(out.end(), {0x44, 0x41, 0x00, 0x00});
    out.resize(80, 0);

    const std::uint32_t missing_bits =
        table.missing_value ? std::bit_cast<std::uint32_t>(*table.missing_value) : kMissingNaN;
    // Column by column, so the first failing column is the one reported.
    std::vector<StoredColumn> stored;
    stored.reserve(width);
    for (const auto& column : table.columns) {
        auto words = stored_column(column.values, missing_bits);
        if (!words) return std::unexpected(words.error());
        stored.push_back(std::move(*words));
    }
    // Row by row, so the output is written once in order.
    out.resize(80 + 4 * width * rows);
    std::uint8_t* target = out.data() + 80;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < width; ++c, target += 4) {
            std::uint32_t bits = stored[c].bits[r];
            if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
            std::memcpy(target, &bits, 4);
        }
    }

    std::string header;
    if (auto crystal = write_crystal_header(header, table, rows); !crystal) return std::unexpected(crystal.error());
    if (auto columns = write_column_headers(header, table, stored); !columns) {
        return std::unexpected(columns.error());
    }
    if (auto datasets = write_dataset_headers(header, table); !datasets) return std::unexpected(datasets.error());
    write_header_tail(header, table);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

}  // namespace korvalin::xtal
