/*
 * Builds a bond table from records in push order and answers row and neighbour queries from its
 * columns. The builder sorts and deduplicates the records, splits them into columns and passes
 * those through from_sorted_columns, which checks them before moving them in. Queries first go to
 * the settled table, so a pending table reads the columns its work gave. The neighbour index is
 * filled on first demand in a cell that copies of a table share.
 */
#include "core/bond/bond_table.hpp"

#include <algorithm>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/symbol/interner.hpp"

namespace korvalin::core {
namespace {

// Whether the (a, b) pairs strictly ascend. Four rows at a time: a pair
// passes the one before when its a is larger, or equal with a larger b,
// compared as signed words after the top bit is flipped.
bool pairs_ascend(std::span<const AtomIndex> atom_a, std::span<const AtomIndex> atom_b) noexcept {
    static_assert(sizeof(AtomIndex) == sizeof(std::uint32_t));
    const std::size_t rows = atom_a.size();
    // Row 0 has nothing before it, so the scan starts at 1; with no rows or one row neither loop
    // runs and the answer is true.
    std::size_t i = 1;
    bool ascending = true;
#if defined(__SSE2__)
    // SSE2 compares 32-bit lanes as signed only. The flip keeps unsigned order: 0x7FFFFFFF becomes
    // -1 and 0x80000000 becomes 0.
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x8000'0000u));
    const auto load = [&](const AtomIndex* at) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), flip);
    };
    __m128i all = _mm_set1_epi32(-1);
    // Each step reads rows i - 1 to i + 3. With 6 rows one step checks rows 1 to 4 and the loop
    // below checks row 5.
    for (; i + 4 <= rows; i += 4) {
        const __m128i a = load(atom_a.data() + i);
        const __m128i a_before = load(atom_a.data() + i - 1);
        const __m128i b = load(atom_b.data() + i);
        const __m128i b_before = load(atom_b.data() + i - 1);
        const __m128i passes = _mm_or_si128(_mm_cmpgt_epi32(a, a_before),
                                            _mm_and_si128(_mm_cmpeq_epi32(a, a_before), _mm_cmpgt_epi32(b, b_before)));
        all = _mm_and_si128(all, passes);
    }
    // One failing lane clears four of the sixteen mask bits, so only a full mask means that every
    // compared row passed.
    ascending = _mm_movemask_epi8(all) == 0xFFFF;
#endif
    for (; i < rows; ++i) {
        // With a in the high half, one unsigned compare orders by a and then by b: (1, 9) gives
        // 0x100000009, below 0x200000000 for (2, 0).
        const std::uint64_t before = std::uint64_t{atom_a[i - 1].value()} << 32 | atom_b[i - 1].value();
        const std::uint64_t pair = std::uint64_t{atom_a[i].value()} << 32 | atom_b[i].value();
        ascending &= before < pair;
    }
    return ascending;
}

}  // namespace

std::optional<std::string_view> value_order_word(BondOrder order) noexcept {
    switch (order) {
        case BondOrder::Single: return "SING";
        case BondOrder::Double: return "DOUB";
        case BondOrder::Triple: return "TRIP";
        case BondOrder::Quadruple: return "QUAD";
        case BondOrder::Aromatic: return "AROM";
        case BondOrder::PolymerLink:
        case BondOrder::Unknown: return std::nullopt;
    }
    // Reached only by a value that is none of the enumerators.
    return std::nullopt;
}

std::optional<std::string_view> provenance_tag(BondProvenance provenance) noexcept {
    switch (provenance) {
        case BondProvenance::File: return std::nullopt;
        case BondProvenance::Ccd: return "korvalin:ccd";
        case BondProvenance::InferredDistance: return "korvalin:inferred-distance";
        case BondProvenance::User: return "korvalin:user";
    }
    return std::nullopt;
}

// The match is exact, so a tag in another letter case reads as File.
BondProvenance provenance_from_tag(std::optional<std::string_view> tag) noexcept {
    if (!tag) return BondProvenance::File;
    if (*tag == "korvalin:ccd") return BondProvenance::Ccd;
    if (*tag == "korvalin:inferred-distance") return BondProvenance::InferredDistance;
    if (*tag == "korvalin:user") return BondProvenance::User;
    return BondProvenance::File;
}

bool BondRecord::is_metal_coordination(const Interner& interner) const noexcept {
    const auto id = kind.get();
    if (!id) return false;
    const auto text = interner.resolve(*id);
    // The size test must come first, because the loop indexes six characters.
    if (!text || text->size() != 6) return false;
    constexpr std::string_view metalc = "metalc";
    for (std::size_t i = 0; i < 6; ++i) {
        char c = (*text)[i];
        // Adding 32 lowers an ASCII capital: 'M' is 77 and 'm' is 109.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != metalc[i]) return false;
    }
    return true;
}

// Even an empty table gets a cell, since adjacency() dereferences it without a null test. The
// Shell constructor leaves it null.
BondTable::BondTable() : adjacency_(std::make_shared<AdjacencyCell>()) {}

BondTable BondTable::deferred(BondTable fallback, std::unique_ptr<PendingBonds> work) {
    return Pending<BondTable>::defer(std::move(fallback), std::move(work));
}

const BondTable& BondTable::resolved() const noexcept { return pending_.resolved(); }

std::vector<BondRecord> BondTable::rows() const {
    const BondTable& t = settled();
    // The shortest column sets the count, so row(i) stays within all five.
    const std::size_t n =
        std::min({t.atom_a_.size(), t.atom_b_.size(), t.order_.size(), t.provenance_.size(), t.kind_.size()});
    std::vector<BondRecord> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(t.row(i));
    return out;
}

const BondAdjacency& BondTable::adjacency(std::uint32_t atom_count) const {
    // This must precede the dereference below, as a pending table has no cell of its own.
    if (pending_) return resolved().adjacency(atom_count);
    AdjacencyCell& cell = *adjacency_;
    // Built once; later calls skip call_once and its thread-local state.
    if (cell.built.load(std::memory_order_acquire)) return cell.value;
    // Concurrent first callers wait here for one build. If an allocation throws, the flag stays
    // unset and the next call tries again.
    std::call_once(cell.once, [&] {
        const std::size_t n = atom_count;
        const std::size_t rows = std::min(atom_a_.size(), atom_b_.size());
        // Counts go one slot above their atom, so the running sum turns them into start offsets.
        // For 3 atoms and bonds (0, 1) and (0, 2), the counts 0, 2, 1, 1 become 0, 2, 3, 4.
        std::vector<std::uint32_t> offsets(n + 1, 0);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::uint32_t a = atom_a_[i].value();
            const std::uint32_t b = atom_b_[i].value();
            // The fill pass below must skip exactly the same rows, or its writes would run past
            // the ranges counted here.
            if (a >= n || b >= n) continue;
            ++offsets[a + 1];
            ++offsets[b + 1];
        }
        for (std::size_t k = 0; k < n; ++k) offsets[k + 1] += offsets[k];
        std::vector<AtomIndex> neighbours(offsets[n]);
        // A separate write cursor per atom, so that offsets still holds the range starts after the
        // fill.
        std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
        for (std::size_t i = 0; i < rows; ++i) {
            const AtomIndex a = atom_a_[i];
            const AtomIndex b = atom_b_[i];
            if (a.value() >= n || b.value() >= n) continue;
            neighbours[next[a.value()]++] = b;
            neighbours[next[b.value()]++] = a;
        }
        // Rows (0, 5) and (1, 0) would append 5 and then 1 to atom 0; sorting each range gives
        // ascending order in that case too.
        for (std::size_t k = 0; k < n; ++k)
            std::sort(neighbours.begin() + offsets[k], neighbours.begin() + offsets[k + 1]);
        cell.value.offsets = std::move(offsets);
        cell.value.neighbour_list = std::move(neighbours);
        // Stored last: the release pairs with the acquire load above, so a thread that sees true
        // also sees both filled vectors.
        cell.built.store(true, std::memory_order_release);
    });
    return cell.value;
}

BondTable BondTableBuilder::finish_with_availability(bool available) && {
    const auto by_pair = [](const BondRecord& x, const BondRecord& y) {
        return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
    };
    // Producers that hand their records over sorted pay one pass here.
    if (!std::is_sorted(records.begin(), records.end(), by_pair)) {
        // Stability keeps equal pairs in push order, and std::unique keeps the first of each run.
        // Pushing (3, 7) as Double and then (7, 3) as Single leaves one Double bond.
        std::stable_sort(records.begin(), records.end(), by_pair);
    }
    const auto last = std::unique(records.begin(), records.end(), [](const BondRecord& x, const BondRecord& y) {
        return x.atom_a == y.atom_a && x.atom_b == y.atom_b;
    });
    records.erase(last, records.end());

    std::vector<AtomIndex> atom_a;
    std::vector<AtomIndex> atom_b;
    std::vector<BondOrder> order;
    std::vector<BondProvenance> provenance;
    std::vector<OptionalSymbol> kind;
    atom_a.reserve(records.size());
    atom_b.reserve(records.size());
    order.reserve(records.size());
    provenance.reserve(records.size());
    kind.reserve(records.size());
    for (const BondRecord& record : records) {
        atom_a.push_back(record.atom_a);
        atom_b.push_back(record.atom_b);
        order.push_back(record.order);
        provenance.push_back(record.provenance);
        kind.push_back(record.kind);
    }
    records.clear();
    // Sorted without duplicate pairs now, so the columns are taken as they are.
    return std::move(from_sorted_columns(atom_a, atom_b, order, provenance, kind, available).value());
}

std::optional<BondTable> BondTableBuilder::from_sorted_columns(std::vector<AtomIndex>& atom_a,
                                                               std::vector<AtomIndex>& atom_b,
                                                               std::vector<BondOrder>& order,
                                                               std::vector<BondProvenance>& provenance,
                                                               std::vector<OptionalSymbol>& kind, bool available) {
    const std::size_t rows = atom_a.size();
    // Lengths are checked before the order, because pairs_ascend indexes atom_b by atom_a's size.
    // Both checks precede the first move, which is what leaves refused columns intact.
    if (atom_b.size() != rows || order.size() != rows || provenance.size() != rows || kind.size() != rows) {
        return std::nullopt;
    }
    if (!pairs_ascend(atom_a, atom_b)) return std::nullopt;
    BondTable table;
    table.atom_a_ = SharedVec<AtomIndex>(std::move(atom_a));
    table.atom_b_ = SharedVec<AtomIndex>(std::move(atom_b));
    table.order_ = SharedVec<BondOrder>(std::move(order));
    table.provenance_ = SharedVec<BondProvenance>(std::move(provenance));
    table.kind_ = SharedVec<OptionalSymbol>(std::move(kind));
    // Kept apart from the row count: a table with no rows can still be available.
    table.available_ = available;
    return table;
}

}  // namespace korvalin::core
