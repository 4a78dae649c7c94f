/*
 * Turns x,y,z text into integer rotations and rational translations, prints them back and applies
 * them to Miller indices. parse_triplet splits the text at commas, lets parse_component add up the
 * signed terms of each piece, then checks the determinant. reflection_symmetry maps hkl through
 * apply_to_hkl and asks has_reflection_phase_shift only about operations that leave hkl unchanged.
 * The first failure ends the work and travels up in std::expected. Coefficient and index sums are
 * formed in a wider type and checked before they are narrowed to 32 bits.
 */
#include "xtal/symmetry/operation.hpp"

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>

#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal {

namespace {

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();

bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A non-empty run of ASCII digits whose value is at most `max`.
std::optional<std::uint64_t> digits_at_most(std::string_view text, std::uint64_t max) noexcept {
    // Refusing an empty run is what makes "1/" and "/2" malformed.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after every digit keeps the value at or below max before the next
        // multiplication. With the 32-bit limits used here, even a very long digit string cannot
        // overflow 64 bits.
        if (value > max) return std::nullopt;
    }
    return value;
}

// The value of a constant term (without its sign), before negation.
std::expected<Rational, core::Diagnostic> constant_value(std::string_view body) {
    auto malformed = [&] { return std::unexpected(symmetry_error(body)); };
    // The slash is looked for before the decimal point, so "1.5/2" is read as a fraction and fails
    // on the point in its numerator.
    if (auto slash = body.find('/'); slash != std::string_view::npos) {
        std::string_view top = body.substr(0, slash);
        std::string_view bottom = body.substr(slash + 1);
        if (bottom.find('/') != std::string_view::npos) return malformed();
        auto n = digits_at_most(top, static_cast<std::uint64_t>(kMax32));
        auto d = digits_at_most(bottom, std::numeric_limits<std::uint32_t>::max());
        // A denominator of 0 passes this test, since it is a valid digit run, and is refused by
        // Rational::make with its own diagnostic.
        if (!n || !d) return malformed();
        return Rational::make(static_cast<std::int32_t>(*n), static_cast<std::uint32_t>(*d));
    }
    if (auto point = body.find('.'); point != std::string_view::npos) {
        std::string_view whole = body.substr(0, point);
        std::string_view fraction = body.substr(point + 1);
        // Digits are required after the point but not before it: ".5" is accepted with an integer
        // part of 0, while "1." is malformed.
        if (fraction.empty()) return malformed();
        for (char c : fraction) {
            if (!is_digit(c)) return malformed();
        }
        std::uint64_t integer = 0;
        if (!whole.empty()) {
            auto value = digits_at_most(whole, static_cast<std::uint64_t>(kMax32));
            if (!value) return malformed();
            integer = *value;
        }
        // The limit counts written digits, trailing zeros included, and keeps scale at or below
        // 10^9.
        if (fraction.size() > 9) return std::unexpected(symmetry_capacity());
        std::uint64_t scale = 1;
        std::uint64_t digits = 0;
        for (char c : fraction) {
            scale *= 10;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // integer < 2^31 and scale <= 10^9, so the product fits 64 bits.
        std::uint64_t numerator = integer * scale + digits;
        // The size is judged before reduction. "0.25" gives 25 over 100 and becomes 1/4, but
        // "3.000000000" needs a numerator of 3000000000 and is refused. Decimals are taken
        // literally, so "0.333" stays 333/1000 and does not become 1/3.
        if (numerator > static_cast<std::uint64_t>(kMax32)) return std::unexpected(symmetry_capacity());
        return Rational::from_wide(static_cast<std::int64_t>(numerator), scale);
    }
    auto value = digits_at_most(body, static_cast<std::uint64_t>(kMax32));
    if (!value) return malformed();
    return Rational::integer(static_cast<std::int32_t>(*value));
}

// A result of -1 tells parse_component to treat the term as a constant.
int variable_index(char c) noexcept {
    switch (c) {
        case 'x':
        case 'X': return 0;
        case 'y':
        case 'Y': return 1;
        case 'z':
        case 'Z': return 2;
        default: return -1;
    }
}

// Each variable is written with its sign in front, so terms can be joined without knowing what
// precedes them. A row of 1, -1, 0 with no shift builds "+x-y" and is appended as "x-y"; a row of
// 0, 1, 0 with shift 1/2 gives "1/2+y".
void append_piece(std::string& out, const std::array<std::int32_t, 3>& row, Rational shift) {
    std::string piece;
    if (!shift.is_zero()) piece = shift.to_string();
    static constexpr char kLetters[3] = {'x', 'y', 'z'};
    for (int j = 0; j < 3; ++j) {
        std::int32_t c = row[j];
        if (c == 0) continue;
        if (c == 1) {
            piece += '+';
        } else if (c == -1) {
            piece += '-';
        } else {
            if (c > 0) piece += '+';
            piece += std::to_string(c);
        }
        piece += kLetters[j];
    }
    std::size_t start = 0;
    while (start < piece.size() && piece[start] == '+') ++start;
    out.append(piece, start);
}

}  // namespace

std::expected<void, core::Diagnostic> parse_component(std::string_view text, std::array<std::int32_t, 3>& row,
                                                      Rational& translation) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        // White space goes before the text is split, so "1 / 2" reads as 1/2 and "1 2" as 12.
        if (!is_ascii_space(c)) compact += c;
    }
    if (compact.empty()) return std::unexpected(symmetry_error(text));

    std::size_t start = 0;
    while (start < compact.size()) {
        bool negative = false;
        std::size_t body_start = start;
        // A term takes at most one sign, and the search for its end starts after that sign. "x-y"
        // therefore yields the body "x", then the body "y" marked negative.
        if (compact[start] == '+' || compact[start] == '-') {
            negative = compact[start] == '-';
            ++body_start;
        }
        std::size_t end = compact.find_first_of("+-", body_start);
        if (end == std::string::npos) end = compact.size();
        std::string_view body(compact.data() + body_start, end - body_start);
        // Both a trailing sign, as in "x+", and a doubled one, as in "x--y", end up here.
        if (body.empty()) return std::unexpected(symmetry_error(compact));

        // A variable is recognised by the last character alone, and what precedes it must be plain
        // digits. "2x" has coefficient 2, while "x2" goes to constant_value and fails, and "1/2x"
        // fails on its slash.
        if (int var = variable_index(body.back()); var >= 0) {
            std::string_view coefficient = body.substr(0, body.size() - 1);
            std::int64_t c = 1;
            if (!coefficient.empty()) {
                auto value = digits_at_most(coefficient, static_cast<std::uint64_t>(kMax32));
                if (!value) return std::unexpected(symmetry_error(body));
                c = static_cast<std::int64_t>(*value);
            }
            // Repeated variables accumulate: "x+x" gives 2 and "x-x" gives 0.
            std::int64_t sum = static_cast<std::int64_t>(row[var]) + (negative ? -c : c);
            if (sum < kMin32 || sum > kMax32) return std::unexpected(symmetry_capacity());
            row[var] = static_cast<std::int32_t>(sum);
        } else {
            auto value = constant_value(body);
            if (!value) return std::unexpected(std::move(value.error()));
            Rational term = *value;
            if (negative) {
                if (term.numerator == std::numeric_limits<std::int32_t>::min()) {
                    return std::unexpected(symmetry_capacity());
                }
                term.numerator = -term.numerator;
            }
            auto sum = checked_add(translation, term);
            if (!sum) return std::unexpected(std::move(sum.error()));
            translation = *sum;
        }
        start = end;
    }
    return {};
}

// Expands along the first row. Each triple product of 32-bit entries is at most 2^93 in magnitude,
// so the six together fit 128 bits.
__int128 determinant(const Rotation& m) noexcept {
    auto p = [&](int i, int j) { return static_cast<__int128>(m[i][j]); };
    return p(0, 0) * (p(1, 1) * p(2, 2) - p(1, 2) * p(2, 1)) - p(0, 1) * (p(1, 0) * p(2, 2) - p(1, 2) * p(2, 0)) +
           p(0, 2) * (p(1, 0) * p(2, 1) - p(1, 1) * p(2, 0));
}

std::expected<Triplet, core::Diagnostic> parse_triplet(std::string_view text) {
    std::array<std::string_view, 3> pieces;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        // Counting goes on past three while storing stops, so "x,y,z,x" is refused without writing
        // beyond the array. "x,y," does count as three pieces, and its empty last one fails in
        // parse_component.
        if (count < 3) pieces[count] = piece;
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != 3) return std::unexpected(symmetry_error(text));
    Triplet triplet;
    for (std::size_t i = 0; i < 3; ++i) {
        // parse_component adds to what it receives, so every row and translation must start at
        // zero.
        triplet.rotation[i] = {0, 0, 0};
        triplet.translation[i] = Rational{};
        auto parsed = parse_component(pieces[i], triplet.rotation[i], triplet.translation[i]);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
    }
    __int128 det = determinant(triplet.rotation);
    // Only such integer matrices have an integer inverse. "2x,y,z" has determinant 2 and "x,y,x+y"
    // has 0, so both are refused; "-x,-y,-z" has -1 and passes.
    if (det != 1 && det != -1) return std::unexpected(symmetry_error(text));
    return triplet;
}

std::string triplet_text(const Rotation& rotation, const Translation& translation) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out += ',';
        append_piece(out, rotation[i], translation[i]);
    }
    return out;
}

std::string SymmetryOperation::text() const { return triplet_text(rotation, translation); }

std::expected<Hkl, core::Diagnostic> apply_to_hkl(const SymmetryOperation& operation, Hkl hkl) {
    Hkl out{};
    for (int j = 0; j < 3; ++j) {
        __int128 sum = 0;
        // The sum runs down column j, unlike the action on coordinates, which runs along a row.
        // For "-y,x-y,z", the indices (1,2,3) become (2,-3,3). Three products of up to 2^62 can
        // exceed 64 bits, hence the wider sum.
        for (int i = 0; i < 3; ++i) sum += static_cast<__int128>(hkl[i]) * operation.rotation[i][j];
        if (sum < kMin32 || sum > kMax32) return std::unexpected(symmetry_error("Miller index overflow"));
        out[j] = static_cast<std::int32_t>(sum);
    }
    return out;
}

bool has_reflection_phase_shift(const SymmetryOperation& operation, Hkl hkl) noexcept {
    const Translation& t = operation.translation;
    // The subtraction is unsigned, so a zero denominator wraps to the largest value and fails the
    // test. It then reaches the wide path, which returns false before dividing.
    if (t[0].denominator - 1 < 32768u && t[1].denominator - 1 < 32768u && t[2].denominator - 1 < 32768u) {
        // Denominators up to 2^15 (the tables use 12): residues, their
        // least common multiple (below 2^45) and the sum fit 64 bits.
        std::uint64_t lcm = 1;
        for (const Rational& w : t) lcm = std::lcm(lcm, std::uint64_t{w.denominator});
        std::uint64_t sum = 0;
        for (int i = 0; i < 3; ++i) {
            const auto d = static_cast<std::int64_t>(t[i].denominator);
            std::int64_t r = (static_cast<std::int64_t>(hkl[i]) * t[i].numerator) % d;
            // The remainder takes the sign of the product, so -1 times 1/4 leaves -1, which
            // becomes 3.
            if (r < 0) r += d;
            sum += static_cast<std::uint64_t>(r) * (lcm / static_cast<std::uint64_t>(d));
        }
        // The fractions are summed as integers over the common denominator, so no rounding enters.
        // With w = (1/2,1/2,0), h = k = 1 gives 1 + 1 = 2 over 2 and no shift, while h = 1, k = 0
        // gives 1 over 2 and a shift.
        return sum % lcm != 0;
    }
    using u128 = unsigned __int128;
    auto gcd = [](u128 a, u128 b) {
        while (b != 0) {
            u128 t = a % b;
            a = b;
            b = t;
        }
        return a;
    };
    std::array<u128, 3> residues{};
    std::array<u128, 3> denominators{};
    u128 lcm = 1;
    for (int i = 0; i < 3; ++i) {
        const Rational& w = operation.translation[i];
        if (w.denominator == 0) return false;
        __int128 d = w.denominator;
        __int128 r = (static_cast<__int128>(hkl[i]) * w.numerator) % d;
        if (r < 0) r += d;
        residues[i] = static_cast<u128>(r);
        denominators[i] = static_cast<u128>(d);
        // Dividing before multiplying keeps the intermediate value no larger than the new
        // multiple.
        lcm = lcm / gcd(lcm, denominators[i]) * denominators[i];  // at most 2^96
    }
    u128 sum = 0;  // three terms below 2^96 each
    for (int i = 0; i < 3; ++i) sum += residues[i] * (lcm / denominators[i]);
    return sum % lcm != 0;
}

std::expected<ReflectionSymmetry, core::Diagnostic> reflection_symmetry(std::span<const SymmetryOperation> operations,
                                                                        Hkl hkl) {
    if (operations.empty()) return std::unexpected(symmetry_error("missing symmetry operations"));
    ReflectionSymmetry result;
    // -hkl in 64 bits: the minimum 32-bit index has no 32-bit opposite.
    auto is_friedel = [&](const Hkl& mapped) {
        for (int j = 0; j < 3; ++j) {
            if (static_cast<std::int64_t>(mapped[j]) != -static_cast<std::int64_t>(hkl[j])) return false;
        }
        return true;
    };
    for (const SymmetryOperation& op : operations) {
        auto mapped = apply_to_hkl(op, hkl);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        // This is tested apart from the identity case below because hkl = (0,0,0) satisfies both.
        if (is_friedel(*mapped)) result.centric = true;
        if (*mapped == hkl) {
            ++result.epsilon;
            // One shifting operation is enough to mark the reflection absent, but the loop goes on
            // so that epsilon is complete. With "x,y,z" and "-x,1/2+y,-z", (0,3,0) is fixed by
            // both; the second shifts it by 3/2, so epsilon is 2 and the reflection is absent.
            if (has_reflection_phase_shift(op, hkl)) result.systematically_absent = true;
        }
    }
    return result;
}

}  // namespace korvalin::xtal
