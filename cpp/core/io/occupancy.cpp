/*
 * Finds occupancies that are below 0, above 1 or not a number, and treats them as a policy says.
 * `apply` scans first and returns the structure untouched when nothing is found; otherwise it
 * pushes one finding and returns the structure, a clamped copy or nothing. Scanning and clamping
 * both descend into the members of a ragged structure by recursion.
 */
#include "core/io/occupancy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::core::occupancy {

namespace {

constexpr Code kOutOfRange = Code::error(3009);
constexpr Code kClamped = Code::warning(3014);

bool out_of_range(float value) noexcept { return std::isnan(value) || value < 0.0f || value > 1.0f; }

// Whether some value is below 0, above 1 or not a number.
bool any_out_of_range(std::span<const float> values) noexcept {
    std::size_t i = 0;
    bool any = false;
#if defined(__SSE2__)
    // Eight at a time: the least and the largest value (min_ps and max_ps
    // pass over NaN) and whether some value is NaN; -0 counts as at least 0.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    // Starting from zero means that values in range leave `lo` at 0 and `hi` at most 1, so neither
    // comparison at the end fires.
    __m128 lo = zero;
    __m128 hi = zero;
    __m128 nan = _mm_setzero_ps();
    for (; i + 8 <= values.size(); i += 8) {
        const __m128 v = _mm_loadu_ps(values.data() + i);
        const __m128 w = _mm_loadu_ps(values.data() + i + 4);
        // The operand order matters: these instructions return their second operand when either is
        // NaN, so with the accumulator second it never becomes NaN. A value lost beside a NaN does
        // no harm, as `nan` already marks the whole span.
        lo = _mm_min_ps(_mm_min_ps(v, w), lo);
        hi = _mm_max_ps(_mm_max_ps(v, w), hi);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, w));
    }
    const __m128 outside = _mm_or_ps(nan, _mm_or_ps(_mm_cmplt_ps(lo, zero), _mm_cmpgt_ps(hi, one)));
    any = _mm_movemask_ps(outside) != 0;
#endif
    // Takes the last values that do not fill a group of eight, or all of them without SSE2.
    for (; i < values.size(); ++i) any |= out_of_range(values[i]);
    return any;
}

void scan_chunks(std::span<const AtomChunk> chunks, Scan& result) noexcept {
    for (const AtomChunk& chunk : chunks) {
        const ValidityMask& validity = chunk.occupancy_validity();
        const auto plain = chunk.occupancies_plain();
        // Every row present and stored plain: one branch-free pass tells
        // whether any value is out of range before rows are looked at one by one.
        if (plain && validity.is_all_present() && validity.size() >= chunk.rows() && plain->size() >= chunk.rows()) {
            // The quick pass only rules a chunk out. If it finds something, the rows are still
            // visited one by one for the count and the first atom.
            if (!any_out_of_range(plain->first(chunk.rows()))) continue;
        }
        const auto look_at = [&](std::uint32_t row) {
            float value = 0.0f;
            if (plain && row < plain->size()) {
                value = (*plain)[row];
            } else if (const auto stored = chunk.occupancy(row)) {
                value = stored->first;
            } else {
                return;
            }
            if (!out_of_range(value)) return;
            ++result.count;
            // For a ragged structure this index counts within the member, because `scan` takes
            // over the member's result without adding an offset.
            if (!result.first) result.first = std::pair{chunk.first_atom() + row, value};
        };
        if (validity.is_all_present()) {
            for (std::uint32_t row = 0; row < chunk.rows() && row < validity.size(); ++row) look_at(row);
            continue;
        }
        // The present rows in order, a word of the mask at a time: a column
        // with few or no values present (PQR and PDBQT files have none) is
        // passed over 64 rows per step.
        const std::span<const std::uint64_t> words = validity.present_bits().words();
        const std::uint32_t rows = std::min(chunk.rows(), validity.size());
        for (std::size_t w = 0; w < words.size() && w * 64 < rows; ++w) {
            // Clearing the lowest set bit visits just the present rows: bits 1 and 3 of word 1
            // give rows 65 and 67.
            for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
                const std::uint32_t row = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
                // Bits come in rising order, so once one lies past the last row the rest of the
                // word does too.
                if (row >= rows) break;
                look_at(row);
            }
        }
    }
}

}  // namespace

Scan scan(const Structure& structure) noexcept {
    Scan result;
    const auto members = structure.ragged_models();
    if (!members.empty() || structure->coordinates.is_ragged()) {
        for (const Structure& member : members) {
            const Scan part = scan(member);
            // The sum stops at UINT64_MAX instead of wrapping to a small count.
            result.count = part.count > UINT64_MAX - result.count ? UINT64_MAX : result.count + part.count;
            if (!result.first) result.first = part.first;
        }
        return result;
    }
    scan_chunks(structure->chunks.span(), result);
    return result;
}

// Works on a copy and rebuilds every chunk record by record, leaving the input structure as it
// was. The result is empty as soon as one record cannot be read, a present position has no
// coordinates, or a member fails, so no partly clamped structure is returned.
std::optional<Structure> clamped(const Structure& structure) {
    StructureData copy = structure.data();
    if (copy.coordinates.is_ragged()) {
        std::vector<Structure> members;
        members.reserve(copy.coordinates.ragged_models().size());
        for (const Structure& member : copy.coordinates.ragged_models()) {
            auto clamped_member = clamped(member);
            if (!clamped_member) return std::nullopt;
            members.push_back(std::move(*clamped_member));
        }
        copy.coordinates = CoordinateStore::ragged(std::move(members));
        return Structure(std::move(copy));
    }

    const std::span<const Vec3f> positions = structure.positions();
    ChunkBuilder builder;
    for (const AtomChunk& chunk : structure->chunks) {
        builder.close();
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const std::uint32_t atom = chunk.first_atom() + row;
            std::optional<Vec3f> position;
            if (chunk.position_presence(row) == Presence::Present) {
                if (atom >= positions.size()) return std::nullopt;
                position = positions[atom];
            }
            auto record = chunk.record(row, structure->topology.residues, position);
            if (!record) return std::nullopt;
            // Rows without an occupancy are pushed unchanged; for the others 1.2 becomes 1 and
            // -0.1 becomes 0.
            if (record->occupancy_presence == Presence::Present) {
                if (record->occupancy < 0.0f) record->occupancy = 0.0f;
                if (record->occupancy > 1.0f) record->occupancy = 1.0f;
            }
            builder.push(*record);
        }
    }
    builder.close();
    BuiltChunks built = std::move(builder).finish();
    copy.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    return Structure(std::move(copy));
}

Diagnostic finding(Code code, const Scan& result) {
    const auto [atom, value] = result.first.value_or(std::pair<std::uint32_t, float>{0, 0.0f});
    return Diagnostic(code)
        .with_context("atoms", std::to_string(result.count))
        .with_context("first_atom", std::to_string(atom))
        .with_context("first_occupancy", format_float(value));
}

std::optional<Structure> apply(Structure structure, OccupancyPolicy policy, Diagnostics& findings) {
    const Scan result = scan(structure);
    // `first` is set together with the first counted value, so an empty one means that nothing was
    // out of range.
    if (!result.first) return structure;
    switch (policy) {
        // The finding has the error code even though the structure is returned, so callers must
        // not take a returned structure as a sign of no errors.
        case OccupancyPolicy::Keep: findings.push(finding(kOutOfRange, result)); return structure;
        case OccupancyPolicy::Clamp:
            if (auto copy = clamped(structure)) {
                // The warning describes the values found by the scan, before clamping. It is
                // pushed only once the copy exists; a failed copy is reported with the error code
                // instead.
                findings.push(finding(kClamped, result));
                return copy;
            }
            findings.push(finding(kOutOfRange, result));
            return std::nullopt;
        case OccupancyPolicy::Reject: findings.push(finding(kOutOfRange, result)); return std::nullopt;
    }
    // Reached only if `policy` holds none of the listed values.
    return std::nullopt;
}

}  // namespace korvalin::core::occupancy
