/*
 * Turns a byte stream into fixed-width rows of finite doubles, and separate vertex, normal and
 * face arrays into a checked mesh. Records::next pulls lines through read_line, which refills a
 * block buffer as it runs dry, and passes each field to parse_output_number. The buffer position,
 * the current line and the byte count live in the reader, so rows come in file order and a failed
 * call does not rewind. finish shares no state with the reader and takes ownership of the arrays
 * it is given.
 */
#include "surface/solver_output/records.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/span/utf8.hpp"
#include "core/util/ascii.hpp"

namespace korvalin::surface {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text (syntax already checked) is a magnitude above one, so that
// an out-of-range read overflowed rather than underflowed.
bool overflows(std::string_view text) {
    long long exponent = 0;
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        // Capped at 2^40 so that a long run of exponent digits cannot overflow the integer; the
        // next round computes at most ten times that plus nine.
        for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);
        if (negative) exponent = -exponent;
        text = text.substr(0, e);
    }
    // The decimal position of the first significant digit.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    long long position = 0;
    bool found = false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != '0') {
            position = static_cast<long long>(whole.size() - i);
            found = true;
            break;
        }
    }
    if (!found && point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        for (std::size_t i = 0; i < fraction.size(); ++i) {
            if (fraction[i] != '0') {
                // Counts the zeros after the point as a negative position: in "0.004" the first
                // significant digit has index 2, giving -2, since the value is 0.4 times 10^-2.
                position = -static_cast<long long>(i);
                break;
            }
        }
    }
    // The magnitude is a fraction between 0.1 and 1 times ten to this sum. "250e400" gives 3 + 400
    // = 403, an overflow; "0.004e-400" gives -2 - 400 = -402, an underflow.
    return position + exponent > 0;
}

}  // namespace

std::expected<double, SurfaceOutputError> parse_output_number(std::string_view token) {
    const auto invalid = std::unexpected(SurfaceOutputError::invalid("invalid number"));
    bool negative = false;
    std::string_view body = token;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        // std::from_chars accepts no leading plus, so the sign comes off here and is multiplied
        // back at the end. A second sign, as in "+-1", then fails the digit check.
        body.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (core::ascii_iequals(body, "inf") || core::ascii_iequals(body, "infinity")) return sign * HUGE_VAL;
    if (core::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, whole = 0, fraction = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++whole;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++fraction;
    }
    // One side of the point may be empty, so "5." and ".5" pass while "." and "e5" stop here.
    if (whole == 0 && fraction == 0) return invalid;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
        if (digits == 0) return invalid;
    }
    // The scan must reach the end of the token: "1.5x" halts at the "x" and is refused before any
    // conversion.
    if (i != body.size()) return invalid;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // On this error std::from_chars leaves value unmodified and does not say which end of the
    // range was passed, so the text itself has to decide between infinity and zero.
    if (ec == std::errc::result_out_of_range) {
        value = overflows(body) ? HUGE_VAL : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return invalid;
    }
    return sign * value;
}

std::expected<Records, SurfaceOutputError> Records::open(const std::filesystem::path& path, std::uint64_t budget,
                                                         const core::CancellationToken& token) {
    auto file = core::FileHandle::open_read(path.string());
    if (!file) return std::unexpected(SurfaceOutputError::io(file.error().message()));
    Records records(std::move(*file), budget, token);
    records.line_.reserve(kOutputLineLimit + 1);
    return records;
}

// Cancellation is looked at once per line, before any byte is taken.
std::expected<bool, SurfaceOutputError> Records::read_line() {
    if (token_.is_cancelled()) return std::unexpected(SurfaceOutputError::cancelled());
    line_.clear();
    std::size_t bytes = 0;
    bool any = false;
    while (true) {
        if (position_ == length_) {
            // The end flag outlives the call: a last line without a line feed is returned first,
            // and the following call then reports the end without reading the file again.
            if (at_end_) break;
            auto n = file_.read_some(buffer_);
            if (!n) return std::unexpected(SurfaceOutputError::io(n.error().message()));
            position_ = 0;
            length_ = *n;
            if (*n == 0) {
                at_end_ = true;
                break;
            }
        }
        const auto c = buffer_[position_++];
        // Set for a line feed too, which tells an empty line (true, with line_ empty) from the end
        // of the file (false).
        any = true;
        ++bytes;
        if (bytes > kOutputLineLimit) return std::unexpected(SurfaceOutputError::limit("line length"));
        if (c == '\n') break;
        line_.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    // Saturates instead of wrapping, since a wrapped total would slip back under the budget. Using
    // up the budget exactly is allowed: with a budget of 100, lines of 60 and 40 bytes pass, 60
    // and 41 fail.
    consumed_ = consumed_ > UINT64_MAX - bytes ? UINT64_MAX : consumed_ + bytes;
    if (consumed_ > budget_) return std::unexpected(SurfaceOutputError::limit("bytes"));
    if (!core::is_valid_utf8(line_))
        return std::unexpected(SurfaceOutputError::io("stream did not contain valid UTF-8"));
    return true;
}

std::expected<bool, SurfaceOutputError> Records::next(std::span<double> record) {
    std::size_t filled = 0;
    while (true) {
        auto more = read_line();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            // The end is a normal one just between records. Blank lines fill nothing, so trailing
            // ones do not count as a truncated record.
            if (filled == 0) return false;
            return std::unexpected(SurfaceOutputError::invalid("truncated record"));
        }
        const std::string_view line = line_;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_output_space(static_cast<unsigned char>(line[i]))) ++i;
            if (i == line.size()) break;
            const std::size_t start = i;
            while (i < line.size() && !is_output_space(static_cast<unsigned char>(line[i]))) ++i;
            // With a width of 6, lines of 4 and 2 fields make one record, while 4 and 3 fail here
            // at the seventh. Fields already stored stay in the caller's span after an error.
            if (filled == record.size()) return std::unexpected(SurfaceOutputError::invalid("extra record fields"));
            auto value = parse_output_number(line.substr(start, i - start));
            if (!value) return std::unexpected(value.error());
            if (!std::isfinite(*value)) return std::unexpected(SurfaceOutputError::invalid("nonfinite number"));
            record[filled++] = *value;
        }
        if (filled == record.size()) return true;
    }
}

std::expected<MolecularSurfaceMesh, SurfaceOutputError> finish(
    std::vector<SurfaceVertex> positions, std::vector<SurfaceVertex> normals, std::vector<std::uint32_t> atom_rows,
    std::vector<SurfaceFace> faces, std::uint64_t discarded_degenerate_faces, const core::CancellationToken& token) {
    if (token.is_cancelled()) return std::unexpected(SurfaceOutputError::cancelled());
    if (positions.empty() || faces.empty())
        return std::unexpected(SurfaceOutputError::invalid("surface contains no triangles"));
    // Indices are checked while positions is still intact; the call below moves both arrays away.
    for (const auto& f : faces) {
        if (f[0] >= positions.size() || f[1] >= positions.size() || f[2] >= positions.size()) {
            return std::unexpected(SurfaceOutputError::invalid("face addresses no vertex"));
        }
    }
    auto mesh =
        IndexedSurfaceMesh::from_analytic_normals(std::move(positions), std::move(faces), std::move(normals), token);
    if (!mesh) return std::unexpected(mesh.error());
    // Degenerate faces are expected to be gone by now. The discarded count is just carried into
    // the result and does not excuse one that remains.
    if (mesh->summary().degenerate_faces != 0) {
        return std::unexpected(SurfaceOutputError::invalid("surface contains degenerate faces"));
    }
    atom_rows.shrink_to_fit();
    return MolecularSurfaceMesh{std::move(*mesh), std::move(atom_rows), discarded_degenerate_faces};
}

}  // namespace korvalin::surface
