#pragma once
// One atom_site row as the text wrote it: each field's token text and quote
// style, typed only when a rule asks for it and only as far as the rule needs
// (an integer field is read as digits, a coordinate as a decimal, a name is
// its text). The streaming mmCIF reader hands such rows to the atom builder
// straight from the tokens it scanned, without a typed copy of every value.
// Every question gets the answer an `AtomSiteRow` filled with the
// `CifValueRef::parse` of the same tokens gives.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cif/document/value.hpp"
#include "cif/lower/atom_site_row.hpp"

namespace korvalin::cif::lower {

// A value's token: its text without delimiters and how it was written.
struct RawValue {
    std::string_view text;
    QuoteStyle quote = QuoteStyle::Bare;

    friend bool operator==(const RawValue&, const RawValue&) = default;
};

// Where each field's value lies within a row of raw values, found once per
// loop; a field the loop does not hold is absent.
class RawLayout {
public:
    static constexpr std::uint32_t kAbsent = 0xFFFF'FFFFu;

    RawLayout() noexcept { at_.fill(kAbsent); }
    void set(Field field, std::uint32_t index) noexcept { at_[index_of(field)] = index; }
    std::uint32_t at(Field field) const noexcept { return at_[index_of(field)]; }

private:
    std::array<std::uint32_t, kFieldCount> at_;
};

class TextRow {
public:
    TextRow(const RawValue* cells, const RawLayout& layout) noexcept : cells_(cells), layout_(&layout) {}

    std::optional<CifValueRef> value(Field field) const noexcept {
        const RawValue* c = cell(field);
        if (c == nullptr) return std::nullopt;
        return CifValueRef::parse(c->text, c->quote);
    }
    // Texts as written; "?" and "." give nothing; a float its shortest form
    // (written into `scratch`), and an integer its text, which is its
    // decimal form.
    [[gnu::always_inline]] std::optional<std::string_view> identifier(Field field, std::string& scratch) const {
        std::string_view token;
        switch (identifier_spelling(field, token)) {
            case Spelling::None: return std::nullopt;
            case Spelling::Token: return token;
            case Spelling::Typed: break;
        }
        return CifValueRef::parse(token, QuoteStyle::Bare).as_identifier(scratch);
    }
    // How `identifier` reads the field: no text, the token's own text, or
    // the text of the token's typed value (a bare token that may be a
    // decimal number); `token` is the token's text for the last two.
    enum class Spelling : std::uint8_t { None, Token, Typed };
    [[gnu::always_inline]] Spelling identifier_spelling(Field field, std::string_view& token) const noexcept {
        const RawValue* c = cell(field);
        if (c == nullptr) return Spelling::None;
        token = c->text;
        if (c->quote != QuoteStyle::Bare) return Spelling::Token;
        const std::string_view t = c->text;
        if (t.size() == 1 && (t[0] == '?' || t[0] == '.')) return Spelling::None;
        if (!t.empty() && may_start_number(t[0]) && std::memchr(t.data(), '.', t.size()) != nullptr)
            return Spelling::Typed;
        return Spelling::Token;
    }
    std::optional<std::int64_t> integer(Field field) const noexcept {
        std::int64_t out = 0;
        if (!read_integer(field, out)) return std::nullopt;
        return out;
    }
    std::optional<double> real(Field field) const noexcept {
        double out = 0.0;
        if (!read_real(field, out)) return std::nullopt;
        return out;
    }
    // Only a text value: quoted, or bare and neither a number nor "?" or ".".
    std::optional<std::string_view> text(Field field) const noexcept {
        const RawValue* c = cell(field);
        if (c == nullptr) return std::nullopt;
        if (c->quote != QuoteStyle::Bare) return c->text;
        const std::string_view t = c->text;
        if (!t.empty() && !may_start_number(t[0]) && !(t.size() == 1 && t[0] == '?')) return t;
        return CifValueRef::parse(t, QuoteStyle::Bare).text();
    }
    std::optional<std::array<float, 3>> position() const noexcept {
        std::array<float, 3> out{};
        if (!read_position(out)) return std::nullopt;
        return out;
    }
    bool read_integer(Field field, std::int64_t& out) const noexcept {
        const RawValue* c = cell(field);
        if (c == nullptr) return false;
        if (short_integer(c->text, out)) return true;
        const auto v = parse_integer_text(c->text);
        if (v) out = *v;
        return v.has_value();
    }
    bool read_real(Field field, double& out) const noexcept {
        const RawValue* c = cell(field);
        if (c == nullptr) return false;
        if (short_decimal(c->text, out)) return true;
        const auto v = parse_real_text(c->text);
        if (v) out = *v;
        return v.has_value();
    }
    bool read_position(std::array<float, 3>& out) const noexcept { return read_position_of(*this, out); }
    // Text rows carry no dictionary indices.
    std::optional<std::uint32_t> key(Field) const noexcept { return std::nullopt; }

private:
    // [+|-] and 1 to 18 digits, the common integer: its value; false for
    // anything else, which the general reading takes.
    static bool short_integer(std::string_view t, std::int64_t& out) noexcept {
        const char* p = t.data();
        const char* const end = p + t.size();
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        if (p == end || end - p > 18) return false;
        std::uint64_t v = 0;
        for (; p != end; ++p) {
            const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
            if (digit > 9) return false;
            v = v * 10 + digit;
        }
        out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        return true;
    }
    // [-] digits [. digits] with 1 to 15 digits, the common coordinate: the
    // digits and the power of ten are exact doubles, so the one division
    // rounds as the general reading does; false for anything else.
    static bool short_decimal(std::string_view t, double& out) noexcept {
        static constexpr double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const char* p = t.data();
        const char* const end = p + t.size();
        const bool negative = p != end && *p == '-';
        if (negative) ++p;
        if (p == end || end - p > 16) return false;
        std::uint64_t m = 0;
        const char* point = nullptr;
        for (const char* q = p; q != end; ++q) {
            const unsigned digit = static_cast<unsigned char>(*q) - unsigned{'0'};
            if (digit <= 9) {
                m = m * 10 + digit;
            } else if (*q == '.' && point == nullptr) {
                point = q;
            } else {
                return false;
            }
        }
        const std::ptrdiff_t digits = (end - p) - (point != nullptr ? 1 : 0);
        if (digits == 0 || digits > 15) return false;
        const std::ptrdiff_t fraction = point != nullptr ? end - point - 1 : 0;
        const double value = static_cast<double>(m) / kTens[fraction];
        out = negative ? -value : value;
        return true;
    }
    // Only a value whose text starts so can be typed as a number.
    static bool may_start_number(char c) noexcept { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }
    const RawValue* cell(Field field) const noexcept {
        const std::uint32_t at = layout_->at(field);
        return at == RawLayout::kAbsent ? nullptr : cells_ + at;
    }

    const RawValue* cells_;
    const RawLayout* layout_;
};

// What the atom rules read from a row's numbers and its type symbol, worked
// out from the row's tokens before the rules run (`AtomBuilder::read_values`,
// on any thread): each as the rules read it from the text row itself.
struct RowValues {
    // The short identifiers are left unset: `AtomBuilder::read_values` sets them.
    RowValues() noexcept {}

    std::int64_t model = 0;
    std::array<float, 3> position{};
    float occupancy = 0.0f;
    float b_factor = 0.0f;
    std::int32_t seq = 0;
    std::int32_t auth_seq = 0;
    std::uint32_t serial = 0;
    std::int8_t charge = 0;
    bool has_model = false;
    bool has_position = false;
    std::uint8_t occupancy_presence = 0;
    std::uint8_t b_factor_presence = 0;
    std::uint8_t charge_presence = 0;
    // 1 when the type symbol names no element, else its atomic number plus 2.
    std::uint8_t element = 1;
    // The group_PDB text is "HETATM".
    bool hetero = false;
    // The identifiers the rules look up on every row, by `short_index`: a
    // text of at most 8 bytes packed little-endian with its length, or
    // kNoText where `identifier` gives nothing and kOtherText where it gives
    // a longer or typed text (looked up from the row itself).
    static constexpr std::uint8_t kNoText = 0xFF;
    static constexpr std::uint8_t kOtherText = 0xFE;
    static constexpr std::size_t kShortFields = 8;
    std::array<std::uint64_t, kShortFields> short_bytes;
    std::array<std::uint8_t, kShortFields> short_lengths;

    // The slot of a field in the short identifiers, or kShortFields.
    static constexpr std::size_t short_index(Field field) noexcept {
        switch (field) {
            case Field::LabelAtomId: return 0;
            case Field::AuthAtomId: return 1;
            case Field::LabelAltId: return 2;
            case Field::LabelAsymId: return 3;
            case Field::AuthAsymId: return 4;
            case Field::InsCode: return 5;
            case Field::LabelCompId: return 6;
            case Field::AuthCompId: return 7;
            default: return kShortFields;
        }
    }

    std::optional<std::int64_t> model_number() const noexcept {
        return has_model ? std::optional<std::int64_t>(model) : std::nullopt;
    }
};

// A text row with its values already read.
class ScannedRow : public TextRow {
public:
    ScannedRow(const RawValue* cells, const RawLayout& layout, const RowValues& values) noexcept
        : TextRow(cells, layout), values_(&values) {}
    const RowValues& values() const noexcept { return *values_; }

private:
    const RowValues* values_;
};

}  // namespace korvalin::cif::lower
