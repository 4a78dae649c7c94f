// The affine-gap global alignment stand-in (three-state dynamic programming
// with a full traceback table).
#include "interop/dataset/sequence_alignment.hpp"

#include <algorithm>
#include <limits>

namespace korvalin::interop::dataset {
namespace {

// A quarter of the lowest 64-bit value marks a state that no path reaches. Gap and mismatch
// penalties are still added to such cells, and the spare range keeps those sums from overflowing,
// which min() itself would not allow.
constexpr std::int64_t kMinus = std::numeric_limits<std::int64_t>::min() / 4;
// Cells beyond this are refused (the traceback table is one byte per cell
// and state).
constexpr std::uint64_t kMaximumCells = std::uint64_t{1} << 30;

// The values are stored as bytes in the traceback tables and read back as the next state, so the
// fill and the traceback must agree on them.
enum State : std::uint8_t { Diagonal = 0, GapInSecond = 1, GapInFirst = 2 };

}  // namespace

std::string AlignError::message() const {
    return kind == Kind::Range ? "alignment dimensions or score exceed the supported exact range"
                               : "alignment constraints exclude every complete path";
}

core::Diagnostic AlignError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

// Fills three score tables row by row, then walks back from the last cell. With the default
// scoring, "AC" against "A" scores 1 for the pair and -2 for the opened gap, giving -1 and the
// columns (0, 0) and (1, none).
std::expected<Alignment, AlignError> global(std::string_view a, std::string_view b, const Scoring& s) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    const std::uint64_t cells = (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
    // A default AlignError has kind Range. Two strings of 32767 bytes need exactly 2^30 cells and
    // are accepted; one more byte on either side is refused.
    if (n > 0xFFFFFFFFu || m > 0xFFFFFFFFu || cells > kMaximumCells) return std::unexpected(AlignError{});
    const std::size_t w = m + 1;
    // H: best ending in a pair; E: ending in a gap in the second string (a
    // residue of `a` against nothing); F: a gap in the first string.
    std::vector<std::int64_t> H(cells, kMinus), E(cells, kMinus), F(cells, kMinus);
    // Per cell and state, the state the best path came from.
    std::vector<std::uint8_t> from_h(cells, 0), from_e(cells, 0), from_f(cells, 0);
    // The rest of H's first row and column stays at kMinus, because a pair cannot end where one
    // prefix is empty.
    H[0] = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        // The border cell aligns the first i bytes of `a` with nothing: with the default scoring,
        // i = 3 gives -2 + 2 x -1 = -4.
        E[i * w] = s.gap_open + static_cast<std::int64_t>(i - 1) * s.gap_extend;
        from_e[i * w] = i == 1 ? Diagonal : GapInSecond;
    }
    for (std::size_t j = 1; j <= m; ++j) {
        F[j] = s.gap_open + static_cast<std::int64_t>(j - 1) * s.gap_extend;
        from_f[j] = j == 1 ? Diagonal : GapInFirst;
    }
    // The strict comparisons settle ties in the order pair, gap in second, gap in first, so equal
    // scores give a repeatable alignment.
    auto best = [](std::int64_t h, std::int64_t e, std::int64_t f, std::uint8_t& state) {
        std::int64_t v = h;
        state = Diagonal;
        if (e > v) { v = e; state = GapInSecond; }
        if (f > v) { v = f; state = GapInFirst; }
        return v;
    };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t c = i * w + j;
            const std::size_t diag = (i - 1) * w + (j - 1);
            std::uint8_t state = Diagonal;
            const std::int64_t prev = best(H[diag], E[diag], F[diag], state);
            H[c] = prev + (a[i - 1] == b[j - 1] ? s.match_score : s.mismatch_score);
            from_h[c] = state;
            const std::size_t up = (i - 1) * w + j;
            // Opening from F as well as H lets a gap in one string directly follow a gap in the
            // other.
            const std::int64_t open_e = std::max(H[up], F[up]) + s.gap_open;
            const std::int64_t extend_e = E[up] + s.gap_extend;
            // On a tie the existing gap is extended rather than a new one opened.
            if (extend_e >= open_e) {
                E[c] = extend_e;
                from_e[c] = GapInSecond;
            } else {
                E[c] = open_e;
                from_e[c] = H[up] >= F[up] ? Diagonal : GapInFirst;
            }
            const std::size_t left = i * w + (j - 1);
            const std::int64_t open_f = std::max(H[left], E[left]) + s.gap_open;
            const std::int64_t extend_f = F[left] + s.gap_extend;
            if (extend_f >= open_f) {
                F[c] = extend_f;
                from_f[c] = GapInFirst;
            } else {
                F[c] = open_f;
                from_f[c] = H[left] >= E[left] ? Diagonal : GapInSecond;
            }
        }
    }
    Alignment out;
    std::uint8_t state = Diagonal;
    const std::size_t end = n * w + m;
    out.score = best(H[end], E[end], F[end], state);
    if (n == 0 && m == 0) return out;
    std::size_t i = n;
    std::size_t j = m;
    // The current state says which column to emit, and that state's own table says which state
    // comes before it. At a border just one index can still shrink, so the walk ends at (0, 0).
    while (i > 0 || j > 0) {
        const std::size_t c = i * w + j;
        if (state == Diagonal && i > 0 && j > 0) {
            out.columns.emplace_back(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(j - 1));
            state = from_h[c];
            --i;
            --j;
        } else if (state == GapInSecond || (state == Diagonal && j == 0)) {
            out.columns.emplace_back(static_cast<std::uint32_t>(i - 1), std::nullopt);
            state = i == 1 && j == 0 ? std::uint8_t{Diagonal} : from_e[c];
            --i;
        } else {
            out.columns.emplace_back(std::nullopt, static_cast<std::uint32_t>(j - 1));
            state = j == 1 && i == 0 ? std::uint8_t{Diagonal} : from_f[c];
            --j;
        }
    }
    // The walk emitted the columns from last to first.
    std::reverse(out.columns.begin(), out.columns.end());
    return out;
}

}  // namespace korvalin::interop::dataset
