/*
 * Reads hand-editable table texts line by line and turns them into an identity plus whatever the
 * table kind collects. `read_table` walks the text once, keeps the identity headers itself and
 * passes other headers and the rows to the caller's `TableLines`. A kind's reader can cut a row
 * with `split_whitespace` and check its numbers through `Row`, whose errors carry the table label
 * and line. Separately, `rows_digest` hashes the data rows, and `rows_differ_from_record` compares
 * the result with the digest noted in a comment of the same text. Reading stops at the first
 * fault, which comes back as a value.
 */
#include "chem/tables/table_text.hpp"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

#include "core/contract/digest.hpp"
#include "core/span/utf8.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::chem {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The "format" value: an unsigned 32-bit decimal integer (an optional "+",
// digits only) equal to 1.
bool is_format_one(std::string_view value) noexcept {
    // Works on the characters rather than on a parsed number, so a long value cannot overflow:
    // "+001" loses its sign and two zeros and matches "1", while "4294967297" stays as it is and
    // is refused.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return false;
    for (char c : value)
        if (!is_digit(c)) return false;
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
    return value == "1";
}

// A decimal float text without its sign, checked against the grammar
// digits [ "." digits ] [ ("e" | "E") [sign] digits ] with at least one
// mantissa digit. Returns the order of magnitude of its leading digit (the
// decimal exponent of the first non-zero digit, plus one), saturated, which is
// only used to tell overflow from underflow.
std::optional<long long> check_decimal(std::string_view body) noexcept {
    std::size_t i = 0;
    std::size_t integer_digits = 0, fraction_digits = 0;
    // The minimum doubles as "no non-zero digit seen yet"; real positions start at 0, so the two
    // cannot clash.
    long long leading = std::numeric_limits<long long>::min();  // magnitude of the first non-zero digit
    while (i < body.size() && is_digit(body[i])) {
        if (body[i] != '0' && leading == std::numeric_limits<long long>::min())
            leading = static_cast<long long>(integer_digits);
        ++integer_digits, ++i;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            // Positions run on from the integer part. In "0.05" the 5 has one integer and one
            // fraction digit before it, so `leading` is 2 and the result is 1 - 2 = -1.
            if (body[i] != '0' && leading == std::numeric_limits<long long>::min())
                leading = static_cast<long long>(integer_digits) + static_cast<long long>(fraction_digits);
            ++fraction_digits, ++i;
        }
    }
    // Refuses "." and "e5", but lets "5." and ".5" through.
    if (integer_digits + fraction_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
        // "1e" and "1e+" end here; "1ex" passes with no exponent digits and fails the full-length
        // check below.
        if (i == body.size()) return std::nullopt;
        constexpr long long kCap = 1'000'000'000'000LL;
        while (i < body.size() && is_digit(body[i])) {
            // Past the cap, digits are still consumed but no longer added. The exponent stays
            // below ten times the cap, so neither this product nor the final sum can overflow.
            if (exponent < kCap) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;
    // A mantissa of zeros has no leading digit; "0e999" reports the minimum and so cannot be taken
    // for an overflow.
    if (leading == std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
    // "12.5e3" gives 2 - 0 + 3 = 5, matching the five integer digits of 12500.
    return static_cast<long long>(integer_digits) - leading + exponent;
}

// A finite 32-bit float from a decimal text, correctly rounded; none for texts
// outside the grammar (hexadecimal forms and the words for infinity and
// not-a-number included) and for values beyond the float range. Values below
// it round towards zero as they would in any decimal reader.
std::optional<float> parse_finite(std::string_view text) noexcept {
    std::string_view body = text;
    bool negative = false;
    // `std::from_chars` accepts no leading "+", so the sign is taken off here and put back at the
    // end. Only one is removed: "+-1" still fails the grammar check.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The grammar is checked first because `std::from_chars` would accept "inf" and "nan" by
    // itself. An empty body leaves here too.
    const std::optional<long long> magnitude = check_decimal(body);
    if (!magnitude) return std::nullopt;
    const char* first = body.data();
    const char* last = body.data() + body.size();
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Overflow and underflow share this error code and leave `value` unset, so the magnitude
    // decides: "1e39" gives 40 and is refused, "1e-50" gives -49 and goes on through double.
    if (ec == std::errc::result_out_of_range) {
        if (*magnitude > 0) return std::nullopt;  // beyond the largest float: infinite
        // Below the smallest normal float: round through double, which still holds
        // every subnormal float exactly; zero when even double underflows.
        double wide = 0.0;
        const auto wide_result = std::from_chars(first, last, wide, std::chars_format::general);
        value = wide_result.ec == std::errc{} ? static_cast<float>(wide) : 0.0f;
    } else if (ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

// Answering false makes `read_table` fail with an "unknown header" error at this line.
std::expected<bool, TableTextError> IdentityOnly::header(std::uint64_t, std::string_view, std::string_view) {
    return false;
}

std::expected<void, TableTextError> IdentityOnly::row(std::uint64_t line, std::string_view) {
    return std::unexpected(TableTextError{"only headers are allowed here", "table header", line});
}

std::expected<std::string_view, TableTextError> text_of(std::string_view what, std::string_view bytes) {
    const std::optional<core::Utf8Error> fault = core::find_utf8_error(bytes);
    if (!fault) return bytes;
    return std::unexpected(TableTextError{core::to_string(*fault), what, 0});
}

std::expected<std::string_view, TableTextError> need(std::string_view what, std::optional<std::string_view> value,
                                                     std::string_view key) {
    if (value) return *value;
    return std::unexpected(TableTextError{concat({"missing `", key, "` header"}), what, 0});
}

std::expected<TableIdentity, TableTextError> read_table(std::string_view text, std::string_view what,
                                                        TableLines& lines) {
    bool format_seen = false;
    // These are views into `text`, so it must stay alive until the identity is built from them at
    // the end.
    std::optional<std::string_view> name, version, source, licence;
    const auto fail = [&](std::string message, std::uint64_t line) {
        return std::unexpected(TableTextError{std::move(message), what, line});
    };

    std::uint64_t number = 0;
    std::size_t start = 0;
    // With "<=", an empty text or one ending in a line feed yields one last empty line, which is
    // counted and skipped.
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view line = core::trim_unicode_whitespace(text.substr(start, stop - start));
        ++number;
        // Advanced before the first `continue`; moving it further down would make skipped lines
        // loop forever.
        start = stop + 1;
        if (line.empty() || line.front() == '#') continue;

        // The colon alone decides, so a row containing one goes to `header`: "C: 1.7" arrives as
        // key "C" and value "1.7". Later colons stay in the value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (auto done = lines.row(number, line); !done) return std::unexpected(std::move(done.error()));
            continue;
        }
        const std::string_view key = core::trim_unicode_whitespace(line.substr(0, colon));
        const std::string_view value = core::trim_unicode_whitespace(line.substr(colon + 1));

        std::optional<std::string_view>* slot = nullptr;
        if (key == "format") {
            if (format_seen || !is_format_one(value)) return fail("`format` must be declared once, as 1", number);
            format_seen = true;
            continue;
        }
        if (key == "name") {
            slot = &name;
        } else if (key == "version") {
            slot = &version;
        } else if (key == "source") {
            slot = &source;
        } else if (key == "licence" || key == "license") {
            // Both spellings fill one slot, so giving "licence" and then "license" fails as
            // declared twice.
            slot = &licence;
        }
        if (slot != nullptr) {
            if (value.empty()) return fail(concat({"`", key, "` has no value"}), number);
            if (slot->has_value()) return fail(concat({"`", key, "` is declared twice"}), number);
            *slot = value;
            continue;
        }
        const std::expected<bool, TableTextError> taken = lines.header(number, key, value);
        if (!taken) return std::unexpected(taken.error());
        if (!*taken) return fail(concat({"unknown header `", key, "`"}), number);
    }

    // Absence can be judged only after the last line, since headers come in any order. A faulty
    // line is therefore reported ahead of a missing header.
    const auto name_value = need(what, name, "name");
    if (!name_value) return std::unexpected(name_value.error());
    const auto version_value = need(what, version, "version");
    if (!version_value) return std::unexpected(version_value.error());
    const auto source_value = need(what, source, "source");
    if (!source_value) return std::unexpected(source_value.error());
    const auto licence_value = need(what, licence, "licence");
    if (!licence_value) return std::unexpected(licence_value.error());
    return TableIdentity::supplied(*name_value, *version_value, *source_value, *licence_value);
}

std::string rows_digest(std::string_view text) {
    std::string rows;
    // Trimming and skipping as in `read_table` means indentation, blank lines, comments and
    // headers do not affect the digest, while the order of rows does. The recorded digest sits in
    // a comment, so it can live in the text it describes.
    for_each_content_line(text, [&](std::string_view line) {
        if (line.find(':') == std::string_view::npos) rows.append(line).push_back('\n');
    });
    return core::contract::ContentDigest::of(std::string_view(rows)).hex();
}

std::optional<std::string> recorded_rows_digest(std::string_view text) {
    return recorded_after(text, kRowsDigestPrefix);
}

std::optional<std::string> recorded_after(std::string_view text, std::string_view prefix) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view line = text.substr(start, stop - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The prefix must open the untrimmed line, so an indented record is not found. The first
        // match wins, even when nothing follows the prefix.
        if (line.starts_with(prefix)) return std::string(core::trim_unicode_whitespace(line.substr(prefix.size())));
        start = stop + 1;
    }
    return std::nullopt;
}

bool rows_differ_from_record(std::string_view text) {
    const std::optional<std::string> recorded = recorded_rows_digest(text);
    // A text without a record counts as not differing. The comparison is exact, so a digest
    // recorded in upper-case letters differs.
    return recorded && *recorded != rows_digest(text);
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::string_view part : parts) out.append(part);
    return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        // The helper gives the byte length of the white space at this point, or 0 for none. Whole
        // runs are skipped, so no empty fields arise: "C  1.7" gives "C" and "1.7".
        if (const std::size_t space = core::leading_unicode_white_space(text.substr(i))) {
            i += space;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size() && core::leading_unicode_white_space(text.substr(i)) == 0) ++i;
        // Fields are views into `text` and must not outlive it.
        fields.push_back(text.substr(begin, i - begin));
    }
    return fields;
}

TableTextError Row::error(std::string message) const { return TableTextError{std::move(message), what, line}; }

TableTextError Row::listed_twice(std::string_view key) const { return error(concat({"`", key, "` is listed twice"})); }

std::expected<float, TableTextError> Row::finite(std::string_view text) const {
    if (const std::optional<float> value = parse_finite(text)) return *value;
    return std::unexpected(error(concat({"`", text, "` is not a number"})));
}

std::expected<float, TableTextError> Row::bounded(std::string_view text, std::string_view field, float bound) const {
    const auto value = finite(text);
    if (!value) return value;
    // Catches values that rounded to zero as well: "1e-60" parses as 0 and is refused as not
    // positive. The bound itself is accepted.
    if (!(*value > 0.0f && *value <= bound)) {
        return std::unexpected(error(concat({field, " must be positive and at most ", core::format_float(bound)})));
    }
    return value;
}

}  // namespace korvalin::chem
