#include "spatial/queries/indices.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <variant>

#include "core/column/bit_vec.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::spatial {

namespace {

using core::AtomSelection;

constexpr std::uint64_t kRunSumLimit = 1ull << 62;

// The number of indices a non-list form holds (the list form counts 0: it is
// borrowed, not copied).
SpatialResult<std::uint64_t> materialised_count(const AtomSelection& selection) {
    return std::visit(
        [](const auto& form) -> SpatialResult<std::uint64_t> {
            using F = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<F, AtomSelection::Empty> || std::is_same_v<F, AtomSelection::Sorted>) {
                return 0;
            } else if constexpr (std::is_same_v<F, AtomSelection::All>) {
                return form.n;
            } else if constexpr (std::is_same_v<F, AtomSelection::Range>) {
                return form.end > form.start ? form.end - form.start : 0;
            } else if constexpr (std::is_same_v<F, AtomSelection::Runs>) {
                std::uint64_t sum = 0;
                for (const core::AtomRun& run : form.runs) {
                    sum += run.end > run.start ? run.end - run.start : 0;
                    if (sum >= kRunSumLimit) return std::unexpected(SpatialError::numeric_range());
                }
                return sum;
            } else {
                return static_cast<std::uint32_t>(core::count_set_bits(form.words.span()));
            }
        },
        selection.form());
}

// Appends start..end (half-open) after checking it against the atom count.
std::expected<void, SpatialError> append_range(std::vector<std::uint32_t>& out, std::uint32_t start, std::uint32_t end,
                                               std::uint64_t atom_count) {
    if (end <= start) return {};
    if (end > atom_count) {
        // The first index past the coordinate array.
        const std::uint64_t first_bad = std::max<std::uint64_t>(start, atom_count);
        return std::unexpected(SpatialError::atom_out_of_bounds(static_cast<std::uint32_t>(first_bad)));
    }
    const std::size_t old = out.size();
    out.resize(old + (end - start));
    std::iota(out.begin() + static_cast<std::ptrdiff_t>(old), out.end(), start);
    return {};
}

// Bitmaps of at least this many members are unpacked in parts on the
// context's workers (a part of a few thousand members pays for its round
// trip); at most kMaxUnpackParts parts.
constexpr std::size_t kParallelUnpackMembers = 16384;
constexpr std::size_t kMaxUnpackParts = 8;
// Members of a bitmap have indices below 2^32: the words past these hold none
// that can be listed (and are left to the one pass).
constexpr std::size_t kListableWords = std::size_t{1} << 26;

// Unpacks `words` into `out`, which holds exactly their members, in parts
// of the words on the context's workers: each part's members are counted
// first (far faster than unpacking them), then every part writes its own at
// the place they start, the same list as one pass (a part's count is where
// its unpacking stops). False, with `out` to be written again, where this
// does not apply or a part failed.
bool unpack_in_parts(std::span<const std::uint64_t> words, std::span<std::uint32_t> out,
                     const core::ExecutionContext* context) noexcept {
    core::SharedPool* pool = context != nullptr ? context->pool().get() : nullptr;
    if (pool == nullptr || context->workers() < 2 || out.size() < kParallelUnpackMembers ||
        words.size() > kListableWords) {
        return false;
    }
    const std::size_t parts = std::min({context->workers(), pool->threads(), kMaxUnpackParts});
    std::array<std::size_t, kMaxUnpackParts + 1> first_member{};
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t first = even_part_start(words.size(), parts, p);
        const std::size_t end = even_part_start(words.size(), parts, p + 1);
        first_member[p + 1] = first_member[p] + core::count_set_bits(words.subspan(first, end - first));
    }
    if (first_member[parts] != out.size()) return false;
    return share_with_caller(pool, parts, parts, [&](std::size_t p) {
        core::unpack_bitmap(words.first(even_part_start(words.size(), parts, p + 1)), out.data() + first_member[p],
                            out.data() + first_member[p + 1], even_part_start(words.size(), parts, p));
    });
}

// checked_indices, given the count materialised_count gives (already
// read for the workspace's estimate) or nothing to count it here; long
// bitmaps are unpacked on the workers of `context` when given.
SpatialResult<IndexList> checked_indices_counted(const AtomSelection& selection, std::uint64_t atom_count,
                                                 std::optional<std::uint64_t> known,
                                                 const core::ExecutionContext* context = nullptr) {
    if (const auto* list = std::get_if<AtomSelection::Sorted>(&selection.form())) {
        for (std::uint32_t index : list->indices) {
            if (index >= atom_count) return std::unexpected(SpatialError::atom_out_of_bounds(index));
        }
        return IndexList::borrowed(list->indices);
    }
    auto count = known ? SpatialResult<std::uint64_t>(*known) : materialised_count(selection);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return IndexList{};

    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(*count));
    std::expected<void, SpatialError> filled;
    if (const auto* all = std::get_if<AtomSelection::All>(&selection.form())) {
        filled = append_range(out, 0, all->n, atom_count);
    } else if (const auto* range = std::get_if<AtomSelection::Range>(&selection.form())) {
        filled = append_range(out, range->start, range->end, atom_count);
    } else if (const auto* runs = std::get_if<AtomSelection::Runs>(&selection.form())) {
        // Written in place into the list sized from the count: a selection of
        // scattered atoms (one lipid head in twelve beads) is a run per atom.
        out.resize(static_cast<std::size_t>(*count));
        std::uint32_t* write = out.data();
        for (const core::AtomRun& run : runs->runs) {
            if (run.end <= run.start) continue;
            if (run.end > atom_count) {
                filled = std::unexpected(SpatialError::atom_out_of_bounds(
                    static_cast<std::uint32_t>(std::max<std::uint64_t>(run.start, atom_count))));
                break;
            }
            for (std::uint32_t index = run.start; index < run.end; ++index) *write++ = index;
        }
    } else {
        // A bitmap, unpacked a word at a time (every index below 2^32) into a
        // list sized from the count; its members ascend, so the first out of
        // bounds is the first not below the count.
        const auto words = std::get<AtomSelection::Bitmap>(selection.form()).words.span();
        out.resize(static_cast<std::size_t>(*count));
        if (!unpack_in_parts(words, out, context)) {
            const std::uint32_t* write = core::unpack_bitmap(words, out.data(), out.data() + out.size());
            out.resize(static_cast<std::size_t>(write - out.data()));
        }
        const auto outside = std::lower_bound(out.begin(), out.end(), atom_count,
                                              [](std::uint32_t index, std::uint64_t n) { return index < n; });
        if (outside != out.end()) filled = std::unexpected(SpatialError::atom_out_of_bounds(*outside));
    }
    if (!filled) return std::unexpected(filled.error());
    return IndexList::owned(std::move(out));
}

}  // namespace

SpatialResult<std::uint64_t> materialised_bytes(const AtomSelection& selection) {
    auto count = materialised_count(selection);
    if (!count) return std::unexpected(count.error());
    return 4 * *count;
}

SpatialResult<IndexList> checked_indices(const AtomSelection& selection, std::uint64_t atom_count) {
    return checked_indices_counted(selection, atom_count, std::nullopt);
}

bool same_selection(const AtomSelection& a, const AtomSelection& b) noexcept {
    if (&a == &b) return true;
    if (a.kind() != b.kind()) return false;
    return std::visit(
        [&](const auto& left) -> bool {
            using F = std::decay_t<decltype(left)>;
            const F& right = std::get<F>(b.form());
            if constexpr (std::is_same_v<F, AtomSelection::Empty>) {
                return true;
            } else if constexpr (std::is_same_v<F, AtomSelection::All>) {
                return left.n == right.n;
            } else if constexpr (std::is_same_v<F, AtomSelection::Range>) {
                return left.start == right.start && left.end == right.end;
            } else if constexpr (std::is_same_v<F, AtomSelection::Runs>) {
                return std::ranges::equal(left.runs.span(), right.runs.span());
            } else if constexpr (std::is_same_v<F, AtomSelection::Sorted>) {
                return left.indices == right.indices;
            } else {
                if (left.bits != right.bits) return false;
                if (left.words.data() == right.words.data() && left.words.size() == right.words.size()) return true;
                return std::ranges::equal(left.words.span(), right.words.span());
            }
        },
        a.form());
}

SpatialResult<IndexWorkspace> IndexWorkspace::create(const AtomSelection& queries, const AtomSelection& targets,
                                                     std::uint64_t atom_count, const core::ExecutionContext& context) {
    if (context.is_cancelled()) return std::unexpected(SpatialError::cancelled());
    const bool same = same_selection(queries, targets);

    // Each count is read once, for the estimate and for the lists.
    auto query_count = materialised_count(queries);
    if (!query_count) return std::unexpected(query_count.error());
    std::uint64_t estimate = 4 * *query_count;
    std::uint64_t target_count = 0;
    if (!same) {
        auto counted = materialised_count(targets);
        if (!counted) return std::unexpected(counted.error());
        target_count = *counted;
        if (__builtin_add_overflow(estimate, 4 * target_count, &estimate)) {
            return std::unexpected(SpatialError::numeric_range());
        }
    }

    auto reservation = context.try_reserve(estimate);
    if (!reservation) return std::unexpected(SpatialError::memory_budget_exceeded(reservation.error()));

    auto query_list = checked_indices_counted(queries, atom_count, *query_count, &context);
    if (!query_list) return std::unexpected(query_list.error());
    std::optional<IndexList> target_list;
    if (!same) {
        auto checked = checked_indices_counted(targets, atom_count, target_count, &context);
        if (!checked) return std::unexpected(checked.error());
        target_list = std::move(*checked);
    }
    return IndexWorkspace(std::move(*query_list), std::move(target_list), std::move(*reservation));
}

SpatialResult<IndexWorkspace> IndexWorkspace::create(const AtomSelection& queries, const AtomSelection& targets,
                                                     Positions positions, const core::ExecutionContext& context,
                                                     NonFiniteAtoms non_finite) {
    auto workspace = create(queries, targets, positions.size(), context);
    if (!workspace || non_finite == NonFiniteAtoms::Skip) return workspace;
    // Both lists are ascending, so the first hit of each is its lowest.
    std::optional<std::uint32_t> bad = first_non_finite(positions, workspace->queries());
    if (workspace->has_separate_targets()) {
        if (const auto target = first_non_finite(positions, workspace->targets()); target && (!bad || *target < *bad)) {
            bad = target;
        }
    }
    if (bad) return std::unexpected(SpatialError::non_finite_coordinate(*bad));
    return workspace;
}

}  // namespace korvalin::spatial
