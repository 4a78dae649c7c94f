/*
 * Reads a PAE matrix from JSON text without building a document tree. A first scan of the object
 * records only the offsets at which the interesting values begin, and the walkers later start a
 * Scanner at those offsets. The values come either as a list of rows or as three parallel lists of
 * row, column and distance. Both forms are walked once to learn the side and the values, from
 * which the layout is chosen, and then walked again to fill the matrix. For the row form,
 * Speculation fills a matrix during the first walk and can make the second one unnecessary.
 */
#include "modelcif/dense/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace korvalin::modelcif {
namespace {

constexpr std::string_view kNoForm = "predicted_aligned_error or residue1/residue2/distance";

// Powers of ten up to 1e22 are exact as doubles, so dividing by one of them adds no error beyond
// the rounding of the division itself.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The bytes that matter while a list or object is skipped.
constexpr auto kBracketOrQuote = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("[]{}\"")) table[c] = true;
    return table;
}();

// This only finds where a number's text ends. Malformed runs such as 1-2 are gathered whole, so
// that parse_decimal refuses them instead of reading a valid prefix.
bool in_number(char c) noexcept {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A decimal number: optional sign, digits with an optional fraction (one
// digit at least), optional exponent; finite. The scanner reads plain short
// decimals itself; this takes the rest.
std::optional<double> parse_decimal(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    // The full reader takes no leading plus.
    std::string_view rest = text;
    if (rest[0] == '+') {
        rest.remove_prefix(1);
        // Without this test, +-5 would lose its plus and then be read as -5.
        if (rest.empty() || rest[0] == '+' || rest[0] == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The whole text has to be consumed; 1.2.3 stops at the second dot and is refused.
    if (end != rest.data() + rest.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow is refused below; underflow reads as a (signed) zero or
        // subnormal, which the C reader gives.
        const std::string copy(rest);
        char* stop = nullptr;
        value = std::strtod(copy.c_str(), &stop);
        if (stop != copy.c_str() + copy.size()) return std::nullopt;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    // 1e999 arrives here as infinity and is refused, while 1e-999 has become 0 and passes.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A cursor over the text. pos is an offset into the whole text even when scanning starts in the
// middle, so errors from any walker report comparable positions.
struct Scanner {
    std::string_view s;
    std::size_t pos = 0;

    bool end() const noexcept { return pos >= s.size(); }
    bool at(char c) const noexcept { return pos < s.size() && s[pos] == c; }
    void ws() noexcept {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
    }
    ConfidenceError fail(std::string_view expected) const { return ConfidenceError::json(pos, expected); }

    Confidence<double> number() {
        ws();
        const std::size_t start = pos;
        // The common plain decimal in one sweep; anything else (exponents,
        // long mantissas, stray signs) goes through the full reader below.
        std::size_t p = pos;
        const std::size_t n = s.size();
        bool negative = false;
        // The sweep moves only p, so pos still stands at the sign if the full reader has to start
        // over.
        if (p < n && (s[p] == '-' || s[p] == '+')) negative = s[p++] == '-';
        std::uint64_t mantissa = 0;
        std::size_t digits = 0;
        std::size_t fraction = 0;
        // Characters below '0' become huge when cast to unsigned, so one comparison covers both
        // ends of the digit range.
        while (p < n && static_cast<unsigned>(s[p] - '0') < 10) {
            // A very long run of digits may wrap the mantissa. That is defined for unsigned
            // values, and the result is dropped because digits then exceeds 15.
            mantissa = mantissa * 10 + static_cast<unsigned>(s[p++] - '0');
            ++digits;
        }
        if (p < n && s[p] == '.') {
            ++p;
            while (p < n && static_cast<unsigned>(s[p] - '0') < 10) {
                mantissa = mantissa * 10 + static_cast<unsigned>(s[p++] - '0');
                ++digits;
                ++fraction;
            }
        }
        // Up to 15 digits fit a double exactly and the power of ten is exact too, so the single
        // division gives the correctly rounded value. For -12.50 the mantissa is 1250 with two
        // fraction digits, giving -12.5. A following e, sign or dot sends the text to the full
        // reader. As fraction never exceeds digits, the table index stays at 15 or less.
        if (digits > 0 && digits <= 15 && (p == n || !in_number(s[p]))) {
            pos = p;
            const double value = static_cast<double>(mantissa) / kPow10[fraction];
            return negative ? -value : value;
        }
        while (pos < s.size() && in_number(s[pos])) ++pos;
        if (auto v = parse_decimal(s.substr(start, pos - start))) return *v;
        return std::unexpected(ConfidenceError::json(start, "a finite number"));
    }

    // From an opening quote to just after its closing quote; a backslash
    // steps over the byte after it. False when the string runs to the end.
    bool string() noexcept {
        ++pos;
        while (pos < s.size()) {
            if (s[pos] == '\\') {
                // A backslash as the last byte moves pos past the end; the assignment after the
                // loop brings it back to the size.
                pos += 2;
            } else if (s[pos] == '"') {
                ++pos;
                return true;
            } else {
                ++pos;
            }
        }
        pos = s.size();
        return false;
    }

    // Expects pos on the first byte of the value, with blanks already skipped. It finds the end of
    // the value without checking its contents, so numbers inside a skipped list are not validated
    // here.
    Confidence<void> skip_value() {
        if (at('"')) {
            if (!string()) return std::unexpected(ConfidenceError::json(s.size(), "a closing quote"));
            return {};
        }
        if (at('[') || at('{')) {
            std::size_t depth = 0;
            while (pos < s.size()) {
                // Numbers, commas and blanks make up most of a skipped list.
                while (pos < s.size() && !kBracketOrQuote[static_cast<unsigned char>(s[pos])]) ++pos;
                if (pos >= s.size()) break;
                const char c = s[pos];
                if (c == '"') {
                    // Strings are stepped over whole, so a bracket inside one does not change the
                    // depth.
                    if (!string()) break;
                    continue;
                }
                if (c == '[' || c == '{') ++depth;
                // The count cannot drop below zero: the first byte seen is an opening one, and the
                // function returns as soon as the depth is back at 0.
                if (c == ']' || c == '}') --depth;
                ++pos;
                if (depth == 0) return {};
            }
            return std::unexpected(ConfidenceError::json(s.size(), "a closing bracket"));
        }
        // Anything else, such as a number or true, runs up to the next blank, comma or closing
        // bracket.
        while (pos < s.size()) {
            const char c = s[pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}') break;
            ++pos;
        }
        return {};
    }
};

// Where the values of the keys the import reads begin.
struct Members {
    // Offsets into the whole text. If a key appears more than once, the last one counts.
    std::optional<std::size_t> matrix, residue1, residue2, distance;
    std::optional<double> declared_maximum;
};

Confidence<Members> scan_members(std::string_view bytes) {
    Scanner sc{bytes};
    sc.ws();
    if (sc.end()) return std::unexpected(sc.fail("an object"));
    // The object may be wrapped in a list, in which case the first element is read.
    if (sc.at('[')) {
        ++sc.pos;
        sc.ws();
        if (sc.end()) return std::unexpected(sc.fail("an object"));
        if (sc.at(']')) return std::unexpected(sc.fail("a PAE object"));
    }
    if (!sc.at('{')) return std::unexpected(sc.fail("an object"));
    ++sc.pos;
    sc.ws();
    if (sc.end()) return std::unexpected(sc.fail("a string"));
    // An empty object is handled before the loop, which demands a key on each round. That demand
    // also refuses a comma followed directly by the closing brace.
    if (sc.at('}')) return std::unexpected(ConfidenceError::json(0, kNoForm));
    Members found;
    for (;;) {
        if (!sc.at('"')) return std::unexpected(sc.fail("a string"));
        const std::size_t key_start = sc.pos + 1;
        if (!sc.string()) return std::unexpected(ConfidenceError::json(bytes.size(), "a closing quote"));
        // After string(), pos is one past the closing quote, hence the minus one. In {"pae":1}
        // key_start is 2 and pos is 6, which leaves a length of 3. Keys are compared as written,
        // with escapes not decoded.
        const std::string_view key = bytes.substr(key_start, sc.pos - 1 - key_start);
        sc.ws();
        if (!sc.at(':')) return std::unexpected(sc.fail("a colon"));
        ++sc.pos;
        sc.ws();
        if (sc.end()) return std::unexpected(sc.fail("a value"));
        const std::size_t value_at = sc.pos;
        // This number is small enough to read at once; the large lists are only located and then
        // skipped.
        if (key == "max_predicted_aligned_error") {
            auto v = sc.number();
            if (!v) return std::unexpected(v.error());
            found.declared_maximum = *v;
        } else {
            // Two spellings of the key lead to the same field.
            if (key == "predicted_aligned_error" || key == "pae") found.matrix = value_at;
            if (key == "residue1") found.residue1 = value_at;
            if (key == "residue2") found.residue2 = value_at;
            if (key == "distance") found.distance = value_at;
            if (auto skipped = sc.skip_value(); !skipped) return std::unexpected(skipped.error());
        }
        sc.ws();
        if (!sc.at(',')) break;
        ++sc.pos;
        sc.ws();
    }
    return found;
}

// Walks the list of rows at `at`, giving every number to `on(row, col, v)`;
// returns the side.
template <class OnValue>
Confidence<std::uint64_t> walk_matrix(std::string_view bytes, std::size_t at, OnValue&& on) {
    Scanner sc{bytes, at};
    sc.ws();
    if (!sc.at('[')) return std::unexpected(sc.fail("a matrix"));
    ++sc.pos;
    sc.ws();
    // An empty list is a valid matrix of side 0, and the callback is not called.
    if (sc.at(']')) return 0;
    std::uint64_t rows = 0;
    std::uint64_t width = 0;
    for (;;) {
        sc.ws();
        if (!sc.at('[')) return std::unexpected(sc.fail("a matrix row"));
        ++sc.pos;
        sc.ws();
        std::uint64_t length = 0;
        if (sc.at(']')) {
            ++sc.pos;
        } else {
            for (;;) {
                auto v = sc.number();
                if (!v) return std::unexpected(v.error());
                // Values are handed over before the length of their row is known, so during a
                // first walk the callback may see a column beyond the width.
                if (auto stored = on(rows, length, *v); !stored) return std::unexpected(stored.error());
                ++length;
                sc.ws();
                if (sc.at(',')) {
                    ++sc.pos;
                    continue;
                }
                if (sc.at(']')) {
                    ++sc.pos;
                    break;
                }
                return std::unexpected(sc.fail("the end of a row"));
            }
        }
        // The first row sets the width and each later row has to match it.
        if (rows == 0) {
            width = length;
        } else if (length != width) {
            return std::unexpected(ConfidenceError::row_length(rows, width, length));
        }
        ++rows;
        sc.ws();
        if (sc.at(',')) {
            ++sc.pos;
            sc.ws();
            if (sc.end()) return std::unexpected(sc.fail("a matrix row"));
            continue;
        }
        if (sc.at(']')) break;
        return std::unexpected(sc.fail("the end of the matrix"));
    }
    // Equal row lengths do not make a square; 3 rows of 4 values fail here.
    if (rows != width) return std::unexpected(ConfidenceError::side_mismatch(rows, width));
    return width;
}

// Observes values into a probe, skipping a value whose bit pattern was just
// observed: observing a value again never changes the probe, and PAE files
// repeat a few distinct values millions of times.
class CachedProbe {
public:
    void observe(double v) noexcept {
        // Comparing bits keeps 0.0 and -0.0 apart, so both reach the probe.
        const auto bits = std::bit_cast<std::uint64_t>(v);
        // Each pattern has one slot, and a newcomer simply replaces the old one. A collision costs
        // one more observation and never loses a value.
        const std::size_t at = (bits ^ (bits >> 29) ^ (bits >> 47)) % kSlots;
        // used_ is needed because the bits of 0.0 equal the initial content of seen_; without it
        // the first 0.0 would be taken as already observed.
        if (used_[at] && seen_[at] == bits) return;
        probe.observe_f64(v);
        seen_[at] = bits;
        used_[at] = true;
    }
    PrecisionProbe probe;

private:
    static constexpr std::size_t kSlots = 1021;
    std::array<std::uint64_t, kSlots> seen_{};
    std::array<bool, kSlots> used_{};
};

// While the first pass checks the shape, the matrix is also filled in a
// layout chosen from the values seen so far (from the first row on, laid out
// anew whenever a value would not be stored exactly). When that layout ends
// as the one the whole text asks for, the second pass is not needed.
class Speculation {
public:
    Speculation(std::uint64_t max_bytes, std::uint8_t request) : max_bytes_(max_bytes), request_(request) {}

    void take(std::uint64_t row, std::uint64_t col, double v, const PrecisionProbe& probe) {
        if (!alive_) return;
        // The side is unknown until the first row has ended, so that row is buffered. A matrix
        // with a single row therefore never starts here and is filled by the second walk.
        if (row == 0) {
            try {
                row0_.push_back(v);
            } catch (const std::bad_alloc&) {
                // Running out of memory ends only the speculation; the ordinary two-pass read goes
                // on.
                alive_ = false;
            }
            return;
        }
        // The first value of row 1 triggers the start. The caller has already observed it, so the
        // layout takes it into account along with the whole first row.
        if (!matrix_ && !start(probe)) return;
        // The matrix side was guessed from the first row, and the walker has not yet checked the
        // shape of this one, so both indices are tested before storing.
        if (row >= matrix_->size() || col >= matrix_->size() ||
            !store_exact(*matrix_, row, col, v, probe, max_bytes_, request_)) {
            alive_ = false;
            // The memory is given back now, before the second walk needs a matrix of its own.
            matrix_.reset();
        }
    }

    // The filled matrix when it is the one `layout` of side n gives.
    std::optional<PaeMatrix> finish(std::uint64_t n, const PaeLayout& layout) {
        // A matrix that is exact but laid out differently from the final choice is rejected, so
        // the result does not depend on the order in which values arrived.
        if (!alive_ || !matrix_ || matrix_->size() != n || !(matrix_->layout() == layout) || !matrix_->is_exact()) {
            return std::nullopt;
        }
        return std::move(matrix_);
    }

private:
    bool start(const PrecisionProbe& probe) {
        const std::uint64_t n = row0_.size();
        auto layout = choose_layout(max_bytes_, request_, probe, n);
        auto matrix = layout ? PaeMatrix::zeroed(n, *layout, max_bytes_) : std::unexpected(layout.error());
        if (matrix) {
            for (std::uint64_t c = 0; c < n; ++c) (void)matrix->set_f64(0, c, row0_[c]);
        }
        // The buffer is no longer needed whether or not the start works; n was taken from it
        // beforehand.
        row0_ = {};
        if (!matrix || !matrix->is_exact()) {
            // Clearing the flag keeps later values from trying to start again with the emptied
            // buffer.
            alive_ = false;
            return false;
        }
        matrix_ = std::move(*matrix);
        return true;
    }

    std::vector<double> row0_;
    std::optional<PaeMatrix> matrix_;
    std::uint64_t max_bytes_;
    std::uint8_t request_;
    bool alive_ = true;
};

Confidence<PaeMatrix> matrix_form(std::string_view bytes, std::size_t at, std::uint64_t max_bytes,
                                  std::uint8_t request) {
    CachedProbe seen;
    Speculation early(max_bytes, request);
    auto side = walk_matrix(bytes, at, [&](std::uint64_t row, std::uint64_t col, double v) -> Confidence<void> {
        // The order matters: take() relies on the probe already including v when it chooses or
        // changes a layout.
        seen.observe(v);
        early.take(row, col, v, seen.probe);
        return {};
    });
    if (!side) return std::unexpected(side.error());
    // Only now has the probe seen all values, so this layout is the binding one.
    auto layout = choose_layout(max_bytes, request, seen.probe, *side);
    if (!layout) return std::unexpected(layout.error());
    if (auto filled = early.finish(*side, *layout)) return std::move(*filled);
    auto matrix = PaeMatrix::zeroed(*side, *layout, max_bytes);
    if (!matrix) return matrix;
    // The first walk has proved the text square, so the indices of this one stay within the side.
    auto filled = walk_matrix(
        bytes, at, [&](std::uint64_t row, std::uint64_t col, double v) { return matrix->set_f64(row, col, v); });
    if (!filled) return std::unexpected(filled.error());
    return matrix;
}

std::uint64_t residue_number(double v) noexcept {
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values
    // saturate. The caller has already made sure that v is whole and at least 1.
    return v >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

// The side is the largest residue number in either list, and count is the number of triples read.
// Comparing the two later shows whether the matrix is complete.
struct Triples {
    std::uint64_t side = 0;
    std::uint64_t count = 0;
};

// Walks the three lists in step, giving every triple to `on(row, col, v)`
// with zero-based row and column.
template <class OnTriple>
Confidence<Triples> walk_triples(std::string_view bytes, const Members& m, OnTriple&& on) {
    // The three offsets are dereferenced unchecked; read_pae_json calls this form only when all of
    // them were found.
    Scanner lists[3] = {{bytes, *m.residue1}, {bytes, *m.residue2}, {bytes, *m.distance}};
    for (Scanner& sc : lists) {
        sc.ws();
        if (!sc.at('[')) return std::unexpected(sc.fail("an array"));
        ++sc.pos;
    }
    Scanner& first = lists[0];
    Triples out;
    first.ws();
    if (first.at(']')) {
        // If the first list is empty the other two have to be empty as well, and the result is
        // side 0 with no triples.
        for (Scanner* sc : {&lists[1], &lists[2]}) {
            sc->ws();
            if (!sc->at(']')) return std::unexpected(sc->fail("an empty array"));
        }
        return out;
    }
    for (;;) {
        double residues[2];
        for (int k = 0; k < 2; ++k) {
            const std::size_t began = lists[k].pos;
            auto v = lists[k].number();
            if (!v) return std::unexpected(v.error());
            // 2.0 is accepted as residue 2, while 0 and 1.5 are refused. The lower bound also
            // keeps the subtraction of 1 below from wrapping.
            if (!(*v >= 1.0) || std::floor(*v) != *v) {
                return std::unexpected(ConfidenceError::json(began, "a one-based residue number"));
            }
            residues[k] = *v;
        }
        auto value = lists[2].number();
        if (!value) return std::unexpected(value.error());
        const std::uint64_t row = residue_number(residues[0]);
        const std::uint64_t col = residue_number(residues[1]);
        out.side = std::max({out.side, row, col});
        if (auto taken = on(row - 1, col - 1, *value); !taken) return std::unexpected(taken.error());
        ++out.count;
        int commas = 0;
        for (Scanner& sc : lists) {
            sc.ws();
            if (sc.at(',')) ++commas;
        }
        // Three commas mean that every list goes on and none means that every list should close.
        // One or two mean that some list is shorter than another.
        if (commas == 3) {
            for (Scanner& sc : lists) ++sc.pos;
            continue;
        }
        if (commas > 0) return std::unexpected(first.fail("arrays of equal length"));
        for (Scanner& sc : lists) {
            if (!sc.at(']')) return std::unexpected(sc.fail("the end of an array"));
        }
        return out;
    }
}

Confidence<PaeMatrix> triple_form(std::string_view bytes, const Members& members, std::uint64_t max_bytes,
                                  std::uint8_t request) {
    CachedProbe seen;
    auto shape = walk_triples(bytes, members, [&](std::uint64_t, std::uint64_t, double v) -> Confidence<void> {
        seen.observe(v);
        return {};
    });
    if (!shape) return std::unexpected(shape.error());
    const std::uint64_t n = shape->side;
    auto layout = choose_layout(max_bytes, request, seen.probe, n);
    if (!layout) return std::unexpected(layout.error());
    auto matrix = PaeMatrix::zeroed(n, *layout, max_bytes);
    if (!matrix) return matrix;
    std::vector<std::uint64_t> given;
    try {
        // One bit per cell, rounded up to whole words: side 9 has 81 cells and takes (81 + 63) /
        // 64 = 2 words.
        given.assign(static_cast<std::size_t>((n * n + 63) / 64), 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ConfidenceError::allocation_refused());
    }
    auto filled = walk_triples(bytes, members, [&](std::uint64_t row, std::uint64_t col, double v) -> Confidence<void> {
        // With side 9, row 7 and column 2 give index 65, which is bit 1 of word 1. The side is the
        // maximum over these same lists, so row and column stay below n.
        const std::uint64_t index = row * n + col;
        std::uint64_t& word = given[index / 64];
        const std::uint64_t bit = std::uint64_t{1} << (index % 64);
        // A pair given twice is refused even when both distances agree.
        if ((word & bit) != 0) return std::unexpected(ConfidenceError::conflict(row, col));
        word |= bit;
        return matrix->set_f64(row, col, v);
    });
    if (!filled) return std::unexpected(filled.error());
    // As repeats were refused above, n * n triples can only mean that each cell was given exactly
    // once.
    if (filled->count != n * n) return std::unexpected(ConfidenceError::incomplete(n * n, filled->count));
    return matrix;
}

}  // namespace

Confidence<PaeMatrix> read_pae_json(std::string_view bytes, std::uint64_t max_bytes, std::uint8_t request) {
    auto members = scan_members(bytes);
    if (!members) return std::unexpected(members.error());
    // This error stands unless one of the two forms is found below.
    Confidence<PaeMatrix> matrix = std::unexpected(ConfidenceError::json(0, kNoForm));
    // The row form takes precedence when the object holds both, and the three lists are then left
    // unread.
    if (members->matrix) {
        matrix = matrix_form(bytes, *members->matrix, max_bytes, request);
    } else if (members->residue1 && members->residue2 && members->distance) {
        matrix = triple_form(bytes, *members, max_bytes, request);
    }
    // The declared maximum is attached only to a matrix that was read successfully, and it may be
    // absent.
    if (matrix) matrix->set_declared_maximum(members->declared_maximum);
    return matrix;
}

}  // namespace korvalin::modelcif
