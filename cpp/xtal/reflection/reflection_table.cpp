/*
 * Holds the values of reflection columns in one of several storages, checks whole tables and fills
 * in their symmetry operations. Factories such as packed() and floats() adopt compact storages,
 * which are read through kind(i) first and then the accessor for that kind. Functions that add or
 * replace a value, and reserve(), first call unpack(), so compact data is never edited in place
 * and facts noted when it was built stay true. Failures of a table travel as ReflectionError
 * values, which to_diagnostic() turns into coded diagnostics with context and a remedy; symmetry
 * lookup returns diagnostics directly.
 */
#include "xtal/reflection/reflection_table.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/unit_cell.hpp"
#include "xtal/space_group/catalogue.hpp"
#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal {

namespace {

// The order must follow ReflectionColumnType: column_type_name indexes this array by the enum
// value and column_type_from_str casts a position back to the enum.
constexpr std::string_view kColumnTypeNames[] = {
    "miller_index", "amplitude", "intensity", "standard_deviation", "phase", "flag", "real", "text",
};
// Also indexed by the enum value. Reading a letter back with column_type_of_letter gives the same
// kind, except for Text: its 'S' is read as Real.
constexpr char kDefaultLetters[] = {'H', 'F', 'J', 'Q', 'P', 'I', 'R', 'S'};

// Taking unsigned char keeps bytes above 127 positive, so they pass through unchanged. 'H' (72)
// becomes 72 + 32 = 104, 'h'.
constexpr unsigned char fold(unsigned char c) noexcept { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::vector<std::string> operation_texts(std::span<const SymmetryOperation> operations) {
    std::vector<std::string> texts;
    texts.reserve(operations.size());
    for (const auto& operation : operations) texts.push_back(operation.text());
    return texts;
}

}  // namespace

std::string_view column_type_name(ReflectionColumnType kind) noexcept {
    return kColumnTypeNames[static_cast<std::size_t>(kind)];
}

char default_mtz_letter(ReflectionColumnType kind) noexcept { return kDefaultLetters[static_cast<std::size_t>(kind)]; }

// Matching is case-sensitive, so a lower-case 'h' is Real like any other letter not listed.
// Several letters share a kind, so the kind alone cannot restore the letter a file used;
// ReflectionColumn::mtz_type keeps it.
ReflectionColumnType column_type_of_letter(char32_t letter) noexcept {
    switch (letter) {
        case U'H': return ReflectionColumnType::MillerIndex;
        case U'D':
        case U'E':
        case U'F':
        case U'G': return ReflectionColumnType::Amplitude;
        case U'J':
        case U'K': return ReflectionColumnType::Intensity;
        case U'L':
        case U'M':
        case U'Q': return ReflectionColumnType::StandardDeviation;
        case U'P': return ReflectionColumnType::Phase;
        case U'B':
        case U'I':
        case U'Y': return ReflectionColumnType::Flag;
        default: return ReflectionColumnType::Real;
    }
}

std::expected<ReflectionColumnType, UnknownColumnType> column_type_from_str(std::string_view text) {
    for (std::size_t k = 0; k < std::size(kColumnTypeNames); ++k) {
        if (kColumnTypeNames[k] == text) return static_cast<ReflectionColumnType>(k);
    }
    return std::unexpected(UnknownColumnType{std::string(text)});
}

core::Diagnostic to_diagnostic(const UnknownColumnType& error) {
    std::string message;
    core::contract::append_debug_quoted(message, error.text);
    message += " is not a reflection column type";
    return core::Diagnostic(core::Code::error(5101)).with_message(message);
}

// ---------------------------------------------------------------------------
// Values

ReflectionValues::ReflectionValues(std::initializer_list<ReflectionValue> values) {
    reserve(values.size());
    for (const auto& value : values) push_back(value);
}

// Takes over the floats without looking at them; missing values and integers are decided on each
// access by kind().
ReflectionValues ReflectionValues::packed(PackedFloats values, bool integral, std::optional<float> marker) {
    ReflectionValues out;
    out.floats_ = std::move(values);
    out.storage_ = Storage::Packed;
    out.integral_ = integral;
    out.has_marker_ = marker.has_value();
    // The marker is kept as bits because kind() compares bits: a marker of -0.0 does not match a
    // value of 0.0. Without a marker the field is 0, so two unmarked columns agree on it in
    // operator==.
    out.marker_ = marker ? std::bit_cast<std::uint32_t>(*marker) : 0;
    return out;
}

ReflectionValues ReflectionValues::floats(std::span<const double> values) {
    // Two values at a time in vectors of the compiler's own, the infinities
    // noted by comparison on the way.
    using V2d = double __attribute__((vector_size(16)));
    using V2i = std::int64_t __attribute__((vector_size(16)));
    const std::size_t n = values.size();
    core::Buffer<double> out(n);
    const double* in = values.data();
    const V2d inf = V2d{} + std::numeric_limits<double>::infinity();
    V2i infinite{};
    std::size_t k = 0;
    // Handles four values per round and leaves the last n % 4 to the loop below: with n = 10,
    // rounds start at 0 and 4, and values 8 and 9 remain. The memcpy calls avoid any need for
    // 16-byte alignment of the input.
    for (; k + 4 <= n; k += 4) {
        V2d a, b;
        std::memcpy(&a, in + k, sizeof a);
        std::memcpy(&b, in + k + 2, sizeof b);
        std::memcpy(out.data() + k, &a, sizeof a);
        std::memcpy(out.data() + k + 2, &b, sizeof b);
        // A vector comparison gives all ones in a lane that matches and zero elsewhere, so the OR
        // collects a hit from any position. NaN equals nothing and is not noted; it reads as
        // Missing later.
        infinite |= (a == inf) | (a == -inf) | (b == inf) | (b == -inf);
    }
    bool any = (infinite[0] | infinite[1]) != 0;
    for (; k < n; ++k) {
        out[k] = in[k];
        any = any || std::fabs(in[k]) == std::numeric_limits<double>::infinity();
    }
    return from_float64(std::move(out), any);
}

// The caller must pass the right flag: has_non_finite_float() trusts it for this storage and does
// not scan the values again.
ReflectionValues ReflectionValues::from_float64(core::Buffer<double> values, bool infinite) {
    ReflectionValues out;
    out.doubles_ = std::move(values);
    out.storage_ = Storage::Float64;
    out.has_infinity_ = infinite;
    return out;
}

// This storage has no way to express a missing value; one can be set only after the column has
// turned general.
ReflectionValues ReflectionValues::integers32(core::Buffer<std::int32_t> values) {
    ReflectionValues out;
    out.int32s_ = std::move(values);
    out.storage_ = Storage::Int32;
    return out;
}

ReflectionValues ReflectionValues::integers(std::span<const std::int64_t> values) {
    ReflectionValues out;
    // The full 64-bit range needs general storage. Negative values keep their bits in the unsigned
    // payload, so -1 is stored as all ones and integer() casts it back.
    out.kinds_.assign(values.size(), static_cast<std::uint8_t>(Kind::Integer));
    out.payloads_.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out.payloads_[i] = static_cast<std::uint64_t>(values[i]);
    return out;
}

// Even reserve(0) turns a compact column general, with a pass over all its values.
void ReflectionValues::reserve(std::size_t n) {
    unpack();
    kinds_.reserve(n);
    payloads_.reserve(n);
}

// Leaves the column empty and general, ready for pushes. The integral and marker fields keep their
// values, which matters to no reader because they are consulted for packed storage only.
void ReflectionValues::clear() noexcept {
    kinds_.clear();
    payloads_.clear();
    texts_.clear();
    floats_.clear();
    doubles_.clear();
    int32s_.clear();
    storage_ = Storage::General;
    has_infinity_ = false;
}

// Gives an empty view for a value that is not Text, so check kind(i) to tell that from an empty
// text. The view points into texts_ and must not be kept across a change of the column.
std::string_view ReflectionValues::text(std::size_t i) const noexcept {
    return storage_ == Storage::General && kind(i) == Kind::Text ? std::string_view(texts_[payloads_[i]])
                                                                 : std::string_view();
}

ReflectionValue ReflectionValues::operator[](std::size_t i) const {
    switch (kind(i)) {
        case Kind::Missing: return Missing{};
        case Kind::Integer: return integer(i);
        case Kind::Float: return real(i);
        case Kind::Text: return std::string(text(i));
    }
    return Missing{};
}

bool ReflectionValues::has_non_finite_float() const noexcept {
    // NaN is Missing: only infinities remain.
    if (storage_ == Storage::Float64) return has_infinity_;
    if (storage_ == Storage::Int32) return false;
    if (storage_ == Storage::Packed) {
        // NaN is Missing: only infinities remain, unless they mark missing
        // values.
        constexpr std::uint32_t kInfinity = 0x7F800000u;
        // Clearing the sign bit catches a marker of either infinity. With a marker of +inf, +inf
        // values are Missing but -inf still counts, so the loop compares the full bits.
        const bool marker_infinite = has_marker_ && (marker_ & 0x7FFFFFFFu) == kInfinity;
        if (marker_infinite) {
            for (float x : floats_) {
                if (std::isinf(x) && std::bit_cast<std::uint32_t>(x) != marker_) return true;
            }
            return false;
        }
        std::uint32_t infinite = 0;
        // Gathers the result without leaving early, so the loop has no branch per value.
        for (float x : floats_) infinite |= (std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu) == kInfinity;
        return infinite != 0;
    }
    // General storage can hold a NaN tagged as Float, because push_float() and set() do not turn
    // NaN into Missing. It is reported here along with the infinities.
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
        if (kinds_[i] == static_cast<std::uint8_t>(Kind::Float) &&
            !std::isfinite(std::bit_cast<double>(payloads_[i]))) {
            return true;
        }
    }
    return false;
}

// Gives each value the bits it would have in general storage, which lets unpack() copy them and
// operator== compare columns of different storages. Missing gives 0, as push_missing() stores it.
std::uint64_t ReflectionValues::payload(std::size_t i) const noexcept {
    if (storage_ == Storage::General) return payloads_[i];
    switch (kind(i)) {
        case Kind::Integer: return static_cast<std::uint64_t>(integer(i));
        case Kind::Float: return std::bit_cast<std::uint64_t>(real(i));
        default: return 0;
    }
}

// Rewrites a compact column as tags and payloads, with the same kinds and values on reading. In an
// integral packed column 5.0f becomes an Integer with payload 5; in another it becomes a Float
// with the bits of 5.0.
void ReflectionValues::unpack() {
    if (storage_ == Storage::General) return;
    const std::size_t n = size();
    // Built aside because kind(), payload() and size() still read the old storage through
    // storage_, which may change only once all values are converted.
    core::Buffer<std::uint8_t> kinds(n);
    core::Buffer<std::uint64_t> payloads(n);
    for (std::size_t i = 0; i < n; ++i) {
        kinds[i] = static_cast<std::uint8_t>(kind(i));
        payloads[i] = payload(i);
    }
    kinds_ = std::move(kinds);
    payloads_ = std::move(payloads);
    texts_.clear();
    floats_ = {};
    doubles_ = {};
    int32s_ = {};
    storage_ = Storage::General;
    has_infinity_ = false;
}

void ReflectionValues::push_raw(Kind kind, std::uint64_t payload) {
    unpack();
    kinds_.push_back(static_cast<std::uint8_t>(kind));
    payloads_.push_back(payload);
}

void ReflectionValues::push_missing() { push_raw(Kind::Missing, 0); }

void ReflectionValues::push_integer(std::int64_t value) { push_raw(Kind::Integer, static_cast<std::uint64_t>(value)); }

void ReflectionValues::push_float(double value) { push_raw(Kind::Float, std::bit_cast<std::uint64_t>(value)); }

void ReflectionValues::push_text(std::string value) {
    // Must come before the text is added: unpack() clears texts_ when it converts, and the new
    // text would be lost. The unpack() inside push_raw() then finds general storage and returns at
    // once.
    unpack();
    texts_.push_back(std::move(value));
    // The payload is the index of the text just added. Each Text value has a slot of its own,
    // which is what lets set() overwrite one in place.
    push_raw(Kind::Text, texts_.size() - 1);
}

void ReflectionValues::push_back(const ReflectionValue& value) {
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Missing>) push_missing();
            else if constexpr (std::is_same_v<T, std::int64_t>) push_integer(v);
            else if constexpr (std::is_same_v<T, double>) push_float(v);
            else push_text(v);
        },
        value);
}

void ReflectionValues::set(std::size_t i, const ReflectionValue& value) {
    // Index i must be below size(); it is not checked. Converting first makes kinds_ and payloads_
    // valid to write below.
    unpack();
    std::visit(
        [this, i](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Missing>) {
                // A text replaced by another kind stays in texts_ unreferenced, since erasing it
                // would shift the indices held by other values.
                kinds_[i] = static_cast<std::uint8_t>(Kind::Missing);
                payloads_[i] = 0;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                kinds_[i] = static_cast<std::uint8_t>(Kind::Integer);
                payloads_[i] = static_cast<std::uint64_t>(v);
            } else if constexpr (std::is_same_v<T, double>) {
                kinds_[i] = static_cast<std::uint8_t>(Kind::Float);
                payloads_[i] = std::bit_cast<std::uint64_t>(v);
            } else if (kind(i) == Kind::Text) {
                texts_[payloads_[i]] = v;  // reuse the slot of the text it replaces
            } else {
                // Added before the tag changes, so the value never claims to be Text without a
                // slot to point to.
                texts_.push_back(v);
                kinds_[i] = static_cast<std::uint8_t>(Kind::Text);
                payloads_[i] = texts_.size() - 1;
            }
        },
        value);
}

bool operator==(const ReflectionValues& a, const ReflectionValues& b) {
    if (a.size() != b.size()) return false;
    // A shortcut for packed columns with identical bits and reading rule. A mismatch proves
    // nothing, as NaNs with different bits are both Missing, so the loop below decides.
    if (a.is_packed() && b.is_packed() && a.integral_ == b.integral_ && a.has_marker_ == b.has_marker_ &&
        a.marker_ == b.marker_ && std::memcmp(a.floats_.data(), b.floats_.data(), 4 * a.size()) == 0) {
        return true;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto kind = a.kind(i);
        if (kind != b.kind(i)) return false;
        // Texts are compared by content because their payloads are slot indices, which may differ
        // between equal columns. Other kinds compare by bits: Float 0.0 and -0.0 differ, and
        // Integer 3 differs from Float 3.0.
        if (kind == ReflectionValues::Kind::Text) {
            if (a.text(i) != b.text(i)) return false;
        } else if (a.payload(i) != b.payload(i)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Errors

std::string ReflectionError::message() const {
    // Only Unsupported and Unwritable add the feature text; the location and details are left to
    // to_diagnostic().
    switch (kind) {
        case Kind::NoTable: return "reflection input has no reflection table";
        case Kind::InconsistentLengths: return "reflection columns have inconsistent lengths";
        case Kind::InvalidMillerIndices: return "reflection table has invalid or missing Miller indices";
        case Kind::InvalidCrystal: return "reflection table has invalid crystal metadata";
        case Kind::InvalidNumber: return "reflection table contains an invalid numeric value";
        case Kind::Unsupported: return "unsupported reflection format feature: " + feature;
        case Kind::InvalidMtz: return "invalid or inconsistent MTZ reflection file";
        case Kind::TruncatedMtz: return "truncated MTZ reflection file";
        case Kind::NotMtz: return "not an MTZ reflection file: it does not begin with the MTZ magic";
        case Kind::Unwritable: return "the table cannot be written as MTZ: " + feature;
    }
    return {};
}

std::uint16_t ReflectionError::code() const noexcept {
    // Some kinds share a code, so a code cannot be mapped back to one kind; the message tells them
    // apart.
    switch (kind) {
        case Kind::NoTable: return 2001;
        case Kind::InconsistentLengths: return 5102;
        case Kind::InvalidMillerIndices: return 2004;
        case Kind::InvalidCrystal: return 2002;
        case Kind::InvalidNumber: return 5101;
        case Kind::Unsupported:
        case Kind::Unwritable: return 4105;
        case Kind::InvalidMtz:
        case Kind::NotMtz: return 1201;
        // A file cut short is a fault of its content, like any other that cannot
        // be decoded (E7101 is kept for files that cannot be opened or read).
        case Kind::TruncatedMtz: return 1401;
    }
    return 9001;
}

namespace {

// What to do about an error whose code's registered hint speaks of other
// formats (fixed-column records, CIF categories); none where it fits.
std::string_view reflection_remedy(const ReflectionError& error) {
    using Kind = ReflectionError::Kind;
    // An empty result means that no remedy is added, leaving the hint of the code itself.
    switch (error.kind) {
        case Kind::NoTable: return "the file declares no reflections; read the file that holds them";
        case Kind::InvalidCrystal:
            return "give the table a valid cell and a space-group number, name and symmetry operations that "
                   "agree";
        case Kind::InvalidMtz:
            return "obtain a fresh copy of the file; its header does not describe its data as MTZ requires";
        case Kind::NotMtz:
            return "read the file with the reader of its format; read_mtz reads MTZ reflection files, which begin "
                   "with the word MTZ";
        case Kind::InvalidMillerIndices: return "give the table integer H, K and L columns";
        default: return {};
    }
}

}  // namespace

core::Diagnostic to_diagnostic(const ReflectionError& error) {
    core::Diagnostic d = core::Diagnostic(core::Code::error(error.code())).with_message(error.message());
    if (!error.record.empty()) d.with_context("record", error.record);
    // Tests whether an offset is present, not its value, so a fault at byte 0 is still located.
    if (error.offset) d.with_context("offset", *error.offset);
    bool remedy = false;
    for (const auto& [label, value] : error.details) {
        d.with_context(label, value);
        // A remedy given among the error's details wins over the general one for its kind, so the
        // diagnostic does not gain a second.
        remedy = remedy || label == core::kRemedyLabel;
    }
    if (const std::string_view own = reflection_remedy(error); !remedy && !own.empty()) {
        d.with_context(core::kRemedyLabel, own);
    }
    return d;
}

// ---------------------------------------------------------------------------
// Table

bool labels_match(std::string_view a, std::string_view b) noexcept {
    // Folding keeps the byte count, so labels of different lengths can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

const ReflectionColumn* ReflectionTable::column_any(std::span<const std::string_view> names) const noexcept {
    // Columns form the outer loop, so table order beats the order of the names: with columns F, FP
    // and names {"FP", "F"}, F is returned. The pointer refers into columns and is invalidated
    // when that vector reallocates.
    for (const auto& column : columns) {
        for (std::string_view name : names) {
            if (labels_match(column.label, name)) return &column;
        }
    }
    return nullptr;
}

const ReflectionColumn* ReflectionTable::column_any(std::initializer_list<std::string_view> names) const noexcept {
    return column_any(std::span<const std::string_view>(names.begin(), names.size()));
}

std::expected<void, ReflectionError> ReflectionTable::validate() const {
    using Kind = ReflectionError::Kind;
    if (columns.empty()) return std::unexpected(ReflectionError::of(Kind::InconsistentLengths));
    const std::size_t rows = columns.front().values.size();
    // Columns that agree on having no rows are refused as well, with the same error as unequal
    // lengths.
    if (rows == 0) return std::unexpected(ReflectionError::of(Kind::InconsistentLengths));
    for (const auto& column : columns) {
        if (column.values.size() != rows) return std::unexpected(ReflectionError::of(Kind::InconsistentLengths));
    }
    // Runs after all lengths are checked, so a table with both faults reports the lengths. Missing
    // values pass.
    for (const auto& column : columns) {
        if (column.values.has_non_finite_float()) return std::unexpected(ReflectionError::of(Kind::InvalidNumber));
    }
    return {};
}

std::expected<void, core::Diagnostic> ReflectionTable::resolve_symmetry_operations() {
    // A list already filled is kept as it is, without checking it against the name or number.
    if (!symmetry_operations.empty()) return {};
    if (space_group_name) {
        std::optional<core::UnitCell> unit_cell;
        if (cell) unit_cell = core::UnitCell{(*cell)[0], (*cell)[1], (*cell)[2], (*cell)[3], (*cell)[4], (*cell)[5]};
        auto setting = space_group::space_group_by_hermann_mauguin_in_cell(*space_group_name, unit_cell);
        if (setting) {
            // Assigned only after a successful lookup, so an error leaves the list empty as it
            // was. A name that resolves wins, and the number is not compared with it.
            symmetry_operations = operation_texts((*setting)->operations);
            return {};
        }
        // A name that names nothing (or is blank): the number decides, unless
        // it is 0, which files state for a setting without a number.
        if (!space_group_number || *space_group_number == 0) return std::unexpected(std::move(setting.error()));
    }
    if (space_group_number) {
        const std::int32_t n = *space_group_number;
        const space_group::SpaceGroupSetting* setting = nullptr;
        // The range check also makes the narrowing to 16 bits exact. Anything else, such as 5005
        // or a negative number, goes to the CCP4 lookup.
        if (n >= 1 && n <= 230) {
            auto settings = space_group::space_group_settings(static_cast<std::uint16_t>(n));
            if (!settings) return std::unexpected(std::move(settings.error()));
            if (!settings->empty()) setting = settings->front();
        } else {
            auto ccp4 = space_group::ccp4_setting_by_number(n);
            if (!ccp4) return std::unexpected(std::move(ccp4.error()));
            setting = *ccp4;
        }
        // Covers both an empty list of settings and a CCP4 lookup that succeeds with a null
        // pointer.
        if (setting == nullptr) return std::unexpected(unknown_space_group_number(n));
        symmetry_operations = operation_texts(setting->operations);
    }
    // With neither a name nor a number this is reached with the list still empty, so success alone
    // does not promise operations.
    return {};
}

}  // namespace korvalin::xtal
