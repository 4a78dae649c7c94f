/*
 * Aligns sequences by merging profiles in guide order and then realigning single sequences for the
 * requested number of passes. `run` holds the whole flow: argument checks, guide, one singleton
 * profile per sequence, merges, refinement and the sort back into input order. Each cluster sits
 * in the slot of its smallest sequence index, the same label the guide's merges use, so a merge
 * finds its operands by index. Failures travel as exceptions inside `run` and become returned
 * errors in the two public functions.
 */
#include "seq/msa/algorithm.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "seq/msa/checked.hpp"
#include "seq/msa/guide.hpp"

namespace korvalin::seq {

using msa_detail::bytes_add;
using msa_detail::bytes_mul;
using msa_detail::fail;
using msa_detail::score_add;

namespace {

constexpr char kGap = '-';
constexpr std::uint64_t kMergeBytes = 16;

// Bridges callees that return their error to the throwing style used here; the error surfaces
// again through `msa_guarded`.
template <class T>
T unwrap(std::expected<T, MsaError>&& value) {
    if (!value) fail(value.error());
    return std::move(*value);
}

std::uint64_t size_of(const Profile& profile) { return unwrap(profile.size()); }

void check_limit(std::uint64_t need, std::uint64_t limit) {
    if (need > limit) fail(MsaError::memory_limit_exceeded(need, limit));
}

// Scores one row against another of equal length. With match 1, open -2 and extend -1, "AC--G"
// against "A-TTG" gives 1 - 2 - 2 - 1 + 1 = -3: the gap moving from one row to the other opens
// anew.
std::int64_t pair_score(std::string_view x, std::string_view y, const Scoring& scoring) {
    enum { Residues, GapInX, GapInY } state = Residues;
    std::int64_t score = 0;
    for (std::size_t c = 0; c < x.size(); ++c) {
        const bool gx = x[c] == kGap, gy = y[c] == kGap;
        // `state` is left alone, so a gap run interrupted only by such columns goes on extending
        // instead of opening again.
        if (gx && gy) continue;
        if (gx || gy) {
            const auto gap = gx ? GapInX : GapInY;
            score = score_add(score, state == gap ? scoring.gap_extend : scoring.gap_open);
            state = gap;
        } else {
            score = score_add(score, x[c] == y[c] ? scoring.match_score : scoring.mismatch_score);
            state = Residues;
        }
    }
    return score;
}

std::int64_t sum_of_pairs_or_fail(const Profile& profile, const Scoring& scoring) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < profile.rows.size(); ++i) {
        for (std::size_t j = i + 1; j < profile.rows.size(); ++j) {
            total = score_add(total, pair_score(profile.rows[i].bytes, profile.rows[j].bytes, scoring));
        }
    }
    return total;
}

// The rows of `profile` other than sequence k's, with the columns that are
// gaps in all of them removed; the row list as grown from 4 slots by
// doubling.
Profile leave_out(const Profile& profile, std::uint64_t k) {
    Profile rest;
    rest.slots = 4;
    for (const ProfileRow& row : profile.rows) {
        if (row.index == k) continue;
        // `slots` follows the doubling rule, not the vector's real capacity: four rows keep 4
        // slots, the fifth makes it 8.
        if (rest.rows.size() == rest.slots) rest.slots = bytes_mul(rest.slots, 2);
        rest.rows.push_back(row);
    }
    const std::size_t columns = profile.columns();
    std::vector<std::uint8_t> keep(columns, 0);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        for (const ProfileRow& row : rest.rows) {
            if (row.bytes[c] != kGap) {
                keep[c] = 1;
                ++kept;
                break;
            }
        }
    }
    if (kept == columns) return rest;
    for (ProfileRow& row : rest.rows) {
        std::size_t out = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            // Compacts in place; `out` never runs ahead of `c`, so no byte is overwritten before
            // it is read.
            if (keep[c] != 0) row.bytes[out++] = row.bytes[c];
        }
        row.bytes.resize(out);
        row.bytes.shrink_to_fit();
    }
    return rest;
}

std::vector<std::string> run(std::span<const std::string> sequences, const MsaOptions& options) {
    const Scoring& scoring = options.scoring;
    const std::uint64_t limit = options.memory_limit;
    if (scoring.gap_open > 0 || scoring.gap_extend > 0) fail(MsaError::positive_gap_score());
    if (limit == 0) fail(MsaError::zero_memory_limit(0));
    constexpr std::uint64_t kRange = std::uint64_t{1} << 32;
    const std::uint64_t n = sequences.size();
    std::uint64_t total_bytes = 0;
    for (const std::string& sequence : sequences) total_bytes = bytes_add(total_bytes, sequence.size());
    if (total_bytes >= kRange || n >= kRange) fail(MsaError::dimension_overflow());
    if (n == 0) return {};

    std::vector<Merge> merges;
    // A single sequence has no guide and passes through the rest as its own alignment.
    if (n >= 2) merges = unwrap(single_linkage_guide(sequences, limit, options.cancellation));
    const std::uint64_t merge_bytes = bytes_mul(kMergeBytes, merges.size());

    std::vector<std::optional<Profile>> slots(n);
    std::uint64_t live = 0;  // the sizes of the profiles in the slots
    for (std::uint64_t i = 0; i < n; ++i) {
        slots[i] = Profile::singleton(i, sequences[i]);
        live = bytes_add(live, size_of(*slots[i]));
    }
    check_limit(bytes_add(merge_bytes, live), limit);

    for (const auto& [lower, higher] : merges) {
        // Both labels must name filled slots; the higher slot of an earlier merge stays empty for
        // good.
        if (lower >= n || higher >= n || !slots[lower] || !slots[higher]) fail(MsaError::dimension_overflow());
        Profile first = std::move(*slots[lower]);
        Profile second = std::move(*slots[higher]);
        slots[lower].reset();
        slots[higher].reset();
        // Both sizes were added to `live` when their slots were filled, so neither the sum nor the
        // subtraction can wrap.
        live -= size_of(first) + size_of(second);
        const std::uint64_t estimate = unwrap(alignment_peak_bytes(first, second));
        check_limit(bytes_add(bytes_add(live, merge_bytes), estimate), limit);
        // The result takes the lower slot because that index labels the joined cluster. After the
        // merge (1, 2), a merge (0, 1) finds sequences 1 and 2 together in slot 1.
        slots[lower] = unwrap(align(first, second, scoring, limit, options.cancellation));
        live = bytes_add(live, size_of(*slots[lower]));
    }

    auto filled = std::find_if(slots.begin(), slots.end(), [](const auto& slot) { return slot.has_value(); });
    if (filled == slots.end()) fail(MsaError::dimension_overflow());
    Profile alignment = std::move(**filled);
    slots.clear();

    for (std::uint64_t pass = 0; pass < options.refinement_passes; ++pass) {
        std::int64_t best = sum_of_pairs_or_fail(alignment, scoring);
        for (std::uint64_t k = 0; k < n; ++k) {
            if (alignment.rows.size() < 2) continue;
            const std::uint64_t held = size_of(alignment);
            // Runs before `leave_out` copies the rows, and allows for a second profile of the
            // present size plus the bytes of sequence k.
            check_limit(bytes_add(bytes_mul(2, held), sequences[k].size()), limit);
            const Profile rest = leave_out(alignment, k);
            const Profile single = Profile::singleton(k, sequences[k]);
            const std::uint64_t estimate = unwrap(alignment_peak_bytes(rest, single));
            check_limit(bytes_add(held, estimate), limit);
            Profile candidate = unwrap(align(rest, single, scoring, limit, options.cancellation));
            const std::int64_t score = sum_of_pairs_or_fail(candidate, scoring);
            // A tie keeps the present alignment. An accepted candidate is at once the base for the
            // next k, and `best` must move with it.
            if (score > best) {
                alignment = std::move(candidate);
                best = score;
            }
        }
    }

    // Merging and realigning leave the rows out of input order; the stored index restores it.
    std::stable_sort(alignment.rows.begin(), alignment.rows.end(),
                     [](const ProfileRow& a, const ProfileRow& b) { return a.index < b.index; });
    std::vector<std::string> rows;
    rows.reserve(alignment.rows.size());
    for (ProfileRow& row : alignment.rows) rows.push_back(std::move(row.bytes));
    return rows;
}

}  // namespace

std::expected<std::vector<std::string>, MsaError> progressive_msa(std::span<const std::string> sequences,
                                                                  const MsaOptions& options) {
    return msa_detail::msa_guarded<std::vector<std::string>>([&] { return run(sequences, options); });
}

std::expected<std::int64_t, MsaError> sum_of_pairs(const Profile& profile, const Scoring& scoring) {
    return msa_detail::msa_guarded<std::int64_t>([&] { return sum_of_pairs_or_fail(profile, scoring); });
}

}  // namespace korvalin::seq
