#include "core/chunk/parent_mapping.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/topology/residue_table.hpp"

namespace korvalin::core {
namespace {

// `count` rows from `from` set to `value`. Up to eight, while eight fit in
// the run, as two stores of eight: the rows past `count` are the next ones
// the run writes, in order, so that what lands there is overwritten.
inline void fill_rows(std::span<std::uint32_t> out, std::size_t from, std::size_t count, std::uint32_t value) noexcept {
#if defined(__SSE2__)
    if (count <= 8 && from + 8 <= out.size()) {
        const __m128i values = _mm_set1_epi32(static_cast<int>(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + from), values);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + from + 4), values);
        return;
    }
#endif
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(from), count, value);
}

}  // namespace

std::optional<ResidueIndex> ParentMapping::resolve(std::uint32_t row, std::uint32_t first_atom,
                                                   const ResidueTable& residues) const noexcept {
    const std::uint64_t atom64 = std::uint64_t{first_atom} + row;
    if (atom64 > 0xFFFFFFFFu) return std::nullopt;
    const auto atom = static_cast<std::uint32_t>(atom64);
    const std::uint32_t step = stride == 0 ? 1u : stride;
    const std::size_t k = row / step;
    if (k >= checkpoints.size()) return std::nullopt;

    const std::span<const std::uint32_t> firsts = residues.first_atom.span();
    const std::span<const std::uint32_t> counts = residues.atom_count.span();
    const std::uint64_t limit = std::min<std::uint64_t>(residues.size(), std::min(firsts.size(), counts.size()));
    for (std::uint64_t q = checkpoints[k]; q < limit; ++q) {
        const std::uint32_t first = firsts[q];
        if (atom < first) return std::nullopt;
        const std::uint64_t end = std::uint64_t{first} + counts[q];
        if (end > 0xFFFFFFFFu) return std::nullopt;
        if (atom < end) return ResidueIndex(static_cast<std::uint32_t>(q));
    }
    return std::nullopt;
}

void ParentMapping::resolve_run(std::uint32_t row, std::uint32_t first_atom, const ResidueTable& residues,
                                std::span<std::uint32_t> out) const noexcept {
    const std::span<const std::uint32_t> firsts = residues.first_atom.span();
    const std::span<const std::uint32_t> counts = residues.atom_count.span();
    const std::uint64_t limit = std::min<std::uint64_t>(residues.size(), std::min(firsts.size(), counts.size()));
    const std::uint32_t step = stride == 0 ? 1u : stride;
    // The previous row's residue and the checkpoint its scan started from:
    // every residue from that checkpoint up to it ended at or before the
    // previous atom, so at or before this one too, and none overflowed.
    std::uint64_t found = limit;
    std::uint64_t started = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::uint32_t r = row + static_cast<std::uint32_t>(k);
        const std::uint64_t atom64 = std::uint64_t{first_atom} + r;
        const std::size_t c = r / step;
        if (atom64 > 0xFFFFFFFFu || c >= checkpoints.size()) {
            out[k] = NO_RESIDUE;
            found = limit;
            continue;
        }
        const auto atom = static_cast<std::uint32_t>(atom64);
        const std::uint64_t checkpoint = checkpoints[c];
        // Resume from the previous residue when this row's scan would start at
        // or after where the previous one did and would reach it.
        std::uint64_t q = checkpoint;
        if (found < limit && started <= checkpoint && checkpoint <= found) q = found;
        out[k] = NO_RESIDUE;
        found = limit;
        for (; q < limit; ++q) {
            const std::uint32_t first = firsts[q];
            if (atom < first) break;
            const std::uint64_t end = std::uint64_t{first} + counts[q];
            if (end > 0xFFFFFFFFu) break;
            if (atom < end) {
                const std::uint64_t stretch_end = (std::uint64_t{c} + 1) * step;
                std::uint64_t row_at = r;
                std::uint32_t atom_at = atom;
                std::uint64_t end_at = end;
                while (true) {
                    out[k] = static_cast<std::uint32_t>(q);
                    found = q;
                    started = checkpoint;
                    // The next rows of the same checkpoint's stretch that still
                    // fall inside this residue resume from it and find it again,
                    // leaving the same state: they take it without a scan.
                    const std::uint64_t in_residue = end_at - atom_at - 1;
                    const std::uint64_t in_stretch = stretch_end - 1 - row_at;
                    const std::uint64_t in_run = out.size() - 1 - k;
                    const std::size_t more = static_cast<std::size_t>(std::min({in_residue, in_stretch, in_run}));
                    fill_rows(out, k + 1, more, static_cast<std::uint32_t>(q));
                    k += more;
                    // The row after the residue's last, in the same stretch,
                    // resumes from this residue, passes it and stops at the
                    // next when that one starts at the row's atom and holds
                    // it: the row takes it at once.
                    if (more != in_residue || more >= in_stretch || more >= in_run || q + 1 >= limit) break;
                    const std::uint32_t next_atom = static_cast<std::uint32_t>(end_at);
                    const std::uint64_t next_end = std::uint64_t{firsts[q + 1]} + counts[q + 1];
                    if (firsts[q + 1] != next_atom || next_end > 0xFFFFFFFFu || next_end <= next_atom) break;
                    ++q;
                    ++k;
                    row_at += more + 1;
                    atom_at = next_atom;
                    end_at = next_end;
                }
                break;
            }
        }
    }
}

}  // namespace korvalin::core
