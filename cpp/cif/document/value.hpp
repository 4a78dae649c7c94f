#pragma once
// Typed CIF values and the one rule by which a value's text becomes a number.
//
// A bare value is a number only when writing the number back in its usual
// form reproduces the text: "12" is an integer, "1.50" a float, but "007",
// "+5", "-0" and "1e5" stay texts. Quoted values and text fields are always
// texts. The bare "?" is Unknown and the bare "." Inapplicable, kept apart
// from each other and from the texts "?" and ".".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "cif/document/shared_text.hpp"
#include "cif/syntax/lexer.hpp"

namespace korvalin::cif {

struct Inapplicable {
    friend bool operator==(Inapplicable, Inapplicable) = default;
};
struct Unknown {
    friend bool operator==(Unknown, Unknown) = default;
};

// The variant numbering of every CIF value (also the index of the variants).
enum class ValueKind : std::uint8_t {
    Inapplicable = 0,
    Unknown = 1,
    Text = 2,
    Integer = 3,
    Float = 4,
};

// A typed value whose text borrows from the source; lives no longer than it.
class CifValueRef {
public:
    using Storage = std::variant<Inapplicable, Unknown, std::string_view, std::int64_t, double>;

    CifValueRef() noexcept : v_(Inapplicable{}) {}
    CifValueRef(Storage v) noexcept : v_(v) {}

    // The typing rule, from a token's text (without delimiters) and quote style.
    static CifValueRef parse(std::string_view text, QuoteStyle quote) noexcept;

    ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
    bool is_unknown() const noexcept { return kind() == ValueKind::Unknown; }
    bool is_inapplicable() const noexcept { return kind() == ValueKind::Inapplicable; }
    // The payload of a Text, Integer or Float value.
    std::optional<std::string_view> text() const noexcept;
    std::optional<std::int64_t> integer() const noexcept;
    std::optional<double> floating() const noexcept;

    // Integer view: an Integer, or a Text of optional sign and decimal digits
    // (leading zeros allowed) within the i64 range. Floats are never truncated.
    std::optional<std::int64_t> as_integer() const noexcept {
        if (const auto* v = std::get_if<std::int64_t>(&v_)) return *v;
        return text_as_integer();
    }
    // Float view: a Float, an Integer converted, or a Text that reads whole as
    // a decimal number (a point is not required: "1e5" gives 100000).
    std::optional<double> as_float() const noexcept {
        if (const auto* v = std::get_if<double>(&v_)) return *v;
        if (const auto* v = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*v);
        return text_as_float();
    }
    // Identifier view: a Text as itself (a view, `scratch` untouched); a number
    // formatted into `scratch` (floats shortest, without exponent; "NaN",
    // "inf", "-inf"). Nothing for Unknown and Inapplicable.
    std::optional<std::string_view> as_identifier(std::string& scratch) const;

    const Storage& storage() const noexcept { return v_; }
    friend bool operator==(const CifValueRef&, const CifValueRef&) = default;

private:
    // The views of a Text value (nothing for any other kind).
    std::optional<std::int64_t> text_as_integer() const noexcept;
    std::optional<double> text_as_float() const noexcept;

    Storage v_;
};

// A typed value that owns its text (as a shared string). 16 bytes.
class CifValue {
public:
    using Storage = std::variant<Inapplicable, Unknown, SharedText, std::int64_t, double>;

    CifValue() noexcept : v_(Inapplicable{}) {}
    CifValue(Storage v) noexcept : v_(std::move(v)) {}
    // The value built where it lives, from the arguments of one kind's payload.
    template <class T, class... Args>
    explicit CifValue(std::in_place_type_t<T> kind,
                      Args&&... args) noexcept(std::is_nothrow_constructible_v<T, Args...>)
        : v_(kind, std::forward<Args>(args)...) {}
    // A cell that turns itself into a value (`operator Storage`) is made into
    // this value's own storage, with no storage in between to move and drop;
    // this is what a column's `emplace_back(cell)` builds.
    template <class Cell>
        requires(!std::is_same_v<std::remove_cvref_t<Cell>, Storage> &&
                 !std::is_same_v<std::remove_cvref_t<Cell>, CifValue> &&
                 requires(Cell&& cell) { std::forward<Cell>(cell).operator Storage(); })
    CifValue(Cell&& cell) noexcept(
        noexcept(std::forward<Cell>(cell).operator Storage()))  // NOLINT: a cell is its value
        : v_(std::forward<Cell>(cell).operator Storage()) {}
    static CifValue text_value(std::string_view text);
    static CifValue shared_text(SharedText text) noexcept {
        return CifValue(std::in_place_type<SharedText>, std::move(text));
    }
    static CifValue integer_value(std::int64_t v) noexcept { return CifValue(std::in_place_type<std::int64_t>, v); }
    static CifValue float_value(double v) noexcept { return CifValue(std::in_place_type<double>, v); }
    static CifValue unknown() noexcept { return CifValue(std::in_place_type<Unknown>); }
    static CifValue inapplicable() noexcept { return CifValue(std::in_place_type<Inapplicable>); }

    // The typing rule; a text result is copied into a new shared string.
    static CifValue parse(std::string_view text, QuoteStyle quote);
    // Owns a copy of `ref` (a text becomes a new shared string).
    static CifValue from_ref(const CifValueRef& ref);

    ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }
    bool is_unknown() const noexcept { return kind() == ValueKind::Unknown; }
    bool is_inapplicable() const noexcept { return kind() == ValueKind::Inapplicable; }
    std::optional<std::string_view> text() const noexcept;
    std::optional<std::int64_t> integer() const noexcept;
    std::optional<double> floating() const noexcept;
    // The shared payload of a Text value (for sharing checks), else null.
    const SharedText* shared() const noexcept { return std::get_if<SharedText>(&v_); }

    // A borrowed view of this value (text borrowed from this value).
    CifValueRef as_ref() const noexcept;

    std::optional<std::int64_t> as_integer() const noexcept { return as_ref().as_integer(); }
    std::optional<double> as_float() const noexcept { return as_ref().as_float(); }
    std::optional<std::string_view> as_identifier(std::string& scratch) const {
        return as_ref().as_identifier(scratch);
    }
    // The identifier view as an owned string.
    std::optional<std::string> identifier() const;

    const Storage& storage() const noexcept { return v_; }
    // Equal kinds and payloads (texts compared by content).
    friend bool operator==(const CifValue& a, const CifValue& b) noexcept { return a.as_ref() == b.as_ref(); }

private:
    Storage v_;
};

// Number reading, exposed for the readers that type values themselves.
// `text` must be a bare CIF decimal number with a point (the typing rule's
// float form); nothing otherwise.
std::optional<double> parse_cif_float(std::string_view text) noexcept;
// The canonical decimal form of an i64 ("0", "-5"; no "+", no leading zero,
// not "-0"); nothing otherwise.
std::optional<std::int64_t> parse_canonical_integer(std::string_view text) noexcept;
// The integer view of a text value: an optional sign and decimal digits
// (leading zeros allowed) within the i64 range; nothing otherwise. Over a
// value's token text it is also that value's integer view whatever its quote
// style: a bare number reads the same, and "?", "." and floats read as nothing.
std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept;
// The float view of a text value: a decimal number with an optional fraction
// and exponent, the first byte after the sign a digit or ".", optionally
// followed by a standard uncertainty of digits in parentheses, which is read
// past ("50.840(10)" is 50.84); nothing otherwise. Over a value's token text
// it is also that value's float view whatever its quote style (a bare
// integer reads as its nearest double).
std::optional<double> parse_real_text(std::string_view text) noexcept;

}  // namespace korvalin::cif
