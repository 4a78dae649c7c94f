#pragma once
// The reflections of one crystallographic data set in memory: typed, named
// columns with one value per reflection, with the cell, space group,
// symmetry operations, crystals and datasets, history and the header
// records of the file they came from. Rows are positional: value i of every
// column belongs to reflection i; Miller indices are ordinary columns of
// kind MillerIndex (by convention labelled H, K and L).

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/util/numeric_buffer.hpp"

namespace korvalin::xtal {

// What the numbers of a column mean. The order is fixed.
enum class ReflectionColumnType : std::uint8_t {
    MillerIndex,
    Amplitude,
    Intensity,
    StandardDeviation,
    Phase,
    Flag,
    Real,
    Text,
};

// "miller_index", "amplitude", "intensity", "standard_deviation", "phase",
// "flag", "real", "text".
std::string_view column_type_name(ReflectionColumnType kind) noexcept;

// The MTZ letter written for a column without one of its own: H, F, J, Q, P,
// I, R, S in the order of the kinds.
char default_mtz_letter(ReflectionColumnType kind) noexcept;

// The kind an MTZ column-type letter is read as: H index; D, E, F, G
// amplitude; J, K intensity; L, M, Q standard deviation; P phase; B, I, Y
// flag; anything else real.
ReflectionColumnType column_type_of_letter(char32_t letter) noexcept;

// A text that names no column type.
struct UnknownColumnType {
    std::string text;
};

// E5101 with the message: the text in double quotes (debug escapes) followed
// by " is not a reflection column type".
core::Diagnostic to_diagnostic(const UnknownColumnType& error);

// The kind whose text name equals `text` exactly (case-sensitive).
std::expected<ReflectionColumnType, UnknownColumnType> column_type_from_str(std::string_view text);

// One value of a column.
struct Missing {
    friend bool operator==(Missing, Missing) = default;
};
using ReflectionValue = std::variant<Missing, std::int64_t, double, std::string>;

// The values of one column. Four storages behind one interface:
// - general: a tag byte and eight payload bytes per value (integer or float
//   bits, or the index of a text kept aside);
// - packed: the 32-bit floats of a file column, read by the MTZ rule on
//   access: NaN, or the bits of the missing-value marker, is Missing; in an
//   integral column (Miller indices, flags) a finite value within 2^-23 of
//   an integer is that Integer (truncated, saturated to 64 bits); anything
//   else the Float widened exactly;
// - 64-bit floats as given (columns assembled from arrays): NaN is Missing,
//   every other value that Float;
// - 32-bit integers, every value that Integer (Miller indices assembled
//   from arrays).
// A column that is not general turns general on its first change.
class ReflectionValues {
public:
    enum class Kind : std::uint8_t { Missing, Integer, Float, Text };
    enum class Storage : std::uint8_t { General, Packed, Float64, Int32 };

    // Filled once by the reader, never zeroed first.
    using PackedFloats = core::Buffer<float>;

    ReflectionValues() = default;
    ReflectionValues(std::initializer_list<ReflectionValue> values);
    // Packed storage over file floats.
    static ReflectionValues packed(PackedFloats values, bool integral, std::optional<float> marker);
    // 64-bit float storage of the values, NaN being Missing.
    static ReflectionValues floats(std::span<const double> values);
    // General storage of integers.
    static ReflectionValues integers(std::span<const std::int64_t> values);
    // 32-bit integer storage over the values.
    static ReflectionValues integers32(core::Buffer<std::int32_t> values);
    // 64-bit float storage of the n floats read(0), ..., read(n - 1), NaN
    // being Missing, for a caller that reads them from storage of its own.
    template <typename Read>
    static ReflectionValues floats(std::size_t n, Read&& read) {
        core::Buffer<double> values(n);
        // Infinities found by their bits, without a branch per value.
        std::uint64_t infinite = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = read(i);
            values[i] = v;
            infinite |= (std::bit_cast<std::uint64_t>(v) & ~kSignBit) == kInfinityBits;
        }
        return from_float64(std::move(values), infinite != 0);
    }

    Storage storage() const noexcept { return storage_; }
    std::size_t size() const noexcept {
        switch (storage_) {
            case Storage::Packed: return floats_.size();
            case Storage::Float64: return doubles_.size();
            case Storage::Int32: return int32s_.size();
            case Storage::General: break;
        }
        return kinds_.size();
    }
    bool empty() const noexcept { return size() == 0; }
    bool is_packed() const noexcept { return storage_ == Storage::Packed; }
    // The file floats of a packed column, read by the rule above: Missing
    // for NaN or the marker's bits, in an integral column an Integer for a
    // finite value within 2^-23 of an integer, else the float widened.
    // Nothing for another storage.
    struct PackedFloatView {
        std::span<const float> floats;
        std::optional<std::uint32_t> marker;
        bool integral = false;
    };
    std::optional<PackedFloatView> packed_floats() const noexcept {
        if (storage_ != Storage::Packed) return std::nullopt;
        return PackedFloatView{floats_, has_marker_ ? std::optional<std::uint32_t>(marker_) : std::nullopt, integral_};
    }
    // The floats of 64-bit float storage (NaN Missing, the others Float);
    // nothing for another storage.
    std::optional<std::span<const double>> float64_values() const noexcept {
        if (storage_ != Storage::Float64) return std::nullopt;
        return std::span<const double>(doubles_);
    }
    // The integers of 32-bit integer storage; nothing for another storage.
    std::optional<std::span<const std::int32_t>> int32_values() const noexcept {
        if (storage_ != Storage::Int32) return std::nullopt;
        return std::span<const std::int32_t>(int32s_);
    }
    void reserve(std::size_t n);
    void clear() noexcept;

    // Inline, so that loops over many values pay no call per value.
    Kind kind(std::size_t i) const noexcept {
        switch (storage_) {
            case Storage::General: return static_cast<Kind>(kinds_[i]);
            case Storage::Packed: {
                const float x = floats_[i];
                if (std::isnan(x) || (has_marker_ && std::bit_cast<std::uint32_t>(x) == marker_)) return Kind::Missing;
                if (integral_ && std::isfinite(x) && std::fabs(x - whole_part(x)) <= kIntegralTolerance) {
                    return Kind::Integer;
                }
                return Kind::Float;
            }
            case Storage::Float64: return std::isnan(doubles_[i]) ? Kind::Missing : Kind::Float;
            case Storage::Int32: return Kind::Integer;
        }
        return Kind::Missing;
    }
    // The payload of value i read as the kind it holds; meaningless for
    // another kind.
    std::int64_t integer(std::size_t i) const noexcept {
        switch (storage_) {
            case Storage::General: return static_cast<std::int64_t>(payloads_[i]);
            case Storage::Packed: return saturated_trunc(floats_[i]);
            case Storage::Int32: return int32s_[i];
            case Storage::Float64: break;
        }
        return 0;
    }
    double real(std::size_t i) const noexcept {
        switch (storage_) {
            case Storage::General: return std::bit_cast<double>(payloads_[i]);
            case Storage::Packed: return static_cast<double>(floats_[i]);
            case Storage::Float64: return doubles_[i];
            case Storage::Int32: break;
        }
        return 0.0;
    }
    std::string_view text(std::size_t i) const noexcept;
    // Value i as a variant.
    ReflectionValue operator[](std::size_t i) const;
    // Whether some Float value is infinite or NaN.
    bool has_non_finite_float() const noexcept;

    void push_back(const ReflectionValue& value);
    void push_missing();
    void push_integer(std::int64_t value);
    void push_float(double value);
    void push_text(std::string value);
    // Replaces value i.
    void set(std::size_t i, const ReflectionValue& value);

    friend bool operator==(const ReflectionValues& a, const ReflectionValues& b);

    // An integral file value within 2^-23 of an integer is that integer.
    static constexpr float kIntegralTolerance = 1.1920929e-7f;

    // trunc(x) without a library call: a float of magnitude 2^23 or more
    // (or NaN) is whole already.
    static float whole_part(float x) noexcept {
        if (!(std::fabs(x) < 8388608.0f)) return x;
        return std::copysign(static_cast<float>(static_cast<std::int32_t>(x)), x);
    }

private:
    // trunc(x) as a 64-bit integer, saturated at its limits.
    static std::int64_t saturated_trunc(float x) noexcept {
        const double t = static_cast<double>(whole_part(x));
        if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }

    static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000u;

    // 64-bit float storage over the values; `infinite` says whether one of
    // them is an infinity.
    static ReflectionValues from_float64(core::Buffer<double> values, bool infinite);

    // The values moved to general storage.
    void unpack();
    void push_raw(Kind kind, std::uint64_t payload);
    // The payload bits of value i in general storage terms.
    std::uint64_t payload(std::size_t i) const noexcept;

    // Left unset when sized, as the other storages: every entry is written
    // once by whatever fills the column.
    core::Buffer<std::uint8_t> kinds_;
    core::Buffer<std::uint64_t> payloads_;
    std::vector<std::string> texts_;
    PackedFloats floats_;
    core::Buffer<double> doubles_;
    core::Buffer<std::int32_t> int32s_;
    Storage storage_ = Storage::General;
    bool integral_ = false;
    bool has_marker_ = false;
    // 64-bit float storage: some value is an infinity.
    bool has_infinity_ = false;
    std::uint32_t marker_ = 0;
};

struct ReflectionColumn {
    std::string label;  // compared case-insensitively (ASCII) by column_any
    ReflectionColumnType kind = ReflectionColumnType::Real;
    std::optional<char32_t> mtz_type;  // the MTZ letter it was read with
    std::int32_t dataset_id = 0;
    ReflectionValues values;

    friend bool operator==(const ReflectionColumn&, const ReflectionColumn&) = default;
};

using CellParameters = std::array<double, 6>;  // a, b, c (angstrom), alpha, beta, gamma (degrees)

struct ReflectionDataset {
    std::int32_t id = 0;
    std::string project;
    std::string crystal;
    std::string dataset;
    std::optional<CellParameters> cell;
    std::optional<double> wavelength;  // angstrom

    friend bool operator==(const ReflectionDataset&, const ReflectionDataset&) = default;
};

// The one error of reflection tables and MTZ files.
struct ReflectionError {
    enum class Kind : std::uint8_t {
        NoTable,
        InconsistentLengths,
        InvalidMillerIndices,
        InvalidCrystal,
        InvalidNumber,
        Unsupported,
        InvalidMtz,
        TruncatedMtz,
        NotMtz,      // the bytes do not begin with the MTZ magic
        Unwritable,  // the table cannot be written as MTZ; `feature` says why
    };

    Kind kind;
    std::string feature;  // Unsupported: what is not supported
    // Where in an MTZ file: the header record's keyword (or the part of the
    // file) at fault and its byte offset.
    std::string record;
    std::optional<std::uint64_t> offset;
    // What else says why, as labelled items: the fields that are missing or
    // disagree, the limit that was passed, the rule that refused the file.
    std::vector<std::pair<std::string, std::string>> details;

    static ReflectionError of(Kind kind) { return ReflectionError{kind, {}, {}, std::nullopt, {}}; }
    static ReflectionError unsupported(std::string_view feature) {
        return ReflectionError{Kind::Unsupported, std::string(feature), {}, std::nullopt, {}};
    }
    static ReflectionError unwritable(std::string why) {
        return ReflectionError{Kind::Unwritable, std::move(why), {}, std::nullopt, {}};
    }
    // The same error located at `record` and `offset`.
    ReflectionError at(std::string_view where, std::uint64_t byte) && {
        record = std::string(where);
        offset = byte;
        return std::move(*this);
    }
    // The same error with one more labelled detail.
    ReflectionError with(std::string label, std::string value) && {
        details.emplace_back(std::move(label), std::move(value));
        return std::move(*this);
    }

    // "reflection input has no reflection table", ...; Unsupported gives
    // "unsupported reflection format feature: " and the feature.
    std::string message() const;
    std::uint16_t code() const noexcept;

    friend bool operator==(const ReflectionError&, const ReflectionError&) = default;
};

// The kind's code, its default severity and message, with the context items
// "record" and "offset" when the error is located, then the details, and a
// remedy that fits reflection files where the code's own hint would not.
core::Diagnostic to_diagnostic(const ReflectionError& error);

struct ReflectionTable {
    std::string title;
    std::optional<CellParameters> cell;
    std::optional<std::int32_t> space_group_number;
    std::optional<std::string> space_group_name;          // verbatim
    std::vector<std::string> symmetry_operations;         // x,y,z triplets, verbatim
    std::optional<std::pair<double, double>> resolution;  // smallest and largest 1/d^2 as stated
    std::optional<float> missing_value;                   // marks missing values besides NaN
    std::array<std::int32_t, 5> sort_order{};
    std::vector<ReflectionColumn> columns;
    std::vector<ReflectionDataset> datasets;
    std::vector<std::string> history;        // oldest first
    std::vector<std::string> extra_records;  // uninterpreted header records

    // The first column, in table order, whose label equals one of the names
    // under ASCII case folding; none without columns or names.
    const ReflectionColumn* column_any(std::initializer_list<std::string_view> names) const noexcept;
    const ReflectionColumn* column_any(std::span<const std::string_view> names) const noexcept;

    // At least one column, all of one length of at least one row
    // (InconsistentLengths), no infinite or NaN Float (InvalidNumber).
    std::expected<void, ReflectionError> validate() const;

    // Fills an empty operation list from the catalogue: by the space-group
    // name (with the cell; CCP4's names of settings beyond the catalogue
    // too), else, when there is no name or it names nothing, by the number:
    // the first setting of 1 to 230, the setting of a CCP4 number (5005 is
    // I 1 21 1). A name or number that designates nothing is E6018 naming
    // it, the name when there is no number. Stored operations always win; a
    // failure leaves the table unchanged.
    std::expected<void, core::Diagnostic> resolve_symmetry_operations();

    friend bool operator==(const ReflectionTable&, const ReflectionTable&) = default;
};

// Label equality under ASCII case folding (only A-Z fold).
bool labels_match(std::string_view a, std::string_view b) noexcept;

}  // namespace korvalin::xtal
